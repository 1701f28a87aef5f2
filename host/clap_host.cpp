/*
 * Takes a plug-in binary from a path to processed audio. ClapLibrary opens the module and fetches
 * its factory; ClapPlugin creates one instance from that factory and forwards its methods to the
 * plug-in's C function tables. An instance shares ownership of its library, so the plug-in's code
 * stays loaded until the instance is destroyed. Extensions are looked up once in open and tested
 * for null where the wrappers use them. The caller keeps the order: activate, start processing,
 * process, then the reverse. Failures while opening throw ClapLoadError; later ones come back as
 * empty optionals, false or the plug-in's own status.
 */
#include "clap_host.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "loaded_module.h"

namespace pellucine::host {

namespace {

// The host offers no extensions and ignores requests.
// [thread-safe]
const void* hostExtension(const clap_host_t*, const char*) { return nullptr; }
void ignoreRequest(const clap_host_t*) {}

// Discards what the plug-in sends back. [audio-thread]
bool discardEvent(const clap_output_events_t*, const clap_event_header_t*) { return true; }
// The context is null because discardEvent reads none of its arguments. Its true tells the plug-in
// that the event was accepted. With no state behind it, this one list serves flush and
// processBuffers in every instance.
const clap_output_events_t kDiscardedEvents = {nullptr, discardEvent};

// Streams over a byte vector, at most `perCall` bytes at a time. [main-thread]
struct OutputStream {
    std::vector<std::uint8_t> bytes;
    // At least 1, which saveState ensures: at 0 a write would take nothing, and a plug-in looping
    // until all is written would never finish.
    std::size_t perCall;
    static std::int64_t write(const clap_ostream_t* stream, const void* buffer, std::uint64_t size) {
        auto& self = *static_cast<OutputStream*>(stream->ctx);
        // The minimum is taken in 64 bits before narrowing, so a large size is not cut short where
        // size_t is smaller. With perCall 4, a plug-in writing 10 bytes has 4, 4 and then 2
        // accepted, advancing by the returned count.
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(size, self.perCall));
        const auto* from = static_cast<const std::uint8_t*>(buffer);
        self.bytes.insert(self.bytes.end(), from, from + step);
        return static_cast<std::int64_t>(step);
    }
};

struct InputStream {
    // The part not yet read, a view of the caller's bytes; read drops from its front what it has
    // delivered.
    std::span<const std::uint8_t> bytes;
    std::size_t perCall;
    static std::int64_t read(const clap_istream_t* stream, void* buffer, std::uint64_t size) {
        auto& self = *static_cast<InputStream*>(stream->ctx);
        const auto step = static_cast<std::size_t>(
            std::min<std::uint64_t>({size, self.perCall, self.bytes.size()}));
        // Zero is how a CLAP stream reports its end. Leaving here also keeps memcpy from being
        // handed the null pointer an empty span may hold.
        if (step == 0) return 0;
        std::memcpy(buffer, self.bytes.data(), step);
        self.bytes = self.bytes.subspan(step);
        return static_cast<std::int64_t>(step);
    }
};

}  // namespace

// ---- ClapLibrary ----

ClapLibrary::ClapLibrary(std::string path, void* module, const clap_plugin_entry_t* entry)
    : path_(std::move(path)), module_(module), entry_(entry) {}

// Until the ClapLibrary object exists, each failure has to close the module itself; afterwards the
// destructor does it. The split falls after init because deinit may only follow an init that
// succeeded.
std::shared_ptr<ClapLibrary> ClapLibrary::load(const std::string& path) {
    using Kind = ClapLoadError::Kind;
    std::string error;
    void* module = openModule(path, error);
    if (!module) throw ClapLoadError(Kind::CannotLoad, "cannot load " + path + ": " + error);
    // The export is a struct, not a function, so the symbol's address is the entry itself. It
    // points into the module and dies with it.
    const auto* entry = static_cast<const clap_plugin_entry_t*>(findSymbol(module, "clap_entry"));
    if (!entry) {
        closeModule(module);
        throw ClapLoadError(Kind::NoEntry, path + " has no clap_entry export: not a CLAP plug-in");
    }
    // Checked before any of the entry's functions is called, since the version decides whether the
    // struct can be read as this layout.
    if (!clap_version_is_compatible(entry->clap_version) || !entry->init || !entry->deinit ||
        !entry->get_factory) {
        closeModule(module);
        throw ClapLoadError(Kind::Incompatible, path + " speaks no CLAP version this host knows");
    }
    if (!entry->init(path.c_str())) {
        closeModule(module);
        throw ClapLoadError(Kind::InitFailed, path + ": clap_entry.init failed");
    }
    // From here the destructor deinitialises and unloads.
    std::shared_ptr<ClapLibrary> library(new ClapLibrary(path, module, entry));
    library->factory_ =
        static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    // Throwing here drops the last shared_ptr, so the destructor runs deinit and closes the
    // module.
    if (!library->factory_)
        throw ClapLoadError(Kind::NoFactory, path + " offers no plug-in factory");
    return library;
}

