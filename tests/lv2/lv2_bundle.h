// The LV2 bundle assembled in the build tree, opened through lilv.
#pragma once

#include <memory>

#include "host/lv2_host.h"
#include "shell/identity.h"

namespace pellucine::testing {

inline std::shared_ptr<const host::Lv2Plugin> openBundle() {
    return host::Lv2Plugin::open(identity::kLv2Uri, PELLUCINE_LV2_BUNDLE);
}

// Port indexes as the bundle's description orders them.
enum Lv2PortIndex : std::uint32_t { kInLeft, kInRight, kOutLeft, kOutRight, kDust, kDryWet };

}  // namespace pellucine::testing
