/*
 * Loads a VST3 module, lists its classes and drives one audio effect from it through the C view of
 * the VST3 interfaces. A module is opened, entered and asked for its factory; the factory makes
 * the component, from which the processor and the controller are reached, and teardown undoes
 * those steps in reverse. State travels through in-memory byte streams and parameter changes
 * through preallocated queues. Both are host objects that a plug-in calls back through hand-built
 * function tables. Activation follows setupProcessing(), and audio blocks follow activation.
 */
#include "vst3_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/loaded_module.h"

namespace pellucine::host {

namespace {

#if defined(_WIN32)
// The folder under a bundle's Contents that VST3 names after platform and architecture, here
// 64-bit x86; vst3BinaryPath() puts it together with the suffix below.
constexpr const char* kBinaryFolder = "x86_64-win";
constexpr const char* kBinarySuffix = ".vst3";
#else
constexpr const char* kBinaryFolder = "x86_64-linux";
constexpr const char* kBinarySuffix = ".so";
#endif

using FactoryEntry = v3_plugin_factory** (V3_API*)();
#if defined(_WIN32)
using ModuleEnter = bool (*)();
#else
using ModuleEnter = bool (*)(void*);
#endif
using ModuleLeave = bool (*)();

// The cast is unchecked, so `Function` has to match the export's real signature and calling
// convention. Callers test the result for null before calling it.
template <typename Function>
Function symbolAs(void* module, const char* name) {
    return reinterpret_cast<Function>(findSymbol(module, name));
}

// A module without the entry export counts as entered, since there is nothing to run; only an
// export that answers false is a failure.
bool enterModule(void* module) {
#if defined(_WIN32)
    const auto enter = symbolAs<ModuleEnter>(module, "InitDll");
    return enter == nullptr || enter();
#else
    // ModuleEntry takes the shared library's handle as its argument, unlike InitDll, which takes
    // none.
    const auto enter = symbolAs<ModuleEnter>(module, "ModuleEntry");
    return enter == nullptr || enter(module);
#endif
}

// Called once the entry has succeeded and the factory is released or was never obtained, while the
// library is still loaded. The export may be absent, and its answer changes nothing, as the module
// is closed next either way.
void leaveModule(void* module) {
#if defined(_WIN32)
    const auto leave = symbolAs<ModuleLeave>(module, "ExitDll");
#else
    const auto leave = symbolAs<ModuleLeave>(module, "ModuleExit");
#endif
    if (leave) leave();
}

// Descriptions come in fixed-size char arrays that a plug-in may fill to the last byte. strnlen
// stops at `capacity`, so a 4-byte field holding "abcd" without a zero gives "abcd" and nothing
// beyond the array is read.
std::string fixedText(const char* text, std::size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

template <typename T>
void unrefObject(T** object) {
    // Null is accepted so that the destructor of a plug-in whose opening stopped halfway can pass
    // members that were never filled.
    if (object) v3_cpp_obj_unref(object);
}

// The object's answer to a query for `iid`, or null.
template <typename Wanted, typename T>
Wanted** queryObject(T** object, const v3_tuid iid) {
    void* found = nullptr;
    // An object is a pointer to a pointer to its function table, and each table begins with the
    // v3_funknown entries, so the table can be viewed as v3_funknown whatever T is. A successful
    // query hands over a reference of its own, which the caller gives back with unrefObject().
    if (static_cast<v3_funknown*>(static_cast<void*>(*object))->query_interface(object, iid, &found) !=
        V3_OK)
        return nullptr;
    return static_cast<Wanted**>(found);
}

std::string resultText(v3_result result) { return "result " + std::to_string(result); }

}  // namespace

// Two uppercase digits per byte in stored order, without separators. The zero padding keeps the
// width fixed: byte 0x0A gives "0A", not "A".
std::string classIdText(const Vst3ClassId& id) {
    std::string text;
    // Two digits and the terminating zero that snprintf writes.
    char hex[3];
    for (std::uint8_t byte : id) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        text += hex;
    }
    return text;
}

// Reads up to the first zero unit or `capacity`, whichever comes first, and keeps ASCII alone.
// Units from 0x8000 up are negative as int16_t, hence the test for > 0; a character stored as a
// surrogate pair becomes two question marks.
std::string fromUtf16(const std::int16_t* text, std::size_t capacity) {
    std::string result;
    for (std::size_t i = 0; i < capacity && text[i] != 0; ++i)
        result += text[i] > 0 && text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return result;
}

std::vector<std::int16_t> toUtf16(const std::string& text) {
    std::vector<std::int16_t> result(text.begin(), text.end());
    // Where char is signed, the copy above sign-extends bytes from 0x80 up. Going through unsigned
    // char restores them: byte 0xE9 ends as 0x00E9, not 0xFFE9.
    for (std::int16_t& c : result) c = static_cast<unsigned char>(c);
    result.push_back(0);
    return result;
}

// Turns a bundle folder into the path of the library inside it: on Linux, "/x/Gain.vst3" becomes
// "/x/Gain.vst3/Contents/x86_64-linux/Gain.so". Whether that library exists is left for
// openModule() to find out.
std::string vst3BinaryPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Anything that is not a folder, a missing path included, is returned as given. The error_code
    // overload keeps a failed lookup from throwing here.
    if (!fs::is_directory(fs::path(path), error)) return path;
    const fs::path bundle(path);
    // A path with a trailing slash has an empty filename, so the name is taken from its parent:
    // "/x/Gain.vst3/" still gives "Gain".
    const std::string name = bundle.filename().empty() ? bundle.parent_path().stem().string()
                                                       : bundle.stem().string();
    return (bundle / "Contents" / kBinaryFolder / (name + kBinarySuffix)).string();
}

