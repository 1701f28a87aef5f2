/*
 * Finds LV2 plug-ins through lilv, describes their ports, and runs them offline with saved states
 * and presets. Lv2Plugin owns a lilv world and the URID table, and each Lv2Instance shares
 * ownership of its plug-in, so both outlast the instance. Lv2Instance::create() builds the worker
 * and the features first, instantiates, then connects the control, atom and CV ports; audio ports
 * are left to connectPort(). Each run() resets the atom buffers, runs the plug-in and delivers the
 * worker's responses. Saved text passes a strict check with serd before lilv parses it, and
 * control values travel by port symbol.
 */
#include "host/lv2_host.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <utility>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <serd/serd.h>

namespace pellucine::host {

bool looksLikeUri(std::string_view text) {
    const auto colon = text.find(':');
    return colon != std::string_view::npos && colon > 0 &&
           std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                       [](unsigned char c) { return std::isalpha(c); });
}

// URIs as numbers, for every instance of one plug-in. Plug-ins may map from
// any thread but the audio one, so the table takes a lock.
class Lv2UridMap {
public:
    // Both feature structs carry `this` as their handle, so the table must stay at one address for
    // as long as a plug-in may call them.
    Lv2UridMap() : map_{this, mapUri}, unmap_{this, unmapUrid} {}
    LV2_URID_Map* map() { return &map_; }
    LV2_URID_Unmap* unmap() { return &unmap_; }
    LV2_URID id(const char* uri) { return mapUri(this, uri); }

private:
    // [any-thread but the audio one]
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
        auto* self = static_cast<Lv2UridMap*>(handle);
        const std::lock_guard lock(self->mutex_);
        // A URI already in the table gets its old number back, so equal URIs have equal URIDs. The
        // number is the position plus one: the first URI mapped is 1, the second 2. Entries are
        // never removed, which keeps numbers valid for the table's whole life.
        for (std::size_t i = 0; i < self->uris_.size(); ++i)
            if (self->uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
        self->uris_.emplace_back(uri);
        return static_cast<LV2_URID>(self->uris_.size());
    }
    // [any-thread but the audio one]
    static const char* unmapUrid(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
        auto* self = static_cast<Lv2UridMap*>(handle);
        const std::lock_guard lock(self->mutex_);
        // The pointer is used after the lock is gone. That works because an entry is neither moved
        // nor changed once added. Zero and numbers not yet given out yield null.
        return urid >= 1 && urid <= self->uris_.size() ? self->uris_[urid - 1].c_str() : nullptr;
    }

    std::mutex mutex_;
    std::deque<std::string> uris_;  // 0 is no URID; a deque keeps the texts in place
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

// The worker of an offline host: the work is done as soon as the plug-in asks
// for it, and the responses wait in room taken beforehand until the run ends.
struct Lv2Instance::Worker {
    static constexpr std::size_t kResponseRoom = 1 << 16;

    // The handle points back at this Worker and the plug-in gets the address of `schedule`, so a
    // Worker must not be copied or moved once made. The instance holds it through a pointer for
    // that reason.
    LV2_Worker_Schedule schedule{this, scheduleWork};
    const LV2_Worker_Interface* interface = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<std::uint8_t> responses = std::vector<std::uint8_t>(kResponseRoom);
    std::size_t used = 0;

    // [audio-thread]
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle self, std::uint32_t size, const void* data) {
        auto* worker = static_cast<Worker*>(self);
        // The interface is known only after instantiation, so work scheduled from within the
        // plug-in's instantiate call is refused here, as it is for a plug-in without a worker
        // interface.
        if (worker->interface == nullptr || worker->interface->work == nullptr) return LV2_WORKER_ERR_UNKNOWN;
        return worker->interface->work(worker->handle, respond, worker, size, data);
    }

    // Each response as its size, then its bytes, aligned to the size field's.
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle self, std::uint32_t size, const void* data) {
        auto* worker = static_cast<Worker*>(self);
        // The payload is rounded up to a multiple of four, so the next size field starts aligned.
        // Five bytes need 4 + (5 + 3) / 4 * 4 = 12 bytes of room. deliver() steps by the same sum,
        // and the two must change together.
        const std::size_t needed = sizeof size + (size + sizeof size - 1) / sizeof size * sizeof size;
        // `used` never exceeds the room, so the subtraction cannot wrap. A response that does not
        // fit is refused whole and leaves the buffer as it was; the room is never grown, as this
        // may run on the audio thread.
        if (needed > worker->responses.size() - worker->used) return LV2_WORKER_ERR_NO_SPACE;
        std::memcpy(worker->responses.data() + worker->used, &size, sizeof size);
        std::memcpy(worker->responses.data() + worker->used + sizeof size, data, size);
        worker->used += needed;
        return LV2_WORKER_SUCCESS;
    }

    // [audio-thread] After every run.
    void deliver() {
        if (interface == nullptr) return;
        // `used` is read afresh on each pass. If a response makes the plug-in schedule more work,
        // the new responses land behind the current one and are delivered in this same loop.
        for (std::size_t at = 0; at < used;) {
            std::uint32_t size = 0;
            std::memcpy(&size, responses.data() + at, sizeof size);
            if (interface->work_response) interface->work_response(handle, size, responses.data() + at + sizeof size);
            at += sizeof size + (size + sizeof size - 1) / sizeof size * sizeof size;
        }
        used = 0;
        // Called after each run of a plug-in with a worker interface, even when no response was
        // waiting.
        if (interface->end_run) interface->end_run(handle);
    }
};

