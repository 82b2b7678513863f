#include "review/settings_file.hpp"

#include <mutex>

#include "sessions/state_file.hpp"
#include "util/fs.hpp"

namespace trelvin::app::review {

namespace {

constexpr mode_t kSettingsMode = 0666;

std::mutex& settings_files_mutex() {
    static std::mutex mutex;  // "settings files"; held for one read-change-write, never across a wait
    return mutex;
}

}  // namespace

std::expected<void, std::string> rewrite_settings_file(
    const std::filesystem::path& path, const std::function<json::ReadResult<void>(const json::Node&)>& read,
    const std::function<std::string()>& next) {
    std::lock_guard lock(settings_files_mutex());
    (void)sessions::read_state_file(path, read);
    auto written = util::write_atomic_with_mode(path, next(), kSettingsMode);
    if (!written) {
        const CoreError& error = written.error();
        return std::unexpected(error.kind() == CoreError::Kind::Io ? error.io_error().message()
                                                                   : error.message());
    }
    return {};
}

}  // namespace trelvin::app::review