// Module.

std::shared_ptr<Vst3Module> Vst3Module::load(const std::string& path) {
    const std::string binary = vst3BinaryPath(path);
    std::string error;
    void* module = openModule(binary, error);
    if (!module) throw Vst3Error("cannot load " + binary + ": " + error);
    // Looked up before the module is entered, so a library that is no VST3 module is closed
    // without any of its entry code being called.
    const auto entry = symbolAs<FactoryEntry>(module, "GetPluginFactory");
    if (!entry) {
        closeModule(module);
        throw Vst3Error(binary + " has no GetPluginFactory export: not a VST3 module");
    }
    // After a failed entry the module is closed without calling the exit function, which pairs
    // with a successful entry.
    if (!enterModule(module)) {
        closeModule(module);
        throw Vst3Error(binary + ": the module entry failed");
    }
    v3_plugin_factory** factory = entry();
    if (!factory) {
        leaveModule(module);
        closeModule(module);
        throw Vst3Error(binary + ": GetPluginFactory returned no factory");
    }
    // From here the module object owns the library handle and the factory reference; its
    // destructor gives both back.
    return std::shared_ptr<Vst3Module>(new Vst3Module(binary, module, factory));
}

// The order matters: releasing the factory and running the exit function both execute code inside
// the library, so it must be unloaded last.
Vst3Module::~Vst3Module() {
    unrefObject(factory_);
    leaveModule(module_);
    closeModule(module_);
}

// The address points into the library and is good only while this module object lives.
void* Vst3Module::exported(const char* name) const { return findSymbol(module_, name); }

v3_factory_info Vst3Module::factoryInfo() const {
    v3_factory_info info{};
    const v3_result result = v3_cpp_obj(factory_)->get_factory_info(factory_, &info);
    if (result != V3_OK) throw Vst3Error("get_factory_info: " + resultText(result));
    return info;
}

// Describes the classes in factory order, but leaves out those whose description cannot be read. A
// position in the result may therefore differ from the factory's own class index; identify a class
// by its id.
std::vector<Vst3ClassInfo> Vst3Module::classes() const {
    std::vector<Vst3ClassInfo> classes;
    // The second factory interface extends the first and adds flags, subcategories, vendor and
    // versions. Without it those fields are not filled in, and the shorter description serves.
    auto** second = queryObject<v3_plugin_factory_2>(factory_, v3_plugin_factory_2_iid);
    const std::int32_t count = v3_cpp_obj(factory_)->num_classes(factory_);
    for (std::int32_t i = 0; i < count; ++i) {
        Vst3ClassInfo info;
        if (second) {
            v3_class_info_2 details{};
            if (v3_cpp_obj(second)->get_class_info_2(second, i, &details) != V3_OK) continue;
            std::copy(std::begin(details.class_id), std::end(details.class_id), info.id.begin());
            info.cardinality = details.cardinality;
            info.category = fixedText(details.category, sizeof details.category);
            info.name = fixedText(details.name, sizeof details.name);
            info.flags = details.class_flags;
            info.subCategories = fixedText(details.sub_categories, sizeof details.sub_categories);
            info.vendor = fixedText(details.vendor, sizeof details.vendor);
            info.version = fixedText(details.version, sizeof details.version);
            info.sdkVersion = fixedText(details.sdk_version, sizeof details.sdk_version);
        } else {
            v3_class_info basic{};
            if (v3_cpp_obj(factory_)->get_class_info(factory_, i, &basic) != V3_OK) continue;
            std::copy(std::begin(basic.class_id), std::end(basic.class_id), info.id.begin());
            info.cardinality = basic.cardinality;
            info.category = fixedText(basic.category, sizeof basic.category);
            info.name = fixedText(basic.name, sizeof basic.name);
        }
        classes.push_back(std::move(info));
    }
    // Gives back the reference the query took; factory_ keeps its own.
    unrefObject(second);
    return classes;
}