namespace {
// The room an atom sequence port gets when its plug-in asks for none.
constexpr std::uint32_t kDefaultAtomRoom = 8192;
}  // namespace

// What the host hands an instance, kept for as long as it lives.
struct Lv2Instance::Features {
    Features(Lv2UridMap& urids, double rate, std::uint32_t maxBlock, std::uint32_t atomRoom, Worker& worker)
        : sampleRate(static_cast<float>(rate)), maxBlockLength(static_cast<std::int32_t>(maxBlock)),
          nominalBlockLength(maxBlockLength), sequenceSize(static_cast<std::int32_t>(atomRoom)) {
        // The options name their value types by URID, and these come from the same table that the
        // plug-in receives through the map feature. Numbers from another table would mean nothing
        // to it.
        const LV2_URID atomFloat = urids.id(LV2_ATOM__Float), atomInt = urids.id(LV2_ATOM__Int);
        const LV2_URID sampleRateKey = urids.id(LV2_PARAMETERS__sampleRate);
        // Each option points at a field of this object rather than holding the value. The object
        // must therefore stay in place while the plug-in may read its options.
        options[0] = {LV2_OPTIONS_INSTANCE, 0, sampleRateKey, sizeof(float), atomFloat, &sampleRate};
        options[1] = {LV2_OPTIONS_INSTANCE, 0, urids.id(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t),
                      atomInt, &minBlockLength};
        options[2] = {LV2_OPTIONS_INSTANCE, 0, urids.id(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t),
                      atomInt, &maxBlockLength};
        options[3] = {LV2_OPTIONS_INSTANCE, 0, urids.id(LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t),
                      atomInt, &nominalBlockLength};
        options[4] = {LV2_OPTIONS_INSTANCE, 0, urids.id(LV2_BUF_SIZE__sequenceSize), sizeof(std::int32_t),
                      atomInt, &sequenceSize};
        // A zero key and a null value end the option array, which has no count of its own.
        options[5] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        features[0] = {LV2_URID__map, urids.map()};
        features[1] = {LV2_URID__unmap, urids.unmap()};
        features[2] = {LV2_OPTIONS__options, options};
        features[3] = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        features[4] = {LV2_WORKER__schedule, &worker.schedule};
        // LV2 takes features as a null-terminated array of pointers, hence one more place in
        // `list` than in `features`. A feature added above needs both arrays enlarged, and its URI
        // belongs in hostFeatures() as well.
        for (std::size_t i = 0; i < std::size(features); ++i) list[i] = &features[i];
        list[std::size(features)] = nullptr;
    }
    // A copy would still point into the options, features and fields of the object it was copied
    // from.
    Features(const Features&) = delete;
    Features& operator=(const Features&) = delete;

    float sampleRate;
    std::int32_t minBlockLength = 1;
    std::int32_t maxBlockLength;
    // Initialised from maxBlockLength, so it has to be declared after it.
    std::int32_t nominalBlockLength;
    std::int32_t sequenceSize;
    LV2_Options_Option options[6];
    LV2_Feature features[5];
    const LV2_Feature* list[6];
};

// The URIs must match what the Features constructor puts in its list. A URI named here but not
// handed over would let a plug-in through that then misses the feature.
const std::vector<std::string>& Lv2Instance::hostFeatures() {
    static const std::vector<std::string> uris{LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options,
                                               LV2_BUF_SIZE__boundedBlockLength, LV2_WORKER__schedule,
                                               // a property of the plug-in that some list as a feature
                                               LV2_CORE__hardRTCapable};
    return uris;
}

namespace {

constexpr const char* kLv2Core = "http://lv2plug.in/ns/lv2core#";

// A node that lilv hands over to the caller, freed on scope exit.
struct OwnedNode {
    explicit OwnedNode(LilvNode* node) : node(node) {}
    ~OwnedNode() { lilv_node_free(node); }
    OwnedNode(const OwnedNode&) = delete;
    OwnedNode& operator=(const OwnedNode&) = delete;
    LilvNode* node;
};

// Reads the node without taking ownership. A null node, or one without text, gives an empty
// string, so callers can pass on lilv's results unchecked.
std::string textOf(const LilvNode* node) {
    const char* text = node ? lilv_node_as_string(node) : nullptr;
    return text ? text : "";
}

OwnedNode coreUri(LilvWorld* world, const char* term) {
    return OwnedNode(lilv_new_uri(world, (std::string(kLv2Core) + term).c_str()));
}

// Takes ownership of `nodes` and frees them, so it suits only collections that lilv hands over.
// The texts are copied out first.
std::vector<std::string> urisOf(LilvNodes* nodes) {
    std::vector<std::string> uris;
    LILV_FOREACH (nodes, i, nodes) uris.push_back(textOf(lilv_nodes_get(nodes, i)));
    lilv_nodes_free(nodes);
    return uris;
}

// The result belongs to the world and must not be used once that is freed. Null means that no
// loaded bundle describes the plug-in.
const LilvPlugin* findPlugin(LilvWorld* world, const std::string& uri) {
    const OwnedNode pluginUri(lilv_new_uri(world, uri.c_str()));
    return lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri.node);
}

