#pragma once
// The window's dialogs for command tests, answering every file dialog with
// what the test set: the paths, an empty answer (cancel), or no answer at
// all (as when the loop ends).
#include <functional>
#include <optional>

#include "platform/dialogs.hpp"

namespace trelvin::testing {

class StandInDialogs final : public desktop::DialogService {
public:
    std::optional<desktop::FileAnswer> next;
    void show_message(desktop::MessageDialog, std::function<void(desktop::MessageAnswer)>) override {}
    void show_file_dialog(desktop::FileDialog dialog,
                          std::function<void(desktop::FileAnswer)> done) override {
        last = dialog;
        if (next) done(*next);
    }
    desktop::FileDialog last;
};

}  // namespace trelvin::testing
