#pragma once
// What to start: program, argv, the child's whole environment, its folder and
// where its three standard streams go.
#include "error/error.hpp"
#include "process/environment.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trelvin::process {

class Stdio {
public:
    enum class Kind {
        Pipe,     // a new pipe; the parent's end is kept by the Child
        Null,     // /dev/null
        Inherit,  // the parent's own descriptor of the same number
        Fd,       // a descriptor the caller owns; the child gets a copy
        Stdout,   // standard error only: the same open file as standard output
    };

    static Stdio pipe() { return Stdio(Kind::Pipe); }
    static Stdio null() { return Stdio(Kind::Null); }
    static Stdio inherit() { return Stdio(Kind::Inherit); }
    static Stdio fd(int borrowed) { return Stdio(Kind::Fd, borrowed); }
    // Both streams land in one pipe or file, in the order they were written.
    static Stdio to_stdout() { return Stdio(Kind::Stdout); }

    Kind kind() const { return kind_; }
    int borrowed_fd() const { return fd_; }

private:
    explicit Stdio(Kind k, int fd = -1) : kind_(k), fd_(fd) {}
    Kind kind_;
    int fd_;
};

// A pseudo-terminal's size in character cells.
struct PtySize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
    bool operator==(const PtySize&) const = default;
};

struct Command {
    // A path (anything with a '/', relative paths count from `cwd`), or a bare
    // name looked up on the PATH of `env` (see resolve_program).
    std::string program{};
    // argv[1..]; argv[0] is `program` as written.
    std::vector<std::string> args{};
    // The child's entire environment; an empty one stays empty.
    Environment env{};
    std::optional<std::filesystem::path> cwd{};
    Stdio stdin_io = Stdio::null();
    Stdio stdout_io = Stdio::pipe();
    Stdio stderr_io = Stdio::pipe();
    // The child leads a new process group (pgid = its pid), so signals to the
    // group reach everything it started that did not leave the group.
    bool new_process_group = true;
    // Run on a new pseudo-terminal of this size instead: its other side is
    // the child's standard input, output, error and controlling terminal, in
    // a session of its own (so its pgid is its pid); the three Stdio fields
    // and new_process_group are not used. The Child keeps the master side.
    std::optional<PtySize> pty{};
    // A descriptor the caller owns that the child gets as its descriptor 3
    // (the confinement launcher's socket back to the app); -1 for none.
    int pass_fd = -1;
};

// The executable a Command would run. A name without '/' is searched on the
// PATH of `env` (the child's, not ours); when `env` has no PATH the search
// uses "/usr/bin:/bin". Empty and relative PATH entries are skipped, so a
// program is never picked up from whatever folder the child runs in. Fails
// with ENOENT, or EACCES when only non-executable matches exist.
Result<std::string> resolve_program(const std::string& program, const Environment& env);

}  // namespace trelvin::process