// The folders of an LV2 path made absolute: lilv takes a relative one for a
// URI and crashes on it.
std::string absoluteLv2Path(const std::string& path) {
    std::string absolute;
    std::size_t start = 0;
    while (start <= path.size()) {
        // Without a further colon, find() gives npos and min() cuts it to the end of the text.
        // Empty entries are dropped: in the folder /w, "a::/b/../c" becomes "/w/a:/c".
        const std::size_t end = std::min(path.find(':', start), path.size());
        if (end > start) {
            std::error_code ignored;
            const auto folder = std::filesystem::absolute(path.substr(start, end - start), ignored);
            if (!absolute.empty()) absolute += ':';
            absolute += folder.lexically_normal().string();
        }
        start = end + 1;
    }
    return absolute;
}

// lilv's world with the LV2 path of the environment, or lilv's own folders.
LilvWorld* newWorld(const char* lv2Path = std::getenv("LV2_PATH")) {
    // The caller owns the world and has to free it. Nothing is loaded yet, and the path option has
    // to be set before lilv_world_load_all() for it to count.
    LilvWorld* world = lilv_world_new();
    if (lv2Path != nullptr) {
        LilvNode* path = lilv_new_string(world, absoluteLv2Path(lv2Path).c_str());
        lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
    }
    return world;
}

// Every bundle on the LV2 path, for the specifications and the plug-in
// classes. A bundle folder given takes the place of any other bundle that
// describes the same plug-in, such as an installed copy.
LilvWorld* loadWorld(const std::string& uri, const std::string& bundlePath) {
    LilvWorld* world = newWorld();
    lilv_world_load_all(world);
    if (bundlePath.empty()) return world;
    std::string folder = bundlePath;
    if (folder.back() != '/') folder += '/';  // a bundle's URI names a folder
    const OwnedNode bundle(lilv_new_file_uri(world, nullptr, folder.c_str()));
    const LilvPlugin* found = findPlugin(world, uri);
    // The plug-in already comes from the wanted bundle, so there is nothing to replace. The
    // comparison is of whole URIs, which is why the slash was added to the folder above.
    if (found && lilv_node_equals(lilv_plugin_get_bundle_uri(found), bundle.node)) return world;
    if (found) {
        // The bundle's URI belongs to the plug-in's data, which unloading may take away, so a copy
        // names the bundle during the call.
        const OwnedNode other(lilv_node_duplicate(lilv_plugin_get_bundle_uri(found)));
        lilv_world_unload_bundle(world, other.node);
    }
    lilv_world_load_bundle(world, bundle.node);
    return world;
}

Lv2Port describePort(LilvWorld* world, const LilvPlugin* plugin, std::uint32_t index) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
    const OwnedNode audio = coreUri(world, "AudioPort");
    const OwnedNode control = coreUri(world, "ControlPort");
    const OwnedNode input = coreUri(world, "InputPort");
    const OwnedNode atom(lilv_new_uri(world, LV2_ATOM__AtomPort));
    const OwnedNode cv = coreUri(world, "CVPort");
    const OwnedNode optional = coreUri(world, "connectionOptional");
    const OwnedNode minimumSize(lilv_new_uri(world, LV2_RESIZE_PORT__minimumSize));
    // Range values start as NAN, which stands for "not given": the Lv2Instance constructor turns a
    // missing default into 0. Minimum size 0 likewise means that the plug-in asks for none.
    Lv2Port description{index, textOf(lilv_port_get_symbol(plugin, port)), {}, Lv2Port::Type::Other,
                        lilv_port_is_a(plugin, port, input.node), NAN, NAN, NAN, false, 0};
    const OwnedNode name(lilv_port_get_name(plugin, port));
    description.name = textOf(name.node);
    // The tests run in order without an else, so a port of several of these classes takes the last
    // that matches. One that is both a control and a CV port ends up as CV. A port that matches
    // none stays Other.
    if (lilv_port_is_a(plugin, port, audio.node)) description.type = Lv2Port::Type::Audio;
    if (lilv_port_is_a(plugin, port, control.node)) description.type = Lv2Port::Type::Control;
    if (lilv_port_is_a(plugin, port, atom.node)) description.type = Lv2Port::Type::Atom;
    if (lilv_port_is_a(plugin, port, cv.node)) description.type = Lv2Port::Type::CV;
    description.optional = lilv_port_has_property(plugin, port, optional.node);
    if (LilvNodes* sizes = lilv_port_get_value(plugin, port, minimumSize.node)) {
        const LilvNode* size = lilv_nodes_get_first(sizes);
        // Only a positive integer counts. A negative one would become a huge unsigned size and
        // with it a huge buffer.
        if (size && lilv_node_is_int(size) && lilv_node_as_int(size) > 0)
            description.minimumSize = static_cast<std::uint32_t>(lilv_node_as_int(size));
        lilv_nodes_free(sizes);
    }
    LilvNode* values[3] = {nullptr, nullptr, nullptr};  // default, minimum, maximum
    lilv_port_get_range(plugin, port, &values[0], &values[1], &values[2]);
    float* fields[3] = {&description.defaultValue, &description.minimum, &description.maximum};
    for (int i = 0; i < 3; ++i) {
        // The range may be written as an integer or a decimal in the plug-in's data, and both are
        // read as float. Other kinds of node leave the field at NAN. The three nodes are the
        // caller's to free, used or not.
        if (values[i] && (lilv_node_is_float(values[i]) || lilv_node_is_int(values[i])))
            *fields[i] = lilv_node_as_float(values[i]);
        lilv_node_free(values[i]);
    }
    return description;
}

}  // namespace

