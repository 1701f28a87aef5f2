// `pellucine render`: audio files through a plug-in of any format, one
// INPUT into OUTPUT, or many inputs into an output folder in parallel.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace pellucine::tool {

// The most files rendered at once.
inline constexpr unsigned kMaxParallelRenders = 512;

struct RenderOptions {
    std::vector<std::string> files;  // INPUT OUTPUT, or the inputs with outputFolder; "-" is stdin or stdout
    std::string outputFolder;        // made, with its parents, when missing
    std::optional<unsigned> parallel;  // -j; all cores when not given
    std::optional<std::string> dust;   // as typed, checked by the render
    std::optional<std::string> mix;
    std::vector<std::string> parameters;  // NAME=VALUE or ID=VALUE, as typed
    std::string format;  // empty: from the plug-in, else vst2
    std::string plugin;  // empty: our own plug-in of the format, beside the program
    int precision = 32;
    std::int32_t block = 512;
    std::optional<unsigned> seed;
    std::string state;      // a file, a preset bundle folder or an LV2 preset URI
    std::string saveState;  // a file, or for LV2 a .lv2 preset bundle folder
    std::string stateFormat = "auto";
    std::string tail;  // seconds or auto; empty: the tail the plug-in states
    bool latencyCompensation = true;
    std::optional<int> outputChannels;
    std::string automation;  // a JSON file
    std::string automationJson;  // or the automation itself; `automation` then names it in messages
    bool overwrite = false;     // an existing output may be replaced (never an input of a batch)
    std::string outputFormat;   // a format's extension (wav, flac, ...); empty: OUTPUT's own extension
    std::string sampleFormat;   // 8, 16, 24, 32, float, double; empty: the input's
    std::string dither = "tpdf";  // into integer samples: tpdf or none
    bool strict = false;        // a file shorter than its header promises fails
    bool quiet = false;         // no progress bar and no notes
    bool messages = true;       // failures, warnings and notes on stderr as they come
};

// How one file went.
struct FileResult {
    std::string input;
    std::string output;
    bool rendered = false;
    std::string error;  // why not, when not
    std::int64_t frames = 0;          // written: the input's, and the tail
    std::int64_t framesRead = 0;      // of the input
    std::int64_t expectedFrames = 0;  // as the input's header promises
    int channels = 0;
    int sampleRate = 0;
    std::string format;        // as written: WAV, RF64, FLAC, ...
    std::string sampleFormat;  // 16, 24, float, ...; empty for a codec's own encoding
    std::int64_t clippedSamples = 0;
    std::vector<std::string> warnings;  // the input cut short, samples clipped
    std::vector<std::string> notes;     // another sample format than wanted, RF64
};

struct RenderSummary {
    std::vector<FileResult> files;
    bool batch = false;
    int rendered() const;
    int failed() const;
    // 0 when every file was rendered, else 1.
    int exitStatus() const;
};

// Renders every file; reports each failure, warning and note on stderr as
// it comes unless `messages` is false. Returns how every file went: a file
// of a batch that fails is reported and the others go on. Throws Failure for
// a problem that stops the whole render, and for the failure of a single
// INPUT OUTPUT. Renders may run in several threads of one process at once,
// with the same bytes as one after the other. [any-thread]
RenderSummary render(const RenderOptions& options);

// Everything render() checks of a batch before its first file starts (the
// options, the inputs' names, the outputs, the output folder, which it makes,
// the plug-in, its parameters, state and automation), throwing as render()
// would; renders nothing. Returns the output of each input. For front ends
// that render the files of one batch one at a time, each with render(), as
// another machine may.
std::vector<std::string> checkBatch(const RenderOptions& options);

// The one line that ends a batch: "12 rendered, 3 failed".
std::string summaryLine(const RenderSummary& summary);
// The summary as one JSON object.
nlohmann::ordered_json summaryJson(const RenderSummary& summary);

}  // namespace pellucine::tool
