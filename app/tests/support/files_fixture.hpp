#pragma once
// What the workspace file tests share: a tab open on a folder of the test's
// own, and answers written as the window would show them.
#include <filesystem>
#include <memory>
#include <string>

#include "files/folder.hpp"
#include "support/sessions_fixture.hpp"

namespace trelvin::testing {

// A text answer as it is, another value as JSON, a failure as "error: "
// and its sentence.
inline std::string shown(const app::files::FileAnswer& answer) {
    if (!answer) return "error: " + answer.error();
    return answer->is_string() ? answer->get<std::string>() : answer->dump();
}

class FolderTabTest : public SessionsTest {
protected:
    // The active tab on `root_`, made after the subclass set up its files.
    void open_tab() {
        std::filesystem::create_directories(root_);
        run(app::sessions::add_tab(*manager_, "main", root_, std::nullopt, "t"));
    }

    std::filesystem::path root_ = home_.root() / "w";
    std::shared_ptr<app::sessions::SessionsManager> manager_ = make_manager();
};

}  // namespace trelvin::testing
