// A small CLAP host: loads a .clap through its exported clap_entry (dlopen on
// Linux, LoadLibrary on Windows), creates a plug-in by id and wraps its calls
// and extensions. It serves the tests and the renderer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/plugin-factory.h"
#include "clap/plugin.h"
#include "clap/process.h"
#include "clap/tail_extension.h"

namespace pellucine::host {

// Why a CLAP plug-in could not be opened; what() holds a message for people.
class ClapLoadError : public std::runtime_error {
public:
    enum class Kind {
        CannotLoad,     // the loader refused the file
        NoEntry,        // no clap_entry export
        Incompatible,   // the entry speaks a CLAP version before 1.0
        InitFailed,     // clap_entry.init answered false
        NoFactory,      // no plug-in factory
        NoSuchPlugin,   // the factory knows no plug-in of that id
        CreateFailed,   // create_plugin or the plug-in's init failed
    };
    ClapLoadError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// A loaded .clap with its entry initialised. Deinitialises and unloads it when
// the last plug-in made from it is gone. [main-thread]
class ClapLibrary {
public:
    // Throws ClapLoadError (CannotLoad, NoEntry, Incompatible, InitFailed, NoFactory).
    static std::shared_ptr<ClapLibrary> load(const std::string& path);
    ~ClapLibrary();
    ClapLibrary(const ClapLibrary&) = delete;
    ClapLibrary& operator=(const ClapLibrary&) = delete;

    const std::string& path() const { return path_; }
    const clap_plugin_entry_t& entry() const { return *entry_; }
    const clap_plugin_factory_t& factory() const { return *factory_; }
    // The factory's descriptors, in its order.
    std::vector<const clap_plugin_descriptor_t*> descriptors() const;

private:
    ClapLibrary(std::string path, void* module, const clap_plugin_entry_t* entry);
    std::string path_;
    void* module_;
    const clap_plugin_entry_t* entry_;
    const clap_plugin_factory_t* factory_ = nullptr;
};

// A parameter-value event at `frame` of the next block, for process and flush.
clap_event_param_value_t parameterChange(std::uint32_t frame, clap_id id, double value);

// An input event list over events the caller keeps alive while it is in use.
// [any-thread] Reading it allocates nothing.
class InputEvents {
public:
    InputEvents() = default;
    explicit InputEvents(std::span<const clap_event_param_value_t> changes);
    explicit InputEvents(std::span<const clap_event_header_t* const> events);
    InputEvents(const InputEvents&) = delete;  // the list points back at this object
    InputEvents& operator=(const InputEvents&) = delete;
    const clap_input_events_t* list() const { return &list_; }

private:
    static std::uint32_t size(const clap_input_events_t* list);
    static const clap_event_header_t* get(const clap_input_events_t* list, std::uint32_t index);
    std::span<const clap_event_param_value_t> changes_;
    std::span<const clap_event_header_t* const> events_;
    clap_input_events_t list_{this, size, get};
};

// One plug-in instance and the host it sees. The host offers no extensions.
// The destructor stops processing, deactivates and destroys the instance.
class ClapPlugin {
public:
    // Loads the binary and creates the plug-in of that id, or the library's
    // first when `id` is empty, and calls its init. Throws ClapLoadError.
    // [main-thread]
    static std::unique_ptr<ClapPlugin> open(const std::string& path, const std::string& id = "");
    static std::unique_ptr<ClapPlugin> open(std::shared_ptr<ClapLibrary> library,
                                            const std::string& id = "");
    ~ClapPlugin();
    ClapPlugin(const ClapPlugin&) = delete;
    ClapPlugin& operator=(const ClapPlugin&) = delete;

    const clap_plugin_t& plugin() const { return *plugin_; }
    const clap_plugin_descriptor_t& descriptor() const { return *plugin_->desc; }
    const clap_host_t& host() const { return host_; }
    // The plug-in's extension of that id, or null. [thread-safe]
    const void* extension(const char* id) const;

    // Each extension, or null when the plug-in has none. [thread-safe]
    const clap_plugin_audio_ports_t* audioPorts() const { return audioPorts_; }
    const clap_plugin_params_t* params() const { return params_; }
    const clap_plugin_state_t* state() const { return state_; }
    const clap_plugin_latency_t* latency() const { return latency_; }
    const clap_plugin_tail_t* tail() const { return tail_; }

    // Audio ports; nothing or 0 without the extension. [main-thread]
    std::uint32_t audioPortCount(bool input) const;
    std::optional<clap_audio_port_info_t> audioPort(std::uint32_t index, bool input) const;

    // Parameters; nothing or 0 without the extension or for a refused call. [main-thread]
    std::uint32_t parameterCount() const;
    std::optional<clap_param_info_t> parameterInfo(std::uint32_t index) const;
    std::optional<double> parameterValue(clap_id id) const;
    std::optional<std::string> valueToText(clap_id id, double value, std::uint32_t size = CLAP_NAME_SIZE) const;
    std::optional<double> textToValue(clap_id id, const std::string& text) const;
    // Parameter changes without audio. [active ? audio-thread : main-thread]
    void flush(std::span<const clap_event_param_value_t> changes);

    // State through streams that move at most `bytesPerCall` bytes each call,
    // as some hosts' streams do. Nothing when the plug-in refuses. [main-thread]
    static constexpr std::size_t kWholeStream = std::numeric_limits<std::size_t>::max();
    std::optional<std::vector<std::uint8_t>> saveState(std::size_t bytesPerCall = kWholeStream) const;
    bool loadState(std::span<const std::uint8_t> bytes, std::size_t bytesPerCall = kWholeStream);

    // Activation. [main-thread]
    bool activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void deactivate();
    bool active() const { return active_; }
    // [audio-thread]
    bool startProcessing();
    void stopProcessing();
    void reset();

    // One stereo-or-any block on the main ports: `inputs` and `outputs` hold
    // `channels` buffers of `frames` samples; `changes` sorted by frame.
    // Returns the plug-in's status. [audio-thread] Allocates nothing.
    clap_process_status process(float* const* inputs, float* const* outputs, std::uint32_t channels,
                                std::uint32_t frames,
                                std::span<const clap_event_param_value_t> changes = {});
    clap_process_status process(double* const* inputs, double* const* outputs, std::uint32_t channels,
                                std::uint32_t frames,
                                std::span<const clap_event_param_value_t> changes = {});
    // The same with any events.
    clap_process_status process(float* const* inputs, float* const* outputs, std::uint32_t channels,
                                std::uint32_t frames, const InputEvents& events);
    clap_process_status process(double* const* inputs, double* const* outputs, std::uint32_t channels,
                                std::uint32_t frames, const InputEvents& events);
    // Any process call as built by the caller. [audio-thread]
    clap_process_status process(const clap_process_t& process);

private:
    explicit ClapPlugin(std::shared_ptr<ClapLibrary> library);
    clap_process_status processBuffers(float* const* in32, float* const* out32, double* const* in64,
                                       double* const* out64, std::uint32_t channels,
                                       std::uint32_t frames, const InputEvents& events);

    std::shared_ptr<ClapLibrary> library_;
    clap_host_t host_;
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_audio_ports_t* audioPorts_ = nullptr;
    const clap_plugin_params_t* params_ = nullptr;
    const clap_plugin_state_t* state_ = nullptr;
    const clap_plugin_latency_t* latency_ = nullptr;
    const clap_plugin_tail_t* tail_ = nullptr;
    bool active_ = false;
    bool processing_ = false;
    std::int64_t steadyTime_ = 0;
};

}  // namespace pellucine::host
