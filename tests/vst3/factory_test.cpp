// The module as a host first meets it: its exports, the factory and its two
// classes, and which interfaces each object answers for.
#include <algorithm>
#include <cstdio>
#include <string>

#include "vst3_binary.h"

namespace pellucine::testing {
namespace {

// The IDs the README gives; saved projects refer to them, so they never change.
constexpr const char* kProcessorId = "44B6F273A08FE5E4F5CB9E37E784DF6F";
// The component must report this same ID from get_controller_class_id; InterfacesOfEachObject
// compares the two.
constexpr const char* kControllerId = "D9783C2A41705BB44CA09DC7071C634D";

// The 16 bytes of an ID as the platform stores it: on Windows the first
// three fields are COM's little-endian GUID fields.
host::Vst3ClassId idBytes(const std::string& hex) {
    host::Vst3ClassId bytes{};
    // Takes 32 hex digits, two to a byte: for kProcessorId, i = 1 reads characters 2 and 3, "B6",
    // and stores 0xB6.
    for (std::size_t i = 0; i < 16; ++i)
        bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
#if defined(_WIN32)
    // The first field of kProcessorId, 44 B6 F2 73, becomes 73 F2 B6 44. The two 16-bit fields
    // after it turn from A0 8F and E5 E4 into 8F A0 and E4 E5, and the last eight bytes keep their
    // written order.
    std::reverse(bytes.begin(), bytes.begin() + 4);
    std::reverse(bytes.begin() + 4, bytes.begin() + 6);
    std::reverse(bytes.begin() + 6, bytes.begin() + 8);
#endif
    return bytes;
}

TEST(Vst3Factory, VendorAndUnicodeFlag) {
    const v3_factory_info info = vst3Module()->factoryInfo();
    EXPECT_STREQ(info.vendor, "marrowlark");
    EXPECT_STREQ(info.url, "");
    EXPECT_STREQ(info.email, "");
    // An exact match, so a further flag set beside the Unicode one fails as well.
    EXPECT_EQ(info.flags, 0x10);
}

// Positions count here, not just contents: the processor class comes first and the controller
// second. LifecycleOutOfOrder creates its objects from classes[0] and classes[1] and relies on
// that order.
TEST(Vst3Factory, TheAudioModuleAndItsController) {
    const auto classes = vst3Module()->classes();
    // Fatal on a mismatch, because the code below indexes both entries.
    ASSERT_EQ(classes.size(), 2u);
    const host::Vst3ClassInfo& module = classes[0];
    EXPECT_EQ(module.id, idBytes(kProcessorId));
    EXPECT_EQ(module.category, "Audio Module Class");
    EXPECT_EQ(module.name, "Pellucine");
    EXPECT_EQ(module.subCategories, "Fx|Filter");
    EXPECT_EQ(module.vendor, "marrowlark");
    EXPECT_EQ(module.version, "1.0.0");
    // The largest signed 32-bit value, which in VST3 means that the host may create any number of
    // instances.
    EXPECT_EQ(module.cardinality, 0x7FFFFFFF);
    // This flag tells the host that the processor can run apart from its controller, so the two
    // must not depend on sharing memory. The cast gives both sides of the comparison the same
    // unsigned type.
    EXPECT_EQ(module.flags, std::uint32_t(V3_DISTRIBUTABLE));
    const host::Vst3ClassInfo& controller = classes[1];
    EXPECT_EQ(controller.id, idBytes(kControllerId));
    EXPECT_EQ(controller.category, "Component Controller Class");
    EXPECT_EQ(controller.vendor, "marrowlark");
    EXPECT_EQ(controller.version, "1.0.0");
    EXPECT_EQ(controller.cardinality, 0x7FFFFFFF);
}

// Reads each class through the basic call and the UTF-16 call, and compares both records with what
// the host library collected in classes(). A string or flag edited in just one of the forms shows
// up here.
TEST(Vst3Factory, AllThreeInfoFormsAgree) {
    v3_plugin_factory** factory = vst3Module()->factory();
    void* found = nullptr;
    // A successful query adds a reference to the factory, which the unref at the end of the test
    // gives back.
    ASSERT_EQ(queryInterface(factory, v3_plugin_factory_3_iid, &found), kOk);
    auto** third = static_cast<v3_plugin_factory_3**>(found);
    const auto classes = vst3Module()->classes();
    for (std::int32_t i = 0; i < 2; ++i) {
        // Both records are declared inside the loop and zeroed, so values left from class 0 cannot
        // pass for those of class 1.
        v3_class_info basic{};
        v3_class_info_3 wide{};
        ASSERT_EQ(v3_cpp_obj(factory)->get_class_info(factory, i, &basic), kOk);
        ASSERT_EQ(v3_cpp_obj(third)->get_class_info_utf16(third, i, &wide), kOk);
        // The record holds the ID as a plain array, so the length of the comparison comes from the
        // 16-byte ID on the left.
        EXPECT_TRUE(std::equal(classes[i].id.begin(), classes[i].id.end(), basic.class_id));
        EXPECT_TRUE(std::equal(classes[i].id.begin(), classes[i].id.end(), wide.class_id));
        EXPECT_EQ(basic.category, classes[i].category);
        EXPECT_EQ(basic.name, classes[i].name);
        EXPECT_EQ(wide.category, classes[i].category);
        // In this form the name, vendor and version are UTF-16 and need converting, with 64 as the
        // field's capacity in code units. Category and subcategories stay 8-bit text and compare
        // directly.
        EXPECT_EQ(host::fromUtf16(wide.name, 64), classes[i].name);
        EXPECT_EQ(host::fromUtf16(wide.vendor, 64), classes[i].vendor);
        EXPECT_EQ(host::fromUtf16(wide.version, 64), classes[i].version);
        EXPECT_EQ(wide.sub_categories, classes[i].subCategories);
        EXPECT_EQ(wide.class_flags, classes[i].flags);
    }
    v3_cpp_obj_unref(third);
}

TEST(Vst3Factory, RefusesWhatItDoesNotMake) {
    v3_plugin_factory** factory = vst3Module()->factory();
    const auto processorId = idBytes(kProcessorId), controllerId = idBytes(kControllerId);
    const host::Vst3ClassId unknown{1, 2, 3};
    // The rows go from an unknown class with a valid interface, through known classes asked for an
    // interface they lack, to null pointers. Null arguments must give kInvalidArg, not the
    // kNoInterface of a well-formed request that cannot be met.
    const struct {
        const std::uint8_t* classId;
        const std::uint8_t* iid;
        v3_result expected;
    } table[] = {
        {unknown.data(), v3_component_iid, kNoInterface},
        {processorId.data(), v3_edit_controller_iid, kNoInterface},
        {processorId.data(), v3_bstream_iid, kNoInterface},
        {controllerId.data(), v3_component_iid, kNoInterface},
        {controllerId.data(), v3_audio_processor_iid, kNoInterface},
        {nullptr, v3_component_iid, kInvalidArg},
        {processorId.data(), nullptr, kInvalidArg},
    };
    for (const auto& row : table) {
        // Starts as a non-null pointer to itself, so the null check below passes only if the
        // factory cleared it. That holds for the rows with null arguments too.
        void* instance = &instance;
        EXPECT_EQ(v3_cpp_obj(factory)->create_instance(factory, row.classId, row.iid, &instance),
                  row.expected);
        EXPECT_EQ(instance, nullptr);
    }
    // The class and interface are a valid pair here, so only the null result pointer can cause the
    // refusal.
    EXPECT_EQ(v3_cpp_obj(factory)->create_instance(factory, processorId.data(), v3_component_iid,
                                                   nullptr),
              kInvalidArg);
    v3_class_info info{};
    // With two classes the valid indices are 0 and 1, so 2 is the first one past the end and -1
    // the first one below.
    EXPECT_EQ(v3_cpp_obj(factory)->get_class_info(factory, 2, &info), kInvalidArg);
    EXPECT_EQ(v3_cpp_obj(factory)->get_class_info(factory, -1, &info), kInvalidArg);
    EXPECT_EQ(v3_cpp_obj(factory)->get_class_info(factory, 0, nullptr), kInvalidArg);
    // Non-null for the same reason as `instance` above: the failed query has to clear it.
    void* found = &found;
    EXPECT_EQ(queryInterface(factory, v3_component_iid, &found), kNoInterface);
    EXPECT_EQ(found, nullptr);
}

// Each object answers for its own interfaces only, and names its controller.
TEST(Vst3Factory, InterfacesOfEachObject) {
    auto plugin = openVst3();
    // One row per interface, with whether the component and the controller should answer for it.
    // Base interfaces belong to both, and the factory's interface to neither.
    const struct {
        const std::uint8_t* iid;
        bool component, controller;
    } table[] = {
        {v3_funknown_iid, true, true},         {v3_plugin_base_iid, true, true},
        {v3_component_iid, true, false},       {v3_audio_processor_iid, true, false},
        {v3_edit_controller_iid, false, true}, {v3_plugin_factory_iid, false, false},
        {v3_process_context_requirements_iid, true, false},
    };
    for (const auto& row : table) {
        void* found = nullptr;
        // Comparing "was it kOk" with the flag lets one line check both the interfaces that must
        // be found and those that must be refused.
        EXPECT_EQ(queryInterface(plugin->component(), row.iid, &found) == kOk,
                  row.component);
        if (found) v3_cpp_obj_unref(static_cast<v3_funknown**>(found));
        // Cleared between the queries: if the second one failed without writing, the pointer from
        // the first would otherwise be released twice.
        found = nullptr;
        EXPECT_EQ(queryInterface(plugin->controller(), row.iid, &found) == kOk,
                  row.controller);
        if (found) v3_cpp_obj_unref(static_cast<v3_funknown**>(found));
    }
    v3_tuid controllerId{};
    ASSERT_EQ(v3_cpp_obj(plugin->component())->get_controller_class_id(plugin->component(),
                                                                       controllerId),
              kOk);
    const auto expected = idBytes(kControllerId);
    // idBytes() has already put the expected ID in the platform's byte order, so the raw bytes can
    // be compared on Windows and Linux alike.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), controllerId));
}

// The effect uses no tempo, transport or time, and says so: it asks the host
// to fill in no part of the process context.
TEST(Vst3Factory, ProcessContextRequirementsAskForNothing) {
    auto plugin = openVst3();
    void* found = nullptr;
    ASSERT_EQ(queryInterface(plugin->component(), v3_process_context_requirements_iid, &found), kOk);
    auto** requirements = static_cast<v3_process_context_requirements**>(found);
    EXPECT_EQ(v3_cpp_obj(requirements)->get_process_context_requirements(requirements), 0u);
    // Reached from the audio processor too, as the same object.
    void* again = nullptr;
    ASSERT_EQ(queryInterface(plugin->processor(), v3_process_context_requirements_iid, &again), kOk);
    // Equal pointers show that both queries lead to one interface of one object, not to a second
    // copy.
    EXPECT_EQ(again, found);
    // Both queries added a reference, so both are released, even though the pointers are equal.
    v3_cpp_obj_unref(static_cast<v3_funknown**>(again));
    v3_cpp_obj_unref(requirements);
}

TEST(Vst3Factory, BusesLatencyAndTail) {
    auto plugin = openVst3();
    v3_component** component = plugin->component();
    v3_audio_processor** processor = plugin->processor();
    // One audio bus each way and no event buses. The loop below can therefore use index 0 for both
    // directions.
    EXPECT_EQ(v3_cpp_obj(component)->get_bus_count(component, V3_AUDIO, V3_INPUT), 1);
    EXPECT_EQ(v3_cpp_obj(component)->get_bus_count(component, V3_AUDIO, V3_OUTPUT), 1);
    EXPECT_EQ(v3_cpp_obj(component)->get_bus_count(component, V3_EVENT, V3_INPUT), 0);
    EXPECT_EQ(v3_cpp_obj(component)->get_bus_count(component, V3_EVENT, V3_OUTPUT), 0);
    for (std::int32_t direction : {V3_INPUT, V3_OUTPUT}) {
        v3_bus_info info{};
        ASSERT_EQ(v3_cpp_obj(component)->get_bus_info(component, V3_AUDIO, direction, 0, &info), kOk);
        EXPECT_EQ(info.media_type, V3_AUDIO);
        EXPECT_EQ(info.direction, direction);
        EXPECT_EQ(info.channel_count, 2);
        EXPECT_EQ(info.bus_type, V3_MAIN);
        EXPECT_EQ(info.flags, std::uint32_t(V3_DEFAULT_ACTIVE));
        // 128 is the capacity of the bus name in UTF-16 code units.
        EXPECT_EQ(host::fromUtf16(info.bus_name, 128), direction == V3_INPUT ? "Input" : "Output");
        // Zero means no speakers, so a call that reports success without writing the arrangement
        // still fails the comparison.
        v3_speaker_arrangement arrangement = 0;
        ASSERT_EQ(v3_cpp_obj(processor)->get_bus_arrangement(processor, direction, 0, &arrangement),
                  kOk);
        // Two speaker bits, in agreement with the channel_count of 2 above.
        EXPECT_EQ(arrangement, v3_speaker_arrangement(V3_SPEAKER_L | V3_SPEAKER_R));
    }
    EXPECT_EQ(v3_cpp_obj(processor)->can_process_sample_size(processor, V3_SAMPLE_32), kOk);
    EXPECT_EQ(v3_cpp_obj(processor)->can_process_sample_size(processor, V3_SAMPLE_64), kOk);
    // Zero latency leaves the host nothing to compensate for, and a zero tail lets it stop
    // processing as soon as the input falls silent.
    EXPECT_EQ(v3_cpp_obj(processor)->get_latency_samples(processor), 0u);
    EXPECT_EQ(v3_cpp_obj(processor)->get_tail_samples(processor), 0u);
}

// The loader tells a file that is no VST3 module from a bundle it cannot find.
TEST(Vst3Host, RefusesWhatIsNoModule) {
    EXPECT_THROW(host::Vst3Module::load(kVstBinary), host::Vst3Error);  // no GetPluginFactory
    EXPECT_THROW(host::Vst3Module::load(kVst3Bundle + ".missing"), host::Vst3Error);
    // The path worked out from the bundle's name alone must be the one the loaded module came
    // from.
    EXPECT_EQ(host::vst3BinaryPath(kVst3Bundle), vst3Module()->binaryPath());
#if defined(_WIN32)
    EXPECT_EQ(vst3Module()->binaryPath(), kVst3Bundle + "\\Contents\\x86_64-win\\Pellucine.vst3");
#else
    EXPECT_EQ(vst3Module()->binaryPath(), kVst3Bundle + "/Contents/x86_64-linux/Pellucine.so");
#endif
}

// Entries and exits pair up; an exit without an entry is refused.
TEST(Vst3Factory, ModuleEntryAndExitPairUp) {
    // This is the module all tests in this binary share, and the calls below take its entry count
    // down to zero. No plugin is opened here, since it would outlive the module's last exit.
    auto module = vst3Module();
#if defined(_WIN32)
    auto enter = reinterpret_cast<bool (*)()>(module->exported("InitDll"));
    auto leave = reinterpret_cast<bool (*)()>(module->exported("ExitDll"));
    // A missing export gives a null pointer, and calling it would crash the test program.
    ASSERT_TRUE(enter && leave);
    const auto enterAgain = [&] { return enter(); };
#else
    // The Linux entry takes the handle of the shared library, while the Windows one takes no
    // argument. The lambda hides that difference from the checks below, which pass null for the
    // handle.
    auto enter = reinterpret_cast<bool (*)(void*)>(module->exported("ModuleEntry"));
    auto leave = reinterpret_cast<bool (*)()>(module->exported("ModuleExit"));
    ASSERT_TRUE(enter && leave);
    const auto enterAgain = [&] { return enter(nullptr); };
#endif
    // Loading the module has already entered it once. From here the count goes 1 to 2, back to 1,
    // then to 0; the next exit is refused at 0, and the last entry brings it to 1 again.
    EXPECT_TRUE(enterAgain());
    EXPECT_TRUE(leave());
    EXPECT_TRUE(leave());   // the host's own entry
    EXPECT_FALSE(leave());  // one too many
    EXPECT_TRUE(enterAgain());  // the host's entry back for its exit
}

}  // namespace
}  // namespace pellucine::testing