ClapLibrary::~ClapLibrary() {
    // Must come before closeModule, which may unmap the code that deinit runs.
    entry_->deinit();
    closeModule(module_);
}

// Null descriptors are skipped, so a position here need not be the factory's index: if the second
// of three is null, the third lands at position 1. The pointers belong to the module and hold only
// while the library lives.
std::vector<const clap_plugin_descriptor_t*> ClapLibrary::descriptors() const {
    std::vector<const clap_plugin_descriptor_t*> found;
    const std::uint32_t count = factory_->get_plugin_count(factory_);
    for (std::uint32_t i = 0; i < count; ++i)
        if (const auto* descriptor = factory_->get_plugin_descriptor(factory_, i))
            found.push_back(descriptor);
    return found;
}

// ---- events ----

clap_event_param_value_t parameterChange(std::uint32_t frame, clap_id id, double value) {
    clap_event_param_value_t change{};
    // The size is that of the whole event, not just of the header, so a reader can step over or
    // copy it complete.
    change.header = {sizeof change, frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    change.param_id = id;
    // Without a cookie the plug-in finds the parameter by param_id.
    change.cookie = nullptr;
    // In CLAP, -1 in these four fields is a wildcard: the change addresses the parameter as a
    // whole, not a single note, port, channel or key.
    change.note_id = -1;
    change.port_index = -1;
    change.channel = -1;
    change.key = -1;
    change.value = value;
    return change;
}

InputEvents::InputEvents(std::span<const clap_event_param_value_t> changes) : changes_(changes) {}
InputEvents::InputEvents(std::span<const clap_event_header_t* const> events) : events_(events) {}

std::uint32_t InputEvents::size(const clap_input_events_t* list) {
    const auto& self = *static_cast<const InputEvents*>(list->ctx);
    return static_cast<std::uint32_t>(self.changes_.size() + self.events_.size());
}

// Indexes run through changes_ first, then events_. Each constructor fills one span and leaves the
// other empty, so with 3 changes index 2 gives the last one, while index 3 becomes 0 in the empty
// events_ and gives null. The header is the event's first member, which lets the plug-in cast back
// to the full event.
const clap_event_header_t* InputEvents::get(const clap_input_events_t* list, std::uint32_t index) {
    const auto& self = *static_cast<const InputEvents*>(list->ctx);
    if (index < self.changes_.size()) return &self.changes_[index].header;
    index -= static_cast<std::uint32_t>(self.changes_.size());
    return index < self.events_.size() ? self.events_[index] : nullptr;
}

// ---- ClapPlugin ----

ClapPlugin::ClapPlugin(std::shared_ptr<ClapLibrary> library)
    : library_(std::move(library)),
      host_{CLAP_VERSION_INIT, this,          "pellucine host", "marrowlark", "", "1.0",
            hostExtension,     ignoreRequest, ignoreRequest,    ignoreRequest} {}

std::unique_ptr<ClapPlugin> ClapPlugin::open(const std::string& path, const std::string& id) {
    return open(ClapLibrary::load(path), id);
}

std::unique_ptr<ClapPlugin> ClapPlugin::open(std::shared_ptr<ClapLibrary> library,
                                             const std::string& id) {
    using Kind = ClapLoadError::Kind;
    const auto descriptors = library->descriptors();
    std::string wanted = id;
    // An empty id becomes the first descriptor's id. With no descriptors it stays empty, matches
    // nothing below and ends as NoSuchPlugin.
    if (wanted.empty() && !descriptors.empty() && descriptors.front()->id)
        wanted = descriptors.front()->id;
    const bool known = std::any_of(descriptors.begin(), descriptors.end(), [&](const auto* d) {
        return d->id != nullptr && wanted == d->id;
    });
    if (!known)
        throw ClapLoadError(Kind::NoSuchPlugin,
                            library->path() + " has no plug-in " + (id.empty() ? "at all" : id));
    std::unique_ptr<ClapPlugin> instance(new ClapPlugin(library));
    const clap_plugin_factory_t& factory = library->factory();
    // The plug-in keeps the address of host_, so the instance must not move; it lives on the heap
    // and cannot be copied. If creation fails, plugin_ is null and the destructor does nothing.
    instance->plugin_ = factory.create_plugin(&factory, &instance->host_, wanted.c_str());
    if (!instance->plugin_)
        throw ClapLoadError(Kind::CreateFailed, library->path() + ": cannot create " + wanted);
    if (!instance->plugin_->init(instance->plugin_)) {
        instance->plugin_->destroy(instance->plugin_);
        // Cleared so that the destructor, which runs during the throw, does not destroy the
        // plug-in a second time.
        instance->plugin_ = nullptr;
        throw ClapLoadError(Kind::CreateFailed, library->path() + ": " + wanted + " failed to init");
    }
    // CLAP forbids asking for extensions before init has succeeded, hence the lookups come last.
    instance->audioPorts_ = static_cast<const clap_plugin_audio_ports_t*>(
        instance->extension(CLAP_EXT_AUDIO_PORTS));
    instance->params_ = static_cast<const clap_plugin_params_t*>(instance->extension(CLAP_EXT_PARAMS));
    instance->state_ = static_cast<const clap_plugin_state_t*>(instance->extension(CLAP_EXT_STATE));
    instance->latency_ =
        static_cast<const clap_plugin_latency_t*>(instance->extension(CLAP_EXT_LATENCY));
    instance->tail_ = static_cast<const clap_plugin_tail_t*>(instance->extension(CLAP_EXT_TAIL));
    return instance;
}

// Undoes the states in CLAP's required order: stop, deactivate, destroy. library_ is released
// after this body, so the module is still loaded during these calls.
ClapPlugin::~ClapPlugin() {
    if (!plugin_) return;
    if (processing_) stopProcessing();
    if (active_) deactivate();
    plugin_->destroy(plugin_);
}

const void* ClapPlugin::extension(const char* id) const { return plugin_->get_extension(plugin_, id); }

std::uint32_t ClapPlugin::audioPortCount(bool input) const {
    return audioPorts_ ? audioPorts_->count(plugin_, input) : 0;
}

std::optional<clap_audio_port_info_t> ClapPlugin::audioPort(std::uint32_t index, bool input) const {
    clap_audio_port_info_t info{};
    if (!audioPorts_ || !audioPorts_->get(plugin_, index, input, &info)) return std::nullopt;
    return info;
}

std::uint32_t ClapPlugin::parameterCount() const { return params_ ? params_->count(plugin_) : 0; }

std::optional<clap_param_info_t> ClapPlugin::parameterInfo(std::uint32_t index) const {
    clap_param_info_t info{};
    if (!params_ || !params_->get_info(plugin_, index, &info)) return std::nullopt;
    return info;
}

std::optional<double> ClapPlugin::parameterValue(clap_id id) const {
    double value = 0.0;
    if (!params_ || !params_->get_value(plugin_, id, &value)) return std::nullopt;
    return value;
}

std::optional<std::string> ClapPlugin::valueToText(clap_id id, double value, std::uint32_t size) const {
    // At least one byte, so back() below is valid even for size 0; the plug-in is still told the
    // size asked for.
    std::vector<char> display(std::max<std::uint32_t>(size, 1), '\0');
    if (!params_ || !params_->value_to_text(plugin_, id, value, display.data(), size))
        return std::nullopt;
    // Ends the text even if the plug-in filled the buffer: at size 4, an unterminated "12.5" comes
    // back as "12.".
    display.back() = '\0';
    return std::string(display.data());
}

std::optional<double> ClapPlugin::textToValue(clap_id id, const std::string& text) const {
    double value = 0.0;
    if (!params_ || !params_->text_to_value(plugin_, id, text.c_str(), &value)) return std::nullopt;
    return value;
}

void ClapPlugin::flush(std::span<const clap_event_param_value_t> changes) {
    if (!params_) return;
    // A named object, because the list points back into it and must last through the flush call.
    const InputEvents events(changes);
    params_->flush(plugin_, events.list(), &kDiscardedEvents);
}

std::optional<std::vector<std::uint8_t>> ClapPlugin::saveState(std::size_t bytesPerCall) const {
    OutputStream sink{{}, std::max<std::size_t>(bytesPerCall, 1)};
    const clap_ostream_t stream{&sink, OutputStream::write};
    if (!state_ || !state_->save(plugin_, &stream)) return std::nullopt;
    // The move is needed: a member is not moved implicitly on return, so the whole state would be
    // copied.
    return std::move(sink.bytes);
}

bool ClapPlugin::loadState(std::span<const std::uint8_t> bytes, std::size_t bytesPerCall) {
    InputStream source{bytes, std::max<std::size_t>(bytesPerCall, 1)};
    const clap_istream_t stream{&source, InputStream::read};
    return state_ && state_->load(plugin_, &stream);
}

bool ClapPlugin::activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames) {
    // The plug-in is asked first, whatever the flag says. A refusal while already active leaves
    // active_ true, so the destructor still deactivates; the result therefore tells whether the
    // plug-in is active, not whether this call was accepted.
    active_ = plugin_->activate(plugin_, sampleRate, minFrames, maxFrames) || active_;
    return active_;
}

