// A folder that never answers a read: mounted with `stuck_folder -f DIR`,
// it holds "ok.txt" (read at once) and "stuck.txt" and "stuck2.txt", whose
// reads wait until this program ends (the kernel then fails them). Names
// and sizes are answered, so a lookup gets as far as the read, as on a
// network share whose server went away mid-transfer. "waiting" reads as
// the number of reads waiting, so a test knows they got that far.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kOkText = "ok\n";
// "waiting" claims more than it holds; a short read ends it.
constexpr off_t kWaitingSize = 32;

std::atomic<int> g_waiting{0};

bool is_stuck(std::string_view path) { return path == "/stuck.txt" || path == "/stuck2.txt"; }

int get_attributes(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    const std::string_view p = path;
    if (p == "/") {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (p != "/ok.txt" && p != "/waiting" && !is_stuck(p)) return -ENOENT;
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = p == "/waiting" ? kWaitingSize : static_cast<off_t>(kOkText.size());
    return 0;
}

int read_folder(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                fuse_readdir_flags) {
    if (std::string_view(path) != "/") return -ENOENT;
    for (const char* name : {".", "..", "ok.txt", "stuck.txt", "stuck2.txt", "waiting"})
        fill(buf, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int open_file(const char* path, fuse_file_info* fi) {
    struct stat st {};
    if (int e = get_attributes(path, &st, nullptr); e != 0) return e;
    // Every read reaches this program, none is answered from the page cache.
    fi->direct_io = 1;
    return 0;
}

int read_file(const char* path, char* buf, std::size_t size, off_t offset, fuse_file_info*) {
    if (is_stuck(path)) {
        ++g_waiting;
        for (;;) ::pause();
    }
    const std::string waiting = std::to_string(g_waiting.load()) + "\n";
    const std::string_view text = std::string_view(path) == "/waiting" ? std::string_view(waiting) : kOkText;
    if (offset >= static_cast<off_t>(text.size())) return 0;
    const std::size_t n = std::min(size, text.size() - static_cast<std::size_t>(offset));
    std::memcpy(buf, text.data() + offset, n);
    return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
    fuse_operations ops{};
    ops.getattr = get_attributes;
    ops.readdir = read_folder;
    ops.open = open_file;
    ops.read = read_file;
    return fuse_main(argc, argv, &ops, nullptr);
}
