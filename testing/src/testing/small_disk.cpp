/*
 * Mounts a size-limited tmpfs over a folder, fills and frees it through one filler file, and
 * detaches it at the end. A failed mount is recorded, not thrown, and the destructor detaches only
 * what the constructor mounted.
 */
#include "testing/small_disk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace trelvin::testing {
namespace {

constexpr const char* kFiller = ".filler";

}  // namespace

SmallDisk::SmallDisk(std::filesystem::path folder, std::size_t bytes) : folder_(std::move(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
        mounted_ = true;
    else
        why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH works even while files there are still open, where a plain unmount would fail as
    // busy.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

void SmallDisk::fill() {
    const std::filesystem::path filler = folder_ / kFiller;
    // O_APPEND lets a repeated fill() go on at the end of an existing filler.
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::vector<char> block(4096, 'f');
    // Whole blocks, then single bytes for the last partial one.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

void SmallDisk::make_room() {
    std::error_code ec;
    std::filesystem::remove(folder_ / kFiller, ec);
}

}  // namespace trelvin::testing