// Memory stream.

struct MemoryStreamTable {
    // The object pointer a plug-in holds is the address of a Slot: the table pointer comes first,
    // as the interface layout demands, and the owner behind it leads back to the C++ object.
    static Vst3MemoryStream* of(void* self) { return static_cast<Vst3MemoryStream::Slot*>(self)->owner; }
    // The stream belongs to the host's code on the stack: references only count.
    static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj) {
        if (obj == nullptr) return V3_INVALID_ARG;
        const bool known = v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_bstream_iid);
        *obj = known ? self : nullptr;
        // A known interface answers with the same pointer, because one table serves both;
        // otherwise the plug-in finds null in *obj.
        return known ? V3_OK : V3_NO_INTERFACE;
    }
    // The constant shows that nothing is counted: a plug-in's unref cannot destroy the stream, and
    // a reference it keeps does not prolong the stream's life.
    static std::uint32_t V3_API ref(void*) { return 1; }
    static std::uint32_t V3_API unref(void*) { return 1; }
    static v3_result V3_API read(void* self, void* buffer, std::int32_t size, std::int32_t* done) {
        Vst3MemoryStream& stream = *of(self);
        if (buffer == nullptr || size < 0) return V3_INVALID_ARG;
        const auto available = static_cast<std::int64_t>(stream.bytes_.size()) - stream.position_;
        // A seek may have put the position past the end, making `available` negative; the clamp
        // turns that into a read of 0 bytes. With 10 bytes and position 8, a read of 4 delivers 2.
        // A short read is still V3_OK, so the reader must look at `done`.
        const auto count = static_cast<std::int32_t>(std::clamp<std::int64_t>(available, 0, size));
        if (count > 0)
            std::memcpy(buffer, stream.bytes_.data() + stream.position_, static_cast<std::size_t>(count));
        stream.position_ += count;
        if (done) *done = count;
        return V3_OK;
    }
    static v3_result V3_API write(void* self, void* buffer, std::int32_t size, std::int32_t* done) {
        Vst3MemoryStream& stream = *of(self);
        if (buffer == nullptr || size < 0) return V3_INVALID_ARG;
        // Writing overwrites from the position and grows the stream only as needed: 10 bytes,
        // position 8 and a write of 4 give 12 bytes. A gap left by a seek past the end is filled
        // with zeros by resize().
        const auto end = static_cast<std::size_t>(stream.position_) + static_cast<std::size_t>(size);
        if (stream.bytes_.size() < end) stream.bytes_.resize(end);
        if (size > 0)
            std::memcpy(stream.bytes_.data() + stream.position_, buffer, static_cast<std::size_t>(size));
        stream.position_ += size;
        if (done) *done = size;
        return V3_OK;
    }
    static v3_result V3_API seek(void* self, std::int64_t position, std::int32_t mode,
                                 std::int64_t* result) {
        Vst3MemoryStream& stream = *of(self);
        // An unknown mode yields base -1, which the check below refuses.
        const std::int64_t base = mode == V3_SEEK_SET   ? 0
                                  : mode == V3_SEEK_CUR ? stream.position_
                                  : mode == V3_SEEK_END ? static_cast<std::int64_t>(stream.bytes_.size())
                                                        : -1;
        // Positions before the start are refused and the old one stays; positions past the end are
        // allowed. In a 10-byte stream, -4 from the end gives 6, while -11 is an error.
        if (base < 0 || base + position < 0) return V3_INVALID_ARG;
        stream.position_ = base + position;
        if (result) *result = stream.position_;
        return V3_OK;
    }
    static v3_result V3_API tell(void* self, std::int64_t* position) {
        if (position == nullptr) return V3_INVALID_ARG;
        *position = of(self)->position_;
        return V3_OK;
    }

    // Mirrors the layout of a C++ interface: the three v3_funknown entries first, then the
    // stream's own in the order v3_bstream declares. Moving either member would make plug-ins call
    // the wrong function.
    struct Table {
        v3_funknown unknown;
        v3_bstream stream;
    };
    static const Table table;
};

