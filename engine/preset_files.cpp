/*
 * Converts VST 2.4 programs and banks and VST3 presets between file bytes and the structs of the
 * header, entirely in memory. Decoding walks the bytes with a Reader, whose cursor checks each
 * step against the end and whose fail throws naming the path, so a bad file yields an exception
 * and no half-filled preset. Encoding appends to a Writer, which leaves a zero where a length or
 * offset is not yet known and patches it once the data behind it is written. Both take their byte
 * order when constructed: big-endian for VST 2.4, little-endian for VST3.
 */
#include "engine/preset_files.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>

#include "engine/failure.h"

namespace pellucine::engine {
namespace {

// Sizes no real preset comes near; they keep a hostile header from asking
// for absurd amounts of memory before its bytes run out.
constexpr std::int64_t kMostParameters = 1 << 20;
constexpr std::int64_t kMostPrograms = 1 << 16;
// The size of the field, closing zero included: Writer::text leaves room for 27 bytes of name.
constexpr std::size_t kProgramNameBytes = 28;

// Puts the first character in the top byte, so the number written big-endian spells the text:
// "CcnK" gives 0x43636E4B. The array type admits just literals of four characters plus their zero,
// and the casts to unsigned char keep a negative char from spreading its sign into the higher
// bytes.
constexpr std::uint32_t fourCharacters(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

constexpr std::uint32_t kChunkMagic = fourCharacters("CcnK");
// The tag after the size tells both what a record is, program or bank, and how its body is laid
// out: values (or, in a bank, nested programs) or one opaque chunk.
constexpr std::uint32_t kProgramValues = fourCharacters("FxCk");
constexpr std::uint32_t kProgramChunk = fourCharacters("FPCh");
constexpr std::uint32_t kBankValues = fourCharacters("FxBk");
constexpr std::uint32_t kBankChunk = fourCharacters("FBCh");

// Reads fields in order and throws, naming the file, when they run out.
class Reader {
public:
    // Holds a view of the bytes and a reference to the path, copying neither, so both must outlive
    // the reader.
    Reader(std::span<const std::uint8_t> bytes, const std::string& path, bool bigEndian)
        : bytes_(bytes), path_(path), bigEndian_(bigEndian) {}

    // Gathers the bytes from the most significant down in either order, at most 8 of them. The
    // bytes 00 00 01 02 give 258 big-endian and 0x02010000 little-endian.
    std::uint64_t unsignedNumber(int size) {
        const auto field = take(static_cast<std::size_t>(size));
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
            const auto byte = field[static_cast<std::size_t>(bigEndian_ ? i : size - 1 - i)];
            value = value << 8 | byte;
        }
        return value;
    }
    std::int32_t int32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(unsignedNumber(4))); }
    std::int64_t int64() { return static_cast<std::int64_t>(unsignedNumber(8)); }
    float float32() { return std::bit_cast<float>(static_cast<std::uint32_t>(unsignedNumber(4))); }
    std::span<const std::uint8_t> take(std::size_t size) {
        // position_ never passes the end, so the subtraction cannot wrap; adding size to position_
        // instead could overflow for a huge size and let it through.
        if (size > bytes_.size() - position_) fail("ends early");
        const auto field = bytes_.subspan(position_, size);
        position_ += size;
        return field;
    }
    std::size_t position() const { return position_; }
    void seek(std::size_t position) {
        // The end itself is a valid position; a read of one byte or more from there then fails in
        // take.
        if (position > bytes_.size()) fail("points past its end");
        position_ = position;
    }
    std::size_t size() const { return bytes_.size(); }
    [[noreturn]] void fail(const std::string& cause) const { throw failure(about(path_, cause)); }

private:
    std::span<const std::uint8_t> bytes_;
    const std::string& path_;
    bool bigEndian_;
    std::size_t position_ = 0;
};

