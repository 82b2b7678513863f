/*
 * Builds a throwaway folder tree, points the process environment into it, and undoes both on
 * destruction. The constructor makes all the folders before it changes a variable, so a failure
 * there leaves the environment as it was. Each change first records the former value in saved_,
 * which the destructor walks backwards before it deletes the tree. The environment belongs to the
 * whole process, so homes that overlap must end in the reverse order of their making.
 */
#include "testing/test_home.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace trelvin::testing {
namespace {

namespace fs = std::filesystem;

fs::path base_tmp() {
    const char* t = std::getenv("TMPDIR");
    if (t != nullptr && *t != '\0' && fs::is_directory(t)) return t;
    return "/tmp";
}

// The mode is set separately because create_directories is subject to the umask. Only the last
// folder gets it: for ".local/share", ".local" keeps the default mode.
fs::path make_dir(const fs::path& p, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(p);
    fs::permissions(p, perms);
    return p;
}

// Tests may leave folders without write or search permission; give them
// back so that removal can go through.
void restore_permissions(const fs::path& root) {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory and permissions both follow links, so without the symlink test a link could
        // change a folder outside the tree. The mode is changed before increment opens the folder,
        // which lets the walk enter one that was locked.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

}  // namespace

TestHome::TestHome() {
    std::string templ = (base_tmp() / "trelvin-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + templ);
    root_ = templ;
    try {
        home_ = make_dir(root_ / "home");
        config_ = make_dir(home_ / ".config");
        data_ = make_dir(home_ / ".local" / "share");
        cache_ = make_dir(home_ / ".cache");
        state_ = make_dir(home_ / ".local" / "state");
        runtime_ = make_dir(root_ / "run");
        tmp_ = make_dir(root_ / "tmp");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the half-made
        // tree has to go here.
        std::error_code ec;
        fs::remove_all(root_, ec);
        throw;
    }

    set_var("HOME", home_);
    set_var("XDG_CONFIG_HOME", config_);
    set_var("XDG_DATA_HOME", data_);
    set_var("XDG_CACHE_HOME", cache_);
    set_var("XDG_STATE_HOME", state_);
    set_var("XDG_RUNTIME_DIR", runtime_);
    set_var("TMPDIR", tmp_);
}

TestHome::~TestHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
    if (ec) {
        restore_permissions(root_);
        fs::remove_all(root_, ec);
    }
}

void TestHome::set_var(const char* name, const fs::path& value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv runs, since that call may invalidate the pointer from
    // getenv. nullopt marks a variable that was unset, as distinct from one set to an empty
    // string.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
}

}  // namespace trelvin::testing
