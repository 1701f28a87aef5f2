/*
 * Answers a VST 3 host's questions about the two parameters. The host calls through a table of
 * static functions; those that need the object find it from the pointer passed as self and forward
 * to a Controller method. The values live in atomics that start at the defaults, are replaced
 * together from the component's saved state or singly by setNormalised, and are read back by
 * getNormalised. Conversions between value and text leave the stored values alone.
 */
#include "vst3/controller.h"

#include <cmath>
#include <string_view>

namespace pellucine::vst3 {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
// A typed value longer than this is no number the controller takes.
constexpr std::size_t kMaxTypedLength = 128;

// self is the address of editController_, which pairs the table with the object pointer stored by
// the constructor; ownerOf leads back through it.
Controller* controllerOf(void* self) { return ownerOf<Controller>(self); }

// The id is compared while still unsigned, before the cast to int, so 4294967295 is refused and
// not looked up as -1. A non-null result also tells normalised and setNormalised that id is a
// valid index into values_.
const shell::ParameterInfo* parameterOf(v3_param_id id) {
    return id < shell::kNumParameters ? shell::findParameter(static_cast<int>(id)) : nullptr;
}

}  // namespace

struct ControllerTables {
    // FUnknown. [any-thread]
    static v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** obj) {
        if (obj == nullptr) return V3_INVALID_ARG;
        *obj = controllerOf(self)->queryInterface(iid);
        return *obj ? V3_OK : V3_NO_INTERFACE;
    }
    static std::uint32_t V3_API ref(void* self) { return controllerOf(self)->ref(); }
    static std::uint32_t V3_API unref(void* self) { return controllerOf(self)->unref(); }

    // IPluginBase. [main-thread]
    static v3_result V3_API initialize(void* self, v3_funknown**) {
        return controllerOf(self)->initialize();
    }
    static v3_result V3_API terminate(void* self) { return controllerOf(self)->terminate(); }

    // IEditController. [main-thread]
    static v3_result V3_API setComponentState(void* self, v3_bstream** stream) {
        return controllerOf(self)->setComponentState(stream);
    }
    // The controller keeps nothing of its own beyond the component's state.
    static v3_result V3_API setState(void*, v3_bstream** stream) {
        return stream ? V3_OK : V3_INVALID_ARG;
    }
    static v3_result V3_API getState(void*, v3_bstream** stream) {
        return stream ? V3_OK : V3_INVALID_ARG;
    }
    static std::int32_t V3_API getParameterCount(void*) { return shell::kNumParameters; }
    static v3_result V3_API getParameterInfo(void* self, std::int32_t index, v3_param_info* info) {
        return controllerOf(self)->getParameterInfo(index, info);
    }
    static v3_result V3_API stringForValue(void* self, v3_param_id id, double normalised,
                                           v3_str_128 text) {
        return controllerOf(self)->stringForValue(id, normalised, text);
    }
    static v3_result V3_API valueForString(void* self, v3_param_id id, std::int16_t* text,
                                           double* normalised) {
        return controllerOf(self)->valueForString(id, text, normalised);
    }
    // Normalised and plain values are the same; an unknown parameter has none.
    static double V3_API normalisedToPlain(void*, v3_param_id id, double normalised) {
        return parameterOf(id) ? normalised : 0.0;
    }
    static double V3_API plainToNormalised(void*, v3_param_id id, double plain) {
        return parameterOf(id) ? plain : 0.0;
    }
    // [any-thread]
    static double V3_API getNormalised(void* self, v3_param_id id) {
        return controllerOf(self)->normalised(id);
    }
    static v3_result V3_API setNormalised(void* self, v3_param_id id, double normalised) {
        return controllerOf(self)->setNormalised(id, normalised);
    }
    // Nothing is edited through the handler: there is no editor.
    static v3_result V3_API setComponentHandler(void*, v3_component_handler**) { return V3_OK; }
    static v3_plugin_view** V3_API createView(void*, const char*) { return nullptr; }

    static const v3_edit_controller_cpp editController;
};

// The order is the binary interface. Entries are matched by position, so swapping setState and
// getState, which have one signature, would compile and misroute the host's calls.
const v3_edit_controller_cpp ControllerTables::editController = {
    {&queryInterface, &ref, &unref},
    {&initialize, &terminate},
    {&setComponentState, &setState, &getState, &getParameterCount, &getParameterInfo,
     &stringForValue, &valueForString, &normalisedToPlain, &plainToNormalised, &getNormalised,
     &setNormalised, &setComponentHandler, &createView},
};

// Objects must come from new, as unref deletes them; the private constructor keeps callers to this
// way.
Controller* Controller::create() { return new Controller(); }

Controller::Controller()
    : editController_{&ControllerTables::editController, this},
      values_{shell::kParameters[shell::kParamDust].defaultValue,
              shell::kParameters[shell::kParamDryWet].defaultValue} {}

