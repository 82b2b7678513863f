/*
 * Answers one password prompt on standard output when the environment asks for it, and otherwise
 * lets start-up go on.
 */
#include "startup/startup.hpp"

#include "ssh/askpass.hpp"
#include "util/text.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace trelvin::desktop {

std::optional<int> run_askpass_if_requested(int argc, char** argv) {
    if (std::getenv("TRELVIN_ASKPASS") == nullptr) return std::nullopt;
    // With no argument the prompt is empty, and a reply is still asked for.
    const std::string prompt = argc > 1 ? util::from_utf8_lossy(argv[1]) : std::string();
    std::string answer = ssh::askpass_reply(prompt);
    answer += '\n';
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace trelvin::desktop
