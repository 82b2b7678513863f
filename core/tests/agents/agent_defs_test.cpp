// Agent definition files: front matter, the folders and their precedence,
// names, tools and their mapping, templates, and the allow and deny lists.
#include "agents/agent_defs.hpp"
#include "agents/front_matter.hpp"
#include "paths/paths.hpp"
#include "testing/test_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace trelvin::agents {
namespace {

namespace fs = std::filesystem;
using Fields = std::map<std::string, std::string>;

// Missing parent folders are created here, so a test can name any path without preparing it. The
// temporary stream is destroyed at the end of its statement, which flushes and closes the file
// before the caller goes on to scan it.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(AgentDefsFrontMatter, Split) {
    struct Case {
        std::string text;
        Fields fields;
        std::string body;
    };
    const Case cases[] = {
        {"---\nname: a\n---\nbody", {{"name", "a"}}, "body"},
        {"---\r\nname:  \"'quoted'\" \r\nurl: http://x:1\r\nempty:\r\nnone\r\nname: b\r\n---\r\n\r\nbody\n",
         {{"name", "b"}, {"url", "http://x:1"}},
         "body\n"},
        {"---\nkey: \"\"\n---", {}, ""},
        {"---\nname: a\nnever closed", {}, "---\nname: a\nnever closed"},
        {"no front matter\n---\nname: x", {}, "no front matter\n---\nname: x"},
        {"---\n---\nbody", {}, "body"},
    };
    for (const Case& c : cases) {
        FrontMatter fm = split_front_matter(c.text);
        EXPECT_EQ(fm.fields, c.fields) << c.text;
        EXPECT_EQ(fm.body, c.body) << c.text;
    }
    EXPECT_EQ(one_line("a\r\nb\nc  "), "a b c");
}

// split_front_matter drops a key with no value and a key holding only quotes alike, so its fields
// can't tell the two apart. This check can: a bare key with nothing after the colon counts as
// empty, while a quoted empty string doesn't. Spaces around the key and a carriage return make no
// difference.
TEST(AgentDefsFrontMatter, KeyIsEmpty) {
    EXPECT_TRUE(front_matter_key_is_empty("---\ntools:\n  - Read\n---\nbody", "tools"));
    EXPECT_TRUE(front_matter_key_is_empty("---\r\n tools :  \r\n---\r\n", "tools"));
    EXPECT_FALSE(front_matter_key_is_empty("---\ntools: \"\"\n---\n", "tools"));  // quotes stay here
    EXPECT_FALSE(front_matter_key_is_empty("---\ntools: Read\n---\n", "tools"));
    EXPECT_FALSE(front_matter_key_is_empty("---\ntools:\n", "tools"));  // never closed
    EXPECT_FALSE(front_matter_key_is_empty("text\n---\ntools:\n---\n", "tools"));
}

TEST(AgentDefsToolNames, Map) {
    // Lookup ignores case, as EDIT and glob show. A name outside the mapping comes back exactly as
    // written, WebFetch for one, so tools that have no counterpart are passed on and not dropped.
    const std::pair<std::string, std::string> cases[] = {
        {"Read", "read_file"},    {"EDIT", "edit_file"},    {"write", "write_file"},
        {"Grep", "search_files"}, {"glob", "glob"},         {"Bash", "run_command"},
        {"Skill", "use_skill"},   {"WebFetch", "WebFetch"}, {"", ""},
    };
    for (const auto& [written, tool] : cases) EXPECT_EQ(map_agent_tool_name(written), tool) << written;
}

class AgentDefsScan : public testing::HomeTest {
protected:
    void SetUp() override {
        user_ = paths::config_dir() / "agents";
        project_ = home_.root() / "project";
    }
    // Keeps the order of the scan, so comparing the result with a list checks sorting as well as
    // membership.
    std::vector<std::string> names(const std::vector<ScannedDef>& defs) {
        std::vector<std::string> out;
        for (const auto& d : defs) out.push_back(d.def.name);
        return out;
    }
    fs::path user_, project_;
};

