#include "render.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "audio_file.h"
#include "engine/failure.h"
#include "engine/parameter_settings.h"
#include "engine/plugin_formats.h"
#include "progress.h"
#include "safe_output.h"
#include "shell/parameters.h"

namespace pellucine::tool {
using namespace engine;

namespace {

namespace fs = std::filesystem;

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

// Whether two paths lead to one file, whatever their spelling or links.
bool sameFile(const std::string& a, const std::string& b) {
    const FileIdentity identity = identityOf(a);
    if (identity.exists && identity == identityOf(b)) return true;
    std::error_code ignored;
    return fs::weakly_canonical(a, ignored) == fs::weakly_canonical(b, ignored);
}

// The length of an audio file, for the progress bar; 0 when it cannot be read
// (its render reports why).
std::int64_t audioLength(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return 0;
    sf_close(file);
    return info.samplerate > 0 ? audioMicroseconds(info.frames, info.samplerate) : 0;
}

// What every file of the render shares, settled before the first one starts.
struct Plan {
    const PluginFormat* format = nullptr;
    std::string plugin;
    PluginDescription description;
    std::vector<std::pair<std::size_t, double>> parameters;  // in the order to set
    std::optional<unsigned> seed;
    std::optional<std::vector<std::uint8_t>> state;
    std::string statePath;
    std::string saveStatePath;
    std::int32_t block = 0;
    bool doublePrecision = false;
    std::string outputFormat;  // --output-format; empty: each output's extension
    std::optional<SampleFormat> sampleFormat;  // empty: each input's own
    bool dither = true;
    bool overwrite = false;
    bool strict = false;
    bool quiet = false;
    bool messages = true;