// The new object takes over the world and frees it in its destructor. When the plug-in is not
// found, no object exists to do so, and the world is freed here before the throw. `plugin` points
// into that world, so the two go together.
std::shared_ptr<const Lv2Plugin> Lv2Plugin::open(const std::string& uri,
                                                 const std::string& bundlePath) {
    LilvWorld* world = loadWorld(uri, bundlePath);
    const LilvPlugin* plugin = findPlugin(world, uri);
    if (plugin == nullptr) {
        lilv_world_free(world);
        const std::string where = bundlePath.empty() ? "the LV2 path" : bundlePath;
        throw Lv2LoadError(Lv2LoadError::Kind::NotFound, "no LV2 plug-in " + uri + " in " + where);
    }
    return std::shared_ptr<const Lv2Plugin>(new Lv2Plugin(world, plugin));
}

namespace {

// The URIs of the plug-ins that the bundle describes.
std::vector<std::string> pluginsOfBundle(LilvWorld* world, const LilvNode* bundle) {
    std::vector<std::string> found;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    LILV_FOREACH (plugins, i, plugins) {
        const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
        if (lilv_node_equals(lilv_plugin_get_bundle_uri(plugin), bundle))
            found.push_back(textOf(lilv_plugin_get_uri(plugin)));
    }
    return found;
}

// Read in a world of its own, so that no other bundle that describes the
// same plug-ins, such as an installed copy, takes their place.
std::vector<std::string> pluginsOfBundle(const std::string& bundlePath) {
    LilvWorld* world = lilv_world_new();
    std::string folder = bundlePath;
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::vector<std::string> found;
    {
        // The inner block makes the bundle node go before the world it was created in. The URIs in
        // `found` are copies and outlive both.
        const OwnedNode bundle(lilv_new_file_uri(world, nullptr, folder.c_str()));
        lilv_world_load_bundle(world, bundle.node);
        found = pluginsOfBundle(world, bundle.node);
    }
    lilv_world_free(world);
    return found;
}

}  // namespace

// The bundle is read twice: once alone, to learn which plug-in it describes, and then by open()
// together with the rest of the LV2 path. With several plug-ins there is no choice to make here,
// so the error names the first as an example.
std::shared_ptr<const Lv2Plugin> Lv2Plugin::openBundle(const std::string& bundlePath) {
    const std::vector<std::string> found = pluginsOfBundle(bundlePath);
    if (found.empty()) throw Lv2LoadError(Lv2LoadError::Kind::NotFound, "the bundle describes no LV2 plug-in");
    if (found.size() > 1)
        throw Lv2LoadError(Lv2LoadError::Kind::SeveralInBundle,
                           "the bundle describes " + std::to_string(found.size()) +
                               " LV2 plug-ins; give the URI of one, such as " + found.front());
    return open(found.front(), bundlePath);
}

// Reads the descriptions only; no plug-in is instantiated. The path given is used in place of
// LV2_PATH, and the URIs are copied out before the world goes.
std::vector<std::string> Lv2Plugin::urisOnPath(const std::string& lv2Path) {
    LilvWorld* world = newWorld(lv2Path.c_str());
    lilv_world_load_all(world);
    std::vector<std::string> uris;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    LILV_FOREACH (plugins, i, plugins) uris.push_back(textOf(lilv_plugin_get_uri(lilv_plugins_get(plugins, i))));
    lilv_world_free(world);
    return uris;
}

Lv2Plugin::Lv2Plugin(LilvWorld* world, const LilvPlugin* plugin)
    : world_(world), plugin_(plugin), urids_(std::make_unique<Lv2UridMap>()) {
    // Ports are added in index order, so ports_[i] describes the port with index i. isControl()
    // and the control values of an instance rely on this.
    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i)
        ports_.push_back(describePort(world, plugin, i));
}

Lv2Plugin::~Lv2Plugin() { lilv_world_free(world_); }

std::string Lv2Plugin::uri() const { return textOf(lilv_plugin_get_uri(plugin_)); }

std::string Lv2Plugin::name() const {
    const OwnedNode name(lilv_plugin_get_name(plugin_));
    return textOf(name.node);
}

std::string Lv2Plugin::classUri() const {
    return textOf(lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin_)));
}

std::string Lv2Plugin::maintainer() const {
    const OwnedNode name(lilv_plugin_get_author_name(plugin_));
    return textOf(name.node);
}

// Turns the file URI of the binary into a path. lilv allocates the path, so lilv_free() must
// release it, after the copy is made. The result is empty when there is no URI or it cannot be
// parsed.
std::string Lv2Plugin::libraryPath() const {
    char* path = lilv_file_uri_parse(textOf(lilv_plugin_get_library_uri(plugin_)).c_str(), nullptr);
    const std::string result = path ? path : "";
    lilv_free(path);
    return result;
}

// Looks up a term of the LV2 core vocabulary on the plug-in itself. A missing value or one that is
// not an integer gives -1, which keeps it apart from a stated version of 0.
int Lv2Plugin::integerValue(const char* term) const {
    const OwnedNode predicate = coreUri(world_, term);
    const OwnedNode value(lilv_world_get(world_, lilv_plugin_get_uri(plugin_), predicate.node, nullptr));
    return value.node && lilv_node_is_int(value.node) ? lilv_node_as_int(value.node) : -1;
}

int Lv2Plugin::minorVersion() const { return integerValue("minorVersion"); }
int Lv2Plugin::microVersion() const { return integerValue("microVersion"); }

