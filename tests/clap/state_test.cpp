// The state through the built binary: the same 8 bytes as the VST 2.4 chunk,
// read and written through streams of any step size, and refused whole when
// it is not exactly those 8 bytes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "clap_binary.h"
#include "host/vst_host.h"
#include "shell/identity.h"
#include "tests/support/bits.h"

namespace pellucine::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Marks the value in a state that a load has to skip, leaving the parameter as it was.
const float kNan = std::numeric_limits<float>::quiet_NaN();

// Builds the expected state independently of the plug-in: Dust in bytes 0 to 3, Dry/Wet in 4 to 7,
// each a float32 with its lowest byte first. The shifts give that order on any machine: 1.0f is
// 0x3F800000 and becomes 00 00 80 3F.
Bytes stateOf(float dust, float dryWet) {
    Bytes bytes(8);
    const std::uint32_t patterns[2] = {bitsOf(dust), bitsOf(dryWet)};
    for (int value = 0; value < 2; ++value)
        for (int i = 0; i < 4; ++i) bytes[4 * value + i] = std::uint8_t(patterns[value] >> (8 * i));
    return bytes;
}

// Sets both parameters by a flush, which needs no activation. The events carry doubles while the
// state holds floats, so after 0.4 the tests expect the bits of 0.4f.
void setValues(host::ClapPlugin& plugin, double dust, double dryWet) {
    const clap_event_param_value_t changes[] = {host::parameterChange(0, 0, dust),
                                                host::parameterChange(0, 1, dryWet)};
    plugin.flush(changes);
}

// Both values, as float32 bit patterns.
std::pair<std::uint32_t, std::uint32_t> valuesOf(const host::ClapPlugin& plugin) {
    // Patterns tell -0.0 from 0.0, which == would not. Ids 0 and 1 exist, so the results can be
    // dereferenced unchecked.
    return {bitsOf(float(*plugin.parameterValue(0))), bitsOf(float(*plugin.parameterValue(1)))};
}

TEST(State, NewInstanceSavesTheDefaults) {
    auto plugin = openClap();
    EXPECT_EQ(plugin->saveState(), (Bytes{0, 0, 0, 0, 0, 0, 0x80, 0x3F}));
}

TEST(State, BytesEqualTheVstChunkForTheSameValues) {
    auto clap = openClap();
    auto vst = host::VstPlugin::open(kVstBinary);
    // The pairs are floats, and widening them to double for the CLAP events is exact. Both formats
    // therefore start from the same bits, even for 0.7f, which has no exact binary form.
    for (const auto& [dust, dryWet] : {std::pair{0.25f, 0.75f}, {0.7f, 0.0f}, {1.0f, 0.5f}, {0.0f, 1.0f}}) {
        setValues(*clap, dust, dryWet);
        vst->setParameter(0, dust);
        vst->setParameter(1, dryWet);
        EXPECT_EQ(clap->saveState(), vst->chunk()) << dust << " " << dryWet;
        EXPECT_EQ(clap->saveState(), stateOf(dust, dryWet));
    }
}

TEST(State, MovesBetweenFormats) {
    auto vst = host::VstPlugin::open(kVstBinary);
    vst->setParameter(0, 0.3f);
    vst->setParameter(1, 0.6f);
    auto clap = openClap();
    const Bytes chunk = vst->chunk();
    ASSERT_TRUE(clap->loadState(chunk));
    EXPECT_EQ(valuesOf(*clap), std::pair(bitsOf(0.3f), bitsOf(0.6f)));

    // New values for the way back, so the second half cannot pass on the 0.3 and 0.6 left from the
    // first. Both are exact in binary.
    setValues(*clap, 0.125, 0.875);
    const auto saved = clap->saveState();
    ASSERT_TRUE(saved);
    auto other = host::VstPlugin::open(kVstBinary);
    other->setChunk(saved->data(), VstInt32(saved->size()));
    EXPECT_EQ(bitsOf(other->parameter(0)), bitsOf(0.125f));
    EXPECT_EQ(bitsOf(other->parameter(1)), bitsOf(0.875f));
}

// Hosts' streams may move a few bytes per call; the state still arrives whole.
TEST(State, RoundTripThroughStreamsOfAnyStep) {
    // The 8 bytes divide evenly by neither 3 nor 7: they move as 3, 3, 2 or as 7, 1, so the last
    // call is a short one.
    for (std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(7), host::ClapPlugin::kWholeStream}) {
        auto from = openClap();
        setValues(*from, 0.7, 0.3);
        const auto saved = from->saveState(step);
        ASSERT_TRUE(saved) << step;
        EXPECT_EQ(*saved, stateOf(0.7f, 0.3f)) << step;
        // A second, new instance still holds the defaults 0 and 1, so 0.7 and 0.3 can only have
        // come from the load.
        auto to = openClap();
        ASSERT_TRUE(to->loadState(*saved, step)) << step;
        EXPECT_EQ(valuesOf(*to), std::pair(bitsOf(0.7f), bitsOf(0.3f))) << step;
    }
}

