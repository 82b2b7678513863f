// The dialog plugin: how its commands read their arguments and answer, and,
// end to end, real GTK dialogs answered through the test control socket or
// with keys through xdotool.
#include "platform/dialogs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/app_session.hpp"

namespace {

using trelvin::desktop::FileDialog;
using trelvin::desktop::MessageLevel;
// Compared as values: the engine decides the key order of what a page returns.
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace desktop = trelvin::desktop;
namespace tj = trelvin::json;

TEST(DialogArguments, FileDialogOptionsAreRead) {
    auto read = tj::from_value<FileDialog>(json::parse(R"({
        "title": "Pick", "multiple": true, "recursive": true, "defaultPath": "/tmp/x.txt",
        "filters": [{"name": "Text", "extensions": ["txt", "md"]}, {"name": "All", "extensions": ["*"]}]})"));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->title, "Pick");
    EXPECT_TRUE(read->multiple);
    // Not named in the input, so this checks the default next to the fields that were given.
    EXPECT_FALSE(read->directory);
    EXPECT_EQ(read->default_path, "/tmp/x.txt");
    ASSERT_EQ(read->filters.size(), 2u);
    EXPECT_EQ(read->filters[0].name, "Text");
    EXPECT_EQ(read->filters[0].extensions, (std::vector<std::string>{"txt", "md"}));

    // Every option may be left out: an empty object reads as a single-file dialog with no filters
    // and no starting path.
    auto empty = tj::from_value<FileDialog>(json::object());
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_FALSE(empty->multiple);
    EXPECT_TRUE(empty->filters.empty());
    EXPECT_FALSE(empty->default_path);
}

// The texts are compared in full because they reach the page: a refused command puts the reader's
// message after its own prefix, as the test with an unknown kind shows.
TEST(DialogArguments, FaultyArgumentsAreRefusedWithTheReadersText) {
    struct Case {
        const char* options;
        const char* error;
    };
    for (const Case& c : {
             Case{R"({"multiple": "yes"})", "invalid type: string \"yes\", expected a boolean"},
             Case{R"({"filters": [{"name": "x"}]})", "missing field `extensions`"},
             Case{R"({"filters": {"name": "x"}})", "invalid type: map, expected a sequence"},
         }) {
        auto read = tj::from_value<FileDialog>(json::parse(c.options));
        ASSERT_FALSE(read) << c.options;
        EXPECT_EQ(read.error().message(), c.error) << c.options;
    }
    auto level = tj::from_value<MessageLevel>(json("fatal"));
    ASSERT_FALSE(level);
    EXPECT_EQ(level.error().message(), "unknown variant `fatal`, expected one of `info`, `warning`, `error`");
    EXPECT_EQ(tj::from_value<MessageLevel>(json("warning")).value(), MessageLevel::Warning);
}

TEST(DialogArguments, MessageButtonsAndWhatADismissalAnswers) {
    // The accepting label is passed before the cancelling one, but the buttons are laid out the
    // other way round: "Stay" is 0 and "Go" is 1. The default is therefore 1, and dismissing the
    // dialog counts as 0.
    const auto two = desktop::message_dialog("Sure?", "Title", MessageLevel::Error, "Go", "Stay");
    EXPECT_EQ(two.buttons, (std::vector<std::string>{"Stay", "Go"}));
    EXPECT_EQ(two.default_button, 1u);
    EXPECT_EQ(two.dismiss_button, 0u);
    EXPECT_EQ(two.level, MessageLevel::Error);

    // With no labels given there is a single OK, so dismissing the dialog can only answer OK.
    const auto one = desktop::message_dialog("Saved", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(one.buttons, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(one.dismiss_button, 0u);
    EXPECT_EQ(one.level, MessageLevel::Info);
    EXPECT_EQ(one.title, "");
}

// The form follows the request and not the number of paths: a request for many gets a list even
// for one path. No paths means null in both modes, never an empty list.
TEST(DialogArguments, FileAnswersTakeTheFormOfTheRequest) {
    FileDialog open_one, open_many, save;
    open_many.multiple = true;
    save.action = FileDialog::Action::Save;
    save.multiple = true;  // never a list for a save
    EXPECT_EQ(desktop::file_answer(open_one, {}), json());
    EXPECT_EQ(desktop::file_answer(open_many, {}), json());
    EXPECT_EQ(desktop::file_answer(open_one, {"/a"}), json("/a"));
    // Braces build a one-element array here, while json("/a") in parentheses is a plain string;
    // the difference is what is being tested.
    EXPECT_EQ(desktop::file_answer(open_many, {"/a"}), (json{"/a"}));
    EXPECT_EQ(desktop::file_answer(open_many, {"/a", "/b"}), (json{"/a", "/b"}));
    EXPECT_EQ(desktop::file_answer(save, {"/a"}), json("/a"));
}

class DialogPlugin : public trelvin::testing::AppSession {
protected:
    // A window manager is needed because wait_for_dialog() looks for an active window and press()
    // sends keys, and both depend on focus.
    DialogPlugin() : AppSession({.window_manager = true, .start_app = true}) {}

    // Starts the call, kept in window.__pending while its answer waits for
    // the person; its answer is read by answer().
    void start_call(const std::string& command, const json& args) {
        // The promise is stored and not awaited: the script would otherwise wait for a dialog that
        // only the test's next steps can answer. JSON text is also a valid JavaScript literal, so
        // the arguments are pasted in as they are.
        eval("window.__pending = call('" + command + "', " + args.dump() + "); return null;");
    }
    // To be called after the dialog has been answered, since it waits for the stored promise to
    // settle.
    json answer() { return eval("return await window.__pending;"); }

    // Waits for exactly one dialog that is also active, as a key pressed earlier could go to
    // another window. The condition is checked again on the value returned; if it does not hold,
    // the failure is recorded with what was showing and null comes back, so the caller's field
    // checks fail as well.
    json wait_for_dialog() {
        const json shown = trelvin::testing::read_until(
            [&] {
                return ok({{"op", "dialogs"}})["dialogs"];
            },
            [](const json& d) { return d.size() == 1 && d[0].value("active", false); }, 1500);
        if (shown.size() == 1 && shown[0].value("active", false)) return shown[0];
        ADD_FAILURE() << "dialogs showing: " << shown.dump();
        return json();
    }
};

TEST_F(DialogPlugin, MessageAnswersTheChosenLabel) {
    start_call("plugin:dialog|message", {{"message", "Disk full."},
                                         {"title", "Trelvin"},
                                         {"kind", "error"},
                                         {"okLabel", "Fine"},
                                         {"cancelLabel", "Not_now"}});
    json shown = wait_for_dialog();
    EXPECT_EQ(shown["kind"], "message");
    EXPECT_EQ(shown["title"], "Trelvin");
    EXPECT_EQ(shown["secondary"], "Disk full.");
    EXPECT_EQ(shown["level"], "error");
    // Labels stand as given: the underscore is no mnemonic.
    EXPECT_EQ(shown["buttons"], (json{"Not_now", "Fine"}));
    // Clicking by label, not position, keeps this step independent of the button order checked
    // just before.
    ok({{"op", "dialog_click"}, {"label", "Fine"}});
    EXPECT_EQ(answer(), (json{{"ok", true}, {"value", "Fine"}}));

    // Return takes OK; Escape takes cancel, or OK when there is none.
    struct Case {
        json args;
        const char* key;
        const char* label;
    };
    // The last row is the case without a cancel button, where Escape has to answer OK. No row
    // names a kind, so the level falls back to info.
    for (const Case& c : {Case{{{"message", "Sure?"}, {"cancelLabel", "No"}}, "Return", "OK"},
                          Case{{{"message", "Sure?"}, {"cancelLabel", "No"}}, "Escape", "No"},
                          Case{{{"message", "Saved."}}, "Escape", "OK"}}) {
        start_call("plugin:dialog|message", c.args);
        shown = wait_for_dialog();
        EXPECT_EQ(shown["level"], "info");
        press(c.key);
        EXPECT_EQ(answer(), (json{{"ok", true}, {"value", c.label}})) << c.args.dump() << " " << c.key;
    }
}

TEST_F(DialogPlugin, MessageWithAnUnknownKindIsRefused) {
    // Awaited directly, without start_call(), because a refusal comes before any dialog and needs
    // no one to answer it.
    EXPECT_EQ(eval("return await call('plugin:dialog|message', {message: 'x', kind: 'loud'});"),
              (json{{"ok", false},
                    {"value",
                     "invalid args `kind` for command `message`: unknown variant `loud`, expected one "
                     "of `info`, `warning`, `error`"}}));
    // Confirms that the bad argument stopped the command before it opened a window.
    EXPECT_TRUE(ok({{"op", "dialogs"}})["dialogs"].empty());
}

TEST_F(DialogPlugin, OpenAndSaveAnswerThePathsChosen) {
    namespace fs = std::filesystem;
    const fs::path dir = home_.home() / "docs";
    fs::create_directories(dir);
    // The files have to exist, since an open dialog can only select what is on disk.
    for (const char* name : {"a.txt", "b.txt", "c.md"}) std::ofstream(dir / name) << name;
    const std::string a = (dir / "a.txt").string(), b = (dir / "b.txt").string();

    // The additional pair of braces around the filter matters: it makes "filters" a list holding
    // one object and not the object itself.
    start_call("plugin:dialog|open", {{"options",
                                       {{"title", "Pick"},
                                        {"multiple", true},
                                        {"defaultPath", dir.string()},
                                        {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}}}});
    json shown = wait_for_dialog();
    EXPECT_EQ(shown["kind"], "file");
    EXPECT_EQ(shown["action"], "open");
    EXPECT_EQ(shown["title"], "Pick");
    // A default path that is a folder becomes the folder shown; for the save dialog below, whose
    // default path names a file, the folder is that file's parent.
    EXPECT_EQ(shown["folder"], dir.string());
    EXPECT_EQ(shown["multiple"], true);
    ok({{"op", "dialog_choose"}, {"paths", {a, b}}});
    EXPECT_EQ(answer(), (json{{"ok", true}, {"value", {a, b}}}));

    // One file: the path alone; cancelled: null.
    start_call("plugin:dialog|open", {{"options", {{"defaultPath", dir.string()}}}});
    // The description is not needed, but the wait is: a choice can only be made in a dialog that
    // is already up.
    wait_for_dialog();
    ok({{"op", "dialog_choose"}, {"paths", {a}}});
    EXPECT_EQ(answer(), (json{{"ok", true}, {"value", a}}));
    start_call("plugin:dialog|open", json::object());
    wait_for_dialog();
    // Choosing no paths stands for cancelling.
    ok({{"op", "dialog_choose"}, {"paths", json::array()}});
    EXPECT_EQ(answer(), (json{{"ok", true}, {"value", nullptr}}));

    start_call("plugin:dialog|save", {{"options", {{"defaultPath", (dir / "out.txt").string()}}}});
    shown = wait_for_dialog();
    EXPECT_EQ(shown["action"], "save");
    EXPECT_EQ(shown["folder"], dir.string());
    // Differs from the suggested out.txt and does not exist, so the answer has to be the path
    // chosen and not the default handed back.
    const std::string target = (dir / "new.txt").string();
    ok({{"op", "dialog_choose"}, {"paths", {target}}});
    EXPECT_EQ(answer(), (json{{"ok", true}, {"value", target}}));
}

}  // namespace
