// The Pellucine CLAP plug-in: the stereo dust core behind a clap_plugin_t,
// with the audio-ports, params, state, latency and tail extensions.
#pragma once

#include "clap/host.h"
#include "clap/plugin.h"

namespace pellucine::clap {

// The one plug-in this library offers.
const clap_plugin_descriptor_t& pellucineDescriptor();

// A new instance whose channels are seeded from rand(), left then right; null
// when there is no memory. The host owns it until it calls destroy, and must
// outlive it: the instance keeps the host to tell it of values a state load
// changed.
// [thread-safe]
const clap_plugin_t* createPellucine(const clap_host_t* host);

}  // namespace pellucine::clap
