// Key bindings: keybindings.json wins whenever it exists, keybindings.toml
// is read while it is missing and converted once when the file is opened,
// saves are checked and written byte for byte, and a save killed at any
// moment leaves the old or the new file whole.
#include "files/keybindings.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "support/files_fixture.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::app::files {
namespace {

namespace fs = std::filesystem;
using testing::shown;
using testing::slurp;
using testing::spit;

// The fixture makes the temporary folder but not dir_ itself, so a test can start from a config
// folder that does not exist yet.
class KeyBindings : public ::testing::Test {
protected:
    // Flattens the answer to one string: the JSON text, or "error: " and the message, so that both
    // outcomes can be compared the same way.
    std::string read() { return shown(keybindings(dir_)); }
    testing::TempDir temp_;
    // Built from temp_, so temp_ has to stay declared above it.
    fs::path dir_ = temp_.path() / "config";
};

TEST_F(KeyBindings, TheJsonFileWinsAndTheTomlFileIsReadWhileItIsMissing) {
    EXPECT_EQ(read(), "null");
    fs::create_directories(dir_);
    spit(dir_ / "keybindings.toml", "save = \"ctrl+s\"\n");
    EXPECT_EQ(read(), R"({"save":"ctrl+s"})");
    // Valid TOML whose value is no text. Here the whole file is refused, while the JSON cases
    // below leave out just the bad binding.
    spit(dir_ / "keybindings.toml", "save = 1\n");
    EXPECT_EQ(read().rfind("error: keybindings.toml: ", 0), 0u) << read();

    const struct {
        std::string text, want_start;
    } cases[] = {
        {"[]", "error: keybindings.json: invalid type"},
        {"\"x\"", "error: keybindings.json: invalid type"},
        // A binding that is no text is left out; the others hold.
        {R"({"a":1})", "{}"},
        {R"({"a":1,"b":"ctrl+b"})", R"({"b":"ctrl+b"})"},
        {"{\"a\":\"b\"}\n", R"({"a":"b"})"},
        {"\xff", "error: could not read " + (dir_ / "keybindings.json").string() + ": "},
    };
    // The broken keybindings.toml from above is still there, so an answer that does not mention it
    // shows that the JSON file was read alone, even when that file is itself unreadable.
    for (const auto& c : cases) {
        spit(dir_ / "keybindings.json", c.text);
        EXPECT_EQ(read().substr(0, c.want_start.size()), c.want_start) << c.text;
    }
}

TEST_F(KeyBindings, SavesAreCheckedAndWrittenUnchanged) {
    EXPECT_EQ(shown(save_keybindings(dir_, "")).rfind("error: not a keybindings file: ", 0), 0u);
    EXPECT_EQ(shown(save_keybindings(dir_, "{} x")).rfind("error: not a keybindings file: ", 0), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "keybindings.json"));
    // Nothing has created dir_ up to here, so the save has to make the folder too.
    EXPECT_EQ(shown(save_keybindings(dir_, "{ \"a\" : \"b\" } \n\n")), "null");
    EXPECT_EQ(slurp(dir_ / "keybindings.json"), "{ \"a\" : \"b\" } \n\n");
    EXPECT_EQ(shown(save_keybindings(dir_, "{}")), "null");
    EXPECT_EQ(read(), "{}");
}

TEST_F(KeyBindings, OpeningWritesTheTomlBindingsOrTheDefaultsOnlyWhenMissing) {
    fs::create_directories(dir_);
    spit(dir_ / "keybindings.toml", "b = \"2\"\na = \"1\"\n");
    auto file = ensure_keybindings_file(dir_, "ignored");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, dir_ / "keybindings.json");
    // Keys come out sorted although the TOML names b first, indented by two spaces and with no
    // newline at the end.
    EXPECT_EQ(slurp(*file), "{\n  \"a\": \"1\",\n  \"b\": \"2\"\n}");
    EXPECT_TRUE(fs::exists(dir_ / "keybindings.toml"));
    // The file's existence decides, not its content: text that is no JSON is still left alone.
    spit(*file, "not json");
    ASSERT_TRUE(ensure_keybindings_file(dir_, "{}"));
    EXPECT_EQ(slurp(*file), "not json");

    const fs::path fresh = temp_.path() / "fresh" / "deep";
    // With no TOML file the defaults are copied as given, without the check that save_keybindings
    // makes, and both missing folder levels are created.
    ASSERT_TRUE(ensure_keybindings_file(fresh, "  defaults, not JSON\n"));
    EXPECT_EQ(slurp(fresh / "keybindings.json"), "  defaults, not JSON\n");
}

TEST_F(KeyBindings, KillsDuringASaveLeaveTheOldOrTheNewFileWhole) {
    // The two texts differ in letter and length (204,808 and 307,208 bytes), so a cut or mixed
    // file equals neither.
    const std::string a = "{\"k\":\"" + std::string(200 << 10, 'a') + "\"}";
    const std::string b = "{\"k\":\"" + std::string(300 << 10, 'b') + "\"}";
    // The file must exist before the first kill, since a child killed before its first save ends
    // leaves this one.
    ASSERT_EQ(shown(save_keybindings(dir_, a)), "null");
    std::mt19937 random(11);
    for (int i = 0; i < 500; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot run on into the parent's part of the
            // test. It starts with b, the text that is not yet on disk in the first round.
            for (int n = 0;; ++n) (void)save_keybindings(dir_, n % 2 ? a : b);
        }
        ::usleep(std::uniform_int_distribution<unsigned>(0, 1500)(random));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // waitpid has returned, so the child is gone and nothing writes while the file is read.
        const std::string now = slurp(dir_ / "keybindings.json");
        ASSERT_TRUE(now == a || now == b) << "after kill " << i << ": " << now.size() << " bytes";
    }
}

}  // namespace
}  // namespace trelvin::app::files
