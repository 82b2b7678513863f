#include "ipc/command_binding.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "json/member.hpp"
#include "json/reader.hpp"

namespace trelvin::desktop::detail {

std::expected<const json::ordered_json*, std::string> ArgReader::member(std::string_view key) {
    if (call_.body.kind == IpcBody::Kind::Bytes)
        return std::unexpected(bytes_payload_for_key(row_.name, key));
    if (!arguments_) {
        // An empty body carries no arguments at all.
        if (call_.body.bytes.empty()) {
            arguments_.emplace(nullptr);
        } else {
            auto parsed = json::read(call_.body.bytes);
            if (!parsed) return std::unexpected(parsed.error().message());
            arguments_.emplace(std::move(*parsed));
        }
    }
    return json::find_member(*arguments_, key);
}

std::string body_threw(std::string_view command, const std::exception& e) {
    std::fputs(fmt::format("warning: the command {} failed unexpectedly: {}\n", command, e.what()).c_str(),
               stderr);
    return e.what();
}

// Only ever reached at compile time, where reaching it is the error.
void command_row_is_inconsistent_with_its_body(const char*) {}

}  // namespace trelvin::desktop::detail
