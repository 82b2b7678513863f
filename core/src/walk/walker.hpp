#pragma once
// The one folder walker of the system: depth first, each folder's entries in
// the order the file system gives them, honouring ignore files the way git
// and ripgrep do:
// - `.ignore` files of the walked folders and of the folders above the root
//   always apply;
// - `.gitignore` files (walked folders and folders above the root), the
//   repository's info/exclude and the user's global excludes file apply only
//   inside a repository: a folder holding an entry named ".git" or ".jj", and
//   everything below it. A repository's own root bounds them: .gitignore
//   files above it do not apply inside it;
// - a deeper file decides before a shallower one, and `.ignore` rules before
//   `.gitignore` rules before info/exclude before the global file;
// - an entry that a rule re-includes ("!name") is listed even when hidden.
// An ignored folder is not entered, nor one deeper than kMaxDepth levels.
// Unreadable folders, vanished entries and broken or looping links are
// skipped without a word.
// With helpers (`runtime`), whole sub-folders at any depth are walked ahead
// on the walk pool into bounded buffers, and a helper with no folder to walk
// does the FileWork of files in a folder being walked; the visitor still sees
// every entry on the calling thread, in the order of the walk without them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::async {
class Runtime;
}

namespace trelvin::walk {

// Folders are entered this many levels deep at most, whatever `max_depth`
// says: each level holds an open folder and the names of its entries.
inline constexpr std::size_t kMaxDepth = 1024;

enum class Kind : std::uint8_t { File, Dir, Link, Other };

// What work done on a file ahead of the visitor leaves for it (a search's
// matching lines).
struct Prepared {
    virtual ~Prepared() = default;
    // Bytes held, counted against the walk's bound on buffered entries.
    std::size_t bytes = 0;
};

struct Entry {
    // Relative to the root, components joined with "/".
    std::string_view path;
    std::string_view name;
    // After following a link when links are followed; Link otherwise.
    Kind kind;
    // The entry itself is a symbolic link.
    bool is_link;
    // 1 for an entry directly inside the root.
    std::size_t depth;
    // The open folder holding the entry, for openat(dir_fd, name, …); -1
    // when a helper read the folder (it is closed by the time of the visit).
    int dir_fd;
    // What the file's FileWork left for it; none for other entries.
    const Prepared* prepared = nullptr;
};

enum class Visit : std::uint8_t {
    Continue,
    // Do not enter this folder.
    Skip,
    Stop,
};

// Work on each file that may run ahead of the visitor, on the thread that
// reads the file's folder or on a helper while that folder is open (there
// `dir_fd` is always open). Each thread has its own FileWork.
class FileWork {
public:
    virtual ~FileWork() = default;
    virtual std::unique_ptr<Prepared> prepare(const Entry& file) = 0;
};

struct WalkOptions {
    // Entries deeper than this many levels are not visited (1: the root's
    // own entries only); none: no limit.
    std::optional<std::size_t> max_depth;
    // List hidden entries (names beginning with ".") and enter hidden folders.
    bool hidden = false;
    // Follow symbolic links: a link to a file is listed as a file under the
    // link's own path, a link to a folder is entered (loops are skipped).
    // Otherwise a link is listed as a Link and nothing behind it is read.
    bool follow_links = false;
    // The ignore-file rules above; off, only `hidden` and `skip_names` filter.
    bool ignore_files = true;
    // Entries with exactly these names are dropped at any depth, hidden or not.
    std::vector<std::string> skip_names;
    // Each folder's entries in byte order of their names, a folder's name
    // taken as if followed by "/": the whole walk then comes in byte order of
    // the paths, with no list of them all kept anywhere.
    bool sorted = false;
    // Helpers on this runtime's walk pool walk sub-folders ahead of the
    // visitor. Helpers that never start (a busy pool) leave the walk to the
    // caller.
    async::Runtime* runtime = nullptr;
    // Threads walking at once, the caller's included; 0: the machine's cores.
    unsigned threads = 0;
    // Makes the FileWork of each thread that walks; none: nothing prepared.
    std::function<std::unique_ptr<FileWork>()> file_work;
};

using Visitor = std::function<Visit(const Entry&)>;

// Walks the folder `root`. The root itself is not visited. A root that cannot
// be opened gives nothing.
void walk(const std::filesystem::path& root, const WalkOptions& options, const Visitor& visit);

// The same from an open descriptor of the root (O_RDONLY or O_PATH folder);
// `root` names it, for the ignore files above it and repository excludes.
void walk_fd(int root_fd, const std::filesystem::path& root, const WalkOptions& options,
             const Visitor& visit);

}  // namespace trelvin::walk
