// How hosts find the component: an effect, with codes of our own. The macOS
// bundle's Info.plist registers the same three codes.
#pragma once

#include "AUPlatform.h"

inline constexpr ComponentDescription kPellucineComponentDescription{
    FourCharCode("aufx"),  // effect
    FourCharCode("Plcn"),  // subtype
    FourCharCode("Mrlk"),  // manufacturer: marrowlark
    0,
    0,
};