class Writer {
public:
    explicit Writer(bool bigEndian) : bigEndian_(bigEndian) {}
    // The inverse of Reader::unsignedNumber: 258 in 4 bytes goes out as 00 00 01 02 big-endian,
    // with shifts of 24, 16, 8 and 0.
    void unsignedNumber(std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (bigEndian_ ? size - 1 - i : i);
            bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    void int32(std::int32_t value) { unsignedNumber(static_cast<std::uint32_t>(value), 4); }
    void int64(std::int64_t value) { unsignedNumber(static_cast<std::uint64_t>(value), 8); }
    void float32(float value) { unsignedNumber(std::bit_cast<std::uint32_t>(value), 4); }
    void bytes(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    // Fills exactly `size` bytes: longer text is cut, shorter text padded with zeros, and the last
    // byte is zero in both cases, so nameOf finds an end.
    void text(const std::string& text, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            bytes_.push_back(i + 1 < size && i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    }
    // Fills in a size field written earlier as a placeholder.
    void patchInt32(std::size_t at, std::int32_t value) {
        // A second writer of the same byte order encodes the number, which then overwrites four
        // bytes already present at `at`; the length stays as it was.
        Writer field(bigEndian_);
        field.int32(value);
        std::copy(field.bytes_.begin(), field.bytes_.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    void patchInt64(std::size_t at, std::int64_t value) {
        Writer field(bigEndian_);
        field.int64(value);
        std::copy(field.bytes_.begin(), field.bytes_.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::size_t size() const { return bytes_.size(); }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    bool bigEndian_;
    std::vector<std::uint8_t> bytes_;
};

// 'CcnK', then the size of what follows it, then the record.
std::size_t beginRecord(Writer& out, std::uint32_t magic) {
    out.unsignedNumber(kChunkMagic, 4);
    // The caller hands this position to endRecord once the body is written; until then the size
    // reads 0.
    const std::size_t sizeField = out.size();
    out.int32(0);
    out.unsignedNumber(magic, 4);
    return sizeField;
}

// The size leaves out the magic and the size field itself. A program of two values alone in a file
// takes 64 bytes with its size field at 4, so 64 - 4 - 4 = 56 is stored.
void endRecord(Writer& out, std::size_t sizeField) {
    out.patchInt32(sizeField, static_cast<std::int32_t>(out.size() - sizeField - 4));
}

void writeProgram(Writer& out, const VstPreset& preset, const VstProgram& program) {
    const std::size_t sizeField = beginRecord(out, program.chunk ? kProgramChunk : kProgramValues);
    out.int32(1);
    out.int32(preset.pluginId);
    out.int32(preset.pluginVersion);
    // With values, the count comes from the vector written below, so the two cannot disagree; a
    // chunk says nothing about its parameters, so the preset's count is used.
    out.int32(program.chunk ? preset.parameterCount : static_cast<std::int32_t>(program.parameters.size()));
    out.text(program.name, kProgramNameBytes);
    if (program.chunk) {
        out.int32(static_cast<std::int32_t>(program.chunk->size()));
        out.bytes(*program.chunk);
    } else {
        for (float value : program.parameters) out.float32(value);
    }
    endRecord(out, sizeField);
}

// A name field: the text up to its first zero byte.
std::string nameOf(std::span<const std::uint8_t> field) {
    const auto end = std::find(field.begin(), field.end(), 0);
    return {field.begin(), end};
}

// The sign is checked before the cast, which would turn -1 into an enormous size. take then checks
// the length against the bytes left before anything is copied.
std::vector<std::uint8_t> chunkOf(Reader& in) {
    const std::int32_t size = in.int32();
    if (size < 0) in.fail("holds a chunk of negative size");
    const auto bytes = in.take(static_cast<std::size_t>(size));
    return {bytes.begin(), bytes.end()};
}

// One program record, from its 'CcnK' on. A program file's header gives
// `preset` its ids; a bank's programs must carry the bank's.
VstProgram readProgram(Reader& in, VstPreset& preset, bool programFile) {
    if (in.unsignedNumber(4) != kChunkMagic) in.fail("not a VST 2.4 preset: no 'CcnK' record");
    in.int32();  // its size: writers differ about it, the fields tell
    const std::uint64_t magic = in.unsignedNumber(4);
    if (magic != kProgramValues && magic != kProgramChunk) in.fail("a bank holds a record that is no program");
    if (in.int32() != 1) in.fail("a VST 2.4 program of an unknown version");
    // The declarators are evaluated left to right, so their order must remain that of the fields
    // in the file.
    const std::int32_t pluginId = in.int32(), pluginVersion = in.int32(), count = in.int32();
    if (programFile) {
        preset.pluginId = pluginId;
        preset.pluginVersion = pluginVersion;
        preset.parameterCount = count;
    } else if (pluginId != preset.pluginId) {
        in.fail("a bank holds a program of another plug-in");
    }
    // Applies to chunk programs too, whose count is kept although no values follow it.
    if (count < 0 || count > kMostParameters) in.fail("states " + std::to_string(count) + " parameters");
    VstProgram program;
    program.name = nameOf(in.take(kProgramNameBytes));
    if (magic == kProgramChunk) {
        program.chunk = chunkOf(in);
        return program;
    }
    // Refuses a short file before the first value is read. The bound on count above keeps the
    // product small.
    if (static_cast<std::size_t>(count) * 4 > in.size() - in.position()) in.fail("ends early");
    for (std::int32_t i = 0; i < count; ++i) {
        const float value = in.float32();
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // as well.
        if (!(value >= 0.0f && value <= 1.0f))
            in.fail("parameter " + std::to_string(i) + " of program '" + program.name + "' is outside 0..1");
        program.parameters.push_back(value);
    }
    return program;
}

}  // namespace

// A preset that is no bank must hold a program, or at(0) throws std::out_of_range; programs after
// the first are not written.
std::vector<std::uint8_t> encodeVstPreset(const VstPreset& preset) {
    Writer out(true);
    if (!preset.bank) {
        writeProgram(out, preset, preset.programs.at(0));
        return out.take();
    }
    const std::size_t sizeField = beginRecord(out, preset.bankChunk ? kBankChunk : kBankValues);
    out.int32(2);
    out.int32(preset.pluginId);
    out.int32(preset.pluginVersion);
    // Written for a bank chunk too, where the programs themselves are not: decodeVstPreset
    // recreates that many empty ones, so the count survives a round trip.
    out.int32(static_cast<std::int32_t>(preset.programs.size()));
    out.int32(preset.currentProgram);
    // Together with the current program's 4 bytes this fills the 128 bytes that a version 1 bank
    // leaves reserved, so the body starts at the same place in both versions.
    out.text("", 124);
    if (preset.bankChunk) {
        out.int32(static_cast<std::int32_t>(preset.bankChunk->size()));
        out.bytes(*preset.bankChunk);
    } else {
        // Each program is a full record with its own magic and size, nested inside the bank's,
        // whose size is patched last and covers them all.
        for (const VstProgram& program : preset.programs) writeProgram(out, preset, program);
    }
    endRecord(out, sizeField);
    return out.take();
}

VstPreset decodeVstPreset(std::span<const std::uint8_t> bytes, const std::string& path) {
    Reader in(bytes, path, true);
    // Twelve bytes hold the magic, the size and the tag, so the reads up to the tag cannot run
    // out, and a tiny file is called no preset rather than one that ends early.
    if (bytes.size() < 12 || in.unsignedNumber(4) != kChunkMagic)
        in.fail("not a VST 2.4 preset (.fxp or .fxb): no 'CcnK' header");
    in.int32();
    const std::uint64_t magic = in.unsignedNumber(4);
    VstPreset preset;
    if (magic == kProgramValues || magic == kProgramChunk) {
        // readProgram expects to start at the record's magic, so the cursor goes back over the
        // three fields already read.
        in.seek(0);
        preset.programs.push_back(readProgram(in, preset, true));
        return preset;
    }
    if (magic != kBankValues && magic != kBankChunk) in.fail("not a VST 2.4 program or bank");
    preset.bank = true;
    const std::int32_t version = in.int32();
    if (version != 1 && version != 2) in.fail("a VST 2.4 bank of an unknown version");
    preset.pluginId = in.int32();
    preset.pluginVersion = in.int32();
    const std::int32_t programs = in.int32();
    if (programs < 0 || programs > kMostPrograms) in.fail("states " + std::to_string(programs) + " programs");
    if (version == 2) preset.currentProgram = in.int32();
    in.take(version == 2 ? 124 : 128);
    // Version 1 has no such field and keeps the default 0. A bank without programs passes with
    // whatever non-negative number it states.
    if (preset.currentProgram < 0 || (programs > 0 && preset.currentProgram >= programs))
        in.fail("its current program is not one of its " + std::to_string(programs));
    if (magic == kBankChunk) {
        preset.bankChunk = chunkOf(in);
        // Their contents are inside the chunk; the empty entries just keep the count.
        preset.programs.resize(static_cast<std::size_t>(programs));
        return preset;
    }
    for (std::int32_t i = 0; i < programs; ++i) {
        VstProgram program = readProgram(in, preset, false);
        if (program.chunk) in.fail("a bank of values holds a program chunk");
        // The first program sets the number the rest must match, and is not yet stored while i is
        // 0.
        if (i > 0 && program.parameters.size() != preset.programs[0].parameters.size())
            in.fail("its programs hold different numbers of parameters");
        preset.parameterCount = static_cast<std::int32_t>(program.parameters.size());
        preset.programs.push_back(std::move(program));
    }
    return preset;
}

namespace {

constexpr char kVst3Magic[] = "VST3";
constexpr std::size_t kClassIdDigits = 32;
// 48 bytes: magic, version, class id and the 64-bit offset of the chunk list. Chunk data starts
// there.
constexpr std::size_t kVst3HeaderSize = 4 + 4 + kClassIdDigits + 8;

std::string chunkId(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

std::vector<std::uint8_t> encodeVst3Preset(const Vst3Preset& preset) {
    Writer out(false);
    out.bytes({reinterpret_cast<const std::uint8_t*>(kVst3Magic), 4});
    out.int32(1);
    // Copies 32 characters whatever the string's length, so the class id must hold at least that
    // many.
    out.bytes({reinterpret_cast<const std::uint8_t*>(preset.classId.data()), kClassIdDigits});
    const std::size_t listOffsetField = out.size();
    out.int64(0);
    struct Entry {
        const char* id;
        std::size_t offset, size;
    };
    std::vector<Entry> entries;
    // An entry is recorded before its bytes are appended, while out.size() is still where they
    // will start. A component of 100 bytes and a controller of 20 lie at 48 and 148, and the list
    // follows at 168.
    entries.push_back({"Comp", out.size(), preset.component.size()});
    out.bytes(preset.component);
    if (preset.controller) {
        entries.push_back({"Cont", out.size(), preset.controller->size()});
        out.bytes(*preset.controller);
    }
    out.patchInt64(listOffsetField, static_cast<std::int64_t>(out.size()));
    out.bytes({reinterpret_cast<const std::uint8_t*>("List"), 4});
    out.int32(static_cast<std::int32_t>(entries.size()));
    for (const Entry& entry : entries) {
        out.bytes({reinterpret_cast<const std::uint8_t*>(entry.id), 4});
        out.int64(static_cast<std::int64_t>(entry.offset));
        out.int64(static_cast<std::int64_t>(entry.size));
    }
    return out.take();
}

Vst3Preset decodeVst3Preset(std::span<const std::uint8_t> bytes, const std::string& path) {
    Reader in(bytes, path, false);
    if (bytes.size() < kVst3HeaderSize || chunkId(in.take(4)) != kVst3Magic)
        in.fail("not a VST3 preset: no 'VST3' header");
    if (in.int32() < 1) in.fail("a VST3 preset of an unknown version");
    Vst3Preset preset;
    const auto classId = in.take(kClassIdDigits);
    for (std::uint8_t c : classId) {
        if (!std::isxdigit(c)) in.fail("not a VST3 preset: its class id is not 32 hex digits");
        // Made upper case, as Vst3Preset promises, so that ids differing just in case compare
        // equal.
        preset.classId += static_cast<char>(std::toupper(c));
    }
    const std::int64_t listOffset = in.int64();
    if (listOffset < static_cast<std::int64_t>(kVst3HeaderSize) || listOffset > static_cast<std::int64_t>(bytes.size()))
        in.fail("its chunk list lies outside the file");
    in.seek(static_cast<std::size_t>(listOffset));
    if (chunkId(in.take(4)) != "List") in.fail("no chunk list where its header points");
    const std::int32_t count = in.int32();
    // A list entry takes 20 bytes: a 4-byte id and two 64-bit numbers. Dividing the bytes left
    // avoids a product and bounds the loop by the file's real size.
    if (count < 0 || static_cast<std::size_t>(count) > (bytes.size() - in.position()) / 20)
        in.fail("its chunk list ends early");
    // Needed beside preset.component because a component of zero bytes is valid and would look
    // like a missing one.
    bool component = false;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string id = chunkId(in.take(4));
        const std::int64_t offset = in.int64(), size = in.int64();
        // Chunks must lie between header and list. With offset known to be at most listOffset, the
        // difference cannot be negative, and no sum can overflow: with the list at 168, a chunk at
        // 148 may have 20 bytes but not 21.
        if (offset < static_cast<std::int64_t>(kVst3HeaderSize) || size < 0 || offset > listOffset ||
            size > listOffset - offset)
            in.fail("its chunk '" + id + "' lies outside the data");
        const auto data = bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
        // Chunks with other ids are passed over, though their bounds have been checked like the
        // rest.
        if (id == "Comp" || id == "Cont") {
            if ((id == "Comp" && component) || (id == "Cont" && preset.controller))
                in.fail("holds two '" + id + "' chunks");
            std::vector<std::uint8_t> chunk(data.begin(), data.end());
            if (id == "Comp") {
                preset.component = std::move(chunk);
                component = true;
            } else {
                preset.controller = std::move(chunk);
            }
        }
    }
    if (!component) in.fail("holds no component state ('Comp' chunk)");
    return preset;
}

}  // namespace pellucine::engine