    // Each file's own generator, so that a file's bytes do not depend on the
    // others of a batch: from the seed when there is one, else fresh.
    std::optional<std::uint64_t> ditherSeed() const {
        if (!dither) return std::nullopt;
        if (seed) return *seed;
        std::random_device device;
        return (std::uint64_t{device()} << 32) | device();
    }
};

// One INPUT into one OUTPUT. Everything but the processing happens on the
// main thread.
struct Job {
    std::string input;
    std::string output;
    int majorFormat = 0;
    std::int64_t length = 0;     // microseconds of audio, as the progress bar counts
    std::int64_t progressed = 0;  // of them, counted so far
    std::unique_ptr<AudioInput> audioInput;
    std::unique_ptr<HostedPlugin> plugin;
    std::unique_ptr<SafeOutput> outputFile;
    std::unique_ptr<AudioOutput> audioOutput;
    std::unique_ptr<SafeOutput> stateFile;
    std::int32_t blockFrames = 0;
    std::exception_ptr error;
    std::thread worker;
    FileResult result;
};

void requireChannels(const PluginDescription& description, int channels, const std::string& input,
                     const std::string& plugin) {
    if (description.inputs == kAnyChannelCount) return;
    const int most = std::min(description.inputs, description.outputs);
    if (channels <= most) return;
    const std::string takes = most < 1 ? "takes no audio in and out"
                              : most == 1 ? "takes mono files only"
                                          : "takes files of 1 to " + std::to_string(most) + " channels";
    throw failure(about(input, "has " + std::to_string(channels) + " channels; " + plugin + " " + takes));
}

// A note or warning on stderr, unless the caller takes them from the summary.
void tell(const Plan& plan, Progress& progress, const std::string& kind, const std::string& line) {
    if (plan.messages) progress.print("pellucine: " + kind + line);
}

// Opens the files and creates, prepares and activates the instance: the
// steps that must run one file after the other, in input order, so that a
// seed gives every file the same bits. [main-thread]
void start(Job& job, const Plan& plan, Progress& progress) {
    // A batch's output of an extension that names no format fails here, on its own.
    if (job.majorFormat == 0) job.majorFormat = outputMajorFormat(job.output, plan.outputFormat);
    if (!job.audioInput) job.audioInput = std::make_unique<AudioInput>(job.input, plan.strict);
    const AudioInput& input = *job.audioInput;
    requireChannels(plan.description, input.channels(), input.name(), plan.plugin);
    const OutputFormat outputFormat =
        chooseOutputFormat(job.output, job.majorFormat, plan.sampleFormat,
                           input.naturalSampleFormat(plan.doublePrecision), input.channels(), input.sampleRate());

    job.plugin = openPlugin(*plan.format, plan.plugin, plan.seed);
    if (plan.state) job.plugin->restoreState(*plan.state, plan.statePath);
    for (const auto& [parameter, value] : plan.parameters) job.plugin->setParameter(parameter, value);
    const std::int64_t knownFrames = std::max<std::int64_t>(input.frames(), 1);
    job.blockFrames = static_cast<std::int32_t>(std::min<std::int64_t>(plan.block, knownFrames));
    job.plugin->activate({input.channels(), static_cast<double>(input.sampleRate()), job.blockFrames,
                          plan.doublePrecision});

    job.outputFile = std::make_unique<SafeOutput>(job.output, plan.overwrite);
    job.audioOutput = std::make_unique<AudioOutput>(job.outputFile->descriptor(), job.output, outputFormat,
                                                    input.channels(), input.sampleRate(), input.frames(),
                                                    job.blockFrames, plan.ditherSeed());
    job.result.sampleFormat = outputFormat.samples ? sampleFormatName(*outputFormat.samples) : "";
    job.result.notes = job.audioOutput->notes();
    if (!plan.quiet)
        for (const std::string& note : job.result.notes) tell(plan, progress, "note: ", note);
    if (!plan.saveStatePath.empty()) job.stateFile = std::make_unique<SafeOutput>(plan.saveStatePath, true);
}

// The whole file as one stream: the plug-in's state runs on across blocks,
// and only the last block may be shorter.
template <typename Sample>
void streamThrough(Job& job, Progress& progress) {
    AudioInput& input = *job.audioInput;
    const auto samples = static_cast<std::size_t>(job.blockFrames) * static_cast<std::size_t>(input.channels());
    std::vector<Sample> in(samples), out(samples);
    std::int64_t framesDone = 0;
    while (const std::int64_t frames = input.read(in.data(), job.blockFrames)) {
        job.plugin->process(in.data(), out.data(), static_cast<std::int32_t>(frames));
        job.audioOutput->write(out.data(), frames);
        framesDone += frames;
        const std::int64_t progressed = std::min(audioMicroseconds(framesDone, input.sampleRate()), job.length);
        progress.advance(progressed - job.progressed);
        job.progressed = progressed;
    }
}

// [any-thread]
void process(Job& job, const Plan& plan, Progress& progress) {
    if (plan.doublePrecision)
        streamThrough<double>(job, progress);
    else
        streamThrough<float>(job, progress);
    job.audioOutput->finish();
}

// Ends the instance and puts the files in place. [main-thread]
void finish(Job& job, const Plan& plan, Progress& progress) {
    job.plugin->deactivate();
    if (job.stateFile) {
        const std::vector<std::uint8_t> state = job.plugin->saveState();
        if (!writeAll(job.stateFile->descriptor(), state.data(), state.size()))
            throw failure(about(plan.saveStatePath, std::string("cannot write: ") + std::strerror(errno)));
    }
    const AudioInput& input = *job.audioInput;
    FileResult& result = job.result;
    result.frames = input.framesRead();
    result.expectedFrames = input.framesPromised();
    result.channels = input.channels();
    result.sampleRate = input.sampleRate();
    result.format = job.audioOutput->writtenFormat();
    result.clippedSamples = job.audioOutput->clippedSamples();
    if (!input.damage().empty()) result.warnings.push_back(input.damage() + "; rendered what was read");
    if (result.clippedSamples > 0)
        result.warnings.push_back(about(outputName(job.output), std::to_string(result.clippedSamples) + " samples clipped at " +
                                            result.sampleFormat + "-bit full scale"));
    {
        const HeldSignals hold;  // both files, or neither
        job.outputFile->commit();
        if (job.stateFile) job.stateFile->commit();
    }
    result.rendered = true;
    for (const std::string& warning : result.warnings) tell(plan, progress, "warning: ", warning);
}

// Lets go of everything the job holds; temporary files go with it. [main-thread]
void release(Job& job) {
    job.audioOutput.reset();
    job.stateFile.reset();
    job.outputFile.reset();
    job.plugin.reset();
    job.audioInput.reset();
}

// What a failed file reports, naming the file when the cause does not.
std::string failureMessage(const Job& job, const std::exception_ptr& error) {
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        message = "out of memory";
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "the plug-in failed with an exception of its own";
    }
    const std::string input = inputName(job.input);
    if (message.find(input) == std::string::npos && message.find(outputName(job.output)) == std::string::npos)
        message = about(input, message);
    return message;
}

// Renders every job, at most `parallel` at once. A job that fails is
// reported and released; the others go on. With `rethrow`, the first
// failure is thrown instead of reported.
void renderJobs(std::vector<Job>& jobs, const Plan& plan, unsigned parallel, bool rethrow) {
    std::int64_t total = 0;
    for (const Job& job : jobs) total += job.length;
    Progress progress(total, static_cast<int>(jobs.size()), plan.quiet);
    std::mutex mutex;
    std::condition_variable processed;
    std::deque<Job*> done;  // processed, waiting to be finished

    const auto fail = [&](Job& job, std::exception_ptr error) {
        release(job);
        if (rethrow) std::rethrow_exception(error);
        job.result.error = failureMessage(job, error);
        if (plan.messages) progress.print("pellucine: " + job.result.error);
        progress.advance(job.length - job.progressed);
        progress.fileDone();
    };

    std::size_t next = 0;
    std::size_t running = 0;
    while (next < jobs.size() || running > 0) {
        while (running < parallel && next < jobs.size()) {
            Job& job = jobs[next++];
            try {
                start(job, plan, progress);
            } catch (...) {
                fail(job, std::current_exception());
                continue;
            }
            try {
                // Workers never take the terminating signals, so that the main
                // thread alone handles them and HeldSignals holds for the process.
                const HeldSignals workersInheritThis;
                job.worker = std::thread([&job, &plan, &progress, &mutex, &processed, &done] {
                    try {
                        process(job, plan, progress);
                    } catch (...) {
                        job.error = std::current_exception();
                    }
                    const std::lock_guard lock(mutex);
                    done.push_back(&job);
                    processed.notify_one();
                });
            } catch (...) {
                fail(job, std::current_exception());
                continue;
            }
            ++running;
        }
        if (running == 0) continue;
        Job* job = nullptr;
        {
            std::unique_lock lock(mutex);
            processed.wait(lock, [&] { return !done.empty(); });
            job = done.front();
            done.pop_front();
        }
        job->worker.join();
        --running;
        try {
            if (job->error) std::rethrow_exception(job->error);
            finish(*job, plan, progress);
        } catch (...) {
            fail(*job, std::current_exception());
            continue;
        }
        release(*job);
        progress.fileDone();
    }
}

// Each input's file in the output folder, under the input's own name (with
// the extension of --output-format, when given). None may be an input.
std::vector<Job> jobsIntoFolder(const RenderOptions& options) {
    if (!options.saveState.empty())
        throw usageError("--save-state: keeps the state of one render; it does not go with --output-dir");
    const std::string extension =
        options.outputFormat.empty() ? "" : extensionOf(outputMajorFormat("", options.outputFormat));
    std::vector<Job> jobs(options.files.size());
    std::set<std::string> outputNames;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string& input = options.files[i];
        if (input == kStandardStream)
            throw usageError("-: standard input goes with one INPUT OUTPUT, not with --output-dir");
        std::string name = fs::path(input).filename().string();
        if (name.empty() || name == "." || name == "..")
            throw usageError(about(input, "names a folder, not an audio file"));
        if (!extension.empty()) name = fs::path(name).replace_extension(extension).string();
        const std::string output = (fs::path(options.outputFolder) / name).string();
        if (!outputNames.insert(name).second)
            throw usageError(about(input, "another input has the same name; both would be written to " + output));
        jobs[i].input = input;
        jobs[i].output = output;
    }
    // By identity (links, other spellings) and by name (a folder not made yet).
    std::set<std::pair<dev_t, ino_t>> inputFiles;
    std::set<fs::path> inputPaths;
    for (const std::string& input : options.files) {
        const FileIdentity identity = identityOf(input);
        if (identity.exists) inputFiles.insert({identity.device, identity.inode});
        std::error_code ignored;
        inputPaths.insert(fs::weakly_canonical(input, ignored));
    }
    for (const Job& job : jobs) {
        const FileIdentity identity = identityOf(job.output);
        std::error_code ignored;
        if ((identity.exists && inputFiles.count({identity.device, identity.inode}) > 0) ||
            inputPaths.count(fs::weakly_canonical(job.output, ignored)) > 0)
            throw usageError(about(job.output, "is one of the inputs; a batch never writes over its inputs "
                                               "(give another --output-dir)"));
    }
    return jobs;
}

