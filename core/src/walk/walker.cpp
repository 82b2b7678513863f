#include "walk/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "process/fd.hpp"
#include "util/fs.hpp"
#include "walk/ignore.hpp"

namespace trelvin::walk {
namespace {

namespace fs = std::filesystem;
using process::UniqueFd;
using Rules = std::shared_ptr<const IgnoreRules>;

// One folder on the way from the file-system root to the entry being judged.
struct Level {
    const Level* parent = nullptr;
    // A folder above the walk's root: entry paths get `prefix` in front.
    bool above_root = false;
    std::string prefix;
    // A walked folder: entry paths lose their first `strip` bytes.
    std::size_t strip = 0;
    bool has_git = false;
    // This folder or one above it holds ".git" or ".jj".
    bool any_git = false;
    Rules dot_ignore, gitignore, exclude;

    bool has_rules() const { return dot_ignore || gitignore || exclude; }
};

Rules rules_from(std::string_view text) {
    auto rules = std::make_shared<IgnoreRules>(IgnoreRules::parse(text));
    if (rules->empty()) return nullptr;
    return rules;
}

// Ignore files are read whole, so they are bounded; one that is not a
// regular file (a FIFO named .ignore) is skipped rather than waited on.
constexpr std::size_t kMaxIgnoreFileBytes = 8 << 20;

Rules read_rules_at(int dir_fd, const char* name) {
    auto text = util::read_regular_file(dir_fd, name, kMaxIgnoreFileBytes);
    if (!text) return nullptr;
    return rules_from(*text);
}

Rules read_rules_path(const fs::path& path) {
    auto text = util::read_regular_file(path, kMaxIgnoreFileBytes);
    if (!text) return nullptr;
    return rules_from(*text);
}

bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

struct linux_dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Set in Item::name_len while sorting: the entry is a folder.
constexpr std::uint32_t kDirBit = 1u << 31;

struct Item {
    std::uint32_t name_at;
    std::uint32_t name_len;
    unsigned char type;
};

class Walker {
public:
    Walker(const fs::path& root, const WalkOptions& options, const Visitor& visit)
        : root_(root), options_(options), visit_(visit), buffer_(std::make_unique<char[]>(kBufferSize)) {
        if (options_.ignore_files) global_path_ = global_excludes_path();
    }

    void run(int root_fd) {
        int fd = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        UniqueFd dir(fd);
        // The folders above the root, outermost first.
        std::vector<fs::path> above;
        if (options_.ignore_files) {
            std::unique_ptr<char, decltype(&::free)> real(::realpath(root_.c_str(), nullptr), &::free);
            fs::path absolute = real ? fs::path(real.get()) : fs::absolute(root_);
            for (fs::path p = absolute.parent_path();; p = p.parent_path()) {
                above.push_back(p);
                if (p == p.parent_path()) break;
            }
            std::reverse(above.begin(), above.end());
            fs::path rel_root;
            ancestors_.resize(above.size());
            for (std::size_t i = 0; i < above.size(); ++i) {
                Level& level = ancestors_[i];
                level.parent = i == 0 ? nullptr : &ancestors_[i - 1];
                level.above_root = true;
                std::string prefix = absolute.lexically_relative(above[i]).string();
                level.prefix = prefix.empty() ? std::string() : prefix + "/";
                level.has_git = fs::exists(fs::symlink_status(above[i] / ".git")) ||
                                fs::exists(fs::symlink_status(above[i] / ".jj"));
                level.any_git = level.has_git || (level.parent && level.parent->any_git);
                level.dot_ignore = read_rules_path(above[i] / ".ignore");
                if (level.any_git) level.gitignore = read_rules_path(above[i] / ".gitignore");
                if (level.has_git) {
                    if (auto ex = exclude_file_of(above[i] / ".git")) level.exclude = read_rules_path(*ex);
                }
            }
        }
        if (options_.follow_links) {
            struct stat st {};
            if (::fstat(dir.get(), &st) == 0) chain_.emplace_back(st.st_dev, st.st_ino);
        }
        std::string path;
        folder(dir.get(), ancestors_.empty() ? nullptr : &ancestors_.back(), path, 1);
    }

private:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    bool read_items(int fd, std::vector<Item>& items, std::string& names) {
        for (;;) {
            long n = ::syscall(SYS_getdents64, fd, buffer_.get(), kBufferSize);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) return true;
            for (long off = 0; off < n;) {
                auto* d = reinterpret_cast<linux_dirent64*>(buffer_.get() + off);
                off += d->d_reclen;
                std::string_view name(d->d_name);
                if (name == "." || name == "..") continue;
                items.push_back({static_cast<std::uint32_t>(names.size()),
                                 static_cast<std::uint32_t>(name.size()), d->d_type});
                names.append(name);
            }
        }
    }