const MemoryStreamTable::Table MemoryStreamTable::table = {
    {&queryInterface, &ref, &unref}, {&read, &write, &seek, &tell}};

// The slot stores this object's address, so the stream has to stay where it was constructed while
// a plug-in uses it. Reading starts at the first of the given bytes.
Vst3MemoryStream::Vst3MemoryStream(std::vector<std::uint8_t> bytes)
    : slot_{&MemoryStreamTable::table, this}, bytes_(std::move(bytes)) {}

// Parameter changes.

struct Vst3ParameterChanges::Queue {
    // Must stay the first member: a Queue's address is handed to the plug-in as a
    // v3_param_value_queue**, whose first word is read as the table pointer.
    const void* table;
    v3_param_id id = 0;
    std::int32_t count = 0;
    // Pairs of sample offset and value, of which the first `count` are valid. The fixed size lets
    // set() fill a queue without allocating.
    std::array<std::pair<std::int32_t, double>, kMaxPointsPerQueue> points;
};

struct ParameterChangesTable {
    static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj) {
        if (obj == nullptr) return V3_INVALID_ARG;
        const bool known =
            v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_param_changes_iid);
        *obj = known ? self : nullptr;
        return known ? V3_OK : V3_NO_INTERFACE;
    }
    // Queues need a query function of their own, since they answer for the value queue interface
    // and not for the changes list.
    static v3_result V3_API queryQueue(void* self, const v3_tuid iid, void** obj) {
        if (obj == nullptr) return V3_INVALID_ARG;
        const bool known =
            v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_param_value_queue_iid);
        *obj = known ? self : nullptr;
        return known ? V3_OK : V3_NO_INTERFACE;
    }
    static std::uint32_t V3_API ref(void*) { return 1; }
    static std::uint32_t V3_API unref(void*) { return 1; }

    static Vst3ParameterChanges* changesOf(void* self) {
        return static_cast<Vst3ParameterChanges::Slot*>(self)->owner;
    }
    // A queue needs no slot with an owner, unlike the list: the object pointer is the Queue
    // itself.
    static Vst3ParameterChanges::Queue* queueOf(void* self) {
        return static_cast<Vst3ParameterChanges::Queue*>(self);
    }

    static std::int32_t V3_API paramCount(void* self) {
        return static_cast<std::int32_t>(changesOf(self)->queueCount_);
    }
    static v3_param_value_queue** V3_API paramData(void* self, std::int32_t index) {
        Vst3ParameterChanges* changes = changesOf(self);
        // queues_ always holds kMaxQueues entries, but those from queueCount_ on are left over
        // from earlier blocks and must not be seen.
        if (index < 0 || static_cast<std::size_t>(index) >= changes->queueCount_) return nullptr;
        return reinterpret_cast<v3_param_value_queue**>(&changes->queues_[index]);
    }
    // Only the plug-in's output changes are added to; this host gives none.
    static v3_param_value_queue** V3_API addParamData(void*, v3_param_id*, std::int32_t*) {
        return nullptr;
    }
    static v3_param_id V3_API paramId(void* self) { return queueOf(self)->id; }
    static std::int32_t V3_API pointCount(void* self) { return queueOf(self)->count; }
    static v3_result V3_API point(void* self, std::int32_t index, std::int32_t* offset,
                                  double* value) {
        const Vst3ParameterChanges::Queue* queue = queueOf(self);
        if (index < 0 || index >= queue->count || offset == nullptr || value == nullptr)
            return V3_INVALID_ARG;
        *offset = queue->points[static_cast<std::size_t>(index)].first;
        *value = queue->points[static_cast<std::size_t>(index)].second;
        return V3_OK;
    }
    static v3_result V3_API addPoint(void*, std::int32_t, double, std::int32_t*) {
        return V3_NOT_IMPLEMENTED;
    }

    struct ChangesTable {
        v3_funknown unknown;
        v3_param_changes changes;
    };
    struct QueueTable {
        v3_funknown unknown;
        v3_param_value_queue queue;
    };
    static const ChangesTable changes;
    static const QueueTable queue;
};

