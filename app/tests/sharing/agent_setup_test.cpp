// Shared agent setups: the reader, the one-line writer, the scrubbed export
// read back, and imports that refuse bad names, collisions and links.
#include "sharing/agent_setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "sharing/places.hpp"
#include "sharing/write_beneath.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace sharing = trelvin::app::sharing;
using trelvin::testing::slurp;
using trelvin::testing::spit;

// Expected both when .trelvin itself is a link and when only the agents folder in it is.
constexpr std::string_view kLinkText =
    "That agents folder is a link here; Trelvin writes only to the real folder.";

// Builds the smallest setup the reader takes: a name between the two dashed lines, then a body
// that is not blank.
std::string setup_text(std::string_view name, std::string_view body = "Review the diff.\n") {
    return "---\nname: " + std::string(name) + "\n---\n" + std::string(body);
}

TEST(ParseAgentSetup, SizeLimitComesBeforeParsing) {
    const std::string head = setup_text("big", "");
    // Fills the body with x until head and body together reach the limit, so this is the largest
    // text accepted and one more byte is refused.
    std::string exact = head + std::string(sharing::kMaxSharedBytes - head.size(), 'x');
    // Ties the constant to 65536, which the literal 65537 further down relies on.
    ASSERT_EQ(exact.size(), 65536u);
    EXPECT_TRUE(sharing::parse_agent_setup(exact).has_value());
    EXPECT_EQ(sharing::parse_agent_setup(exact + "x").error(), sharing::kTooBigText);
    // Not a setup at all, yet only the size is reported.
    EXPECT_EQ(sharing::parse_agent_setup(std::string(65537, '-')).error(), sharing::kTooBigText);
}

TEST(ParseAgentSetup, Fields) {
    using Tools = std::optional<std::vector<std::string>>;
    // The tools are an optional list because two cases must stay apart: no tools line gives no
    // value, an empty tools line gives an empty list.
    struct Case {
        std::string text;
        Tools tools;
        std::optional<std::string> model;
    };
    // Empty pieces between commas are dropped, so `a, , b` gives two tools. A blank model reads as
    // none, quotes around a value go, and keys the reader does not know are passed over.
    const std::vector<Case> cases = {
        {"---\nname: r\ntools:\n---\nbody", std::vector<std::string>{}, std::nullopt},
        {"---\nname: r\ntools: a, , b\n---\nbody", std::vector<std::string>{"a", "b"}, std::nullopt},
        {"---\nname: r\n---\nbody", std::nullopt, std::nullopt},
        {"---\nname: r\nmodel:    \n---\nbody", std::nullopt, std::nullopt},
        {"---\nname: r\nmodel: \"opus\"\nformat: 1\nother: x\n---\nbody", std::nullopt, "opus"},
    };
    for (const auto& c : cases) {
        auto setup = sharing::parse_agent_setup(c.text);
        ASSERT_TRUE(setup) << c.text;
        EXPECT_EQ(setup->name, "r");
        EXPECT_EQ(setup->instructions, "body");
        EXPECT_EQ(setup->tools, c.tools) << c.text;
        EXPECT_EQ(setup->model, c.model) << c.text;
    }
}

TEST(ParseAgentSetup, NeedsNameAndInstructions) {
    const std::string sentence = "Not a shared agent setup: it needs a name and instructions.";
    // Four ways to fall short: no opening dashes, a body of whitespace, a blank name, and front
    // matter that is never closed. The first is long but under the size limit, so the size message
    // must not appear.
    for (const std::string text :
         {std::string("name: r\n\n") + std::string(5000, 'b'), std::string("---\nname: r\n---\n  \n"),
          std::string("---\nname:   \n---\nbody"), std::string("---\nname: r\nbody never closed")})
        EXPECT_EQ(sharing::parse_agent_setup(text).error(), sentence) << text;
}

