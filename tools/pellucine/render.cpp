#include "render.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "audio_file.h"
#include "engine/automation.h"
#include "engine/failure.h"
#include "engine/parameter_settings.h"
#include "engine/plugin_formats.h"
#include "engine/plugin_state.h"
#include "engine/stream.h"
#include "progress.h"
#include "safe_output.h"
#include "shell/parameters.h"

namespace pellucine::tool {
using namespace engine;

namespace {

namespace fs = std::filesystem;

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
    std::optional<StoredState> state;
    std::string saveStatePath;
    StateForm saveStateForm = StateForm::Raw;
    std::optional<Automation> automation;
    std::string automationPath;
    TailRule tail;
    bool latencyCompensation = true;
    std::optional<int> outputChannels;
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
    std::unique_ptr<Stream> stream;
    std::unique_ptr<SafeOutput> outputFile;
    std::unique_ptr<AudioOutput> audioOutput;
    std::vector<std::unique_ptr<SafeOutput>> stateFiles;  // one, or a preset bundle's
    std::string createdFolder;  // a preset bundle folder made for the state, removed on failure
    std::int32_t blockFrames = 0;
    std::exception_ptr error;
    std::thread worker;
    FileResult result;
};

// A note or warning on stderr, unless the caller takes them from the summary.
void tell(const Plan& plan, Progress& progress, const std::string& kind, const std::string& line) {
    if (plan.messages) progress.print("pellucine: " + kind + line);
}

// Opens the files and creates, prepares and activates the instances: the
// steps that must run one file after the other, in input order, so that a
// seed gives every file the same bits. A note is shown once for the batch.
// [main-thread]
void start(Job& job, const Plan& plan, Progress& progress, std::set<std::string>& notesShown) {
    // A batch's output of an extension that names no format fails here, on its own.
    if (job.majorFormat == 0) job.majorFormat = outputMajorFormat(job.output, plan.outputFormat);
    if (!job.audioInput) job.audioInput = std::make_unique<AudioInput>(job.input, plan.strict);
    const AudioInput& input = *job.audioInput;

    const std::int64_t knownFrames = std::max<std::int64_t>(input.frames(), 1);
    job.blockFrames = static_cast<std::int32_t>(std::min<std::int64_t>(plan.block, knownFrames));
    StreamRequest request{input.name(), input.channels(), static_cast<double>(input.sampleRate()), job.blockFrames,
                          plan.doublePrecision, input.frames(), plan.outputChannels, plan.tail,
                          plan.latencyCompensation};
    InstanceSettings settings{plan.seed, {}, plan.parameters, plan.automation ? &*plan.automation : nullptr,
                              plan.automationPath};
    if (plan.state)
        settings.restoreState = [&plan](HostedPlugin& plugin) { restoreState(plugin, plan.description, *plan.state); };
    job.stream = std::make_unique<Stream>(*plan.format, plan.plugin, plan.description, request, settings);
    const int channels = job.stream->outputChannels();
    const OutputFormat outputFormat =
        chooseOutputFormat(job.output, job.majorFormat, plan.sampleFormat,
                           input.naturalSampleFormat(plan.doublePrecision), channels, input.sampleRate());

    job.outputFile = std::make_unique<SafeOutput>(job.output, plan.overwrite);
    job.audioOutput = std::make_unique<AudioOutput>(
        job.outputFile->descriptor(), job.output, outputFormat, channels, input.sampleRate(),
        job.stream->mostOutputFrames(input.frames()), job.blockFrames, plan.ditherSeed());
    job.result.sampleFormat = outputFormat.samples ? sampleFormatName(*outputFormat.samples) : "";
    job.result.notes = job.stream->notes();
    for (const std::string& note : job.audioOutput->notes()) job.result.notes.push_back(note);
    if (!plan.quiet)
        for (const std::string& note : job.result.notes)
            if (notesShown.insert(note).second) tell(plan, progress, "note: ", note);
    // A state file is replaced, as before: only the audio waits for --overwrite.
    if (plan.saveStatePath.empty()) return;
    const std::vector<std::string> files = savedStateFiles(plan.saveStatePath, plan.saveStateForm);
    if (files.size() == 1) {
        job.stateFiles.push_back(std::make_unique<SafeOutput>(plan.saveStatePath, true));
        return;
    }
    std::error_code ignored;
    if (!fs::exists(plan.saveStatePath, ignored)) {
        if (!fs::create_directory(plan.saveStatePath, ignored))
            throw failure(about(plan.saveStatePath, "cannot make the preset bundle folder"));
        job.createdFolder = plan.saveStatePath;
    }
    for (const auto& entry : fs::directory_iterator(plan.saveStatePath, ignored))
        if (std::find(files.begin(), files.end(), entry.path().filename().string()) == files.end())
            throw failure(about(plan.saveStatePath, "holds other files than a preset bundle's; give a new folder"));
    for (const std::string& file : files)
        job.stateFiles.push_back(std::make_unique<SafeOutput>((fs::path(plan.saveStatePath) / file).string(), true));
}

// The whole file as one stream: the plug-in's state runs on across blocks,
// and only the last block may be shorter; what follows the input (the frames
// the latency held back, the tail) comes after it.
template <typename Sample>
void streamThrough(Job& job, Progress& progress) {
    AudioInput& input = *job.audioInput;
    Stream& stream = *job.stream;
    const auto block = static_cast<std::size_t>(job.blockFrames);
    std::vector<Sample> in(block * static_cast<std::size_t>(input.channels()));
    std::vector<Sample> out(block * static_cast<std::size_t>(stream.outputChannels()));
    std::int64_t framesDone = 0;
    const auto advance = [&](std::int64_t frames) {
        framesDone += frames;
        const std::int64_t progressed = std::min(audioMicroseconds(framesDone, input.sampleRate()), job.length);
        progress.advance(progressed - job.progressed);
        job.progressed = progressed;
    };
    while (const std::int64_t frames = input.read(in.data(), job.blockFrames)) {
        const std::int64_t given = stream.process(in.data(), frames, out.data());
        job.audioOutput->write(out.data(), given);
        advance(frames);
    }
    while (const std::int64_t given = stream.finish(out.data(), job.blockFrames)) job.audioOutput->write(out.data(), given);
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
    job.stream->deactivate();
    if (!job.stateFiles.empty()) {
        const SavedState saved = saveState(job.stream->plugin(), plan.description, plan.saveStateForm, plan.saveStatePath);
        for (std::size_t i = 0; i < saved.files.size() && i < job.stateFiles.size(); ++i) {
            const std::vector<std::uint8_t>& bytes = saved.files[i].second;
            if (!writeAll(job.stateFiles[i]->descriptor(), bytes.data(), bytes.size()))
                throw failure(about(job.stateFiles[i]->path(), std::string("cannot write: ") + std::strerror(errno)));
        }
    }
    const AudioInput& input = *job.audioInput;
    FileResult& result = job.result;
    result.frames = job.audioOutput->framesWritten();
    result.framesRead = input.framesRead();
    result.expectedFrames = input.framesPromised();
    result.channels = job.stream->outputChannels();
    result.sampleRate = input.sampleRate();
    result.format = job.audioOutput->writtenFormat();
    result.clippedSamples = job.audioOutput->clippedSamples();
    if (!input.damage().empty()) result.warnings.push_back(input.damage() + "; rendered what was read");
    if (result.clippedSamples > 0)
        result.warnings.push_back(about(outputName(job.output), std::to_string(result.clippedSamples) +
                                                                    " samples clipped at " + result.sampleFormat +
                                                                    "-bit full scale"));
    {
        const HeldSignals hold;  // every file, or none
        job.outputFile->commit();
        for (auto& file : job.stateFiles) file->commit();
    }
    job.createdFolder.clear();
    result.rendered = true;
    for (const std::string& warning : result.warnings) tell(plan, progress, "warning: ", warning);
}

// Lets go of everything the job holds; temporary files go with it. [main-thread]
void release(Job& job) {
    job.audioOutput.reset();
    job.stateFiles.clear();
    job.outputFile.reset();
    job.stream.reset();
    job.audioInput.reset();
    if (!job.createdFolder.empty()) {
        std::error_code ignored;
        fs::remove(job.createdFolder, ignored);
    }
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
    std::set<std::string> notesShown;  // each once for the batch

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
                start(job, plan, progress, notesShown);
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

namespace {

// Everything a render settles before the first file starts: the options, the
// outputs, the plug-in and its settings. Throws as render() does.
void prepare(const RenderOptions& options, Plan& plan, std::vector<Job>& jobs) {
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
    plan.format = &chooseFormat(options.format, options.plugin);
    plan.doublePrecision = options.precision == 64;
    plan.tail = options.tail.empty() ? TailRule{} : parseTailRule(options.tail);
    plan.latencyCompensation = options.latencyCompensation;
    if (options.outputChannels && *options.outputChannels < 1)
        throw usageError("--out-channels: " + std::to_string(*options.outputChannels) + "; give 1 or more");
    plan.outputChannels = options.outputChannels;
    const std::optional<StateForm> stateForm = parseStateForm(options.stateFormat);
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
    if (!options.state.empty()) plan.state = readState(options.state, stateForm, *plan.format);
    if (!options.saveState.empty()) {
        plan.saveStateForm = stateFormOf(options.saveState, stateForm, *plan.format);
    }
    if (!options.saveState.empty() &&
        (sameFile(options.saveState, jobs[0].input) || sameFile(options.saveState, jobs[0].output)))
        throw failure(about(options.saveState, "--save-state would overwrite the audio"));
    plan.saveStatePath = options.saveState;

    // The plug-in, once for all files: what it is and what it takes.
    plan.plugin = pluginLocation(*plan.format, options.plugin);
    plan.description = openPlugin(*plan.format, plan.plugin, std::nullopt)->describe();
    plan.parameters = resolveParameterSettings(settings, plan.description.parameters, plan.plugin);
    if (!plan.saveStatePath.empty())
        requireStateForm(*plan.format, plan.description, plan.saveStateForm, plan.saveStatePath);
    if (!options.automationJson.empty()) {
        plan.automationPath = options.automation.empty() ? "automation" : options.automation;
        plan.automation = parseAutomation(options.automationJson, plan.description.parameters, plan.automationPath);
    } else if (!options.automation.empty()) {
        plan.automation = parseAutomation(fileContents(options.automation), plan.description.parameters, options.automation);
        plan.automationPath = options.automation;
    }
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
}

}  // namespace

std::vector<std::string> checkBatch(const RenderOptions& options) {
    if (options.outputFolder.empty()) throw usageError("a batch needs its output folder");
    Plan plan;
    std::vector<Job> jobs;
    prepare(options, plan, jobs);
    std::vector<std::string> outputs;
    for (const Job& job : jobs) outputs.push_back(job.output);
    return outputs;
}

RenderSummary render(const RenderOptions& options) {
    Plan plan;
    std::vector<Job> jobs;
    prepare(options, plan, jobs);
    const bool batch = !options.outputFolder.empty();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned parallel = std::min<std::size_t>(options.parallel.value_or(cores), jobs.size());
    renderJobs(jobs, plan, parallel, !batch);

    RenderSummary summary;
    summary.batch = batch;
    for (Job& job : jobs) summary.files.push_back(std::move(job.result));
    return summary;
}

}  // namespace pellucine::tool