// Without --overwrite, outputs that exist stop the render before it starts.
void refuseExistingOutputs(const std::vector<Job>& jobs) {
    std::vector<std::string> existing;
    for (const Job& job : jobs)
        if (job.output != kStandardStream && fileExists(job.output)) existing.push_back(job.output);
    if (existing.empty()) return;
    if (existing.size() == 1) throw failure(about(existing[0], "exists; give --overwrite (-y) to replace it"));
    throw failure(about(existing[0], "exists, as do " + std::to_string(existing.size() - 1) +
                                         " more of the outputs; give --overwrite (-y) to replace them"));
}

}  // namespace

int RenderSummary::rendered() const {
    return static_cast<int>(std::count_if(files.begin(), files.end(), [](const FileResult& f) { return f.rendered; }));
}

int RenderSummary::failed() const { return static_cast<int>(files.size()) - rendered(); }

int RenderSummary::exitStatus() const { return failed() == 0 ? 0 : kExitFailure; }

std::string summaryLine(const RenderSummary& summary) {
    return std::to_string(summary.rendered()) + " rendered, " + std::to_string(summary.failed()) + " failed";
}

nlohmann::ordered_json summaryJson(const RenderSummary& summary) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const FileResult& file : summary.files) {
        nlohmann::ordered_json entry{{"input", file.input}, {"output", file.output},
                                     {"status", file.rendered ? "rendered" : "failed"}};
        if (file.rendered) {
            entry["frames"] = file.frames;
            entry["expectedFrames"] = file.expectedFrames;
            entry["seconds"] = file.sampleRate > 0 ? static_cast<double>(file.frames) / file.sampleRate : 0.0;
            entry["channels"] = file.channels;
            entry["sampleRate"] = file.sampleRate;
            entry["format"] = file.format;
            entry["sampleFormat"] =
                file.sampleFormat.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(file.sampleFormat);
            entry["clippedSamples"] = file.clippedSamples;
            entry["warnings"] = file.warnings;
            entry["notes"] = file.notes;
        } else {
            entry["error"] = file.error;
        }
        files.push_back(std::move(entry));
    }
    return {{"rendered", summary.rendered()}, {"failed", summary.failed()}, {"files", std::move(files)}};
}