TEST(RenderAgentSetup, OneLineValuesAndOptionalLines) {
    sharing::AgentSetup setup;
    // A line break inside a value would split its front matter line, so every run of whitespace
    // here, the em space included, becomes one plain space.
    setup.name = "Code\n  reviewer\xE2\x80\x83 two";  // an em space among them
    // Blank description and model leave their lines out, whereas the empty tools list below still
    // writes a bare `tools:`, which keeps it distinct from no list.
    setup.description = " \t\n";
    setup.model = "   ";
    setup.tools = std::vector<std::string>{};
    // Outer whitespace is trimmed and one newline is put at the end.
    setup.instructions = "\n  Do it.\n\n";
    EXPECT_EQ(sharing::render_agent_setup(setup, ""), "---\nname: Code reviewer two\ntools:\n---\nDo it.\n");

    setup.description = "Reads\ndiffs";
    setup.model = "opus";
    setup.tools = std::vector<std::string>{"Read", "Bash\ttool"};
    // The header goes directly after the opening dashes, inside the front matter, so it has to
    // bring its own newline.
    EXPECT_EQ(
        sharing::render_agent_setup(setup, "# h\n"),
        "---\n# h\nname: Code reviewer two\ndescription: Reads diffs\nmodel: opus\ntools: Read, Bash tool\n"
        "---\nDo it.\n");
    // What is written reads back as written.
    auto back = sharing::parse_agent_setup(sharing::render_agent_setup(setup, ""));
    ASSERT_TRUE(back);
    // The tab inside the tool name was flattened on writing, so the value read back equals the
    // written form and not the one set above.
    EXPECT_EQ(back->tools, (std::vector<std::string>{"Read", "Bash tool"}));
}

// Puts the machine name into the name and the description, and a home path into the description,
// so scrubbing and the joining of lines are tested together. The prompt has nothing to hide.
trelvin::agents::AgentDef definition() {
    trelvin::agents::AgentDef def;
    def.name = "acme-box\n  reviewer";
    def.description = "Checks /home/ann/src on acme-box";
    def.model = "opus";
    def.tools = std::vector<std::string>{"Read", "Grep"};
    def.prompt = "\nLook at the diff.\n";
    return def;
}

TEST(ShareAgentSetup, ReadsBackToScrubbedOneLineFields) {
    // The kind supplies the wording of the placeholder: acme-box turns into {{fill: machine
    // name}}.
    const std::vector<sharing::LocalIdentifier> ids = {{"acme-box", "machine name"}};
    auto out = sharing::share_agent_setup(definition(), "1.2.3", "/home/ann", ids);
    ASSERT_TRUE(out) << out.error();
    // The name shows both steps at once: the identifier is replaced, and the line break with its
    // two spaces shrinks to one space.
    EXPECT_TRUE(out->text.starts_with(
        "---\n# Shared from Trelvin 1.2.3.\n# Import it from Settings \xE2\x80\xBA Agents. A Markdown agent "
        "file, as "
        ".trelvin/agents reads it.\nformat: 1\nname: {{fill: machine name}} reviewer\n"))
        << out->text;
    auto back = sharing::parse_agent_setup(out->text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "{{fill: machine name}} reviewer");
    // The home folder passed to the export was /home/ann, so /home/ann/src shortens to ~/src.
    EXPECT_EQ(back->description, "Checks ~/src on {{fill: machine name}}");
    EXPECT_EQ(back->model, "opus");
    EXPECT_EQ(back->tools, (std::vector<std::string>{"Read", "Grep"}));
    EXPECT_EQ(back->instructions, "Look at the diff.");
    // The placeholder leaves the file name.
    EXPECT_EQ(out->file, "reviewer.trelvin-agent.md");
    // front() and back() below need at least one entry, so an empty list has to stop the test
    // here.
    ASSERT_FALSE(out->changes.empty());
    EXPECT_EQ(out->changes.front().field, "name");
    EXPECT_EQ(out->changes.back().field, "description");
}

TEST(ShareAgentSetup, TooBigToReadBack) {
    auto def = definition();
    // The prompt alone passes the limit of 65536 bytes. The export fails with the size message
    // behind a prefix of its own, instead of giving out a file that could not be imported.
    def.prompt = std::string(70000, 'x');
    EXPECT_EQ(sharing::share_agent_setup(def, "1.2.3", "", {}).error(),
              "The shared file would not import: That file is larger than 64 KB, too big to import.");
}

