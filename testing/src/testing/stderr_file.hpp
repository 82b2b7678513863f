#pragma once
// Everything the process writes to its standard error while this lives goes
// to a file that can be read at any moment. Reading gtest's captured text
// ends the capture, so output written before the next capture starts is lost.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "testing/slurp.hpp"

namespace trelvin::testing {

class StderrFile {
public:
    explicit StderrFile(std::filesystem::path path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    StderrFile(const StderrFile&) = delete;
    StderrFile& operator=(const StderrFile&) = delete;
    ~StderrFile() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    std::string text() const {
        std::fflush(stderr);
        return slurp(path_);
    }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

}  // namespace trelvin::testing
