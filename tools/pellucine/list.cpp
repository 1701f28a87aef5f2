/*
 * Finds plug-ins on disk and has each one described by a child process that runs this same program
 * as `info --json`. listPlugins gathers the candidates format by format, scanAll runs the children
 * side by side, and scanFailure turns each ended child into a description or a cause. A Scan
 * carries one candidate through startScan, readScan and endScan, in that order, and owns the
 * child's id and descriptors meanwhile. Output starts only when all scans have ended, and it
 * follows the order of the candidates, not the order in which children finished.
 */
#include "list.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "engine/failure.h"
#include "engine/plugin_formats.h"
#include "host/lv2_host.h"
#include "safe_output.h"

namespace pellucine::tool {
using namespace engine;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Where each format's hosts look: its variable's folders when it is set,
// else the standard ones under /usr/lib, /usr/local/lib and the home folder.
struct Places {
    const char* format;
    const char* variable;
    const char* folder;  // under lib/ and, with a dot, in the home folder
};
const Places kPlaces[]{{"vst2", "VST_PATH", "vst"},
                       {"vst3", "VST3_PATH", "vst3"},
                       {"clap", "CLAP_PATH", "clap"},
                       {"lv2", "LV2_PATH", "lv2"}};

// Empty parts are dropped, so `/a::/b:` gives /a and /b.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

std::vector<std::string> foldersOf(const Places& places) {
    // A variable that is set but empty gives no folders at all; the standard ones are used only
    // when it is unset.
    if (const char* value = std::getenv(places.variable)) return split(value, ':');
    std::vector<std::string> folders{std::string("/usr/lib/") + places.folder,
                                     std::string("/usr/local/lib/") + places.folder};
    if (const char* home = std::getenv("HOME")) folders.push_back(std::string(home) + "/." + places.folder);
    return folders;
}

struct Candidate {
    std::string format;
    // A file or bundle path, but for LV2 the plug-in's URI.
    std::string location;
    std::string lv2Path;  // the folders an LV2 plug-in was found in
};

// The plug-ins of one format in these folders; their code is not loaded.
void findIn(const std::string& format, const std::vector<std::string>& folders, std::vector<Candidate>& found) {
    // An LV2 plug-in is named by its URI, which says nothing of where it lies. The joined folders
    // are therefore kept with each candidate, and startScan hands them to the child as LV2_PATH.
    if (format == "lv2") {
        std::string path;
        for (const std::string& folder : folders) path += (path.empty() ? "" : ":") + folder;
        for (const std::string& uri : host::Lv2Plugin::urisOnPath(path)) found.push_back({format, uri, path});
        return;
    }
    const std::string extension = format == "vst2" ? ".so" : format == "vst3" ? ".vst3" : ".clap";
    for (const std::string& folder : folders) {
        // The overloads that take an error code do not throw, so a folder that is missing or
        // cannot be read is passed over.
        std::error_code error;
        if (!fs::is_directory(folder, error)) continue;
        std::vector<std::string> here;
        // The body's own checks also write to `error`, but increment sets it afresh before the
        // condition looks at it. A failed step ends the walk of this folder and keeps what was
        // found so far.
        for (auto entry = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            // A bundle is one plug-in: what it holds is not looked at again,
            // nor is an LV2 or VST3 bundle's library taken for a VST 2.4 plug-in.
            const fs::path kind = entry->path().extension();
            if ((kind == extension || kind == ".lv2" || kind == ".vst3") && entry->is_directory(error))
                entry.disable_recursion_pending();
            if (kind != extension) continue;
            // A VST3 plug-in must be a folder, the other kinds a regular file. Both checks follow
            // symbolic links, so a linked plug-in counts too.
            if (format == "vst3" ? entry->is_directory(error) : entry->is_regular_file(error))
                here.push_back(entry->path().string());
        }
        // Directory order is unspecified; sorting makes the listing repeatable. It is done per
        // folder, so the folders keep the order in which they were given.
        std::sort(here.begin(), here.end());
        for (std::string& location : here) found.push_back({format, std::move(location), ""});
    }
}

struct Scan {
    Candidate candidate;
    // Valid from startScan until endScan has waited for it.
    pid_t child = -1;
    int output = -1;    // the child's stdout
    int messages = -1;  // a file of what it wrote to stderr
    std::string text;
    std::chrono::steady_clock::time_point started;
    bool timedOut = false;
    // As waitpid gives it, to be read with the WIF macros only.
    int status = 0;
    std::string error;  // its last message
};

// `pellucine info --json` on the candidate, in a child process of its own.
void startScan(Scan& scan) {
    // Close-on-exec keeps this pipe out of children started later: one that held the write end
    // would keep the end of file from arriving. The copies dup2 makes do not carry the flag, so
    // the child's own stdout survives execv.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw failure(std::string("cannot scan: ") + std::strerror(errno));
    // A file need not be read while the child runs, so a talkative plug-in cannot block on a full
    // stderr pipe. A negative descriptor is allowed: the messages then go to /dev/null and endScan
    // skips them.
    const int messages = unnamedTemporaryFile(temporaryFolder());
    const pid_t child = fork();
    if (child < 0) throw failure(std::string("cannot scan: ") + std::strerror(errno));
    if (child == 0) {
        dup2(pipe[1], STDOUT_FILENO);
        dup2(messages >= 0 ? messages : open("/dev/null", O_WRONLY), STDERR_FILENO);
        // Set after the fork, so it changes the child's environment and not this process's.
        if (!scan.candidate.lv2Path.empty()) setenv("LV2_PATH", scan.candidate.lv2Path.c_str(), 1);
        const char* argv[]{"pellucine", "info", "--json", "--format", scan.candidate.format.c_str(),
                           scan.candidate.location.c_str(), nullptr};
        // /proc/self/exe is the running program itself, wherever it is installed and whatever PATH
        // says. If execv returns it has failed; _exit then leaves without flushing the output
        // buffers copied from the parent, and 127 makes scanFailure report the candidate.
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        _exit(127);
    }
    // The parent must give up its write end, or read would never see the end of file once the
    // child is gone.
    close(pipe[1]);
    scan.child = child;
    scan.output = pipe[0];
    scan.messages = messages;
    scan.started = std::chrono::steady_clock::now();
}

// Reads what the child wrote; true once it has closed its end.
bool readScan(Scan& scan) {
    char buffer[65536];
    // One read per call, made only after poll has reported the descriptor, so it does not hold up
    // the other children. Longer output is picked up in later rounds. An interrupted read is tried
    // again; other errors count as the end.
    const ssize_t n = read(scan.output, buffer, sizeof buffer);
    if (n > 0) {
        scan.text.append(buffer, static_cast<std::size_t>(n));
        return false;
    }
    if (n < 0 && errno == EINTR) return false;
    return true;
}

// The child's last line on stderr, without the program's name, is the error.
void endScan(Scan& scan, bool kill) {
    // The kill has to come before waitpid, which would otherwise wait for a child that hangs.
    // waitpid also clears the ended child from the process table.
    if (kill) ::kill(scan.child, SIGKILL);
    waitpid(scan.child, &scan.status, 0);
    close(scan.output);
    if (scan.messages < 0) return;
    std::string text;
    char buffer[4096];
    // The child wrote through a copy of this descriptor, which shares its file offset, so that now
    // stands at the end. pread takes its own offset and starts from 0.
    for (off_t at = 0;;) {
        const ssize_t n = pread(scan.messages, buffer, sizeof buffer, at);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
        // Only the last line matters, so past 1 MiB just the final 4096 bytes are kept.
        if (text.size() > (1u << 20)) text.erase(0, text.size() - 4096);
    }
    close(scan.messages);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // For a candidate /p/a.so, `note`, newline, `pellucine: /p/a.so: no entry` leaves `no entry`.
    // A last line without that prefix is kept whole.
    scan.error = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    const std::string prefix = "pellucine: " + scan.candidate.location + ": ";
    if (scan.error.starts_with(prefix)) scan.error.erase(0, prefix.size());
}

// Every candidate, several at a time, each within its time limit.
std::vector<Scan> scanAll(std::vector<Candidate> candidates, double timeout) {
    // hardware_concurrency may return 0 when the number is unknown; at least one child must run or
    // the loop below would not end.
    const std::size_t atOnce = std::max(1u, std::thread::hardware_concurrency());
    const auto limit = std::chrono::duration<double>(timeout);
    // Sized once and not grown afterwards, since `running` holds pointers to its elements.
    std::vector<Scan> scans(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) scans[i].candidate = std::move(candidates[i]);
    std::vector<Scan*> running;
    std::size_t next = 0;
    while (next < scans.size() || !running.empty()) {
        while (running.size() < atOnce && next < scans.size()) {
            startScan(scans[next]);
            running.push_back(&scans[next++]);
        }
        std::vector<pollfd> waiting;
        for (Scan* scan : running) waiting.push_back({scan->output, POLLIN, 0});
        // Wakes when a child has written or closed its end, and after 50 ms at the latest, so that
        // time limits are checked even while all children are silent.
        poll(waiting.data(), waiting.size(), 50);
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < running.size();) {
            Scan& scan = *running[i];
            // A child that has closed its end in this round counts as finished even if its limit
            // has just passed. Data alone does not extend the limit, which runs from the start.
            const bool closed = (waiting[i].revents & (POLLIN | POLLHUP | POLLERR)) && readScan(scan);
            scan.timedOut = !closed && now - scan.started > limit;
            if (closed || scan.timedOut) {
                endScan(scan, scan.timedOut);
                // Both lists lose the same entry, so index i goes on meaning the same child in
                // each; it is not advanced, as the next child has moved into its place.
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
                waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    return scans;
}

// What went wrong with a scan, or nothing when it gave its description.
std::optional<std::string> scanFailure(const Scan& scan, double timeout, Json& info) {
    if (scan.timedOut) {
        std::ostringstream text;
        text << "gave no answer within " << timeout << " s; stopped";
        return text.str();
    }
    if (WIFSIGNALED(scan.status)) {
        const int signal = WTERMSIG(scan.status);
        return "crashed while opened (signal " + std::to_string(signal) + ", " + strsignal(signal) + ")";
    }
    if (!WIFEXITED(scan.status) || WEXITSTATUS(scan.status) != 0) return scan.error.empty() ? "could not be opened" : scan.error;
    try {
        // An exit status of 0 is not enough: what the child printed must be one whole JSON value.
        info = Json::parse(scan.text);
    } catch (const Json::exception&) {
        return "gave no description";
    }
    return std::nullopt;
}

std::string channelsText(const Json& info) {
    if (info["anyChannelCount"].get<bool>()) return "any";
    return std::to_string(info["inputs"].get<int>()) + " in, " + std::to_string(info["outputs"].get<int>()) + " out";
}

}  // namespace

void listPlugins(const ListOptions& options) {
    // Called only for its exception, before folders are searched or children started.
    if (!options.format.empty()) pluginFormat(options.format);  // an unknown one is refused
    std::vector<Candidate> candidates;
    for (const Places& places : kPlaces) {
        if (!options.format.empty() && options.format != places.format) continue;
        // Folders given by the user stand in for the usual places of each format searched, LV2
        // included.
        findIn(places.format, options.folders.empty() ? foldersOf(places) : options.folders, candidates);
    }
    const std::vector<Scan> scans = scanAll(candidates, options.timeout);

    Json plugins = Json::array(), failed = Json::array();
    for (const Scan& scan : scans) {
        Json info;
        if (const auto cause = scanFailure(scan, options.timeout, info)) {
            failed.push_back({{"format", scan.candidate.format}, {"plugin", scan.candidate.location}, {"error", *cause}});
            continue;
        }
        // A selection from the child's description; ordered_json prints the keys in the order
        // written here.
        plugins.push_back({{"name", info["name"]},
                           {"vendor", info["vendor"]},
                           {"format", info["format"]},
                           {"plugin", info["plugin"]},
                           {"kind", info["kind"]},
                           {"inputs", info["inputs"]},
                           {"outputs", info["outputs"]},
                           {"anyChannelCount", info["anyChannelCount"]}});
    }
    if (options.json) {
        std::cout << Json{{"plugins", plugins}, {"failed", failed}}.dump(2, ' ', false, Json::error_handler_t::replace)
                  << "\n";
        return;
    }
    // 4 and 6 are the lengths of the headings `name` and `vendor`, the least these columns need.
    // Two spaces are added as a gap, so a longest name of 10 makes a column of 12.
    std::size_t nameWidth = 4, vendorWidth = 6;
    for (const Json& plugin : plugins) {
        nameWidth = std::max(nameWidth, plugin["name"].get<std::string>().size());
        vendorWidth = std::max(vendorWidth, plugin["vendor"].get<std::string>().size());
    }
    std::ostringstream out;
    out << std::left << std::setw(static_cast<int>(nameWidth + 2)) << "name" << std::setw(static_cast<int>(vendorWidth + 2))
        << "vendor" << std::setw(8) << "format" << std::setw(12) << "kind" << std::setw(16) << "channels"
        << "plug-in\n";
    // The rows rely on the std::left set with the header, which stays in force; setw has to be
    // repeated for each cell.
    for (const Json& plugin : plugins)
        out << std::setw(static_cast<int>(nameWidth + 2)) << plugin["name"].get<std::string>()
            << std::setw(static_cast<int>(vendorWidth + 2)) << plugin["vendor"].get<std::string>() << std::setw(8)
            << plugin["format"].get<std::string>() << std::setw(12) << plugin["kind"].get<std::string>()
            << std::setw(16) << channelsText(plugin) << plugin["plugin"].get<std::string>() << "\n";
    // Reads `1 plug-in` or `3 plug-ins; 2 could not be listed:`, with the causes below it.
    out << plugins.size() << " plug-in" << (plugins.size() == 1 ? "" : "s");
    if (!failed.empty()) {
        out << "; " << failed.size() << " could not be listed:\n";
        for (const Json& failure : failed)
            out << "  " << failure["plugin"].get<std::string>() << " (" << failure["format"].get<std::string>()
                << "): " << failure["error"].get<std::string>() << "\n";
    } else {
        out << "\n";
    }
    std::cout << out.str();
}

}  // namespace pellucine::tool
