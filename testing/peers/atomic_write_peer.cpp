// Rewrites one file in a tight loop with write_atomic_with_mode until it is
// killed, so a test can kill it mid-write and look at what is left.
//   atomic_write_peer <target> <size>
// Iteration i writes "atomic-write <i> <size>\n" followed by letters
// 'a' + (i + k) % 26 up to exactly <size> bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/fs.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "warning: usage: atomic_write_peer <target> <size>\n");
        return 2;
    }
    const std::string target = argv[1];
    const std::size_t size = std::strtoull(argv[2], nullptr, 10);
    for (unsigned long i = 0;; ++i) {
        std::string content = "atomic-write " + std::to_string(i) + " " + std::to_string(size) + "\n";
        for (std::size_t k = content.size(); k < size; ++k) content += static_cast<char>('a' + (i + k) % 26);
        auto r = trelvin::util::write_atomic_with_mode(target, content, 0600);
        if (!r) {
            std::fprintf(stderr, "warning: %s\n", r.error().message().c_str());
            return 1;
        }
    }
}