std::string Lv2Plugin::releaseVersion() const {
    const OwnedNode release(lilv_new_uri(world_, "http://usefulinc.com/ns/doap#release"));
    const OwnedNode revision(lilv_new_uri(world_, "http://usefulinc.com/ns/doap#revision"));
    // Two steps: the plug-in points to a release node, and that node holds the revision text. If
    // either is missing, or the revision is not a string, the result is empty.
    const OwnedNode node(lilv_world_get(world_, lilv_plugin_get_uri(plugin_), release.node, nullptr));
    if (node.node == nullptr) return "";
    const OwnedNode text(lilv_world_get(world_, node.node, revision.node, nullptr));
    return text.node && lilv_node_is_string(text.node) ? lilv_node_as_string(text.node) : "";
}

std::vector<std::string> Lv2Plugin::requiredFeatures() const {
    return urisOf(lilv_plugin_get_required_features(plugin_));
}

std::vector<std::string> Lv2Plugin::optionalFeatures() const {
    return urisOf(lilv_plugin_get_optional_features(plugin_));
}

std::vector<std::string> Lv2Plugin::extensionData() const {
    return urisOf(lilv_plugin_get_extension_data(plugin_));
}

std::optional<std::uint32_t> Lv2Plugin::latencyPort() const {
    // The index has a meaning only for a plug-in with a latency port, so this is asked first.
    if (!lilv_plugin_has_latency(plugin_)) return std::nullopt;
    return lilv_plugin_get_latency_port_index(plugin_);
}

namespace {

// The prefixes lilv writes states with but does not declare.
const std::pair<const char*, const char*> kLilvsPrefixes[]{
    {"atom", LV2_ATOM_PREFIX},
    {"lv2", LV2_CORE_PREFIX},
    {"pset", LV2_PRESETS_PREFIX},
    {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
    {"rdfs", "http://www.w3.org/2000/01/rdf-schema#"},
    {"state", LV2_STATE_PREFIX},
    {"xsd", "http://www.w3.org/2001/XMLSchema#"}};

// Whether `text` is UTF-8, as Turtle must be.
bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte give the length of the sequence. 0xE2 shifted right by
        // four is 0xE, so three bytes, and the two that follow must each have 10 as their top
        // bits. A stray 0x80 matches no case, gets length 0 and fails.
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        // Checked before the following bytes are read, so a sequence cut short at the end of the
        // text is never read past it.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        i += length;
    }
    return true;
}

// Takes the byte length from the node rather than looking for a terminating zero. The view is good
// only as long as the node's buffer.
std::string_view textOf(const SerdNode* node) {
    return {reinterpret_cast<const char*>(node->buf), node->n_bytes};
}

// What a first, quiet reading of a saved state finds. lilv's own reader
// prints every fault of the text to stderr, and it trips over some (relative
// URIs, a state that names no plug-in), so it reads only text that passes
// this. serd itself is asked to resolve nothing: prefixes and the one base
// must be absolute, and the relative URIs a preset file holds (<>, <name.ttl>)
// are resolved here.
struct StateCheck {
    SerdEnv* env = withLilvsPrefixes(serd_env_new(nullptr));
    std::string pluginUri;
    std::string base;  // the file's, from the @base line put before its text
    // Set by any callback and never cleared. The callbacks report success to serd even after a
    // fault, and looksLikeStateOf() turns the text down at the end.
    bool faulty = false;
    bool appliesToPlugin = false;
    bool isPreset = false;
    static constexpr const char* kRdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";

    ~StateCheck() { serd_env_free(env); }

    static SerdEnv* withLilvsPrefixes(SerdEnv* env) {
        for (const auto& [name, uri] : kLilvsPrefixes)
            serd_env_set_prefix_from_strings(env, reinterpret_cast<const std::uint8_t*>(name),
                                             reinterpret_cast<const std::uint8_t*>(uri));
        return env;
    }

    // A relative URI of a file beside the base, or the base itself; empty
    // for any other.
    std::string resolve(std::string_view relative) const {
        if (base.empty()) return "";
        if (relative.empty()) return base;
        const bool plain = relative.find("..") == std::string_view::npos && relative.front() != '/' &&
                           std::all_of(relative.begin(), relative.end(), [](unsigned char c) {
                               return std::isalnum(c) || std::strchr("-._~%/", c) != nullptr;
                           });
        return plain ? base.substr(0, base.rfind('/') + 1) + std::string(relative) : "";
    }

    // A URI in full; empty for other nodes, unknown prefixes and relative
    // URIs that cannot be resolved.
    std::string uriOf(const SerdNode* node) const {
        if (node == nullptr || node->buf == nullptr) return "";
        if (node->type == SERD_URI) {
            const std::string_view text = textOf(node);
            return looksLikeUri(text) ? std::string(text) : resolve(text);
        }
        if (node->type != SERD_CURIE) return "";
        // A prefixed name such as lv2:appliesTo is expanded with the prefixes in `env`: lilv's
        // own, set at the start, and those the text has declared so far. The expanded node is
        // allocated and must be freed.
        SerdNode expanded = serd_env_expand_node(env, node);
        // The expanded node holds its length; its bytes need not end in a zero.
        const std::string uri = expanded.buf ? std::string(textOf(&expanded)) : "";
        serd_node_free(&expanded);
        return uri;
    }

    // Every URI absolute, every prefix known.
    bool absolute(const SerdNode* node) const {
        // Literals, blank nodes and absent nodes have no URI to check and pass. For the rest,
        // uriOf() gives an empty string when it cannot resolve them, and that fails
        // looksLikeUri().
        if (node == nullptr || (node->type != SERD_URI && node->type != SERD_CURIE)) return true;
        return looksLikeUri(uriOf(node));
    }

