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
#include <set>
#include <thread>
#include <unistd.h>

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
    bool quiet = false;
};

// One INPUT into one OUTPUT. Everything but the processing happens on the
// main thread.
struct Job {
    std::string input;
    std::string output;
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

// Opens the files and creates, prepares and activates the instance: the
// steps that must run one file after the other, in input order, so that a
// seed gives every file the same bits. [main-thread]
void start(Job& job, const Plan& plan, Progress& progress) {
    const OutputFormat outputFormat = outputFormatFor(job.output, plan.doublePrecision);
    job.audioInput = std::make_unique<AudioInput>(job.input);
    const AudioInput& input = *job.audioInput;
    requireChannels(plan.description, input.channels(), job.input, plan.plugin);

    job.plugin = openPlugin(*plan.format, plan.plugin, plan.seed);
    if (plan.state) job.plugin->restoreState(*plan.state, plan.statePath);
    for (const auto& [parameter, value] : plan.parameters) job.plugin->setParameter(parameter, value);
    const std::int64_t knownFrames = std::max<std::int64_t>(input.frames(), 1);
    job.blockFrames = static_cast<std::int32_t>(std::min<std::int64_t>(plan.block, knownFrames));
    job.plugin->activate({input.channels(), static_cast<double>(input.sampleRate()), job.blockFrames,
                          plan.doublePrecision});

    job.outputFile = std::make_unique<SafeOutput>(job.output);
    job.audioOutput = std::make_unique<AudioOutput>(job.outputFile->descriptor(), job.output, outputFormat,
                                                    input.channels(), input.sampleRate());
    if (!plan.quiet && !job.audioOutput->note().empty()) progress.print("pellucine: note: " + job.audioOutput->note());
    if (!plan.saveStatePath.empty()) job.stateFile = std::make_unique<SafeOutput>(plan.saveStatePath);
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
void finish(Job& job, const Plan& plan) {
    job.plugin->deactivate();
    if (job.stateFile) writeAll(job.stateFile->descriptor(), job.plugin->saveState(), plan.saveStatePath);
    const HeldSignals hold;  // both files, or neither
    job.outputFile->commit();
    if (job.stateFile) job.stateFile->commit();
}

// Lets go of everything the job holds; temporary files go with it. [main-thread]
void release(Job& job) {
    job.audioOutput.reset();
    job.stateFile.reset();
    job.outputFile.reset();
    job.plugin.reset();
    job.audioInput.reset();
}

// The one line about a failed file, naming the file when the cause does not.
std::string failureLine(const Job& job, const std::exception_ptr& error) {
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
    if (message.find(job.input) == std::string::npos && message.find(job.output) == std::string::npos)
        message = about(job.input, message);
    return "pellucine: " + message;
}

// Renders every job, at most `parallel` at once, and returns whether all
// succeeded. A job that fails is reported and released; the others go on.
// With `rethrow`, the first failure is thrown instead of reported.
bool renderJobs(std::vector<Job>& jobs, const Plan& plan, unsigned parallel, bool rethrow) {
    std::int64_t total = 0;
    for (const Job& job : jobs) total += job.length;
    Progress progress(total, static_cast<int>(jobs.size()), plan.quiet);
    std::mutex mutex;
    std::condition_variable processed;
    std::deque<Job*> done;  // processed, waiting to be finished
    bool allSucceeded = true;

    const auto fail = [&](Job& job, std::exception_ptr error) {
        release(job);
        if (rethrow) std::rethrow_exception(error);
        allSucceeded = false;
        progress.print(failureLine(job, error));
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
            finish(*job, plan);
        } catch (...) {
            fail(*job, std::current_exception());
            continue;
        }
        release(*job);
        progress.fileDone();
    }
    return allSucceeded;
}

// Each input's file in the output folder, under the input's own name.
std::vector<Job> jobsIntoFolder(const RenderOptions& options) {
    if (!options.saveState.empty())
        throw usageError("--save-state: keeps the state of one render; it does not go with --output-dir");
    requireWritableFolder(options.outputFolder);
    std::vector<Job> jobs(options.files.size());
    std::set<std::string> outputNames;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string& input = options.files[i];
        const std::string name = fs::path(input).filename().string();
        if (name.empty() || name == "." || name == "..")
            throw usageError(about(input, "names a folder, not an audio file"));
        if (!outputNames.insert(name).second)
            throw usageError(about(input, "another input has the same name; both would be written to " +
                                              (fs::path(options.outputFolder) / name).string()));
        jobs[i].input = input;
        jobs[i].output = (fs::path(options.outputFolder) / name).string();
    }
    return jobs;
}

}  // namespace

int render(const RenderOptions& options) {
    // What the command line alone can tell.
    const bool batch = !options.outputFolder.empty();
    if (!batch && options.files.size() != 2)
        throw usageError(options.files.size() < 2
                             ? "OUTPUT is required: give INPUT OUTPUT, or inputs and --output-dir DIR"
                             : "several inputs need --output-dir DIR; without it give one INPUT and OUTPUT");
    if (options.block < 1)
        throw usageError("--block: " + std::to_string(options.block) +
                         " frames; a block holds at least 1 frame");
    Plan plan;
    plan.format = &pluginFormat(options.format);
    plan.doublePrecision = options.precision == 64;
    plan.block = options.block;
    plan.seed = options.seed;
    plan.quiet = options.quiet;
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
        outputFormatFor(jobs[0].output, plan.doublePrecision);  // an OUTPUT name that cannot work
    }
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

    for (Job& job : jobs) job.length = audioLength(job.input);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned parallel = std::min<std::size_t>(options.parallel.value_or(cores), jobs.size());
    return renderJobs(jobs, plan, parallel, !batch) ? 0 : kExitFailure;
}

}  // namespace pellucine::tool