const ParameterChangesTable::ChangesTable ParameterChangesTable::changes = {
    {&queryInterface, &ref, &unref}, {&paramCount, &paramData, &addParamData}};
const ParameterChangesTable::QueueTable ParameterChangesTable::queue = {
    {&queryQueue, &ref, &unref}, {&paramId, &pointCount, &point, &addPoint}};

// Allocates all the queues once and gives each its table, so that set() has only ids, counts and
// points to write for each block.
Vst3ParameterChanges::Vst3ParameterChanges()
    : slot_{&ParameterChangesTable::changes, this}, queues_(new Queue[kMaxQueues]) {
    for (std::size_t i = 0; i < kMaxQueues; ++i) queues_[i].table = &ParameterChangesTable::queue;
}

Vst3ParameterChanges::~Vst3ParameterChanges() = default;

// Groups a flat list of points into one queue per parameter, in order of first appearance. Points
// of ids 7, 9, 7 give two queues, the first with two points. Within a queue the caller's order is
// kept, not sorted, so offsets should already ascend, as VST3 expects. An empty list leaves no
// queues and succeeds.
bool Vst3ParameterChanges::set(std::span<const Vst3ParameterPoint> points) {
    queueCount_ = 0;
    for (const Vst3ParameterPoint& point : points) {
        Queue* queue = nullptr;
        for (std::size_t i = 0; i < queueCount_ && !queue; ++i)
            if (queues_[i].id == point.id) queue = &queues_[i];
        if (!queue) {
            // Too many parameters, or below too many points for one, empties the whole list, so
            // the plug-in can never be shown part of a block's changes.
            if (queueCount_ == kMaxQueues) return queueCount_ = 0, false;
            queue = &queues_[queueCount_++];
            queue->id = point.id;
            // Queues are reused from block to block; resetting the count discards the old points.
            queue->count = 0;
        }
        if (static_cast<std::size_t>(queue->count) == kMaxPointsPerQueue) return queueCount_ = 0, false;
        queue->points[static_cast<std::size_t>(queue->count++)] = {point.offset, point.value};
    }
    return true;
}

v3_param_changes** Vst3ParameterChanges::changes() {
    // The slot's first member is the table pointer, so its address serves as the interface
    // pointer. It stays the same across calls to set(), which replaces what it leads to.
    return static_cast<v3_param_changes**>(static_cast<void*>(&slot_));
}

// Plugin.

std::unique_ptr<Vst3Plugin> Vst3Plugin::open(const std::string& path) {
    return open(Vst3Module::load(path));
}

