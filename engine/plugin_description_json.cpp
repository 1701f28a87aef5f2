/*
 * Turns what a plug-in reports about itself into one JSON object. describeActivated starts from
 * the plug-in's own description, then activates it and runs a single block to learn the latency
 * and tail it has while running. describeAsJson works from a finished description alone and writes
 * times as whole samples at the info rate. Both put kInfoChannels in place of a channel count the
 * plug-in leaves open.
 */
#include "engine/plugin_description_json.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "engine/failure.h"

namespace pellucine::engine {
namespace {

constexpr int kInfoChannels = 2;

// In samples at the info rate: the formats that state seconds are converted.
std::optional<double> inSamples(const std::optional<TimeSpan>& span) {
    if (!span) return std::nullopt;
    // Seconds are rounded to the nearest sample. An infinite amount passes through unconverted, so
    // that describeAsJson still recognises an endless tail.
    if (span->unit == TimeSpan::Unit::Seconds && std::isfinite(span->amount))
        return std::round(span->amount * kInfoSampleRate);
    return span->amount;
}

// The number a VST3 or CLAP plug-in states for an endless tail.
constexpr double kEndlessTailSamples = std::numeric_limits<std::uint32_t>::max();

}  // namespace

PluginDescription describeActivated(HostedPlugin& plugin) {
    PluginDescription d = plugin.describe();
    try {
        const int inputs = d.inputs == kAnyChannelCount ? kInfoChannels : d.inputs;
        const int outputs = d.outputs == kAnyChannelCount ? kInfoChannels : d.outputs;
        // An LV2 plug-in draws its seeds as it is instantiated, on activation.
        const std::lock_guard creating(instanceCreationLock());
        plugin.activate({kInfoChannels, kInfoSampleRate, kInfoBlock, false});
        // One zero-filled buffer per channel, inputs first, so the plug-in processes silence: with
        // 2 inputs and 2 outputs, buffers 0 and 1 are read and 2 and 3 written. The vector must
        // not grow after this, as in and out keep pointers into it.
        std::vector<std::vector<float>> buffers(static_cast<std::size_t>(inputs + outputs),
                                                std::vector<float>(static_cast<std::size_t>(kInfoBlock)));
        std::vector<const float*> in;
        std::vector<float*> out;
        for (int i = 0; i < inputs + outputs; ++i)
            (i < inputs ? in.push_back(buffers[static_cast<std::size_t>(i)].data())
                        : out.push_back(buffers[static_cast<std::size_t>(i)].data()));
        plugin.process(in.data(), out.data(), kInfoBlock);
        d.latency = TimeSpan{static_cast<double>(plugin.latency())};
        // Asked while the plug-in is still active, after a block has run. No tail here also clears
        // one that describe gave.
        const auto tail = plugin.tail();
        d.tail = tail ? std::optional<TimeSpan>(TimeSpan{*tail}) : std::nullopt;
        plugin.deactivate();
    } catch (const Failure&) {
        // Described as it is before activation.
    }
    return d;
}

Json describeAsJson(const PluginFormat& format, const std::string& location, const PluginDescription& d) {
    Json info;
    info["format"] = format.name;
    info["plugin"] = location;
    info["name"] = d.name;
    info["vendor"] = d.vendor;
    info["version"] = d.version;
    info["kind"] = d.instrument ? "instrument" : "effect";
    info["ids"] = d.ids;
    const bool any = d.inputs == kAnyChannelCount;
    info["inputs"] = any ? kInfoChannels : d.inputs;
    info["outputs"] = any ? kInfoChannels : d.outputs;
    info["anyChannelCount"] = any;
    info["precision"] = d.processes64 ? Json({32, 64}) : Json({32});
    // An unknown latency is written as 0, but an unknown tail as null, which keeps it apart from a
    // tail of 0 samples.
    const auto latency = inSamples(d.latency);
    info["latency"] = {{"samples", static_cast<std::int64_t>(latency.value_or(0.0))}};
    if (const auto tail = inSamples(d.tail)) {
        // JSON has no infinity, and converting an infinite double to an integer is undefined, so
        // an endless tail is written as 4294967295 samples with the flag set.
        const bool infinite = !std::isfinite(*tail);
        info["tail"] = {{"samples", static_cast<std::int64_t>(infinite ? kEndlessTailSamples : *tail)},
                        {"infinite", infinite}};
    } else {
        info["tail"] = nullptr;
    }
    info["features"] = d.features;
    Json parameters = Json::array();
    for (const ParameterDescription& p : d.parameters)
        parameters.push_back({{"id", p.id},
                              {"name", p.name},
                              {"unit", p.unit},
                              {"minimum", p.minimum},
                              {"maximum", p.maximum},
                              {"default", p.defaultValue},
                              {"value", p.value},
                              {"display", p.display}});
    info["parameters"] = parameters;
    info["details"] = d.details;
    return info;
}

}  // namespace pellucine::engine
