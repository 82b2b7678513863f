#include "ssh/askpass.hpp"

#include "util/text.hpp"

#include <cstdlib>
#include <filesystem>

namespace trelvin::ssh {
namespace {

EnvPairs with_helper(std::string program, EnvPairs secret) {
    EnvPairs env{
        {"SSH_ASKPASS", std::move(program)}, {"SSH_ASKPASS_REQUIRE", "force"}, {"TRELVIN_ASKPASS", "1"}};
    for (auto& pair : secret) env.push_back(std::move(pair));
    if (std::getenv("DISPLAY") == nullptr) env.emplace_back("DISPLAY", ":0");
    return env;
}

std::string valid_or_empty(std::string text) { return util::is_valid_utf8(text) ? text : std::string(); }

}  // namespace

std::string own_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("trelvin-askpass-missing") : p.string();
}

EnvPairs askpass_env(std::string_view password) {
    return with_helper(own_executable(), {{"TRELVIN_SSH_PASSWORD", std::string(password)}});
}

EnvPairs askpass_env(const AskpassTicket& ticket) {
    return with_helper(ticket.helper_program(),
                       {{kAskpassSocketVar, ticket.socket_path()}, {kAskpassTokenVar, ticket.token()}});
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