// Creates and initializes the component, then finds its processor and controller. Without a class
// id the first class of category "Audio Module Class" is taken. Any step that fails throws.
std::unique_ptr<Vst3Plugin> Vst3Plugin::open(std::shared_ptr<Vst3Module> module,
                                             std::optional<Vst3ClassId> classId) {
    if (!classId) {
        for (const Vst3ClassInfo& info : module->classes())
            if (info.category == "Audio Module Class") {
                classId = info.id;
                break;
            }
        if (!classId) throw Vst3Error(module->binaryPath() + " has no audio module class");
    }
    // Fetched before `module` is moved from on the next line. The pointer stays valid because the
    // plug-in object now shares the module.
    v3_plugin_factory** factory = module->factory();
    // Made before any VST3 object exists, so that a throw further down runs the destructor, which
    // releases what has been stored by then.
    std::unique_ptr<Vst3Plugin> plugin(new Vst3Plugin(std::move(module)));

    void* object = nullptr;
    v3_result result =
        v3_cpp_obj(factory)->create_instance(factory, classId->data(), v3_component_iid, &object);
    if (result != V3_OK || !object) throw Vst3Error("create_instance: " + resultText(result));
    plugin->component_ = static_cast<v3_component**>(object);
    result = v3_cpp_obj_initialize(plugin->component_, nullptr);
    if (result != V3_OK) throw Vst3Error("component initialize: " + resultText(result));
    // Set only after success: the destructor terminates what was initialized and merely releases
    // what was not.
    plugin->componentInitialized_ = true;
    plugin->processor_ = queryObject<v3_audio_processor>(plugin->component_, v3_audio_processor_iid);
    if (!plugin->processor_) throw Vst3Error("the component is no audio processor");

    // A single-component effect answers for its controller itself.
    plugin->controller_ = queryObject<v3_edit_controller>(plugin->component_, v3_edit_controller_iid);
    if (!plugin->controller_) {
        // Otherwise the controller is a class of its own, made by the same factory from the id the
        // component names, and it needs its own initialize and terminate.
        v3_tuid controllerId{};
        result = v3_cpp_obj(plugin->component_)->get_controller_class_id(plugin->component_, controllerId);
        if (result != V3_OK) throw Vst3Error("get_controller_class_id: " + resultText(result));
        object = nullptr;
        result = v3_cpp_obj(factory)->create_instance(factory, controllerId, v3_edit_controller_iid,
                                                      &object);
        if (result != V3_OK || !object)
            throw Vst3Error("create_instance of the controller: " + resultText(result));
        plugin->controller_ = static_cast<v3_edit_controller**>(object);
        plugin->separateController_ = true;
        result = v3_cpp_obj_initialize(plugin->controller_, nullptr);
        if (result != V3_OK) throw Vst3Error("controller initialize: " + resultText(result));
        plugin->controllerInitialized_ = true;
    }
    // Hands the component's state to the controller so that both begin with the same parameter
    // values. If the component gives no state, the controller stays as initialize left it.
    if (const auto bytes = plugin->state()) {
        Vst3MemoryStream stream(*bytes);
        v3_cpp_obj(plugin->controller_)->set_component_state(plugin->controller_, stream.stream());
    }
    return plugin;
}

// Processing stops first, while all interfaces are still held. A controller that is the component
// itself leaves controllerInitialized_ false, so the shared object is terminated once, through the
// component, though each queried interface is released separately.
Vst3Plugin::~Vst3Plugin() {
    if (active_) setActive(false);
    if (controllerInitialized_) v3_cpp_obj_terminate(controller_);
    unrefObject(controller_);
    unrefObject(processor_);
    if (componentInitialized_) v3_cpp_obj_terminate(component_);
    unrefObject(component_);
}

std::int32_t Vst3Plugin::parameterCount() const {
    return v3_cpp_obj(controller_)->get_parameter_count(controller_);
}

// `index` counts from 0 to parameterCount() - 1 and is not the parameter's id; the other parameter
// methods take the id found in the returned info.
v3_param_info Vst3Plugin::parameterInfo(std::int32_t index) const {
    v3_param_info info{};
    const v3_result result = v3_cpp_obj(controller_)->get_parameter_info(controller_, index, &info);
    if (result != V3_OK) throw Vst3Error("get_parameter_info: " + resultText(result));
    return info;
}

double Vst3Plugin::normalized(v3_param_id id) const {
    return v3_cpp_obj(controller_)->get_parameter_normalised(controller_, id);
}

// Changes the controller's value alone. The processor learns of a new value through the points
// given to process(), so a caller wanting both to agree must do both.
v3_result Vst3Plugin::setNormalized(v3_param_id id, double value) {
    return v3_cpp_obj(controller_)->set_parameter_normalised(controller_, id, value);
}

// Asks how a normalized value would read without setting it. Characters outside ASCII come back as
// question marks, through fromUtf16().
std::optional<std::string> Vst3Plugin::displayText(v3_param_id id, double normalized) const {
    v3_str_128 text{};
    if (v3_cpp_obj(controller_)->get_parameter_string_for_value(controller_, id, normalized, text) !=
        V3_OK)
        return std::nullopt;
    return fromUtf16(text, std::size(text));
}

// The reverse of displayText(): returns the normalized value for typed text and leaves the
// parameter as it is. Nothing is returned when the controller cannot read the text.
std::optional<double> Vst3Plugin::valueForText(v3_param_id id, const std::string& text) const {
    std::vector<std::int16_t> typed = toUtf16(text);
    double value = 0.0;
    if (v3_cpp_obj(controller_)->get_parameter_value_for_string(controller_, id, typed.data(),
                                                                &value) != V3_OK)
        return std::nullopt;
    return value;
}

std::optional<std::vector<std::uint8_t>> Vst3Plugin::state() const {
    Vst3MemoryStream stream;
    if (v3_cpp_obj(component_)->get_state(component_, stream.stream()) != V3_OK) return std::nullopt;
    return stream.bytes();
}