// A repository, a configuration folder, and the umask of the test.
class ImportAgent : public ::testing::Test {
protected:
    void SetUp() override {
        // The file modes checked below depend on the umask, so it is fixed here. It belongs to the
        // whole process, hence the saved value.
        old_umask_ = ::umask(022);
        repo_ = dir_.path() / "repo";
        config_ = dir_.path() / "config";
        fs::create_directories(repo_);
        fs::create_directories(config_);
        // Only the path is set. The folder does not exist yet, so a first import has to create
        // .trelvin and agents itself.
        agents_ = repo_ / ".trelvin" / "agents";
    }
    // Also undoes the tighter umask that one of the tests sets.
    void TearDown() override { ::umask(old_umask_); }

    // Imports into the repository, with the personal folder and .claude/agents as the places where
    // a setup of the same name may already exist. Without a third argument nothing is confirmed.
    std::expected<std::string, std::string> import(std::string_view id, std::string_view text,
                                                   std::optional<fs::path> confirmed = std::nullopt) {
        return sharing::import_agent_setup(repo_, agents_, sharing::agent_setup_dirs(config_, repo_), id,
                                           text, confirmed);
    }

    trelvin::testing::TempDir dir_;
    fs::path repo_, config_, agents_;
    mode_t old_umask_ = 0;
};

TEST_F(ImportAgent, FileNames) {
    EXPECT_TRUE(import("reviewer-2", setup_text("R")));
    for (const std::string id : {std::string("Reviewer"), std::string("my agent"), std::string(),
                                 std::string(65, 'a'), std::string("../x"), std::string("x.md")})
        EXPECT_EQ(import(id, setup_text("R")).error(), "A file name of lowercase letters, digits and dashes.")
            << id;
    // The longest name allowed: 64 letters pass, while the 65 above are refused.
    EXPECT_TRUE(import(std::string(64, 'a'), setup_text("R")));
}

TEST_F(ImportAgent, WritesTheFileUnderItsNewName) {
    const std::string shared = sharing::share_agent_setup(definition(), "1.2.3", "", {})->text;
    auto path = import("x", shared);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (agents_ / "x.md").string());
    // The file is written anew, not copied: the name becomes the chosen id, and the header
    // comments and the format line of the shared text are gone.
    EXPECT_EQ(slurp(*path),
              "---\nname: x\ndescription: Checks ~/src on acme-box\nmodel: opus\ntools: Read, Grep\n---\n"
              "Look at the diff.\n");
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // What the umask of 022 leaves of 0666. The folder below likewise has 0777 less 022, which is
    // 0755.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    struct stat folder {};
    ASSERT_EQ(::stat(agents_.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0755u);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(agents_), fs::directory_iterator()), 1);
    // The scan of the repository now finds it by its new name.
    EXPECT_TRUE(trelvin::agents::find_agent_def({{{agents_, false}}}, "x"));
}

TEST_F(ImportAgent, PersonalImportUnderTheConfigurationFolder) {
    ::umask(077);
    // The empty list means there are no other setup folders to compare with, so no confirmation is
    // asked for.
    auto path =
        sharing::import_agent_setup(config_, config_ / "agents", {}, "mine", setup_text("M"), std::nullopt);
    ASSERT_TRUE(path) << path.error();
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // With the umask at 077 only the owner's bits of 0666 remain, so the importer must not widen
    // the mode afterwards.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ImportAgent, ShadowingAPersonalSetupNeedsConfirmation) {
    fs::create_directories(config_ / "agents");
    // The file is called personal.md but names itself x, so the clash is found by the name inside
    // and not by the file name.
    spit(config_ / "agents" / "personal.md", setup_text("x"));
    const std::string confirm =
        "A setup called x is in your personal or .claude/agents setups; this one would be used instead in "
        "this "
        "repo. Confirm first.";
    EXPECT_EQ(import("x", setup_text("R")).error(), confirm);
    // A confirmation counts only for the exact path that would be written. One given for another
    // path gets the same question again.
    EXPECT_EQ(import("x", setup_text("R"), repo_ / "other" / "x.md").error(), confirm);
    EXPECT_FALSE(fs::exists(agents_ / "x.md"));
    EXPECT_TRUE(import("x", setup_text("R"), agents_ / "x.md"));
}