    static SerdStatus prefix(void* handle, const SerdNode* name, const SerdNode* uri) {
        auto* self = static_cast<StateCheck*>(handle);
        if (uri == nullptr || uri->type != SERD_URI || !looksLikeUri(textOf(uri))) {
            self->faulty = true;
            return SERD_SUCCESS;
        }
        return serd_env_set_prefix(self->env, name, uri);
    }

    // Only the one base put before the text, which is absolute.
    static SerdStatus setBase(void* handle, const SerdNode* uri) {
        auto* self = static_cast<StateCheck*>(handle);
        // A second base would change what the relative URIs after it mean, so it counts as a fault
        // just as a relative one does.
        if (!self->base.empty() || uri == nullptr || !looksLikeUri(textOf(uri)))
            self->faulty = true;
        else
            self->base = textOf(uri);
        return SERD_SUCCESS;
    }

    static SerdStatus statement(void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                                const SerdNode* predicate, const SerdNode* object, const SerdNode* datatype,
                                const SerdNode*) {
        auto* self = static_cast<StateCheck*>(handle);
        for (const SerdNode* node : {subject, predicate, object, datatype})
            if (!self->absolute(node)) self->faulty = true;
        // After a fault the text is refused whatever follows, so the remaining statements need no
        // comparison.
        if (self->faulty) return SERD_SUCCESS;
        const std::string verb = self->uriOf(predicate), thing = self->uriOf(object);
        // The two marks may come from different statements and in either order. URIs are compared
        // in full, so it makes no difference whether the text wrote them out or used a prefix.
        if (verb == LV2_CORE__appliesTo && thing == self->pluginUri) self->appliesToPlugin = true;
        if (verb == kRdfType && thing == LV2_PRESETS__Preset) self->isPreset = true;
        return SERD_SUCCESS;
    }

    static SerdStatus error(void* handle, const SerdError*) {
        static_cast<StateCheck*>(handle)->faulty = true;
        return SERD_SUCCESS;
    }
};

// Whether `text` is well-formed Turtle that applies to the plug-in.
bool looksLikeStateOf(const std::string& text, const std::string& pluginUri) {
    // serd reads up to the first zero byte. A text with one inside would be judged by its front
    // part alone, so it is refused at once.
    if (text.find('\0') != std::string::npos || !isUtf8(text)) return false;
    StateCheck check;
    check.pluginUri = pluginUri;
    // The reader passes &check to each callback. It gets no function to free it with, since the
    // object lives on this stack frame.
    SerdReader* reader = serd_reader_new(SERD_TURTLE, &check, nullptr, StateCheck::setBase, StateCheck::prefix,
                                         StateCheck::statement, nullptr);
    serd_reader_set_error_sink(reader, StateCheck::error, &check);
    const SerdStatus status = serd_reader_read_string(reader, reinterpret_cast<const std::uint8_t*>(text.c_str()));
    serd_reader_free(reader);
    return status == SERD_SUCCESS && !check.faulty && check.appliesToPlugin && check.isPreset;
}

}  // namespace

bool Lv2Plugin::acceptsState(const std::string& text) const {
    // Has to come before lilv's parser, which is given only text that passed. lilv's own reading
    // then confirms that the state belongs to this plug-in.
    if (!looksLikeStateOf(text, uri())) return false;
    LilvState* state = lilv_state_new_from_string(world_, urids_->map(), text.c_str());
    const bool ours = state && lilv_node_equals(lilv_state_get_plugin_uri(state), lilv_plugin_get_uri(plugin_));
    lilv_state_free(state);
    return ours;
}

// Only presets known to this plug-in's world are listed, and restorePreset() accepts no others.
std::vector<std::string> Lv2Plugin::presets() const {
    const OwnedNode preset(lilv_new_uri(world_, LV2_PRESETS__Preset));
    return urisOf(lilv_plugin_get_related(plugin_, preset.node));
}

// The pointer leads into the plug-in's own port list, so it is valid while the plug-in lives. Null
// when no port has the symbol.
const Lv2Port* Lv2Plugin::findPort(std::string_view symbol) const {
    for (const Lv2Port& port : ports_)
        if (port.symbol == symbol) return &port;
    return nullptr;
}

namespace {
// The default is a lower bound too: a port that asks for 100 bytes still gets 8192, and one that
// asks for 20000 gets 20000.
std::uint32_t atomRoom(const Lv2Port& port) { return std::max(port.minimumSize, kDefaultAtomRoom); }
}  // namespace

