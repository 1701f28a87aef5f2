// The edit controller: the two parameters as the host shows and automates
// them. Normalised values are the plain values, 0..1. No editor view.
#pragma once

#include <atomic>
#include <cstdint>

#include "shell/parameters.h"
#include "vst3/interface.h"

namespace pellucine::vst3 {

class Controller {
public:
    // Throws std::bad_alloc. [main-thread]
    static Controller* create();

    // The interface asked for, with a reference added, or null.
    void* queryInterface(const v3_tuid iid);
    std::uint32_t ref() { return references_.add(); }
    std::uint32_t unref();

private:
    Controller();

    // IPluginBase. [main-thread]
    v3_result initialize();
    v3_result terminate();
    // IEditController. [main-thread]
    v3_result setComponentState(v3_bstream** stream);
    v3_result getParameterInfo(std::int32_t index, v3_param_info* info) const;
    v3_result stringForValue(v3_param_id id, double normalised, std::int16_t* text) const;
    v3_result valueForString(v3_param_id id, const std::int16_t* text, double* normalised) const;
    double normalised(v3_param_id id) const;
    v3_result setNormalised(v3_param_id id, double normalised);

    friend struct ControllerTables;

    InterfaceSlot<Controller> editController_;
    ReferenceCount references_;
    bool initialized_ = false;
    // Any thread may ask for a value while the main thread sets one.
    std::atomic<float> values_[shell::kNumParameters];
};

}  // namespace pellucine::vst3
