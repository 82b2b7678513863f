// The link-handler entry and the default-handler list, read back by GIO and
// by the desktop-file validator.
#include "platform/deep_link_registration.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "util/fs.hpp"

namespace {

namespace fs = std::filesystem;
using trelvin::desktop::SchemeHandler;
using trelvin::testing::ScopedEnv;
using trelvin::testing::TempDir;

// Creates missing parent folders first. The stream is a temporary, so the file is flushed and
// closed when the statement ends; a script written this way can be executed at once.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as a marker text, so a comparison fails with something legible in its
// output.
std::string read(const fs::path& path) { return trelvin::util::read_file(path).value_or("<missing>"); }

// Tells whether a file was replaced: one renamed into place brings a new inode, an untouched one
// keeps its own. Unlike modification times, this does not depend on clock resolution. A file that
// cannot be examined gives 0.
ino_t inode(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Only the program varies between tests; the desktop id stays fixed, which is why a moved program
// needs no change in the default-handler list.
SchemeHandler handler_for(const fs::path& program) {
    return {"io.trelvin.test-handler.desktop", "Trelvin", program, {"trelvin"}};
}

// Two separate rules are at work. A reserved character such as a space or an apostrophe puts the
// argument in double quotes, inside which only the double quote, backtick, dollar sign and
// backslash take a backslash. A percent sign is doubled but calls for no quotes, so 100% becomes
// 100%%. An empty argument needs quotes to exist at all.
TEST(DeepLinkRegistration, ExecArgumentsAreQuotedByTheEntryRules) {
    const struct {
        std::string arg, quoted;
    } cases[] = {
        {"/usr/bin/trelvin", "/usr/bin/trelvin"},
        {"/opt/My Apps/trelvin", "\"/opt/My Apps/trelvin\""},
        {"/opt/100%/trelvin", "/opt/100%%/trelvin"},
        {"/a/$x\"y`z\\w", "\"/a/\\$x\\\"y\\`z\\\\w\""},
        {"/a/it's", "\"/a/it's\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(trelvin::desktop::quote_exec_argument(c.arg), c.quoted) << c.arg;
}

// The entry, launched by GIO with a link, starts the program at an awkward
// path with exactly that link. (GIO cannot start a program whose path holds
// a percent sign: it looks for the file before it undoubles the sign.)
TEST(DeepLinkRegistration, TheEntryLaunchesTheProgramWithTheLink) {
    TempDir dir;
    const fs::path out = dir.path() / "args.txt";
    // One path holding a space, a dollar sign, both kinds of quote and parentheses, so that
    // quoting and unquoting must agree on all of them.
    const fs::path program = dir.path() / "my apps" / "tr $el\"vin's (x)";
    // The script records its own path and each argument on separate lines. It writes to a
    // temporary name and renames it, because the test waits for args.txt to exist and must not
    // read it half written.
    write(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + out.string() + ".tmp' && mv '" +
                       out.string() + ".tmp' '" + out.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);

    const auto handler = handler_for(program);
    const fs::path entry = dir.path() / "applications" / handler.desktop_id;
    // Neither folder exists yet, so registering has to create them.
    ASSERT_TRUE(trelvin::desktop::register_scheme_handler(
        handler, {dir.path() / "applications", dir.path() / "config" / "mimeapps.list"}));

    auto validated = trelvin::testing::run_script("desktop-file-validate '" + entry.string() + "'");
    ASSERT_TRUE(validated);
    EXPECT_EQ(validated->exit_code, 0) << validated->out << validated->err << read(entry);

    const std::string text = read(entry);
    // The newlines on both sides make the search match a whole line, not a part of a longer one.
    EXPECT_NE(text.find("\nNoDisplay=true\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/trelvin;\n"), std::string::npos) << text;

    auto launched = trelvin::testing::run_child("/usr/bin/gio",
                                                {"launch", entry.string(), "trelvin://import?x=1&y=a%20b"});
    ASSERT_TRUE(launched);
    ASSERT_EQ(launched->exit_code, 0) << launched->err;
    // The launcher may return before the script has run, so the result is awaited for up to 500
    // times 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exactly two lines: a link split at the ampersand, decoded at %20 or passed twice would
    // change the output.
    EXPECT_EQ(read(out), program.string() + "\ntrelvin://import?x=1&y=a%20b\n");
}

TEST(DeepLinkRegistration, TheListKeepsEveryOtherEntryAndIsWrittenOnlyOnChange) {
    TempDir dir;
    const fs::path applications = dir.path() / "applications";
    // The list is reached through a symbolic link, as with settings kept in a separate folder, so
    // an update has to write to the target.
    const fs::path list_link = dir.path() / "config" / "mimeapps.list";
    const fs::path list = dir.path() / "dotfiles" / "mimeapps.list";
    write(list,
          "# kept by hand\n"
          "[Default Applications]\n"
          "text/html=firefox.desktop\n"
          "x-scheme-handler/trelvin=other.desktop;\n"
          "\n"
          "[Added Associations]\n"
          "image/png=gimp.desktop;eog.desktop;\n");
    // An owner-only mode that a newly created file would not normally get, so losing it in a
    // rewrite is noticed.
    fs::permissions(list, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(list_link.parent_path());
    fs::create_symlink(list, list_link);

    const auto handler = handler_for("/usr/bin/trelvin");
    ASSERT_TRUE(trelvin::desktop::register_scheme_handler(handler, {applications, list_link}));

    // Renaming a new file onto the link's own path would have left a regular file here and the
    // target unchanged.
    EXPECT_TRUE(fs::is_symlink(list_link));
    EXPECT_EQ(fs::status(list).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string text = read(list);
    // Looked for in the raw text because GLib drops comments when it loads a key file without the
    // flag to keep them.
    EXPECT_NE(text.find("# kept by hand"), std::string::npos) << text;
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) << text;
    // Returns the value unprocessed, so the semicolons of a list are compared too. GLib hands over
    // an allocated string, or null for a missing key, so it is copied before being freed.
    auto value = [&](const char* group, const char* key) {
        gchar* v = g_key_file_get_value(file, group, key, nullptr);
        std::string s = v != nullptr ? v : "<none>";
        g_free(v);
        return s;
    };
    EXPECT_EQ(value("Default Applications", "text/html"), "firefox.desktop");
    // The earlier default, other.desktop, is replaced and not kept as a second choice.
    EXPECT_EQ(value("Default Applications", "x-scheme-handler/trelvin"), handler.desktop_id);
    EXPECT_EQ(value("Added Associations", "image/png"), "gimp.desktop;eog.desktop;");
    g_key_file_free(file);

    // A later start with the same program touches neither file.
    const fs::path entry = applications / handler.desktop_id;
    // Taken after the first registration, so they identify the files that the next two calls must
    // keep or replace.
    const ino_t entry_inode = inode(entry), list_inode = inode(list);
    ASSERT_TRUE(trelvin::desktop::register_scheme_handler(handler, {applications, list_link}));
    EXPECT_EQ(inode(entry), entry_inode);
    EXPECT_EQ(inode(list), list_inode);

    // A moved program rewrites the entry only.
    ASSERT_TRUE(trelvin::desktop::register_scheme_handler(handler_for("/opt/trelvin/trelvin"),
                                                          {applications, list_link}));
    // The program's path appears in the entry's Exec line, while the list names only the desktop
    // id, which is the same as before.
    EXPECT_NE(inode(entry), entry_inode);
    EXPECT_EQ(inode(list), list_inode);
    EXPECT_NE(read(entry).find("Exec=/opt/trelvin/trelvin %u\n"), std::string::npos) << read(entry);
}

TEST(DeepLinkRegistration, AListThatCannotBeReadIsLeftAlone) {
    TempDir dir;
    const fs::path list = dir.path() / "mimeapps.list";
    // The group header lacks its closing bracket, so the text is no valid key file. Rewriting from
    // a failed parse would lose the user's other defaults.
    const std::string garbage = "[Default Applications\ntext/html=firefox.desktop\n";
    write(list, garbage);
    auto registered = trelvin::desktop::register_scheme_handler(handler_for("/usr/bin/trelvin"),
                                                                {dir.path() / "applications", list});
    ASSERT_FALSE(registered);
    // The message has to name the list, so that the user can find the file to repair.
    EXPECT_NE(registered.error().find(list.string()), std::string::npos) << registered.error();
    EXPECT_EQ(read(list), garbage);
}

TEST(DeepLinkRegistration, SchemesComeFromTheSetting) {
    using json = nlohmann::ordered_json;
    // "Trelvin" is lowered and then equals the second item, so one remains; a text with spaces and
    // a number are passed over without failing the rest; "web+x" stays, as a plus sign is legal in
    // a scheme.
    const json plugins = {
        {"deep-link", {{"desktop", {{"schemes", {"Trelvin", "trelvin", "not a scheme", 7, "web+x"}}}}}}};
    EXPECT_EQ(trelvin::desktop::configured_link_schemes(plugins),
              (std::vector<std::string>{"trelvin", "web+x"}));
    EXPECT_TRUE(trelvin::desktop::configured_link_schemes(json::object()).empty());
    // A setting of the wrong shape gives no schemes, just like an absent one, and does not throw.
    EXPECT_TRUE(trelvin::desktop::configured_link_schemes({{"deep-link", {{"desktop", 1}}}}).empty());
}

TEST(DeepLinkRegistration, PlacesFollowTheBaseFolderVariables) {
    ScopedEnv home("HOME", "/home/pat");
    {
        // These two live in an inner block so that their values are undone before the fallback
        // cases below set the same variables.
        ScopedEnv data("XDG_DATA_HOME", "/x/data");
        ScopedEnv config("XDG_CONFIG_HOME", "/x/config");
        const auto places = trelvin::desktop::user_places();
        EXPECT_EQ(places.applications, "/x/data/applications");
        EXPECT_EQ(places.mimeapps_list, "/x/config/mimeapps.list");
    }
    // Relative values are not base folders.
    ScopedEnv data("XDG_DATA_HOME", "relative");
    // One variable is relative and the other has no value; both must lead to the defaults under
    // HOME.
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    const auto places = trelvin::desktop::user_places();
    EXPECT_EQ(places.applications, "/home/pat/.local/share/applications");
    EXPECT_EQ(places.mimeapps_list, "/home/pat/.config/mimeapps.list");
}

}  // namespace
