/*
 * Builds a tree of linked Markdown notes on first use, hands out its path, and runs peer programs
 * for the size of their output. A marker file written last tells a finished vault from an
 * interrupted one, which is deleted and built again.
 */
#pragma once
// The notes benchmarks' vault of 20,000 notes, made once in
// $TMPDIR/trelvin-notes-bench and kept.
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process/output.hpp"

namespace bench {

inline const std::filesystem::path& folder() {
    static const std::filesystem::path dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "trelvin-notes-bench";
    }();
    return dir;
}

inline const std::filesystem::path& vault() {
    namespace fs = std::filesystem;
    static const fs::path root = [] {
        const fs::path dir = folder() / "vault";
        // A change to the generator below shows only once the kept vault or this marker is
        // deleted.
        if (fs::exists(dir / ".complete")) return dir;
        fs::remove_all(dir);
        for (int n = 0; n < 20000; ++n) {
            // Fifty notes to a folder, twenty topics to an area: note 1234 goes to area1/topic4,
            // as 1234 / 50 = 24 and 24 % 20 = 4.
            const fs::path sub =
                dir / fmt::format("area{}", n / 1000) / fmt::format("topic{}", (n / 50) % 20);
            fs::create_directories(sub);
            std::ofstream out(sub / fmt::format("note{}.md", n));
            out << "# Note " << n << "\n\n";
            for (int line = 0; line < 30; ++line)
                out << "Line " << line << " of note " << n << " links to [[note" << (n * 7 + line) % 20000
                    << "]] and says a little more about it.\n";
        }
        std::ofstream(dir / ".complete") << "done\n";
        return dir;
    }();
    return root;
}

// A peer program's output size (its stderr dropped); 0 when it failed.
inline std::size_t run(const std::string& program, std::vector<std::string> args) {
    namespace process = trelvin::process;
    process::Command cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    cmd.env = process::Environment::current();
    cmd.stderr_io = process::Stdio::null();
    auto out = process::output(std::move(cmd));
    return out ? out->out.bytes.size() : 0;
}

inline bool have(const char* program) {
    return trelvin::process::resolve_program(program, trelvin::process::Environment::current()).has_value();
}

}  // namespace bench