TEST_F(AgentDefsScan, ReadsDefinitionsFromEveryFolder) {
    // Has no name field, so the name comes from the file. The lone carriage return in the
    // description becomes a space, blank entries between the commas of the tools line vanish, Read
    // and Grep are mapped, and custom stays as it is.
    write(user_ / "reviewer.md",
          "---\ndescription: Reviews\rcode\nmodel: fast\ntools: Read, Grep , ,custom\n---\n\n"
          "  Review the change.  \n");
    // Only the last extension is cut from the file name, which leaves a.b as the name.
    write(user_ / "a.b.md", "---\ntools:\n  - Read\n  - Bash\n---\nDo a.b things.");
    write(user_ / "plain.md", "Just a prompt, no front matter.");
    write(user_ / "named.md", "---\nname: \"Named One\"\n---\nPrompt.");
    // A body of nothing but white space means there is no prompt, so this file yields no
    // definition although it has a name.
    write(user_ / "empty.md", "---\nname: empty\n---\n   \n");
    write(user_ / "open.md", "---\nname: never-closed\nPrompt after.");
    // The dotfile, the upper-case extension, the .txt file, the invalid UTF-8 and the folder named
    // like a definition must all be passed over without stopping the scan.
    write(user_ / ".md", "---\nname: dotfile\n---\nPrompt.");
    write(user_ / "notes.MD", "Prompt.");
    write(user_ / "notes.txt", "Prompt.");
    write(user_ / "bad.md", "Prompt \xff\xfe.");
    fs::create_directories(user_ / "folder.md");
    // Three files claim the name shared. They collide by the name in the front matter, not by file
    // name, since the one under .trelvin is called other-file.md. That one wins over .claude, and
    // both project folders win over the user's.
    write(user_ / "shared.md", "---\nname: shared\n---\nFrom the user.");
    write(project_ / ".claude/agents/shared.md", "---\nname: shared\n---\nFrom .claude.");
    write(project_ / ".trelvin/agents/other-file.md", "---\nname: shared\n---\nFrom .trelvin.");
    write(project_ / ".claude/agents/only-claude.md", "From .claude only.");

    auto defs = scan_agent_defs(agent_def_dirs(project_));
    // The order is by character code, so the capital N of Named One comes before the lower-case
    // names. The open file is listed by its file name, because an unclosed block gives no fields
    // to read a name from.
    EXPECT_EQ(names(defs), (std::vector<std::string>{"Named One", "a.b", "only-claude", "open", "plain",
                                                     "reviewer", "shared"}));
    auto by_name = [&](const std::string& name) {
        // Returns a copy. A missing name is recorded as a failure and an empty definition stands
        // in, so the checks after it still run; a fatal assertion can't be used in a function that
        // returns a value.
        for (const auto& d : defs)
            if (d.def.name == name) return d.def;
        ADD_FAILURE() << name;
        return AgentDef{};
    };
    EXPECT_EQ(by_name("reviewer"),
              (AgentDef{.name = "reviewer",
                        .description = "Reviews code",
                        .model = "fast",
                        .prompt = "Review the change.",
                        .tools = std::vector<std::string>{"read_file", "search_files", "custom"},
                        .project = false}));
    // A list below an empty tools line is not read: an empty tool list.
    EXPECT_EQ(by_name("a.b").tools, std::vector<std::string>{});
    // No tools line at all gives nullopt, which must stay distinct from the empty list that a.b
    // gets.
    EXPECT_EQ(by_name("plain").tools, std::nullopt);
    EXPECT_EQ(by_name("open").prompt, "---\nname: never-closed\nPrompt after.");
    EXPECT_EQ(by_name("shared").prompt, "From .trelvin.");
    EXPECT_TRUE(by_name("shared").project);
    EXPECT_TRUE(by_name("only-claude").project);

    // Without a project only the user's folder counts.
    auto user_only = list_agent_defs(agent_def_dirs(std::nullopt));
    // Six remain: Named One, a.b, open, plain, reviewer and the user's own shared, which no
    // project file hides any longer.
    ASSERT_EQ(user_only.size(), 6u);
    EXPECT_EQ(find_agent_def(agent_def_dirs(std::nullopt), "shared")->prompt, "From the user.");
    EXPECT_FALSE(find_agent_def(agent_def_dirs(std::nullopt), "Shared"));
}

TEST_F(AgentDefsScan, TemplatesAreOfferedOnlyForFilling) {
    write(user_ / "tmpl.md", "---\nname: tmpl\ndescription: {{fill: what it does}}\n---\nPrompt.");
    write(user_ / "body.md", "Review {{fill: the area}} carefully.");
    write(user_ / "ready.md", "Ready to use.");
    const AgentDefScan scan = agent_def_dirs(std::nullopt);
    std::vector<std::string> usable;
    for (const auto& d : list_agent_defs(scan)) usable.push_back(d.name);
    EXPECT_EQ(usable, std::vector<std::string>{"ready"});
    // A marker in the front matter (tmpl) or in the body (body) is enough to keep a definition out
    // of the usable list. The names come back sorted, not in the order the files were written.
    EXPECT_EQ(unfilled_agent_defs(scan), (std::vector<std::string>{"body", "tmpl"}));
    EXPECT_FALSE(find_agent_def(scan, "tmpl"));
    EXPECT_TRUE(find_agent_def(scan, "ready"));
}