// Each value as a parameter change takes it: clamped, a NaN keeps the value.
TEST(State, LoadClampsAndIgnoresNan) {
    const struct {
        float dust, dryWet;
        float expectedDust, expectedDryWet;
    } table[] = {
        {-0.25f, 2.0f, 0.0f, 1.0f},
        {kNan, 0.5f, 0.4f, 0.5f},
        {0.5f, kNan, 0.5f, 0.6f},
        {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), 0.0f, 1.0f},
        {-0.0f, 1e-40f, -0.0f, 1e-40f},
    };
    for (const auto& row : table) {
        auto plugin = openClap();
        // Starts away from the defaults, so a kept value differs from a reset one: loading NaN and
        // 0.5 has to leave 0.4 and 0.5, not 0 and 0.5.
        setValues(*plugin, 0.4, 0.6);
        ASSERT_TRUE(plugin->loadState(stateOf(row.dust, row.dryWet)));
        EXPECT_EQ(valuesOf(*plugin), std::pair(bitsOf(row.expectedDust), bitsOf(row.expectedDryWet)))
            << row.dust << " " << row.dryWet;
        // The range is also checked on the double the host receives. -0.0 passes, as it compares
        // equal to 0.0; a NaN would fail both comparisons.
        for (clap_id id : {0u, 1u}) {
            const double value = *plugin->parameterValue(id);
            EXPECT_TRUE(value >= 0.0 && value <= 1.0) << value;
        }
    }
}

TEST(State, OtherSizesFailAndChangeNothing) {
    auto plugin = openClap();
    setValues(*plugin, 0.4, 0.6);
    const Bytes valid = stateOf(0.9f, 0.1f);
    for (std::size_t size : {0, 1, 4, 7, 9, 12, 64}) {
        Bytes bytes(size, 0);
        // Fills in as much of a valid state as fits: size 4 holds a complete Dust of 0.9, size 12
        // a complete state and four zeros. A load that applied values before checking the size
        // would change the 0.4 and 0.6.
        std::copy_n(valid.begin(), std::min<std::size_t>(size, 8), bytes.begin());
        // At step 1 the ninth byte of a longer state shows up only if the load reads on after the
        // eighth.
        for (std::size_t step : {std::size_t(1), host::ClapPlugin::kWholeStream}) {
            EXPECT_FALSE(plugin->loadState(bytes, step)) << size;
            EXPECT_EQ(valuesOf(*plugin), std::pair(bitsOf(0.4f), bitsOf(0.6f))) << size;
        }
    }
}

// A host that offers the params extension and counts the rescans asked of it,
// with their flags and whether each came on the thread that loaded the state.
class RescanCountingHost {
public:
    // Follows the CLAP order: create, then init, and only then ask for an extension. The plug-in
    // is given the address of `host_`, which in turn points back to this object, so the object
    // must stay where it is.
    RescanCountingHost() {
        library_ = host::ClapLibrary::load(kClapBinary);
        const clap_plugin_factory_t& factory = library_->factory();
        plugin_ = factory.create_plugin(&factory, &host_, identity::kClapId);
        EXPECT_TRUE(plugin_ != nullptr && plugin_->init(plugin_));
        state_ = static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
    }
    // Runs before the members are released, so the plug-in is destroyed while `library_` still
    // keeps its code loaded.
    ~RescanCountingHost() { plugin_->destroy(plugin_); }

    // Loads the bytes through the plug-in's state extension, as a host does.
    bool load(const Bytes& bytes) {
        struct Source {
            const Bytes& bytes;
            std::size_t read = 0;
            static std::int64_t next(const clap_istream_t* stream, void* buffer, std::uint64_t size) {
                auto& self = *static_cast<Source*>(stream->ctx);
                // Hands out what is left, at most `size`. Once all is read this is 0, which CLAP
                // takes as the end of the stream; with 7 bytes the load meets that end one byte
                // early.
                const std::size_t step = std::min<std::size_t>(size, self.bytes.size() - self.read);
                std::memcpy(buffer, self.bytes.data() + self.read, step);
                self.read += step;
                return std::int64_t(step);
            }
        } source{bytes};
        const clap_istream_t stream{&source, Source::next};
        // Noted just before the call, so that `rescan` can compare its own thread with this one.
        loadingThread_ = std::this_thread::get_id();
        return state_->load(plugin_, &stream);
    }

    std::vector<clap_param_rescan_flags> rescans;
    int rescansOnOtherThreads = 0;

private:
    static RescanCountingHost& of(const clap_host_t* host) {
        return *static_cast<RescanCountingHost*>(host->host_data);
    }
    static const void* extension(const clap_host_t*, const char* id) {
        return std::strcmp(id, CLAP_EXT_PARAMS) == 0 ? &kParams : nullptr;
    }
    // Stands in for three requests of the host record and for the flush request of the params
    // extension, which share this signature.
    static void ignore(const clap_host_t*) {}
    static void rescan(const clap_host_t* host, clap_param_rescan_flags flags) {
        RescanCountingHost& self = of(host);
        self.rescans.push_back(flags);
        if (std::this_thread::get_id() != self.loadingThread_) ++self.rescansOnOtherThreads;
    }
    static void clear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
    static constexpr clap_host_params_t kParams = {rescan, clear, ignore};

