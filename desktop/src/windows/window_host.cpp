/*
 * Guards one set of labels with one mutex, held for the whole of each call. Adding a label twice
 * or removing an absent one leaves the set as it was.
 */
#include "windows/window_host.hpp"

namespace trelvin::desktop {

void OpenWindows::opened(std::string_view label) {
    std::lock_guard lock(mutex_);
    labels_.emplace(label);
}

void OpenWindows::closed(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = labels_.find(label); it != labels_.end()) labels_.erase(it);
}

void OpenWindows::clear() {
    std::lock_guard lock(mutex_);
    labels_.clear();
}

bool OpenWindows::contains(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return labels_.find(label) != labels_.end();
}

}  // namespace trelvin::desktop
