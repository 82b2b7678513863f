/*
 * Finds the files that decide what a check command runs, fingerprints them with SHA-256 and
 * reports whether they changed. record_runner_baseline stores the digests for a session, and
 * runner_change later scans again, compares with that baseline and then consults the change set of
 * the folder. runner_snapshot turns one scan into a text instead, without using the baseline. The
 * scans walk the folder with blocking calls, so the two coroutines hand them to the blocking pool,
 * while record_runner_baseline scans on its caller's thread.
 */
#include "workflows/host/runner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "review/checks/detect.hpp"
#include "review/cross_review/change_set.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace trelvin::app::workflows {
namespace {

// Matched against the bare directory name at every depth, so a nested "app/node_modules" is
// skipped just like one at the top.
constexpr std::array<std::string_view, 7> kNeverEntered = {".git",   "dist",   "build",       ".venv",
                                                           "target", "vendor", "node_modules"};
constexpr std::size_t kHashChunk = 64 * 1024;

bool is_command_cut(char c) { return c == ';' || c == '&' || c == '|' || c == '(' || c == ')'; }

// Turns shell separators into spaces before splitting, so tools written without blanks around them
// are still found: "cd app&&npm test" gives cd, app, npm and test.
std::vector<std::string> command_words(std::string_view command) {
    std::string spaced(command);
    std::replace_if(spaced.begin(), spaced.end(), is_command_cut, ' ');
    return util::split_whitespace(spaced);
}

// Closes its descriptor when it goes out of scope. It must not be copied, since both copies would
// close the same number.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The digest of a regular file read in chunks; none for anything else or a
// read that fails. The open never follows a link and never waits on a FIFO.
std::optional<std::string> hash_regular_file(int dir, const char* name) {
    Fd file{::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    struct stat st {};
    // The type is checked on the opened descriptor, so the check and the reads concern the same
    // file even if the name is replaced meanwhile.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    util::Sha256 digest;
    std::vector<char> buffer(kHashChunk);
    for (;;) {
        ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the read before it delivered anything, so it is simply tried
            // again.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    return digest.hex();
}

}  // namespace

// Tests the file name against the config files of each word in the command, not just the first, so
// a tool after "cd app &&" counts too. For the word cargo, a listed "config.toml" must also lie in
// a .cargo directory: "crates/a/.cargo/config.toml" passes and "src/config.toml" does not.
bool defines_runner(std::string_view command, std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const bool in_cargo = path.starts_with(".cargo/") || path.find("/.cargo/") != std::string_view::npos;
    for (const std::string& word : command_words(command)) {
        const auto names = review::config_files_of_tool(word);
        if (std::find(names.begin(), names.end(), name) == names.end()) continue;
        // Cargo's own configuration lives in ".cargo"; a crate's config.toml is ordinary work.
        const bool cargo_config = word == "cargo" && (name == "config.toml" || name == "config");
        if (!cargo_config || in_cargo) return true;
    }
    return false;
}

// Walks one directory and calls itself for its subdirectories. The budget is passed by reference
// and so shared by the whole walk, while the depth belongs to each call. Results and notes gather
// in the one scan, where a later note replaces an earlier one.
void collect_runner_files(int dir, const std::string& prefix, int depth, std::size_t& budget,
                          std::string_view command, RunnerScan& scan) {
    // The stream owns its own descriptor so that the caller's stays open.
    const int listed = ::dup(dir);
    // The duplicate shares its read position with the caller's descriptor, so that one should be
    // freshly opened. Once fdopendir succeeds the stream owns the duplicate, and closedir closes
    // it.
    if (listed < 0) return;
    DIR* stream = ::fdopendir(listed);
    if (stream == nullptr) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Checked before an entry is counted, so a folder that uses up the budget exactly gets no
        // note: with 3 left, the fourth entry sets it. When a subdirectory uses up the rest, the
        // parent stops at its own next entry.
        if (budget == 0) {
            scan.note = std::string(kScanOutOfBudget);
            break;
        }
        --budget;
        unsigned char kind = entry->d_type;
        // Some file systems do not fill in d_type, so the type is looked up, without following a
        // link.
        if (kind == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(listed, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            kind = S_ISLNK(st.st_mode)   ? DT_LNK
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISDIR(st.st_mode) ? DT_DIR
                                         : 0;
        }
        if (kind == DT_LNK) {
            if (defines_runner(command, name)) scan.note = fmt::format("{} is a symlink: not followed", name);
        } else if (kind == DT_REG) {
            std::string key = prefix.empty() ? std::string(name) : prefix + "/" + std::string(name);
            if (!defines_runner(command, key)) continue;
            if (auto digest = hash_regular_file(listed, entry->d_name))
                scan.files[std::move(key)] = std::move(*digest);
        } else if (kind == DT_DIR) {
            if (std::find(kNeverEntered.begin(), kNeverEntered.end(), name) != kNeverEntered.end()) continue;
            // The root has depth 0 and the test is strictly greater. With a limit of 2, a
            // directory found at depth 2 is still entered, and one found at depth 3 only sets the
            // note.
            if (depth > kRunnerScanMaxDepth) {
                scan.note = std::string(kScanTooDeep);
                continue;
            }
            Fd sub{::openat(listed, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
            if (sub.fd < 0) continue;
            collect_runner_files(sub.fd,
                                 prefix.empty() ? std::string(name) : prefix + "/" + std::string(name),
                                 depth + 1, budget, command, scan);
        }
    }
    ::closedir(stream);
}

RunnerScan scan_runner_files(const std::filesystem::path& folder, std::string_view command) {
    RunnerScan scan;
    Fd root{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (root.fd < 0) return scan;
    std::size_t budget = kRunnerScanBudget;
    collect_runner_files(root.fd, {}, 0, budget, command, scan);
    return scan;
}

// A path present on one side only differs, a path missing from both does not, and otherwise the
// digests decide.
bool baseline_entry_differs(const RunnerFingerprint& a, const RunnerFingerprint& b, const std::string& path) {
    const auto in_a = a.find(path);
    const auto in_b = b.find(path);
    if (in_a == a.end() || in_b == b.end()) return (in_a == a.end()) != (in_b == b.end());
    return in_a->second != in_b->second;
}

void RunnerBaselines::store(const std::string& session, RunnerFingerprint files) {
    std::lock_guard lock(mutex_);
    baselines_.insert_or_assign(session, std::move(files));
}

// Returns a copy, so the caller compares without holding the lock. A session without a baseline
// yields an empty one, against which each file in a scan counts as changed.
RunnerFingerprint RunnerBaselines::copy(const std::string& session) const {
    std::lock_guard lock(mutex_);
    auto found = baselines_.find(session);
    return found == baselines_.end() ? RunnerFingerprint{} : found->second;
}

void RunnerBaselines::remove(const std::string& session) {
    std::lock_guard lock(mutex_);
    baselines_.erase(session);
}

RunnerBaselines& runner_baselines() {
    static RunnerBaselines store;
    return store;
}

void record_runner_baseline(const std::string& session, const std::filesystem::path& folder,
                            const Workflow& workflow) {
    RunnerFingerprint combined;
    for (const Step& step : workflow.steps) {
        if (!step.check) continue;
        // The loop binds to a member of the returned scan, which keeps that temporary alive until
        // the loop ends, so the digests can be moved out of it.
        for (auto& [path, digest] : scan_runner_files(folder, *step.check).files)
            combined.insert_or_assign(path, std::move(digest));
    }
    runner_baselines().store(session, std::move(combined));
}

// Joins the note, a bar and the path=digest pairs: a single file "a" with digest "1f" and no note
// gives "|a=1f", and a note "x" without files gives "x|".
std::string runner_snapshot_text(const RunnerScan& scan) {
    std::string text = scan.note.value_or("");
    text += '|';
    bool first = true;
    for (const auto& [path, digest] : scan.files) {
        if (!first) text += ',';
        first = false;
        text += path;
        text += '=';
        text += digest;
    }
    return text;
}

boost::asio::awaitable<std::string> runner_snapshot(async::Runtime& runtime, std::filesystem::path folder,
                                                    std::string command) {
    auto job = [folder = std::move(folder), command = std::move(command)] {
        return runner_snapshot_text(scan_runner_files(folder, command));
    };
    std::string text = co_await runtime.run_blocking(std::move(job));
    co_return text;
}

// Answers in stages and returns at the first finding: a runner named by a path, an incomplete
// scan, a difference from the baseline, then a config file touched in the change set. Nullopt
// means that no stage reported anything.
boost::asio::awaitable<std::optional<RunnerChange>> runner_change(async::Runtime& runtime,
                                                                  std::string session,
                                                                  std::filesystem::path folder,
                                                                  std::string command) {
    // A runner named by its path is a file the guard cannot know the makers of.
    std::string segments(command);
    std::replace_if(
        segments.begin(), segments.end(), [](char c) { return c == '\n' || c == '\r' || is_command_cut(c); },
        '\n');
    std::string_view rest = segments;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view segment = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // For "npm test && ./run.sh" the segments are "npm test", an empty one between the two
        // ampersands, and "./run.sh", whose first word holds a slash and is reported. Slashes in
        // later words, as in "npm test ./src", do not count here.
        auto words = util::split_whitespace(segment);
        if (!words.empty() && words.front().find('/') != std::string::npos)
            co_return RunnerChange{
                fmt::format("{}: a runner given as a path, so what defines it is unknown", words.front())};
    }

    // Folder and command are copied into the job, not moved, because the later stages still use
    // both.
    auto scan_job = [folder, command] { return scan_runner_files(folder, command); };
    RunnerScan scan = co_await runtime.run_blocking(std::move(scan_job));
    // An incomplete scan cannot show that nothing changed, so its note is the answer before the
    // baseline is looked at.
    if (scan.note) co_return RunnerChange{std::move(*scan.note), true};

    RunnerFingerprint baseline = runner_baselines().copy(session);
    // The baseline covers the check commands of all steps. Without this filter, a file that only
    // another step's tool uses would be absent from this scan and look deleted.
    std::erase_if(baseline, [&command](const auto& entry) { return !defines_runner(command, entry.first); });
    for (const auto& [path, digest] : scan.files)
        if (baseline_entry_differs(scan.files, baseline, path)) co_return RunnerChange{path};
    // Files in the scan were compared above, so what this loop can still find is a baseline file
    // that has since disappeared.
    for (const auto& [path, digest] : baseline)
        if (baseline_entry_differs(scan.files, baseline, path)) co_return RunnerChange{path};

    // Reached only when scan and baseline agree, so this stage can still report a config file that
    // the diff shows as touched although its digest has not moved since the baseline.
    auto changes = co_await review::diff_since_base(runtime, folder);
    if (!changes) co_return std::nullopt;
    auto diff_job = [command, folder, changes = std::move(*changes)] {
        return review::changed_check_config_files(command, changes.diff, changes.new_files, folder);
    };
    std::optional<std::string> touched = co_await runtime.run_blocking(std::move(diff_job));
    if (!touched) co_return std::nullopt;
    co_return RunnerChange{std::move(*touched)};
}

}  // namespace trelvin::app::workflows