RenderSummary render(const RenderOptions& options) {
    // What the command line alone can tell.
    const bool batch = !options.outputFolder.empty();
    if (!batch && options.files.size() != 2)
        throw usageError(options.files.size() < 2
                             ? "OUTPUT is required: give INPUT OUTPUT, or inputs and --output-dir DIR"
                             : "several inputs need --output-dir DIR; without it give one INPUT and OUTPUT");
    if (options.block < 1)
        throw usageError("--block: " + std::to_string(options.block) +
                         " frames; a block holds at least 1 frame");
    if (options.dither != "tpdf" && options.dither != "none")
        throw usageError("--dither: unknown dither '" + options.dither + "' (tpdf or none)");
    if (options.saveState == kStandardStream)
        throw usageError("--save-state: give a file; standard output is for audio only");
    Plan plan;
    plan.format = &pluginFormat(options.format);
    plan.doublePrecision = options.precision == 64;
    plan.block = options.block;
    plan.seed = options.seed;
    plan.quiet = options.quiet;
    plan.messages = options.messages;
    plan.overwrite = options.overwrite;
    plan.strict = options.strict;
    plan.dither = options.dither == "tpdf";
    plan.outputFormat = options.outputFormat;
    if (!options.sampleFormat.empty()) plan.sampleFormat = parseSampleFormat(options.sampleFormat);
    std::vector<ParameterSetting> settings;
    if (options.dust)
        settings.push_back({"--dust", shell::kParameters[shell::kParamDust].name,
                            parseUnitValue("--dust", *options.dust)});
    if (options.mix)
        settings.push_back({"--mix", shell::kParameters[shell::kParamDryWet].name,
                            parseUnitValue("--mix", *options.mix)});
    for (const std::string& text : options.parameters) settings.push_back(parseParameterSetting(text));

    std::vector<Job> jobs;
    if (batch) {
        jobs = jobsIntoFolder(options);
    } else {
        jobs.resize(1);
        jobs[0].input = options.files[0];
        jobs[0].output = options.files[1];
        jobs[0].majorFormat = outputMajorFormat(jobs[0].output, options.outputFormat);
        requireStorable(jobs[0].output, jobs[0].majorFormat, plan.sampleFormat);
    }
    if (!options.overwrite) refuseExistingOutputs(jobs);
    if (!options.state.empty()) {
        plan.state = readStateFile(options.state);
        plan.statePath = options.state;
    }
    if (!options.saveState.empty() &&
        (sameFile(options.saveState, jobs[0].input) || sameFile(options.saveState, jobs[0].output)))
        throw failure(about(options.saveState, "--save-state would overwrite the audio"));
    plan.saveStatePath = options.saveState;

    // The plug-in, once for all files: what it is and what it takes.
    plan.plugin = pluginLocation(*plan.format, options.plugin);
    plan.description = openPlugin(*plan.format, plan.plugin, std::nullopt)->describe();
    plan.parameters = resolveParameterSettings(settings, plan.description.parameters, plan.plugin);
    if (plan.doublePrecision && !plan.description.processes64)
        throw failure(about(plan.plugin, "does not process 64-bit samples (use --precision 32)"));

    if (batch) {
        requireWritableFolder(options.outputFolder);
        for (Job& job : jobs) job.length = audioLength(job.input);
    } else {
        // Opened here already, so that standard input is read once and its length known.
        jobs[0].audioInput = std::make_unique<AudioInput>(jobs[0].input, plan.strict);
        jobs[0].length = audioMicroseconds(jobs[0].audioInput->frames(), jobs[0].audioInput->sampleRate());
    }
    for (Job& job : jobs) {
        job.result.input = job.input;
        job.result.output = job.output;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned parallel = std::min<std::size_t>(options.parallel.value_or(cores), jobs.size());
    renderJobs(jobs, plan, parallel, !batch);

    RenderSummary summary;
    summary.batch = batch;
    for (Job& job : jobs) summary.files.push_back(std::move(job.result));
    return summary;
}

}  // namespace pellucine::tool