TEST_F(AgentDefsScan, AllowAndDenyLists) {
    for (const char* n : {"alpha", "beta", "gamma"}) write(user_ / (std::string(n) + ".md"), "Prompt.");
    const AgentDefScan base = agent_def_dirs(std::nullopt);
    struct Case {
        std::vector<std::string> allow, deny, names;
    };
    // An empty allow list sets no limit, whereas one that names nobody who exists leaves nothing.
    // With beta and gamma allowed and gamma denied, just beta remains.
    const Case cases[] = {
        {{}, {}, {"alpha", "beta", "gamma"}},
        {{}, {"beta"}, {"alpha", "gamma"}},
        {{"beta", "gamma"}, {"gamma"}, {"beta"}},  // deny first
        {{"nobody"}, {}, {}},
        {{"Alpha"}, {}, {}},  // exact names
    };
    for (const Case& c : cases) {
        // The lists go into a new scan value, so base stays without lists and each case starts
        // fresh.
        AgentDefScan scan = set_scan_lists(base, c.allow, c.deny);
        EXPECT_EQ(names(scan_agent_defs(scan)), c.names);
        EXPECT_EQ(scan.dirs, base.dirs);
    }
}

TEST_F(AgentDefsScan, ProjectFilesAreReadOnlyFromInsideTheProject) {
    const fs::path outside = home_.root() / "elsewhere";
    write(outside / "secret.md", "---\nname: leaked\n---\nA file outside the project.");
    write(outside / "agents" / "via-folder.md", "---\nname: leaked-folder\n---\nOutside too.");
    write(project_ / "docs" / "agent.md", "---\nname: inside\n---\nLinked within the project.");
    write(project_ / ".claude" / "agents" / "plain.md", "Plain.");
    fs::create_directories(project_ / ".trelvin" / "agents");
    fs::create_symlink(outside / "secret.md", project_ / ".claude" / "agents" / "leak.md");
    // Resolved from project/.trelvin/agents, the three steps up pass .trelvin and the project and
    // end at the home root, so the link leads to elsewhere/secret.md.
    fs::create_symlink("../../../elsewhere/secret.md", project_ / ".trelvin" / "agents" / "climb.md");
    // Two steps up end at the project itself, so this link stays inside and is read, under the
    // name its target gives.
    fs::create_symlink("../../docs/agent.md", project_ / ".trelvin" / "agents" / "inside.md");
    // As wherever links are resolved beneath a root, an absolute one counts as leading out.
    write(project_ / "docs" / "absolute.md", "---\nname: absolute\n---\nLinked by its full path.");
    fs::create_symlink(project_ / "docs" / "absolute.md", project_ / ".trelvin" / "agents" / "absolute.md");
    // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
    // scan that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((project_ / ".claude" / "agents" / "pipe.md").c_str(), 0600), 0);
    // One byte past the limit, the smallest size that has to be refused.
    write(project_ / ".claude" / "agents" / "huge.md", std::string(kMaxDefinitionBytes + 1, 'x'));
    // The person's own folder is theirs: a link from it leads anywhere.
    fs::create_directories(user_);
    fs::create_symlink(outside / "secret.md", user_ / "mine.md");

    auto defs = scan_agent_defs(agent_def_dirs(project_));
    EXPECT_EQ(names(defs), (std::vector<std::string>{"inside", "leaked", "plain"}));
    // The project's leak.md and climb.md point at the same file as the user's mine.md, and a
    // project definition would win. That project is false shows that leaked came through the
    // user's folder.
    for (const auto& d : defs) {
        if (d.def.name == "leaked") {
            EXPECT_FALSE(d.def.project);
        }
    }

    // A project folder that is itself a link out of the project is not read.
    fs::remove_all(project_ / ".claude");
    fs::create_directories(project_ / ".claude");
    // Here the folder itself is the link, and via-folder.md inside it is an ordinary file. If just
    // the files were checked, leaked-folder would show up in the list.
    fs::create_symlink(outside / "agents", project_ / ".claude" / "agents");
    EXPECT_EQ(names(scan_agent_defs(agent_def_dirs(project_))),
              (std::vector<std::string>{"inside", "leaked"}));
}

}  // namespace
}  // namespace trelvin::agents
