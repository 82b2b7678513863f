#pragma once
// How a child is started when the caller decides it: a layer above this one
// (the confined start of agents' programs) hands jobs and agents a starter;
// without one the child starts plainly.
#include <functional>
#include <memory>

#include "error/error.hpp"
#include "process/child.hpp"
#include "process/command.hpp"

namespace trelvin::process {

struct Started {
    Child child;
    // Whatever must live as long as the child's processes may (the watch
    // answering their starts).
    std::shared_ptr<void> keep;
};

using Starter = std::function<Result<Started>(const Command&)>;

// The starter's child, or a plain start when there is none.
inline Result<Started> start_with(const Starter& starter, const Command& cmd) {
    if (starter) return starter(cmd);
    auto child = Child::spawn(cmd);
    if (!child) return std::unexpected(child.error());
    return Started{std::move(*child), nullptr};
}

}  // namespace trelvin::process