// The component goes first; if it refuses, the controller is not touched. An error may also come
// from the controller, in which case the component already has the new state.
v3_result Vst3Plugin::setState(const std::vector<std::uint8_t>& bytes) {
    Vst3MemoryStream forComponent(bytes);
    const v3_result result = v3_cpp_obj(component_)->set_state(component_, forComponent.stream());
    if (result != V3_OK) return result;
    // A second stream is needed because the component's reading moved the first one's position,
    // and the controller must start from byte 0.
    Vst3MemoryStream forController(bytes);
    return v3_cpp_obj(controller_)->set_component_state(controller_, forController.stream());
}

// The controller's own data, separate from the component state that state() returns and setState()
// shares with both.
std::optional<std::vector<std::uint8_t>> Vst3Plugin::controllerState() const {
    Vst3MemoryStream stream;
    if (v3_cpp_obj(controller_)->get_state(controller_, stream.stream()) != V3_OK) return std::nullopt;
    return stream.bytes();
}

v3_result Vst3Plugin::setControllerState(const std::vector<std::uint8_t>& bytes) {
    Vst3MemoryStream stream(bytes);
    return v3_cpp_obj(controller_)->set_state(controller_, stream.stream());
}

// Call it while the plug-in is inactive, as VST3 requires. `doubles` must agree with the process()
// overload used later, and no block may exceed `maxBlockSize` frames.
v3_result Vst3Plugin::setupProcessing(double sampleRate, std::int32_t maxBlockSize, bool doubles) {
    v3_process_setup setup{V3_REALTIME, doubles ? V3_SAMPLE_64 : V3_SAMPLE_32, maxBlockSize,
                           sampleRate};
    return v3_cpp_obj(processor_)->setup_processing(processor_, &setup);
}

// Keeps the nesting VST3 asks for: processing is switched off before deactivation and on after
// activation. When set_active fails, active_ keeps its old value, though on the way down
// processing has already been told to stop.
v3_result Vst3Plugin::setActive(bool active) {
    if (!active) v3_cpp_obj(processor_)->set_processing(processor_, false);
    const v3_result result = v3_cpp_obj(component_)->set_active(component_, active);
    if (result != V3_OK) return result;
    active_ = active;
    if (active) v3_cpp_obj(processor_)->set_processing(processor_, true);
    return V3_OK;
}

// Shared by both process() overloads, which differ in the buffer type and the sample size they
// pass.
v3_result Vst3Plugin::run(v3_audio_bus_buffers& input, v3_audio_bus_buffers& output,
                          std::int32_t sampleSize, std::int32_t frames,
                          std::span<const Vst3ParameterPoint> points) {
    // Too many changes for the queues end the call before the plug-in sees the block, so the
    // outputs are not written.
    if (!changes_.set(points)) return V3_INVALID_ARG;
    v3_param_changes** changes = changes_.changes();
    // Zeroing leaves the fields not set below null: the plug-in gets no events, no list for output
    // changes and no transport context.
    v3_process_data data{};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = sampleSize;
    data.nframes = frames;
    data.num_input_buses = 1;
    data.num_output_buses = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.input_params = changes;
    return v3_cpp_obj(processor_)->process(processor_, &data);
}

// One stereo bus each way: both arrays must hold two channel pointers, each to at least `frames`
// samples. The 0 is the silence mask, which marks neither channel as silent.
v3_result Vst3Plugin::process(float** inputs, float** outputs, std::int32_t frames,
                              std::span<const Vst3ParameterPoint> points) {
    v3_audio_bus_buffers input{2, 0, {}}, output{2, 0, {}};
    input.channel_buffers_32 = inputs;
    output.channel_buffers_32 = outputs;
    return run(input, output, V3_SAMPLE_32, frames, points);
}

// The 64-bit counterpart, for a plug-in set up with `doubles` true; the buffers go into the other
// member of the bus's pointer union.
v3_result Vst3Plugin::process(double** inputs, double** outputs, std::int32_t frames,
                              std::span<const Vst3ParameterPoint> points) {
    v3_audio_bus_buffers input{2, 0, {}}, output{2, 0, {}};
    input.channel_buffers_64 = inputs;
    output.channel_buffers_64 = outputs;
    return run(input, output, V3_SAMPLE_64, frames, points);
}

}  // namespace pellucine::host
