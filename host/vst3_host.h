// A small VST3 host on the travesty interface: loads a bundle's binary
// (dlopen on Linux, LoadLibrary on Windows), calls its module entry, reads
// its factory, and drives one instance: component, audio processor and edit
// controller, set-up, activation, 32- and 64-bit processing with parameter
// points at sample offsets, and the state through a memory stream of its own.
// It serves the tests and the renderer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "travesty/audio_processor.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"

namespace pellucine::host {

// Why a module or an instance could not be opened; what() is for people.
class Vst3Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Vst3ClassId = std::array<std::uint8_t, 16>;

// The id in capital hex digits, in the order of its bytes, as moduleinfo.json
// and hosts write it. [any thread]
std::string classIdText(const Vst3ClassId& id);

// The binary a host loads for `path`: a bundle's Contents/x86_64-linux/NAME.so
// (Contents/x86_64-win/NAME.vst3 on Windows), or `path` itself when it is no
// directory.
std::string vst3BinaryPath(const std::string& path);

// A class as the factory describes it (its second info form).
struct Vst3ClassInfo {
    Vst3ClassId id{};
    std::int32_t cardinality = 0;
    std::string category;
    std::string name;
    std::uint32_t flags = 0;
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
};

// A loaded module with its factory. Keeps the binary loaded while any
// instance made from it lives; the destructor releases the factory, calls the
// module exit and unloads. [main-thread]
class Vst3Module {
public:
    // Throws Vst3Error.
    static std::shared_ptr<Vst3Module> load(const std::string& path);
    ~Vst3Module();
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    const std::string& binaryPath() const { return binaryPath_; }
    v3_plugin_factory** factory() const { return factory_; }
    // An exported symbol, or null.
    void* exported(const char* name) const;

    v3_factory_info factoryInfo() const;
    std::vector<Vst3ClassInfo> classes() const;

private:
    Vst3Module(std::string binaryPath, void* module, v3_plugin_factory** factory)
        : binaryPath_(std::move(binaryPath)), module_(module), factory_(factory) {}
    std::string binaryPath_;
    void* module_;
    v3_plugin_factory** factory_;
};

// A parameter change for one processing call: from sample `offset` of the
// block on, parameter `id` has the normalised `value`.
struct Vst3ParameterPoint {
    v3_param_id id;
    std::int32_t offset;
    double value;
};

// The host's IBStream: a growing block of bytes with a read and write position.
// [main-thread]
class Vst3MemoryStream {
public:
    explicit Vst3MemoryStream(std::vector<std::uint8_t> bytes = {});
    Vst3MemoryStream(const Vst3MemoryStream&) = delete;
    Vst3MemoryStream& operator=(const Vst3MemoryStream&) = delete;
    v3_bstream** stream() { return static_cast<v3_bstream**>(static_cast<void*>(&slot_)); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::int64_t position() const { return position_; }

private:
    friend struct MemoryStreamTable;
    // What the plug-in holds: the table, and the way back to the stream.
    struct Slot {
        const void* table;
        Vst3MemoryStream* owner;
    } slot_;
    std::vector<std::uint8_t> bytes_;
    std::int64_t position_ = 0;
};

// The host's IParameterChanges for one processing call: one queue per
// parameter id, points in the order given. Its room is taken once, so filling
// it allocates nothing. [audio-thread]
class Vst3ParameterChanges {
public:
    static constexpr std::size_t kMaxQueues = 8;
    static constexpr std::size_t kMaxPointsPerQueue = 1024;
    Vst3ParameterChanges();
    ~Vst3ParameterChanges();
    Vst3ParameterChanges(const Vst3ParameterChanges&) = delete;
    Vst3ParameterChanges& operator=(const Vst3ParameterChanges&) = delete;
    // False, and nothing set, when the points need more room than there is.
    bool set(std::span<const Vst3ParameterPoint> points);
    v3_param_changes** changes();

private:
    struct Queue;
    friend struct ParameterChangesTable;
    struct Slot {
        const void* table;
        Vst3ParameterChanges* owner;
    } slot_;
    std::unique_ptr<Queue[]> queues_;
    std::size_t queueCount_ = 0;
};

// One instance of an audio module class with its controller. The destructor
// deactivates it if active, terminates both parts and releases them.
class Vst3Plugin {
public:
    // Creates the class (by default the first "Audio Module Class"),
    // initializes it, finds or creates its controller, initializes that and
    // hands it the component's state. Throws Vst3Error. [main-thread]
    static std::unique_ptr<Vst3Plugin> open(const std::string& path);
    static std::unique_ptr<Vst3Plugin> open(std::shared_ptr<Vst3Module> module,
                                            std::optional<Vst3ClassId> classId = std::nullopt);
    ~Vst3Plugin();
    Vst3Plugin(const Vst3Plugin&) = delete;
    Vst3Plugin& operator=(const Vst3Plugin&) = delete;

    // The raw interfaces, for calls the wrappers do not make.
    v3_component** component() const { return component_; }
    v3_audio_processor** processor() const { return processor_; }
    v3_edit_controller** controller() const { return controller_; }

    // The controller's parameters. [main-thread]
    std::int32_t parameterCount() const;
    // Throws Vst3Error for an index the controller refuses.
    v3_param_info parameterInfo(std::int32_t index) const;
    double normalized(v3_param_id id) const;
    v3_result setNormalized(v3_param_id id, double value);
    // Empty when the controller gives no text.
    std::optional<std::string> displayText(v3_param_id id, double normalized) const;
    std::optional<double> valueForText(v3_param_id id, const std::string& text) const;

    // The component's state; setState hands it to the controller too.
    // [main-thread]
    std::optional<std::vector<std::uint8_t>> state() const;
    v3_result setState(const std::vector<std::uint8_t>& bytes);
    // The controller's own state, apart from the component's. [main-thread]
    std::optional<std::vector<std::uint8_t>> controllerState() const;
    v3_result setControllerState(const std::vector<std::uint8_t>& bytes);

    // Set-up and activation. [main-thread]
    v3_result setupProcessing(double sampleRate, std::int32_t maxBlockSize, bool doubles);
    // setActive, then setProcessing (or the reverse when stopping).
    v3_result setActive(bool active);
    bool active() const { return active_; }

    // Audio: two input and two output channels; the points go to the
    // processor's input parameter changes (and not to the controller).
    // Allocates nothing. [audio-thread & active]
    v3_result process(float** inputs, float** outputs, std::int32_t frames,
                      std::span<const Vst3ParameterPoint> points = {});
    v3_result process(double** inputs, double** outputs, std::int32_t frames,
                      std::span<const Vst3ParameterPoint> points = {});

private:
    Vst3Plugin(std::shared_ptr<Vst3Module> module) : module_(std::move(module)) {}
    v3_result run(v3_audio_bus_buffers& input, v3_audio_bus_buffers& output, std::int32_t sampleSize,
                  std::int32_t frames, std::span<const Vst3ParameterPoint> points);

    std::shared_ptr<Vst3Module> module_;
    v3_component** component_ = nullptr;
    v3_audio_processor** processor_ = nullptr;
    v3_edit_controller** controller_ = nullptr;
    bool componentInitialized_ = false;
    bool controllerInitialized_ = false;
    bool separateController_ = false;
    bool active_ = false;
    Vst3ParameterChanges changes_;
};

// Text as the interface's UTF-16 strings hold it, and back (ASCII kept,
// other characters as '?').
std::string fromUtf16(const std::int16_t* text, std::size_t capacity);
std::vector<std::int16_t> toUtf16(const std::string& text);

}  // namespace pellucine::host