void* Controller::queryInterface(const v3_tuid iid) {
    if (iid == nullptr) return nullptr;
    // One slot answers for all three interfaces, as its table begins with FUnknown, then
    // IPluginBase, then IEditController.
    if (!v3_tuid_match(iid, v3_funknown_iid) && !v3_tuid_match(iid, v3_plugin_base_iid) &&
        !v3_tuid_match(iid, v3_edit_controller_iid))
        return nullptr;
    // Counted before the pointer is handed out; the caller gives this reference back through
    // unref.
    ref();
    return &editController_;
}

std::uint32_t Controller::unref() {
    // Kept in a local, since no member may be read once delete has run.
    const std::uint32_t left = references_.release();
    if (left == 0) delete this;
    return left;
}

v3_result Controller::initialize() {
    // A second initialize without a terminate between is answered V3_FALSE and changes nothing.
    if (initialized_) return V3_FALSE;
    initialized_ = true;
    return V3_OK;
}

v3_result Controller::terminate() {
    if (!initialized_) return V3_FALSE;
    initialized_ = false;
    return V3_OK;
}

v3_result Controller::setComponentState(v3_bstream** stream) {
    if (stream == nullptr) return V3_INVALID_ARG;
    // Read whole into a local first, so a stream that ends early leaves both values as they were.
    unsigned char bytes[shell::kStateSize];
    if (!readExactly(stream, bytes, shell::kStateSize)) return V3_FALSE;
    const shell::StateValues values = shell::decodeState(
        bytes, {values_[shell::kParamDust].load(kRelaxed), values_[shell::kParamDryWet].load(kRelaxed)});
    values_[shell::kParamDust].store(values.dust, kRelaxed);
    values_[shell::kParamDryWet].store(values.dryWet, kRelaxed);
    return V3_OK;
}

v3_result Controller::getParameterInfo(std::int32_t index, v3_param_info* info) const {
    // A negative index is refused before the cast would turn it into a large id. Index and id are
    // taken as the same number.
    const shell::ParameterInfo* parameter =
        index >= 0 ? parameterOf(static_cast<v3_param_id>(index)) : nullptr;
    if (info == nullptr || parameter == nullptr) return V3_INVALID_ARG;
    info->param_id = static_cast<v3_param_id>(parameter->id);
    copyText(parameter->name, info->title, std::size(info->title));
    copyText(parameter->name, info->short_title, std::size(info->short_title));
    copyText("", info->units, std::size(info->units));
    info->step_count = 0;  // continuous
    info->default_normalised_value = parameter->defaultValue;
    info->unit_id = 0;  // the root unit
    info->flags = V3_PARAM_CAN_AUTOMATE;
    return V3_OK;
}

// The text a VST 2.4 host shows for the same value.
v3_result Controller::stringForValue(v3_param_id id, double normalised, std::int16_t* text) const {
    if (text == nullptr || parameterOf(id) == nullptr) return V3_INVALID_ARG;
    // A NaN bypasses acceptValue and reaches the display text as NaN, while setNormalised refuses
    // one.
    const float value = std::isnan(normalised) ? NAN : shell::acceptValue(0.0f, normalised);
    char display[shell::kDisplayLength + 1];
    shell::writeDisplayText(value, display);
    // text is a bare pointer here, so the room comes from the array type: 128 units, which the
    // caller's buffer must have.
    copyText(display, text, std::size(v3_str_128{}));
    return V3_OK;
}

// A typed number as the value whose display it is: the smallest float at or
// above it, clamped into the range. Text that is no number, and a NaN, are
// refused.
v3_result Controller::valueForString(v3_param_id id, const std::int16_t* text,
                                     double* normalised) const {
    if (text == nullptr || normalised == nullptr || parameterOf(id) == nullptr)
        return V3_INVALID_ARG;
    char typed[kMaxTypedLength];
    std::size_t length = 0;
    for (; text[length] != 0; ++length) {
        // Tested before the store, so 128 characters fit and a 129th is refused. The units are
        // signed 16-bit, hence the test below 0 for those from 0x8000 up. Without the ASCII limit
        // the cast would cut 0x0130 to 0x30, a false digit 0.
        if (length == kMaxTypedLength || text[length] < 0 || text[length] > 0x7F) return V3_FALSE;
        typed[length] = static_cast<char>(text[length]);
    }
    // typed has no terminating null, so its length goes with it.
    const auto value = shell::valueOfTypedText(std::string_view(typed, length));
    if (!value) return V3_FALSE;
    *normalised = *value;
    return V3_OK;
}

double Controller::normalised(v3_param_id id) const {
    // The id is tested first, as values_ has no element for an unknown one.
    return parameterOf(id) ? values_[id].load(kRelaxed) : 0.0;
}

v3_result Controller::setNormalised(v3_param_id id, double normalised) {
    if (parameterOf(id) == nullptr || std::isnan(normalised)) return V3_INVALID_ARG;
    values_[id].store(shell::acceptValue(0.0f, normalised), kRelaxed);
    return V3_OK;
}

}  // namespace pellucine::vst3
