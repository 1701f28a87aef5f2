// The tail extension, which the CLAP headers this build uses do not declare:
// the number of frames a plug-in keeps sounding after its input goes silent.
#pragma once

#include <cstdint>

#include "clap/plugin.h"

static constexpr const char CLAP_EXT_TAIL[] = "clap.tail";

extern "C" {

typedef struct clap_plugin_tail {
    // [main-thread, audio-thread]
    std::uint32_t(CLAP_ABI* get)(const clap_plugin_t* plugin);
} clap_plugin_tail_t;

}
