#pragma once
// Unpacking a downloaded agent archive (zip) into an empty folder without
// letting any entry land or point outside it: absolute names and ".."
// components are refused, and so are hard links, devices and fifos. Symbolic
// links are made only after every file is written (so nothing is ever
// written through one), and each must resolve to a place inside the folder.
#include <expected>
#include <filesystem>
#include <string>

namespace trelvin::agents {

// Reads the archive from `archive_fd` (a regular file, read from its start)
// into `dest`, an existing empty folder. On failure the reason is returned
// and `dest` may hold part of the archive: the caller removes it.
std::expected<void, std::string> unpack_zip(int archive_fd, const std::filesystem::path& dest);

}  // namespace trelvin::agents
