#pragma once
// The notes benchmarks' vault of 20,000 notes, made once in
// $TMPDIR/trelvin-notes-bench and kept.
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
        if (fs::exists(dir / ".complete")) return dir;
        fs::remove_all(dir);
        for (int n = 0; n < 20000; ++n) {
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

}  // namespace bench