TEST_F(ImportAgent, NeverReplacesAFileOfThatName) {
    ASSERT_TRUE(import("x", setup_text("R")));
    const std::string there = "An agent called x is already there. Pick another name.";
    EXPECT_EQ(import("x", setup_text("R")).error(), there);

    // The agents folder exists by now, because the first import created it. A file placed by hand
    // blocks its name as an imported one does.
    spit(agents_ / "t.md", setup_text("t", "Ask {{fill: token}} first."));
    EXPECT_EQ(import("t", setup_text("R")).error(), "An agent called t is already there. Pick another name.");

    // A file called y.md whose front matter names another agent.
    const std::string other = setup_text("someone-else");
    // Here the file name clashes while the name inside differs. That is refused too, and the
    // content must stay as it was.
    spit(agents_ / "y.md", other);
    EXPECT_EQ(import("y", setup_text("R")).error(), "An agent called y is already there. Pick another name.");
    EXPECT_EQ(slurp(agents_ / "y.md"), other);
    // Just x.md, t.md and y.md: the refused imports left no extra or temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(agents_), fs::directory_iterator()), 3);
}

TEST_F(ImportAgent, LinkedFoldersAreRefused) {
    const fs::path outside = dir_.path() / "outside";
    // The target already has an agents folder, so an import that followed the link would succeed
    // and leave x.md outside the repository.
    fs::create_directories(outside / "agents");
    fs::create_directory_symlink(outside, repo_ / ".trelvin");
    EXPECT_EQ(import("x", setup_text("R")).error(), kLinkText);
    EXPECT_FALSE(fs::exists(outside / "agents" / "x.md"));

    // A link met by the descriptor walk, as after a swap behind the check.
    fs::remove(repo_ / ".trelvin");
    // Now .trelvin is a real folder and the link sits one level deeper, at agents.
    fs::create_directories(repo_ / ".trelvin");
    fs::create_directory_symlink(outside / "agents", agents_);
    // Calls the folder walk directly, without the importer's own checks, to show that it refuses a
    // link by itself and with an error that can be told from others.
    auto folder = sharing::make_folders_under(repo_, ".trelvin/agents");
    ASSERT_FALSE(folder);
    EXPECT_TRUE(sharing::is_link_error(folder.error()));
    EXPECT_EQ(import("x", setup_text("R")).error(), kLinkText);
    EXPECT_TRUE(fs::is_empty(outside / "agents"));
}

TEST(WriteFileIn, KeepsAnExistingEntryAndLeavesNoTemporary) {
    trelvin::testing::TempDir dir;
    spit(dir.path() / "a", "old");
    // A link whose target does not exist still takes up the name. Writing through it would create
    // the file nowhere.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    auto folder = sharing::make_folders_under(dir.path(), ".");
    ASSERT_TRUE(folder);
    // A leftover temporary from an earlier write must not block the next one or end up in the
    // result.
    spit(dir.path() / ".a.tmp", "stale");
    for (const std::string name : {"a", "dangling"}) {
        // With Existing::Keep an entry of that name gives file_exists, for a plain file and for
        // the dangling link alike.
        auto written =
            sharing::write_file_in(folder->get(), name, ".a.tmp", "new", 0666, sharing::Existing::Keep);
        ASSERT_FALSE(written) << name;
        EXPECT_EQ(written.error(), std::errc::file_exists);
    }
    EXPECT_EQ(slurp(dir.path() / "a"), "old");
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    EXPECT_TRUE(
        sharing::write_file_in(folder->get(), "a", ".a.tmp", "new", 0666, sharing::Existing::Replace));
    EXPECT_EQ(slurp(dir.path() / "a"), "new");
    EXPECT_FALSE(fs::exists(dir.path() / ".a.tmp"));
    // The text joins the path, the system's message and the error number, which is 13 for EACCES.
    EXPECT_EQ(sharing::write_error_text("/r/a", std::error_code(EACCES, std::system_category())),
              "Could not write /r/a: Permission denied (os error 13)");
}

}  // namespace