    // Byte order of "name" for files and "name/" for folders.
    void sort_items(int fd, std::vector<Item>& items, const std::string& names) const {
        for (Item& item : items) {
            unsigned char type = item.type;
            if (type == DT_UNKNOWN || (type == DT_LNK && options_.follow_links)) {
                std::string name(names, item.name_at, item.name_len);
                struct stat st {};
                int flags = type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW;
                if (::fstatat(fd, name.c_str(), &st, flags) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
            }
            if (type == DT_DIR) item.name_len |= kDirBit;
        }
        auto key = [&](const Item& item) {
            return std::string_view(names.data() + item.name_at, item.name_len & ~kDirBit);
        };
        std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
            std::string_view x = key(a), y = key(b);
            const std::size_t n = std::min(x.size(), y.size());
            if (int c = x.compare(0, n, y, 0, n); c != 0) return c < 0;
            // One name begins the other: the shorter one goes on with "/" or ends.
            auto after = [](std::string_view s, std::size_t n, bool is_dir) -> int {
                return s.size() > n ? static_cast<unsigned char>(s[n]) : is_dir ? '/' : -1;
            };
            return after(x, n, a.name_len & kDirBit) < after(y, n, b.name_len & kDirBit);
        });
        for (Item& item : items) item.name_len &= ~kDirBit;
    }

    Verdict judge(const Level* dir, std::string_view path, std::string_view name, bool is_dir) const {
        Verdict by_ignore = Verdict::None, by_git = Verdict::None, by_exclude = Verdict::None;
        bool any_git = dir && dir->any_git;
        bool saw_git = false;
        // The path relative to the innermost repository, for the global file.
        std::string repo_path;
        bool repo_found = false;
        std::string joined;
        for (const Level* level = dir; level; level = level->parent) {
            bool repo_here = level->has_git && !saw_git;
            if (level->has_rules() || repo_here) {
                std::string_view rel;
                if (level->above_root) {
                    joined.assign(level->prefix).append(path);
                    rel = joined;
                } else {
                    rel = path.substr(level->strip);
                }
                if (by_ignore == Verdict::None && level->dot_ignore)
                    by_ignore = level->dot_ignore->match(rel, name, is_dir);
                if (any_git && !saw_git) {
                    if (by_git == Verdict::None && level->gitignore)
                        by_git = level->gitignore->match(rel, name, is_dir);
                    if (by_exclude == Verdict::None && level->exclude)
                        by_exclude = level->exclude->match(rel, name, is_dir);
                }
                if (repo_here && !repo_found && global_) {
                    repo_path.assign(rel);
                    repo_found = true;
                }
            }
            saw_git = saw_git || level->has_git;
        }
        if (by_ignore != Verdict::None) return by_ignore;
        if (by_git != Verdict::None) return by_git;
        if (by_exclude != Verdict::None) return by_exclude;
        if (any_git && global_)
            return global_->match(repo_found ? std::string_view(repo_path) : path, name, is_dir);
        return Verdict::None;
    }