void ClapPlugin::deactivate() {
    plugin_->deactivate(plugin_);
    active_ = false;
    // Cleared too, so the destructor makes no stop call on an inactive plug-in.
    processing_ = false;
}

bool ClapPlugin::startProcessing() {
    processing_ = plugin_->start_processing(plugin_) || processing_;
    return processing_;
}

void ClapPlugin::stopProcessing() {
    plugin_->stop_processing(plugin_);
    processing_ = false;
}

void ClapPlugin::reset() { plugin_->reset(plugin_); }

clap_process_status ClapPlugin::process(float* const* inputs, float* const* outputs,
                                        std::uint32_t channels, std::uint32_t frames,
                                        std::span<const clap_event_param_value_t> changes) {
    // The temporary InputEvents lives to the end of this statement, and so through the plug-in's
    // call.
    return processBuffers(inputs, outputs, nullptr, nullptr, channels, frames, InputEvents(changes));
}

clap_process_status ClapPlugin::process(double* const* inputs, double* const* outputs,
                                        std::uint32_t channels, std::uint32_t frames,
                                        std::span<const clap_event_param_value_t> changes) {
    return processBuffers(nullptr, nullptr, inputs, outputs, channels, frames, InputEvents(changes));
}

clap_process_status ClapPlugin::process(float* const* inputs, float* const* outputs,
                                        std::uint32_t channels, std::uint32_t frames,
                                        const InputEvents& events) {
    return processBuffers(inputs, outputs, nullptr, nullptr, channels, frames, events);
}