std::unique_ptr<Lv2Instance> Lv2Instance::create(std::shared_ptr<const Lv2Plugin> plugin,
                                                 double sampleRate, std::uint32_t maxBlockLength) {
    // The sequenceSize option is a single number for the whole instance, so it states the largest
    // room of its atom ports, or the default if it has none.
    std::uint32_t largestAtomRoom = kDefaultAtomRoom;
    for (const Lv2Port& port : plugin->ports())
        if (port.type == Lv2Port::Type::Atom) largestAtomRoom = std::max(largestAtomRoom, atomRoom(port));
    // The worker comes first because the features hold the address of its schedule struct. Moving
    // the unique_ptr into the instance later leaves the Worker itself in place.
    auto worker = std::make_unique<Worker>();
    auto features = std::make_unique<Features>(*plugin->urids_, sampleRate, maxBlockLength, largestAtomRoom, *worker);
    LilvInstance* instance = lilv_plugin_instantiate(plugin->plugin_, sampleRate, features->list);
    if (instance == nullptr)
        throw Lv2LoadError(Lv2LoadError::Kind::CannotInstantiate,
                           "cannot instantiate the LV2 plug-in " + plugin->uri());
    // From here on scheduled work can reach the plug-in. A plug-in without the worker extension
    // gives a null interface, which scheduleWork() and deliver() both check for.
    worker->handle = lilv_instance_get_handle(instance);
    worker->interface =
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
    auto made = std::unique_ptr<Lv2Instance>(new Lv2Instance(std::move(plugin), std::move(features), instance));
    made->worker_ = std::move(worker);
    for (const Lv2Port& port : made->plugin_->ports())
        if (port.type == Lv2Port::Type::CV) {
            // Each CV port gets a silent buffer of maxBlockLength samples, so run() must not be
            // asked for more frames than that unless the caller connects larger buffers.
            made->cvBuffers_.emplace_back(maxBlockLength, 0.0f);
            lilv_instance_connect_port(instance, port.index, made->cvBuffers_.back().data());
        }
    return made;
}

// The pointers are moved into members first, so the body must use plugin_ and not the emptied
// parameter. There is one control value for each port of any type, all zero at first, so a port
// index serves directly as the array index.
Lv2Instance::Lv2Instance(std::shared_ptr<const Lv2Plugin> plugin, std::unique_ptr<Features> features,
                         LilvInstance* instance)
    : plugin_(std::move(plugin)), features_(std::move(features)), instance_(instance),
      controls_(new float[plugin_->ports().size()]()) {
    for (const Lv2Port& port : plugin_->ports()) {
        switch (port.type) {
        case Lv2Port::Type::Control:
            controls_[port.index] = std::isnan(port.defaultValue) ? 0.0f : port.defaultValue;
            lilv_instance_connect_port(instance_, port.index, &controls_[port.index]);
            break;
        case Lv2Port::Type::Atom:
            // The room is counted in 64-bit words, rounded up, which gives the 8-byte alignment
            // that atoms need. 8193 bytes become (8193 + 7) / 8 = 1025 words, or 8200 bytes.
            atoms_.push_back({port.index, port.input,
                              std::vector<std::uint64_t>((atomRoom(port) + 7) / 8)});
            break;
        case Lv2Port::Type::Other:
            lilv_instance_connect_port(instance_, port.index, nullptr);
            break;
        default:
            break;
        }
    }
    // Both types must be mapped before resetAtomPorts() writes them into the buffers. They are
    // kept because mapping takes a lock and must not happen on the audio thread, where run() needs
    // them.
    sequenceType_ = plugin_->urids_->id(LV2_ATOM__Sequence);
    chunkType_ = plugin_->urids_->id(LV2_ATOM__Chunk);
    for (AtomBuffer& atom : atoms_) lilv_instance_connect_port(instance_, atom.port, atom.room.data());
    resetAtomPorts();
}

// Needed before every run, since the plug-in overwrites the header of an output with what it
// wrote. It also empties the instance's own input buffers, so events left there do not reach the
// plug-in.
void Lv2Instance::resetAtomPorts() {
    if (atoms_.empty()) return;
    for (AtomBuffer& atom : atoms_) {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atom.room.data());
        if (atom.input) {
            // A size that covers only the sequence body's own header means a sequence without
            // events.
            sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
            sequence->atom.type = sequenceType_;
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        } else {
            // By LV2 convention an output starts as a chunk whose size tells the plug-in how much
            // it may write after the atom header. For a room of 8192 bytes that is 8192 - 8 =
            // 8184.
            sequence->atom.size = static_cast<std::uint32_t>(atom.room.size() * 8 - sizeof(LV2_Atom));
            sequence->atom.type = chunkType_;
        }
    }
}

Lv2Instance::~Lv2Instance() {
    // LV2 wants an active instance deactivated before it is freed. The members go only after this
    // body, so the features, worker and port buffers are still there during both calls.
    if (active_) deactivate();
    lilv_instance_free(instance_);
}

const LV2_Descriptor* Lv2Instance::descriptor() const { return lilv_instance_get_descriptor(instance_); }
LV2_Handle Lv2Instance::handle() const { return lilv_instance_get_handle(instance_); }

// Replaces whatever the port was connected to. The instance does not take over `data`, which must
// stay valid while the plug-in may use it. A control port connected elsewhere no longer follows
// setControl().
void Lv2Instance::connectPort(std::uint32_t index, void* data) {
    lilv_instance_connect_port(instance_, index, data);
}

void Lv2Instance::activate() {
    lilv_instance_activate(instance_);
    active_ = true;
}

void Lv2Instance::deactivate() {
    lilv_instance_deactivate(instance_);
    active_ = false;
}

// Takes the order LV2 asks of a host: fresh atom buffers, the run itself, then the worker's
// responses. The caller must have activated the instance and connected its audio ports.
void Lv2Instance::run(std::uint32_t frames) {
    resetAtomPorts();
    lilv_instance_run(instance_, frames);
    worker_->deliver();
}

namespace {
// Checks the range before it indexes, so setControl() and control() accept any number: the first
// ignores one that is no control port, the second returns 0 for it. Input and output controls both
// count.
bool isControl(const Lv2Plugin& plugin, std::uint32_t index) {
    return index < plugin.ports().size() && plugin.ports()[index].type == Lv2Port::Type::Control;
}
}  // namespace