    // Walks one open folder whose path relative to the root is `path`
    // ("" for the root); its entries are at `depth`.
    void folder(int fd, const Level* parent, std::string& path, std::size_t depth) {
        std::vector<Item> items;
        std::string names;
        if (!read_items(fd, items, names)) return;
        if (options_.sorted) sort_items(fd, items, names);

        Level level;
        level.parent = parent;
        level.strip = path.empty() ? 0 : path.size() + 1;
        bool has_ignore = false, has_gitignore = false;
        for (const Item& item : items) {
            std::string_view name(names.data() + item.name_at, item.name_len);
            if (name == ".git" || name == ".jj") level.has_git = true;
            if (name == ".ignore") has_ignore = true;
            if (name == ".gitignore") has_gitignore = true;
        }
        level.any_git = level.has_git || (parent && parent->any_git);
        if (options_.ignore_files) {
            if (has_ignore) level.dot_ignore = read_rules_at(fd, ".ignore");
            if (has_gitignore && level.any_git) level.gitignore = read_rules_at(fd, ".gitignore");
            if (level.has_git) {
                fs::path here = path.empty() ? root_ : root_ / path;
                if (auto ex = exclude_file_of(here / ".git")) level.exclude = read_rules_path(*ex);
            }
            if (level.any_git && !global_loaded_) {
                global_loaded_ = true;
                if (global_path_) global_ = read_rules_path(*global_path_);
            }
        }

        const std::size_t base = path.size();
        for (const Item& item : items) {
            if (stopped_) return;
            std::string_view name(names.data() + item.name_at, item.name_len);
            if (std::find(options_.skip_names.begin(), options_.skip_names.end(), name) !=
                options_.skip_names.end())
                continue;

            std::string name_z(name);
            bool is_link = item.type == DT_LNK;
            Kind kind = item.type == DT_DIR   ? Kind::Dir
                        : item.type == DT_REG ? Kind::File
                        : is_link             ? Kind::Link
                                              : Kind::Other;
            if (item.type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, name_z.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                is_link = S_ISLNK(st.st_mode);
                kind = S_ISDIR(st.st_mode)   ? Kind::Dir
                       : S_ISREG(st.st_mode) ? Kind::File
                       : is_link             ? Kind::Link
                                             : Kind::Other;
            }
            if (is_link && options_.follow_links) {
                struct stat st {};
                if (::fstatat(fd, name_z.c_str(), &st, 0) != 0) continue;  // broken link
                kind = S_ISDIR(st.st_mode) ? Kind::Dir : S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
            }

            if (!path.empty()) path += '/';
            path.append(name);
            auto restore = [&] { path.resize(base); };

            bool is_dir = kind == Kind::Dir;
            Verdict verdict = options_.ignore_files ? judge(&level, path, name, is_dir) : Verdict::None;
            if (verdict == Verdict::Ignore ||
                (verdict != Verdict::Include && !options_.hidden && is_hidden(name))) {
                restore();
                continue;
            }

            Visit next = visit_(Entry{path, name, kind, is_link, depth, fd});
            if (next == Visit::Stop) {
                stopped_ = true;
                restore();
                return;
            }
            bool deeper = depth < kMaxDepth && (!options_.max_depth || depth < *options_.max_depth);
            if (is_dir && next == Visit::Continue && deeper)
                enter(fd, name_z, &level, path, depth + 1, is_link);
            restore();
        }
    }

    void enter(int parent_fd, const std::string& name, const Level* level, std::string& path,
               std::size_t depth, bool via_link) {
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (options_.follow_links ? 0 : O_NOFOLLOW);
        int fd = ::openat(parent_fd, name.c_str(), flags);
        if (fd < 0) return;
        UniqueFd dir(fd);
        if (options_.follow_links) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) return;
            std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
            // A folder already on the way down: a link loop.
            if (via_link && std::find(chain_.begin(), chain_.end(), id) != chain_.end()) return;
            chain_.push_back(id);
            folder(fd, level, path, depth);
            chain_.pop_back();
            return;
        }
        folder(fd, level, path, depth);
    }

    fs::path root_;
    const WalkOptions& options_;
    const Visitor& visit_;
    std::unique_ptr<char[]> buffer_;
    std::vector<Level> ancestors_;
    std::optional<fs::path> global_path_;
    Rules global_;
    bool global_loaded_ = false;
    bool stopped_ = false;
    std::vector<std::pair<dev_t, ino_t>> chain_;
};

}  // namespace

void walk_fd(int root_fd, const fs::path& root, const WalkOptions& options, const Visitor& visit) {
    Walker walker(root, options, visit);
    walker.run(root_fd);
}

void walk(const fs::path& root, const WalkOptions& options, const Visitor& visit) {
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    UniqueFd owned(fd);
    walk_fd(fd, root, options, visit);
}

}  // namespace trelvin::walk
