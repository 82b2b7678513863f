#include "phone/atomic_file.hpp"

#include "util/fs.hpp"

namespace trelvin::app::phone {

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
    // A path that is nothing but its root ("/", "//") has no parent to
    // write into; a bare name's parent is the working folder.
    if (path.empty() || path.relative_path().empty()) return std::unexpected("No folder for the file.");
    auto written = util::write_atomic_with_mode(path, bytes, 0600);
    if (!written) return std::unexpected(written.error().message());
    return {};
}

}  // namespace trelvin::app::phone
