#include "render.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "audio_file.h"
#include "failure.h"
#include "progress.h"
#include "render_effect.h"
#include "safe_output.h"

namespace pellucine::tool {
namespace {

std::vector<std::uint8_t> readStateFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        const int error = errno;
        throw failure(about(path, error == ENOENT ? "no such file"
                                                  : std::string("cannot open: ") + std::strerror(error)));
    }
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                    std::istreambuf_iterator<char>()};
    if (file.bad()) throw failure(about(path, "cannot read"));
    return bytes;
}

void writeAll(int descriptor, const std::vector<std::uint8_t>& bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw failure(about(path, std::string("cannot write: ") + std::strerror(errno)));
        done += static_cast<std::size_t>(written);
    }
}

// Whether two paths lead to one file, whatever their spelling or links.
bool sameFile(const std::string& a, const std::string& b) {
    const FileIdentity identity = identityOf(a);
    if (identity.exists && identity == identityOf(b)) return true;
    std::error_code ignored;
    return std::filesystem::weakly_canonical(a, ignored) == std::filesystem::weakly_canonical(b, ignored);
}

// The whole file as one stream: the effect's state runs on across blocks,
// and only the last block may be shorter.
template <typename Sample>
void streamThrough(AudioInput& input, RenderEffect& effect, AudioOutput& output,
                   std::int32_t blockFrames, Progress& progress) {
    const auto samples = static_cast<std::size_t>(blockFrames) * static_cast<std::size_t>(input.channels());
    std::vector<Sample> in(samples), out(samples);
    while (const std::int64_t frames = input.read(in.data(), blockFrames)) {
        effect.process(in.data(), out.data(), static_cast<std::int32_t>(frames));
        output.write(out.data(), frames);
        progress.advance(frames);
    }
}

}  // namespace

float parseUnitValue(const std::string& option, const std::string& text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    float value = 0.0f;
    const auto [end, error] = std::from_chars(first, last, value);
    if (text.empty() || error != std::errc() || end != last || !std::isfinite(value))
        throw usageError(option + ": '" + text + "' is not a number (give a value from 0 to 1)");
    if (!(value >= 0.0f && value <= 1.0f))
        throw usageError(option + ": " + text + " is outside 0..1");
    return value;
}

std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    path[length] = '\0';
    return std::filesystem::path(path).parent_path().string();
}

std::string ownPlugin(const std::string& fileName) {
    // Where the Debian package puts each binary, under the prefix that holds bin/.
    static constexpr std::pair<const char*, const char*> kInstalledFolders[] = {
        {"Pellucine.so", "lib/vst"},     {"PellucineAU.so", "lib/pellucine"},
        {"Pellucine.lv2", "lib/lv2"},    {"Pellucine.vst3", "lib/vst3"},
        {"Pellucine.clap", "lib/clap"},
    };
    const std::filesystem::path folder = programFolder();
    const std::filesystem::path beside = folder / fileName;
    std::error_code ignored;
    if (std::filesystem::exists(beside, ignored)) return beside.string();
    for (const auto& [name, installedFolder] : kInstalledFolders) {
        if (fileName != name) continue;
        const std::filesystem::path installed = folder.parent_path() / installedFolder / fileName;
        if (std::filesystem::exists(installed, ignored)) return installed.string();
    }
    return beside.string();
}

void render(const RenderOptions& options) {
    // What the command line alone can tell.
    const bool audioUnit = options.shell == "au";
    const bool doublePrecision = options.precision == 64;
    if (options.block < 1)
        throw usageError("--block: " + std::to_string(options.block) +
                         " frames; a block holds at least 1 frame");
    if (audioUnit && doublePrecision)
        throw usageError("--precision 64: the Audio Unit shell processes 32-bit samples only");
    // Parameters given on the command line, by index.
    std::vector<std::pair<int, float>> parameters;
    if (options.dust) parameters.emplace_back(0, parseUnitValue("--dust", *options.dust));
    if (options.mix) parameters.emplace_back(1, parseUnitValue("--mix", *options.mix));
    const OutputFormat format = outputFormatFor(options.output, doublePrecision);
    const std::string plugin =
        !options.plugin.empty() ? options.plugin : ownPlugin(audioUnit ? "PellucineAU.so" : "Pellucine.so");

    AudioInput input(options.input);
    const int channels = input.channels();
    if (!audioUnit && channels > 2)
        throw failure(about(options.input, "has " + std::to_string(channels) +
                                               " channels; the VST shell takes mono or stereo "
                                               "(--shell au takes any number)"));
    std::vector<std::uint8_t> state;
    if (!options.state.empty()) state = readStateFile(options.state);
    if (!options.saveState.empty() &&
        (sameFile(options.saveState, options.input) || sameFile(options.saveState, options.output)))
        throw failure(about(options.saveState, "--save-state would overwrite the audio"));

    // The effect draws its seeds from the C library's generator as it is created.
    if (options.seed) std::srand(*options.seed);
    const std::unique_ptr<RenderEffect> effect =
        audioUnit ? openAuEffect(plugin, channels) : openVstEffect(plugin, channels, doublePrecision);
    const std::int64_t knownFrames = std::max<std::int64_t>(input.frames(), 1);
    const auto blockFrames = static_cast<std::int32_t>(std::min<std::int64_t>(options.block, knownFrames));
    effect->configure(input.sampleRate(), blockFrames);
    if (!options.state.empty()) effect->restoreState(state, options.state);
    for (const auto& [index, value] : parameters) effect->setParameter(index, value);

    SafeOutput outputFile(options.output);
    AudioOutput output(outputFile.descriptor(), options.output, format, channels, input.sampleRate(),
                       options.quiet);
    std::optional<SafeOutput> stateFile;
    if (!options.saveState.empty()) stateFile.emplace(options.saveState);

    effect->start();
    {
        Progress progress(input.frames(), input.sampleRate(), options.quiet);
        if (doublePrecision)
            streamThrough<double>(input, *effect, output, blockFrames, progress);
        else
            streamThrough<float>(input, *effect, output, blockFrames, progress);
    }
    effect->stop();
    output.finish();
    if (stateFile) writeAll(stateFile->descriptor(), effect->saveState(), options.saveState);

    const HeldSignals hold;  // both files, or neither
    outputFile.commit();
    if (stateFile) stateFile->commit();
}

}  // namespace pellucine::tool
