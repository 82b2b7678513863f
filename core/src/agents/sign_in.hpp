#pragma once
// What the system offers when an agent needs its user to sign in: a command
// line to run in a terminal, an ACP authenticate method, or nothing.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.hpp"

namespace trelvin::agents {

struct TerminalSignIn {
    // The command line as shown, each word shell-quoted where it needs it.
    std::string line;
    std::string label;
    // Typed into the program once it runs.
    std::optional<std::string> then;
    // The program and its arguments, literally: what is run, never the line
    // through a shell.
    std::vector<std::string> argv;
    bool operator==(const TerminalSignIn&) const = default;
};

struct MethodSignIn {
    // Sent in the authenticate request.
    std::string method_id;
    std::string label;
    bool operator==(const MethodSignIn&) const = default;
};

using SignInAction = std::variant<std::monostate, TerminalSignIn, MethodSignIn>;

// From the agent's initialize result, first that applies: a terminal sign-in
// the agent announces in an authMethods entry; (locally only) the first
// method fit for authenticate that needs no key; the built-in sign-in
// command of the key.
SignInAction auth_methods(std::string_view key, const json::ordered_json& initialize_result, bool remote);

}  // namespace trelvin::agents