clap_process_status ClapPlugin::process(double* const* inputs, double* const* outputs,
                                        std::uint32_t channels, std::uint32_t frames,
                                        const InputEvents& events) {
    return processBuffers(nullptr, nullptr, inputs, outputs, channels, frames, events);
}

// Uses the caller's steady_time and leaves steadyTime_ untouched.
clap_process_status ClapPlugin::process(const clap_process_t& process) {
    return plugin_->process(plugin_, &process);
}

// One pair of arrays, 32-bit or 64-bit, is set and the other null, which is how the plug-in learns
// the sample format.
clap_process_status ClapPlugin::processBuffers(float* const* in32, float* const* out32,
                                               double* const* in64, double* const* out64,
                                               std::uint32_t channels, std::uint32_t frames,
                                               const InputEvents& events) {
    // CLAP's buffers name their channel arrays without const; the plug-in
    // only reads the inputs.
    clap_audio_buffer_t input{const_cast<float**>(in32), const_cast<double**>(in64), channels, 0, 0};
    clap_audio_buffer_t output{const_cast<float**>(out32), const_cast<double**>(out64), channels, 0, 0};
    // One port each way and a null transport, which in CLAP means a free-running host.
    const clap_process_t call{steadyTime_, frames, nullptr, &input, &output, 1, 1, events.list(),
                              &kDiscardedEvents};
    // Advanced after call took its copy: blocks of 512 frames start at 0, 512 and 1024. It moves
    // on whatever status the plug-in returns, and reset does not rewind it.
    steadyTime_ += frames;
    return plugin_->process(plugin_, &call);
}

}  // namespace pellucine::host