    // `this` becomes `host_data`, from which `of` finds the object again in the static callbacks.
    // The initializer runs before the constructor body, so the record is complete when the factory
    // gets it.
    const clap_host_t host_{CLAP_VERSION_INIT, this, "rescan counter", "", "", "1", extension,
                            ignore, ignore, ignore};
    std::shared_ptr<host::ClapLibrary> library_;
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_state_t* state_ = nullptr;
    std::thread::id loadingThread_;
};

// A load that changes a value asks the host to read the values again, from
// within the load; one that changes nothing, or fails, asks nothing.
TEST(State, LoadThatChangesValuesAsksForARescan) {
    RescanCountingHost host;
    const struct {
        Bytes bytes;
        bool loads;
        std::size_t rescans;  // so far
    } steps[] = {
        {stateOf(0.0f, 1.0f), true, 0},    // the defaults again
        {stateOf(0.25f, 1.0f), true, 1},   // Dust changed
        {stateOf(0.25f, 1.0f), true, 1},   // the same again
        {stateOf(kNan, 2.0f), true, 1},    // a NaN keeps Dust, 2 is clamped to the 1 there is
        {stateOf(0.25f, 0.5f), true, 2},   // Dry/Wet changed
        {Bytes(7), false, 2},              // refused
        {stateOf(-0.0f, 0.5f), true, 3},   // -0.0 is another value than 0.25
    };
    // One instance goes through all the steps, so each row builds on the values left by the one
    // before, and the order of the rows matters.
    for (const auto& step : steps) {
        EXPECT_EQ(host.load(step.bytes), step.loads);
        EXPECT_EQ(host.rescans.size(), step.rescans);
    }
    EXPECT_EQ(host.rescans, std::vector<clap_param_rescan_flags>(3, CLAP_PARAM_RESCAN_VALUES));
    EXPECT_EQ(host.rescansOnOtherThreads, 0);
}

// Streams that fail or misbehave, and null pointers: refused, nothing changes.
struct FaultyStream {
    std::int64_t answer;  // what every call returns
    int calls = 0;
    static std::int64_t read(const clap_istream_t* stream, void* buffer, std::uint64_t size) {
        auto& self = *static_cast<FaultyStream*>(stream->ctx);
        // Writes no more than the buffer holds, even when the answer claims 1000 bytes. The zeros
        // are a readable state, so a load that believed the claim would set both values to 0.
        if (self.answer > 0) std::memset(buffer, 0, std::min<std::uint64_t>(size, std::uint64_t(self.answer)));
        ++self.calls;
        return self.answer;
    }
    static std::int64_t write(const clap_ostream_t* stream, const void*, std::uint64_t) {
        auto& self = *static_cast<FaultyStream*>(stream->ctx);
        ++self.calls;
        return self.answer;
    }
};

TEST(State, FaultyStreamsAreRefused) {
    auto plugin = openClap();
    setValues(*plugin, 0.4, 0.6);
    const clap_plugin_state_t& state = *plugin->state();
    const clap_plugin_t* raw = &plugin->plugin();
    // -1 reports an error, 0 the end of the stream or no progress, and 1000 claims more bytes than
    // a state has.
    for (std::int64_t answer : {std::int64_t(-1), std::int64_t(0), std::int64_t(1000)}) {
        FaultyStream source{answer};
        const clap_istream_t in{&source, FaultyStream::read};
        EXPECT_FALSE(state.load(raw, &in)) << answer;
        FaultyStream sink{answer};
        const clap_ostream_t out{&sink, FaultyStream::write};
        EXPECT_FALSE(state.save(raw, &out)) << answer;
        EXPECT_LE(sink.calls, 1) << "a failed write is not retried forever";
    }
    // These streams exist but have no callback, unlike the null stream pointers passed further
    // down.
    const clap_istream_t noRead{nullptr, nullptr};
    const clap_ostream_t noWrite{nullptr, nullptr};
    EXPECT_FALSE(state.load(raw, &noRead));
    EXPECT_FALSE(state.save(raw, &noWrite));
    EXPECT_FALSE(state.load(raw, nullptr));
    EXPECT_FALSE(state.save(raw, nullptr));
    EXPECT_FALSE(state.load(nullptr, &noRead));
    // Checked once after all the refusals: a single load that got through would have replaced 0.4
    // or 0.6.
    EXPECT_EQ(valuesOf(*plugin), std::pair(bitsOf(0.4f), bitsOf(0.6f)));
}

}  // namespace
}  // namespace pellucine::testing
