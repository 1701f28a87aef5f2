// The dispatcher: any sequence of requests with any opcode, index, value and
// opt, each pointer a valid buffer of the size that the request's own limit
// gives, between parameter changes and blocks of any size in either precision.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vst_fuzz_support.h"

namespace {

using pellucine::fuzz::ExactBuffer;

// Half of the requests take their opcode from this list, so that the interface's own requests come
// up often; a draw from all 32-bit numbers would rarely hit one of them.
constexpr VstInt32 kKnownOpcodes[] = {
    effOpen, effClose, effSetProgram, effGetProgram, effSetProgramName, effGetProgramName,
    effGetParamLabel, effGetParamDisplay, effGetParamName, effSetSampleRate, effSetBlockSize,
    effMainsChanged, effEditGetRect, effEditOpen, effEditClose, effEditIdle, effGetChunk,
    effSetChunk, effProcessEvents, effCanBeAutomated, effString2Parameter,
    effGetProgramNameIndexed, effGetInputProperties, effGetOutputProperties, effGetPlugCategory,
    effSetSpeakerArrangement, effSetBypass, effGetEffectName, effGetVendorString,
    effGetProductString, effGetVendorVersion, effVendorSpecific, effCanDo, effGetTailSize,
    effGetParameterProperties, effGetVstVersion, effStartProcess, effStopProcess,
    effSetProcessPrecision};

// The bytes a host buffer holds for a text of at most `limit` characters.
std::size_t textBuffer(VstInt32 opcode) {
    // Each size is one byte more than the text limit, for the terminating zero. The 0 for other
    // opcodes makes the test in dispatchOne() fail, and the request goes on to the next case
    // there.
    switch (opcode) {
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName: return kVstMaxParamStrLen + 1;
    case effGetProgramName:
    case effGetProgramNameIndexed: return kVstMaxProgNameLen + 1;
    case effGetEffectName: return kVstMaxEffectNameLen + 1;
    case effGetVendorString: return kVstMaxVendorStrLen + 1;
    case effGetProductString: return kVstMaxProductStrLen + 1;
    default: return 0;
    }
}

// These requests read text from the pointer instead of writing to it, so dispatchOne() must hand
// them a terminated string.
bool takesText(VstInt32 opcode) {
    return opcode == effSetProgramName || opcode == effCanDo || opcode == effString2Parameter;
}

// Sends one request built from the input; returns the record to use next.
AEffect* dispatchOne(AEffect* record, FuzzedDataProvider& input) {
    const VstInt32 opcode = input.ConsumeBool() ? input.PickValueInArray(kKnownOpcodes)
                                                : input.ConsumeIntegral<VstInt32>();
    // The narrow range puts indexes just below and above 0 and 1, the two parameters that
    // processBlock() reads back; the wide draw covers the far ends, such as the largest and
    // smallest 32-bit number.
    const VstInt32 index = input.ConsumeBool() ? input.ConsumeIntegralInRange<VstInt32>(-2, 3)
                                               : input.ConsumeIntegral<VstInt32>();
    VstIntPtr value = input.ConsumeIntegral<VstIntPtr>();
    const float opt = input.ConsumeFloatingPoint<float>();

    // The record is gone after effClose, so it must not be used again. The caller has to go on
    // with the one returned here.
    if (opcode == effClose) {
        pellucine::fuzz::closeEffect(record);
        return pellucine::fuzz::openEffect();  // the host opens the next instance
    }
    if (const std::size_t size = textBuffer(opcode)) {
        ExactBuffer text(size);
        record->dispatcher(record, opcode, index, value, text.data(), opt);
        return record;
    }
    if (takesText(opcode)) {
        const std::string text = input.ConsumeRandomLengthString(64);
        // Copying size() + 1 bytes takes in the zero that c_str() guarantees. A text of 3
        // characters fills a buffer of 4 bytes, and reading beyond its terminator leaves the
        // allocation.
        ExactBuffer terminated(text.size() + 1, text.c_str());
        record->dispatcher(record, opcode, index, value, terminated.data(), opt);
        return record;
    }
    if (opcode == effSetChunk) {
        value = input.ConsumeIntegralInRange<VstIntPtr>(-4, 32);
        // Zero or less draws no bytes. Near the end of the input fewer bytes may come than were
        // asked for, so value is set again below from the real length: 32 asked with 10 left sends
        // 10 bytes in a buffer of 10.
        const std::string bytes = input.ConsumeBytesAsString(value > 0 ? value : 0);
        ExactBuffer chunk(bytes.size(), bytes.data());
        value = static_cast<VstIntPtr>(bytes.size());
        record->dispatcher(record, opcode, index, value, chunk.data(), opt);
        return record;
    }
    if (opcode == effGetChunk) {
        ExactBuffer slot(sizeof(void*));
        // Here the pointer is the place where the plug-in stores the address of its own block, and
        // the result is the block's length. The block stays the plug-in's, so nothing is freed
        // here.
        const VstIntPtr size = record->dispatcher(record, opcode, index, value, slot.data(), opt);
        void* block;
        std::memcpy(&block, slot.data(), sizeof block);
        if (size != 8 || block == nullptr) std::abort();
        unsigned char saved[8];
        std::memcpy(saved, block, sizeof saved);  // the block must be readable in full
        return record;
    }
    // Any other request: a zeroed structure larger than any the interface passes.
    ExactBuffer scratch(512);
    // Numbers that are no known opcode end up here too. For effProcessEvents the zeros read as a
    // list without events.
    record->dispatcher(record, opcode, index, value, scratch.data(), opt);
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    AEffect* record = pellucine::fuzz::openEffect();
    // The choice below uses up at least one byte per round, so the loop ends.
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
        // Two of the five choices send a request. The assignment matters because dispatchOne() may
        // have closed the old record and opened a new one.
        case 1: record = dispatchOne(record, input); break;
        case 2: {
            const VstInt32 index = input.ConsumeIntegralInRange<VstInt32>(-1, 2);
            // The value can be as large as a float goes. If such a value reads back from
            // getParameter(), outputMustBeFinite() says no and processBlock() skips its check of
            // the output.
            record->setParameter(record, index, input.ConsumeFloatingPoint<float>());
            (void)record->getParameter(record, index);
            break;
        }
        case 3:
            // A negative frame count is passed on as it is, with buffers of no samples, so
            // touching even one sample is out of bounds.
            pellucine::fuzz::processBlock<float>(record, input.ConsumeIntegralInRange<VstInt32>(-2, 4096),
                                                 input.ConsumeBool());
            break;
        case 4:
            pellucine::fuzz::processBlock<double>(
                record, input.ConsumeIntegralInRange<VstInt32>(-2, 4096), input.ConsumeBool());
            break;
        }
    }
    pellucine::fuzz::closeEffect(record);
    return 0;
}
