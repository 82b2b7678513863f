#pragma once
// The asset protocol's answer for a local file: only files in the scope,
// opened without blocking, the whole file or the byte range a Range header
// asks, the body left on disk for the shell to stream. Blocking: run off the
// main thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/scope.hpp"
#include "util/unique_fd.hpp"

namespace trelvin::desktop {

struct LocalFileAnswer {
    unsigned status = 200;
    std::string mime;
    std::vector<std::pair<std::string, std::string>> headers;
    // The file, at the first byte of the body, and the body's length; none
    // for an answer whose body is `text`.
    util::UniqueFd file;
    std::uint64_t length = 0;
    std::string text;
};

// `path` is the request's decoded path; `head` answers without a body.
LocalFileAnswer answer_local_file(const AssetScope& scope, const std::string& path, std::string_view range,
                                  bool head);

}  // namespace trelvin::desktop