// Relaxed atomic access: the plug-in may be reading the value on the audio thread.
void Lv2Instance::setControl(std::uint32_t index, float value) {
    if (isControl(*plugin_, index))
        std::atomic_ref<float>(controls_[index]).store(value, std::memory_order_relaxed);
}

float Lv2Instance::control(std::uint32_t index) const {
    if (!isControl(*plugin_, index)) return 0.0f;
    return std::atomic_ref<float>(controls_[index]).load(std::memory_order_relaxed);
}

}  // namespace pellucine::host

namespace pellucine::host {
namespace {

// The input controls as lilv's state reads and writes them: floats by
// symbol. lilv calls both on the thread that saves or restores. [main-thread]
struct StatePorts {
    // Not const, because setValue() writes through it; saving only reads.
    Lv2Instance& instance;
    LV2_URID atomFloat;
    float read = 0.0f;  // lilv copies each value before it asks for the next

    static const void* value(const char* symbol, void* user, std::uint32_t* size, std::uint32_t* type) {
        auto* self = static_cast<StatePorts*>(user);
        const Lv2Port* port = self->instance.plugin().findPort(symbol);
        if (port == nullptr || port->type != Lv2Port::Type::Control || !port->input) return nullptr;
        *size = sizeof(float);
        *type = self->atomFloat;
        // lilv gets a pointer to this one field, and the next call overwrites it. The atomic read
        // in control() goes into a copy, so lilv never reads the live port value itself.
        self->read = self->instance.control(port->index);
        return &self->read;
    }

    static void setValue(const char* symbol, void* user, const void* value, std::uint32_t size,
                         std::uint32_t type) {
        auto* self = static_cast<StatePorts*>(user);
        const Lv2Port* port = self->instance.plugin().findPort(symbol);
        if (port == nullptr || port->type != Lv2Port::Type::Control || !port->input) return;
        // A value of another type or size is skipped, and the control keeps what it had. So does a
        // control that the state does not mention.
        if (type == self->atomFloat && size == sizeof(float))
            self->instance.setControl(port->index, *static_cast<const float*>(value));
    }
};

}  // namespace

std::string Lv2Instance::saveState(const std::string& subjectUri, const std::string& label) const {
    Lv2UridMap& urids = *plugin_->urids_;
    // The const_cast serves only to fill the shared struct. With StatePorts::value as the
    // callback, the controls are read and not changed.
    StatePorts ports{const_cast<Lv2Instance&>(*this), urids.id(LV2_ATOM__Float)};
    LilvState* state = lilv_state_new_from_instance(plugin_->plugin_, instance_, urids.map(), nullptr, nullptr,
                                                    nullptr, nullptr, StatePorts::value, &ports,
                                                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_->list);
    if (state == nullptr) return {};
    if (!label.empty()) lilv_state_set_label(state, label.c_str());
    // For a file the subject URI also serves as the base for writing the text. Other subjects are
    // written without one.
    const bool file = subjectUri.starts_with("file:");
    char* text = lilv_state_to_string(plugin_->world_, urids.map(), urids.unmap(), state, subjectUri.c_str(),
                                      file ? subjectUri.c_str() : nullptr);
    lilv_state_free(state);
    std::string result;
    // No text from lilv gives an empty result rather than a block of bare prefixes. Otherwise the
    // declarations go in front, as Turtle needs a prefix declared before its use.
    if (text != nullptr && *text != '\0') {
        for (const auto& [name, uri] : kLilvsPrefixes) result += std::string("@prefix ") + name + ": <" + uri + "> .\n";
        result += "\n";
        result += text;
    }
    lilv_free(text);
    return result;
}

// False means that the text was refused and nothing in the instance has changed. The check builds
// a state only to compare its plug-in, so the text is parsed again here for the state to restore.
bool Lv2Instance::restoreState(const std::string& text) {
    if (!plugin_->acceptsState(text)) return false;
    Lv2UridMap& urids = *plugin_->urids_;
    LilvState* state = lilv_state_new_from_string(plugin_->world_, urids.map(), text.c_str());
    StatePorts ports{*this, urids.id(LV2_ATOM__Float)};
    lilv_state_restore(state, instance_, StatePorts::setValue, &ports, 0, features_->list);
    lilv_state_free(state);
    return true;
}

bool Lv2Instance::restorePreset(const std::string& presetUri) {
    const auto known = plugin_->presets();
    // An unknown URI is turned down before lilv is asked to load anything for it.
    if (std::find(known.begin(), known.end(), presetUri) == known.end()) return false;
    Lv2UridMap& urids = *plugin_->urids_;
    const OwnedNode preset(lilv_new_uri(plugin_->world_, presetUri.c_str()));
    // A bundle's manifest usually only names a preset and points to the file that holds it. That
    // file must be loaded into the world before the state can be built from it.
    lilv_world_load_resource(plugin_->world_, preset.node);
    LilvState* state = lilv_state_new_from_world(plugin_->world_, urids.map(), preset.node);
    // A preset that yields no state leaves the instance unchanged. Otherwise the controls go
    // through the same callback as in restoreState(), while the plug-in's own restore gets the
    // host's feature list.
    if (state == nullptr) return false;
    StatePorts ports{*this, urids.id(LV2_ATOM__Float)};
    lilv_state_restore(state, instance_, StatePorts::setValue, &ports, 0, features_->list);
    lilv_state_free(state);
    return true;
}

}  // namespace pellucine::host
