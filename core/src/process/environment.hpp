#pragma once
// The complete environment handed to a child. Nothing is inherited behind the
// caller's back: start from current() and change it, or build one from empty.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvin::process {

// value none removes the variable.
struct EnvChange {
    std::string name{};
    std::optional<std::string> value{};
};

class Environment {
public:
    // Empty: the child sees no variables at all.
    Environment() = default;
    Environment(std::initializer_list<std::pair<std::string, std::string>> vars);

    // A copy of this process's environment (entries without '=' skipped).
    static Environment current();

    std::optional<std::string_view> get(std::string_view name) const;
    // Replaces the value in place when the name exists, else appends.
    Environment& set(std::string name, std::string value);
    Environment& remove(std::string_view name);
    // Applies the changes in order: a later change of a name wins.
    Environment& apply(std::span<const EnvChange> changes);

    // In order, each name once.
    const std::vector<std::pair<std::string, std::string>>& entries() const { return vars_; }
    // "NAME=value" strings for execve.
    std::vector<std::string> to_strings() const;

private:
    std::vector<std::pair<std::string, std::string>> vars_;
};

// The current environment with `changes` applied.
Environment current_environment_with(std::span<const EnvChange> changes);

}  // namespace trelvin::process
