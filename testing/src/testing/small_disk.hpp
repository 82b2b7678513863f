#pragma once
// A small tmpfs mounted over a folder, to see what the app does on a full
// disk: fill() takes every free block with a filler file, make_room() gives
// them back. Mounting needs the right to mount (root in the test
// container); without it, mounted() is false and why() says so, for the test
// to skip.
#include <cstddef>
#include <filesystem>
#include <string>

namespace trelvin::testing {

class SmallDisk {
public:
    SmallDisk(std::filesystem::path folder, std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Writes the filler until the disk refuses another byte.
    void fill();
    // Removes the filler.
    void make_room();

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace trelvin::testing
