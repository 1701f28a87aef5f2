/*
 * Lists the module's two classes to a host and creates objects of them through one constant
 * factory. The class data sits in kClasses; the info calls look a row up with classAt and copy it
 * into the host's struct, the two longer forms by way of fillDetails. createInstance picks the
 * type by class id, and createObject makes the object and leaves the host holding its only
 * reference. The factory itself has no changing state, so calls need no particular order.
 */
#include "vst3/factory.h"

#include <algorithm>
#include <new>

#include "shell/identity.h"
#include "vst3/class_ids.h"
#include "vst3/controller.h"
#include "vst3/processor.h"

namespace pellucine::vst3 {

namespace {

constexpr std::int32_t kManyInstances = 0x7FFFFFFF;
constexpr std::int32_t kUnicodeStrings = 1 << 4;

// The id is a pointer to the whole array, not to its first byte, so fillCommon can take its begin
// and end.
struct ClassEntry {
    const v3_tuid* id;
    const char* category;
    const char* name;
    std::uint32_t flags;
    const char* subCategories;
};

// The processor and the controller exchange nothing but the state, so they
// may run apart.
const ClassEntry kClasses[] = {
    {&kProcessorClassId, kAudioModuleCategory, identity::kName, V3_DISTRIBUTABLE, kSubCategories},
    {&kControllerClassId, kControllerCategory, kControllerName, 0, ""},
};
// Counted from the table, so a new row is listed at once; createInstance compares ids by itself
// and needs its own branch for it.
constexpr std::int32_t kNumClasses = static_cast<std::int32_t>(std::size(kClasses));

// Valid indexes are 0 and 1; -1 or 2 gives null, which the info calls turn into V3_INVALID_ARG.
const ClassEntry* classAt(std::int32_t index) {
    return index >= 0 && index < kNumClasses ? &kClasses[index] : nullptr;
}

// Works for all three info structs: the type of each field selects the 8-bit or the 16-bit
// copyText, and std::size gives the capacity in elements, not bytes.
template <typename Info>
void fillCommon(const ClassEntry& entry, Info* info) {
    std::copy(std::begin(*entry.id), std::end(*entry.id), info->class_id);
    info->cardinality = kManyInstances;
    copyText(entry.category, info->category, std::size(info->category));
    copyText(entry.name, info->name, std::size(info->name));
}

template <typename Info>
void fillDetails(const ClassEntry& entry, Info* info) {
    fillCommon(entry, info);
    info->class_flags = entry.flags;
    copyText(entry.subCategories, info->sub_categories, std::size(info->sub_categories));
    copyText(identity::kVendor, info->vendor, std::size(info->vendor));
    copyText(identity::kVersion, info->version, std::size(info->version));
    copyText(kSdkVersion, info->sdk_version, std::size(info->sdk_version));
}

// The object of a class, asked for by the interface the host wants.
template <typename Object>
v3_result createObject(const v3_tuid iid, void** instance) {
    // For a Processor the count starts at 1. A known iid raises it to 2 and the unref below leaves
    // 1; an unknown iid leaves it at 1, and the unref deletes the object.
    Object* object = Object::create();
    *instance = object->queryInterface(iid);
    object->unref();  // the host's reference, if any, is the one left
    // Tests the pointer handed out, since the object may already be gone here.
    return *instance ? V3_OK : V3_NO_INTERFACE;
}

struct FactoryTables {
    // FUnknown. The factory lives as long as the module; references only count.
    // [any-thread]
    static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj) {
        const bool known = iid != nullptr &&
                           (v3_tuid_match(iid, v3_funknown_iid) ||
                            v3_tuid_match(iid, v3_plugin_factory_iid) ||
                            v3_tuid_match(iid, v3_plugin_factory_2_iid) ||
                            v3_tuid_match(iid, v3_plugin_factory_3_iid));
        // One self serves all four ids because the single table holds the groups of every factory
        // interface, one after the other.
        return answerQuery(known, self, obj);
    }
    static std::uint32_t V3_API ref(void*) { return 1; }
    static std::uint32_t V3_API unref(void*) { return 1; }

    // [main-thread]
    static v3_result V3_API getFactoryInfo(void*, v3_factory_info* info) {
        if (info == nullptr) return V3_INVALID_ARG;
        copyText(identity::kVendor, info->vendor, std::size(info->vendor));
        copyText("", info->url, std::size(info->url));
        copyText("", info->email, std::size(info->email));
        info->flags = kUnicodeStrings;
        return V3_OK;
    }
    static std::int32_t V3_API numClasses(void*) { return kNumClasses; }
    static v3_result V3_API getClassInfo(void*, std::int32_t index, v3_class_info* info) {
        const ClassEntry* entry = classAt(index);
        if (info == nullptr || entry == nullptr) return V3_INVALID_ARG;
        fillCommon(*entry, info);
        return V3_OK;
    }
    // The result is cleared before anything else can fail, so an unknown class, an unknown
    // interface or a lack of memory leaves the host with null.
    static v3_result V3_API createInstance(void*, const v3_tuid classId, const v3_tuid iid,
                                           void** instance) {
        if (instance == nullptr) return V3_INVALID_ARG;
        *instance = nullptr;
        if (classId == nullptr || iid == nullptr) return V3_INVALID_ARG;
        try {
            if (v3_tuid_match(classId, kProcessorClassId))
                return createObject<Processor>(iid, instance);
            if (v3_tuid_match(classId, kControllerClassId))
                return createObject<Controller>(iid, instance);
        } catch (const std::bad_alloc&) {
            return V3_NOMEM;
        }
        return V3_NO_INTERFACE;
    }
    static v3_result V3_API getClassInfo2(void*, std::int32_t index, v3_class_info_2* info) {
        const ClassEntry* entry = classAt(index);
        if (info == nullptr || entry == nullptr) return V3_INVALID_ARG;
        fillDetails(*entry, info);
        return V3_OK;
    }
    static v3_result V3_API getClassInfoUtf16(void*, std::int32_t index, v3_class_info_3* info) {
        const ClassEntry* entry = classAt(index);
        if (info == nullptr || entry == nullptr) return V3_INVALID_ARG;
        fillDetails(*entry, info);
        return V3_OK;
    }
    // The factory needs nothing of the host.
    static v3_result V3_API setHostContext(void*, v3_funknown**) { return V3_OK; }

    static const v3_plugin_factory_cpp table;
};

// Filled by position: the groups and the functions within them must keep the order of the travesty
// structs.
const v3_plugin_factory_cpp FactoryTables::table = {
    {&queryInterface, &ref, &unref},
    {&getFactoryInfo, &numClasses, &getClassInfo, &createInstance},
    {&getClassInfo2},
    {&getClassInfoUtf16, &setHostContext},
};

// The table pointer must stay the first member, because the host reads it at the object's address.
struct Factory {
    const v3_plugin_factory_cpp* table;
};
const Factory theFactory{&FactoryTables::table};

}  // namespace

v3_plugin_factory** pluginFactory() {
    // The host's pointer is to the table pointer, which the factory never changes.
    return reinterpret_cast<v3_plugin_factory**>(const_cast<Factory*>(&theFactory));
}

}  // namespace pellucine::vst3
