/*
 * A command typed as shell text is judged for approval from a phone by two routes, and passing
 * either is enough. The first accepts a package runner's "run" followed by a known script name,
 * the second matches the fixed list under the unattended rules. A command that fits neither gets
 * the one refusal text.
 */
#include "phone/command_rule.hpp"

#include <algorithm>
#include <vector>

#include "approvals/unattended_rules.hpp"
#include "util/text.hpp"

namespace trelvin::app::phone {

const std::array<std::string, 25> phone_safe_commands = {
    "npm test",
    "pnpm test",
    "yarn test",
    "bun test",
    "cargo test",
    "cargo check",
    "cargo build",
    "cargo clippy",
    "go test",
    "go build",
    "go vet",
    "pytest",
    "python -m pytest",
    "make test",
    "git status",
    "git diff",
    "git log",
    "git show",
    "ls",
    "cat",
    "head",
    "tail",
    "wc",
    "grep",
    "rg",
};

namespace {

constexpr std::array<std::string_view, 4> kPackageRunners = {"npm", "pnpm", "yarn", "bun"};
constexpr std::array<std::string_view, 6> kPackageScripts = {"test",  "lint",      "check",
                                                             "build", "typecheck", "format:check"};

// The package-script path: "<runner> run <accepted name>" followed by words
// that stay inside.
bool package_script_allowed(std::string_view command) {
    const std::vector<std::string> words = util::split_whitespace(command);
    // Runner, "run" and script name must all be there, which also makes words[0] to words[2] valid
    // to read.
    if (words.size() < 3 || words[1] != "run") return false;
    if (std::find(kPackageRunners.begin(), kPackageRunners.end(), words[0]) == kPackageRunners.end())
        return false;
    if (approvals::unattended_refusal(command)) return false;
    // The words after the script name, joined by single spaces: "npm run test -- src/a" gives "--
    // src/a".
    std::string rest;
    for (std::size_t i = 3; i < words.size(); ++i) {
        if (i > 3) rest += ' ';
        rest += words[i];
    }
    if (!approvals::arguments_stay_inside(rest)) return false;
    return accepted_package_script(words[2]);
}

}  // namespace

bool accepted_package_script(std::string_view name) {
    if (std::find(kPackageScripts.begin(), kPackageScripts.end(), name) != kPackageScripts.end()) return true;
    // Needs a character after the colon: "test:a" passes, "test:" is too short, and "tests:a"
    // fails because name[4] is 's'. The size test comes first so name[4] is in range.
    return name.size() >= 6 && (name.starts_with("test") || name.starts_with("lint")) && name[4] == ':';
}

std::optional<std::string> phone_command_refusal(std::string_view command) {
    if (package_script_allowed(command)) return std::nullopt;
    if (approvals::command_allowed_unattended(command, phone_safe_commands)) return std::nullopt;
    return std::string(kPhoneCommandRefused);
}

}  // namespace trelvin::app::phone
