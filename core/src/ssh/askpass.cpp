#include "ssh/askpass.hpp"

#include "util/text.hpp"

#include <cstdlib>
#include <filesystem>

namespace trelvin::ssh {
namespace {

std::string valid_or_empty(std::string text) { return util::is_valid_utf8(text) ? text : std::string(); }

}  // namespace

std::string own_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("trelvin-askpass-missing") : p.string();
}

EnvPairs askpass_env(const AskpassTicket& ticket) {
    EnvPairs env{{"SSH_ASKPASS", ticket.helper_program()},
                 {"SSH_ASKPASS_REQUIRE", "force"},
                 {"TRELVIN_ASKPASS", "1"},
                 {kAskpassSocketVar, ticket.socket_path()},
                 {kAskpassTokenVar, ticket.token()}};
    if (std::getenv("DISPLAY") == nullptr) env.emplace_back("DISPLAY", ":0");
    return env;
}

bool is_host_key_question(std::string_view prompt) {
    return prompt.find("(yes/no") != std::string_view::npos ||
           prompt.find("continue connecting") != std::string_view::npos ||
           prompt.find("fingerprint") != std::string_view::npos;
}

std::string askpass_reply(std::string_view prompt) {
    if (is_host_key_question(prompt)) return "yes";
    const char* socket = std::getenv(kAskpassSocketVar);
    const char* token = std::getenv(kAskpassTokenVar);
    if (socket != nullptr && token != nullptr) {
        if (auto password = fetch_askpass_password(socket, token))
            return valid_or_empty(std::move(*password));
    }
    if (const char* password = std::getenv("TRELVIN_SSH_PASSWORD")) return valid_or_empty(password);
    return {};
}

}  // namespace trelvin::ssh
