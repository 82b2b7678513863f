// Skill discovery over real folder trees in a private home: the folders in
// precedence order, the walk's limits, the checks of each SKILL.md, and
// SKILL.md files that are FIFOs, links out of their folder or not UTF-8.
#include "skills/discovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "agents/agent_defs.hpp"
#include "paths/paths.hpp"
#include "testing/scoped_env.hpp"
#include "testing/test_home.hpp"

namespace trelvin::skills {
namespace {

namespace fs = std::filesystem;

// One thing on disk. Paths begin with a place: "P/" the configuration
// folder's skills, "C/" the home's .claude/skills, "A/" the home's
// .agents/skills, "W/" the project, "R/" the installed repositories, "H/"
// the home itself.
struct Entry {
    // The kind decides how content is read: as bytes to write for a File, as a target for a Link,
    // and not at all for a Fifo.
    enum Kind { File, Link, Fifo } kind = File;
    std::string path;
    std::string content;  // a file's text, or a link's target as written
};

// The three helpers fill Entry by position. Path and content are both strings, so swapping those
// members would still compile and would use each text as a path.
Entry file(std::string path, std::string text) { return {Entry::File, std::move(path), std::move(text)}; }
Entry link(std::string path, std::string target) { return {Entry::Link, std::move(path), std::move(target)}; }
Entry fifo(std::string path) { return {Entry::Fifo, std::move(path), ""}; }

// An empty name or description leaves its whole line out, which is how a case gets a missing key
// rather than a blank one. Values are written unquoted and byte for byte, so invalid UTF-8 passes
// through. For example, ("x", "Does things.", "a body") gives a front matter of two keys between
// the "---" lines, then "a body".
std::string skill_md(const std::string& name, const std::string& description, const std::string& body) {
    std::string text = "---\n";
    if (!name.empty()) text += "name: " + name + "\n";
    if (!description.empty()) text += "description: " + description + "\n";
    return text + "---\n" + body;
}

// Turns a place path into a real one, both for building the tree and for the paths a case expects.
// "W/.agents/skills/x" becomes the project folder followed by ".agents/skills/x".
fs::path place(const testing::TestHome& home, const std::string& path) {
    // Drops the letter and its slash. The path must have at least two characters, because substr
    // throws when it starts past the end.
    const std::string rest = path.substr(2);
    switch (path[0]) {
        case 'P':
            return paths::config_dir() / "skills" / rest;
        case 'C':
            return home.home() / ".claude" / "skills" / rest;
        case 'A':
            return home.home() / ".agents" / "skills" / rest;
        case 'W':
            return home.root() / "project" / rest;
        case 'R':
            return installed_repos_dir() / rest;
        // "H" lands here, and so does any letter without a case of its own, so a mistyped place
        // ends up in the home without an error.
        default:
            return home.home() / rest;
    }
}

// Parent folders are created on demand, so a case lists only its files, links and FIFOs. The
// function returns void because the fatal assertion below compiles only in such a function.
void make(const testing::TestHome& home, const Entry& e) {
    const fs::path p = place(home, e.path);
    fs::create_directories(p.parent_path());
    switch (e.kind) {
        case Entry::File:
            // Binary mode keeps the bytes as given, which the cases with invalid UTF-8 and exact
            // sizes rely on. The temporary stream closes at the end of the statement, so the text
            // is on disk before the scan reads it.
            std::ofstream(p, std::ios::binary) << e.content;
            break;
        case Entry::Link:  // "@" and a place: that place's absolute path
            // Without "@" the target is stored as written, and the system resolves it from the
            // folder that holds the link, not from the working directory. A target need not exist,
            // so dangling links can be made too.
            fs::create_symlink(
                e.content.starts_with('@') ? place(home, e.content.substr(1)) : fs::path(e.content), p);
            break;
        case Entry::Fifo:
            ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
            break;
    }
}

// One expected row of the list. The issue is compared even when it is nullopt, so a row without
// one states that the skill must have no complaint.
struct Listed {
    std::string name;
    std::string folder;  // a place path, as for Entry
    std::string source;
    std::optional<std::string> issue;
    // Checked when given.
    std::optional<std::string> description{};
    std::optional<std::string> model{};
};

struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::vector<Listed> listed;
    // A name and the body it must load, or nullopt when nothing may load under that name. The
    // names are chosen apart from the list, so a case can also ask for skills that must not appear
    // in it.
    std::vector<std::pair<std::string, std::optional<std::string>>> loads;
    // Extra skill folders, as places.
    std::vector<std::string> extra{};
};

// Builds one case in a home of its own, so no case sees another's files, then checks the list and
// the loads against the same roots.
void run(const Case& c) {
    SCOPED_TRACE(c.what);
    // This must come before any call to place(): the configuration and repository folders are
    // looked up without an argument, so the private home has to be in force by then.
    testing::TestHome home;
    for (const Entry& e : c.entries) make(home, e);
    std::vector<std::string> extra;
    // Extra folders are turned into full paths here because skill_roots keeps them as given; the
    // Roots test shows "~/mine" and "repo" coming back unchanged.
    for (const std::string& folder : c.extra) extra.push_back(place(home, folder).string());
    const auto roots = skill_roots(home.root() / "project", extra);
    std::vector<SkillInfo> found = discover_skills(roots);
    // Fatal, because the loop below indexes both lists with one counter. The rows are compared by
    // position, so the order of the result is checked too: names ascending, and for equal names
    // the one without an issue first.
    ASSERT_EQ(found.size(), c.listed.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Listed& want = c.listed[i];
        EXPECT_EQ(found[i].name, want.name);
        EXPECT_EQ(found[i].path, place(home, want.folder).string());
        EXPECT_EQ(found[i].source, want.source);
        // The source text alone tells the project's skills apart here, so the flag and the source
        // have to agree in every row.
        EXPECT_EQ(found[i].project, want.source == "project");
        EXPECT_EQ(found[i].issue, want.issue) << want.name;
        EXPECT_FALSE(found[i].off);
        if (want.description) EXPECT_EQ(found[i].description, *want.description) << want.name;
        if (want.model) EXPECT_EQ(found[i].model, want.model) << want.name;
    }
    // Loading is checked separately from listing because the two must choose the same winner. If
    // they differed, the list would describe one skill and the load would return another's body.
    for (const auto& [name, body] : c.loads) EXPECT_EQ(load_skill(roots, name), body) << name;
}

const std::string kDesc = "Does things.";

TEST(SkillDiscovery, FindsChecksAndLoads) {
    // The folder itself counts as a level: l1, l2, l3, four makes four, and l1, l2, l3, l4, five
    // makes five.
    const std::string five = "P/l1/l2/l3/l4/five", four = "P/l1/l2/l3/four";
    // Among skills whose name matches their folder, a later root wins: the project is last and
    // beats the home. Two things override that order. A misnamed skill loses to a matching one
    // wherever it stands, and a skill that lives in an installed repository loses to the person's
    // own, even when it is reached through a link in another root. Descriptions of 1024 characters
    // pass and 1025 do not, and both are shown cut to 200. A description of blanks counts as
    // missing, and one continued on a second line keeps only its first.
    const Case cases[] = {
        {"the project wins over the home",
         {file("C/pdf-tools/SKILL.md", skill_md("pdf-tools", kDesc, "home body")),
          file("W/.agents/skills/pdf-tools/SKILL.md",
               "---\nname: pdf-tools\ndescription: Reads\n  PDF\nmodel: 'opus'\n---\nproject body")},
         {{"pdf-tools", "W/.agents/skills/pdf-tools", "project", std::nullopt, "Reads", "opus"}},
         {{"pdf-tools", "project body"}}},
        {"within one root the folder found later wins, for the list and for loading",
         {file("P/a/x/SKILL.md", skill_md("x", kDesc, "a body")),
          file("P/b/x/SKILL.md", skill_md("x", kDesc, "b body"))},
         {{"x", "P/b/x", "personal", std::nullopt}},
         {{"x", "b body"}}},
        {"four levels down found, five not",
         {file(five + "/SKILL.md", skill_md("five", kDesc, "")),
          file(four + "/SKILL.md", skill_md("four", kDesc, ""))},
         {{"four", four, "personal", std::nullopt}},
         {{"five", std::nullopt}}},
        {"pruned folders",
         {file("P/node_modules/n/SKILL.md", skill_md("n", kDesc, "")),
          file("P/.git/g/SKILL.md", skill_md("g", kDesc, "")),
          file("P/target/t/SKILL.md", skill_md("t", kDesc, "")),
          file("P/dist/d/SKILL.md", skill_md("d", kDesc, "")),
          file("P/.hidden/h/SKILL.md", skill_md("h", kDesc, "")),
          file("P/.claude/c/SKILL.md", skill_md("c", kDesc, "")),
          file("P/.trelvin/r/SKILL.md", skill_md("r", kDesc, ""))},
         {{"c", "P/.claude/c", "personal", std::nullopt}, {"r", "P/.trelvin/r", "personal", std::nullopt}},
         {{"n", std::nullopt}, {"h", std::nullopt}}},
        {"inside a skill only nested skills",
         {file("P/s/SKILL.md", skill_md("s", kDesc, "")),
          file("P/s/scripts/SKILL.md", skill_md("scripts", kDesc, "")),
          file("P/s/notes/deep/SKILL.md", skill_md("deep", kDesc, ""))},
         {{"s", "P/s", "personal", std::nullopt}, {"scripts", "P/s/scripts", "personal", std::nullopt}},
         {{"deep", std::nullopt}}},
        {"no front matter",
         {file("P/my-skill/SKILL.md", "Just text.\n")},
         {{"my-skill", "P/my-skill", "personal", std::string(kNoDescriptionIssue), ""}},
         {{"my-skill", "Just text.\n"}}},
        {"names that fail, loaded all the same",
         {file("P/My Skill/SKILL.md", skill_md("", kDesc, "mine")),
          file("P/pdf/SKILL.md", skill_md("pdf-tools", kDesc, "tools"))},
         {{"My Skill", "P/My Skill", "personal", std::string(kBadNameIssue)},
          {"pdf-tools", "P/pdf", "personal", "name `pdf-tools` must match its folder"}},
         {{"My Skill", "mine"}, {"pdf-tools", "tools"}, {"pdf", std::nullopt}}},
        {"a skill whose name is another folder's never takes it over",
         {file("P/good/SKILL.md", skill_md("good", kDesc, "good body")),
          file("C/other/SKILL.md", skill_md("good", kDesc, "taken over"))},
         {{"good", "P/good", "personal", std::nullopt},
          {"good", "C/other", "claude", "name `good` must match its folder"}},
         {{"good", "good body"}, {"other", std::nullopt}}},
        {"a misnamed skill gives way to the real one after it",
         {file("P/other/SKILL.md", skill_md("good", kDesc, "taken over")),
          file("C/good/SKILL.md", skill_md("good", kDesc, "good body"))},
         {{"good", "C/good", "claude", std::nullopt},
          {"good", "P/other", "personal", "name `good` must match its folder"}},
         {{"good", "good body"}}},
        {"an installed repository never replaces the person's own skill",
         {file("C/good/SKILL.md", skill_md("good", kDesc, "own body")),
          file("R/acme-x/skills/good/SKILL.md", skill_md("good", kDesc, "repo body")),
          file("R/acme-x/skills/more/SKILL.md", skill_md("more", kDesc, "more body"))},
         {{"good", "C/good", "claude", std::nullopt},
          {"good", "R/acme-x/skills/good", "acme-x", std::string(kOwnSkillWinsIssue)},
          {"more", "R/acme-x/skills/more", "acme-x", std::nullopt}},
         {{"good", "own body"}, {"more", "more body"}},
         {"R/acme-x"}},
        {"nor through its link in the agents' folder",
         {file("C/good/SKILL.md", skill_md("good", kDesc, "own body")),
          file("R/acme-x/skills/good/SKILL.md", skill_md("good", kDesc, "repo body")),
          link("A/good", "@R/acme-x/skills/good")},
         {{"good", "C/good", "claude", std::nullopt},
          {"good", "A/good", "agents", std::string(kOwnSkillWinsIssue)}},
         {{"good", "own body"}}},
        {"description lengths",
         {file("P/d1024/SKILL.md", skill_md("d1024", std::string(1024, 'x'), "")),
          file("P/d1025/SKILL.md", skill_md("d1025", std::string(1025, 'x'), "")),
          file("P/blank/SKILL.md", "---\nname: blank\ndescription: \"  \"\n---\n")},
         {{"blank", "P/blank", "personal", std::string(kNoDescriptionIssue)},
          {"d1024", "P/d1024", "personal", std::nullopt, std::string(200, 'x')},
          {"d1025", "P/d1025", "personal", std::string(kLongDescriptionIssue), std::string(200, 'x')}},
         {}},
        {"a folder name not UTF-8 is shown with U+FFFD",
         {file("P/caf\xE9/SKILL.md", skill_md("", kDesc, "cafe"))},
         {{"caf\uFFFD", "P/caf\uFFFD", "personal", std::string(kBadNameIssue)}},
         {{"caf\uFFFD", "cafe"}}},
        {"not UTF-8 is gone from both",
         {file("P/bad/SKILL.md", skill_md("bad", "caf\xE9", "body"))},
         {},
         {{"bad", std::nullopt}}},
    };
    for (const Case& c : cases) run(c);
}

// Each refused file must be missing from the list and from loading alike. A FIFO matters most:
// opening one for reading waits for a writer, so a scan that opened it would hang this test
// instead of failing it.
TEST(SkillDiscovery, RefusesHostileSkillFiles) {
    // The body alone fills the size cap, so the front matter in front of it pushes the file over.
    const std::string big = skill_md("big", kDesc, std::string(agents::kMaxDefinitionBytes, 'x'));
    // The relative link of "leak" has to reach a real file, or it would be refused merely for
    // dangling. From skills/leak, four steps up pass skills, trelvin and .config and arrive at the
    // home, where secret.md is. The "sib" case shows that a target in a neighbouring skill folder
    // is outside as well, while "inner" stays within its own folder and loads.
    const Case cases[] = {
        {"a FIFO does not hang the scan",
         {fifo("P/pipe/SKILL.md"), file("P/zz/SKILL.md", skill_md("zz", kDesc, ""))},
         {{"zz", "P/zz", "personal", std::nullopt}},
         {{"pipe", std::nullopt}}},
        {"a link out of the folder is not read",
         {file("H/secret.md", skill_md("leak", kDesc, "the key")),
          link("P/leak/SKILL.md", "../../../../secret.md"), link("P/abs/SKILL.md", "@H/secret.md"),
          file("P/other/x.md", skill_md("sib", kDesc, "")), link("P/sib/SKILL.md", "../other/x.md")},
         {},
         {{"leak", std::nullopt}, {"abs", std::nullopt}, {"sib", std::nullopt}}},
        {"a link inside the folder is followed",
         {file("P/inner/docs/real.md", skill_md("inner", kDesc, "inner body")),
          link("P/inner/SKILL.md", "docs/real.md")},
         {{"inner", "P/inner", "personal", std::nullopt}},
         {{"inner", "inner body"}}},
        {"folders reached through links are entered",
         {file("P/linked-one/SKILL.md", skill_md("linked-one", kDesc, "linked")),
          link("A/linked-one", "../../.config/trelvin/skills/linked-one")},
         {{"linked-one", "A/linked-one", "agents", std::nullopt}},
         {{"linked-one", "linked"}}},
        {"a link loop ends at the depth limit, and the same folder again is not listed",
         {file("P/loop/SKILL.md", skill_md("loop", kDesc, "")), link("P/loop/again", ".")},
         {{"loop", "P/loop", "personal", std::nullopt}},
         {}},
        {"over the size cap", {file("P/big/SKILL.md", big)}, {}, {{"big", std::nullopt}}},
    };
    for (const Case& c : cases) run(c);
}

// Uses empty SKILL.md files throughout: the scan and the count go by the presence of the file, and
// judging its text is left to discover_skills.
TEST(SkillDiscovery, ScanOrderCountAndSubfolders) {
    testing::TestHome home;
    // Byte order: "B" < "a" < "a-b" < "b"; a parent before its children.
    for (const char* f : {"P/b", "P/a", "P/B", "P/a-b", "P/a/c", "P/a/c/d", "P/.agents/e"})
        make(home, file(std::string(f) + "/SKILL.md", ""));
    // None of the entries from here to the dangling link adds a result except to-folder, which
    // leads to a-b and is reported under the link's own path.
    make(home, fifo("P/pipe/SKILL.md"));
    make(home, file("P/plain/readme.md", ""));
    make(home, file("P/file", ""));
    make(home, link("P/to-folder", "a-b"));
    make(home, link("P/to-file", "file"));
    make(home, link("P/dangling", "nowhere"));
    make(home, file("P/.x/f/SKILL.md", ""));
    const fs::path p = paths::config_dir() / "skills";

    std::vector<fs::path> found;
    scan_skill_folders(p, kScanDepth, found, false);
    // Children follow their parent directly, so a/c and a/c/d come before a-b. Sorting whole path
    // strings would not give this, since "-" sorts before "/". The hidden folder .agents is
    // entered, while .x is not.
    const std::vector<fs::path> want = {p / ".agents" / "e", p / "B",   p / "a", p / "a" / "c",
                                        p / "a" / "c" / "d", p / "a-b", p / "b", p / "to-folder"};
    EXPECT_EQ(found, want);
    EXPECT_EQ(count_skills(p), want.size());
    EXPECT_EQ(count_skills(p / "missing"), 0u);

    // Below a skill, only skills; depth 0 is the folder alone.
    found.clear();
    scan_skill_folders(p / "plain", kScanDepth, found, true);
    EXPECT_TRUE(found.empty());
    // The folder a has skills below it, yet depth 0 reports a alone. The scan appends to the
    // vector, so this check relies on the previous call having added nothing.
    scan_skill_folders(p / "a", 0, found, false);
    EXPECT_EQ(found, std::vector<fs::path>{p / "a"});

    // Only direct subfolders are given, whether or not they hold a usable skill: pipe and plain
    // are here although the scan skips them. Links count when they lead to a folder, so to-file
    // and dangling are left out.
    const std::vector<fs::path> subfolders = {p / ".agents", p / "B",    p / "a",     p / "a-b",
                                              p / "b",       p / "pipe", p / "plain", p / "to-folder"};
    EXPECT_EQ(skill_subfolders(p), subfolders);
}

TEST(SkillDiscovery, Roots) {
    testing::TestHome home;
    const fs::path h = home.home(), w = home.root() / "w", c = paths::config_dir();
    // These cover how a source name is taken from a path: the last component even after a trailing
    // slash, so "/opt/team-skills/" gives "team-skills", and "/" itself when there is no component
    // to take.
    const std::vector<std::string> extra = {"/opt/team-skills/", "~/mine", "/", "repo"};
    using R = SkillRoot;
    // Turns roots into tuples, which compare with == and which gtest can print when a row differs.
    auto rows = [](const std::vector<R>& roots) {
        std::vector<std::tuple<std::string, std::string, bool>> out;
        for (const R& r : roots) out.emplace_back(r.path.string(), r.source, r.project);
        return out;
    };
    const std::vector<R> all = {
        {c / "skills", "personal", false},
        {h / ".claude/skills", "claude", false},
        {h / ".codex/skills", "codex", false},
        {h / ".agents/skills", "agents", false},
        {"/opt/team-skills/", "team-skills", false},
        {"~/mine", "mine", false},
        {"/", "/", false},
        {"repo", "repo", false},
        {w / ".trelvin/skills", "project", true},
        {w / ".claude/skills", "project", true},
        {w / ".agents/skills", "project", true},
    };
    EXPECT_EQ(rows(skill_roots(w, extra)), rows(all));
    // A shorter list in another order than skill_roots: .agents comes before .claude, and .codex
    // is absent.
    EXPECT_EQ(personal_agent_skill_dirs(),
              (std::vector<fs::path>{h / ".agents/skills", h / ".claude/skills"}));
    EXPECT_EQ(rows(off_skill_roots("/x/skills-off")), rows({{"/x/skills-off", "personal", false}}));

    // With HOME unset the roots under the home disappear instead of turning into relative paths,
    // while the configuration folder and the extra root stay. Passing no project drops the three
    // project roots as well.
    testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(rows(skill_roots(std::nullopt, {"repo"})),
              rows({{paths::config_dir() / "skills", "personal", false}, {"repo", "repo", false}}));
    EXPECT_TRUE(personal_agent_skill_dirs().empty());
}

TEST(SkillDiscovery, ValidNames) {
    // The pairs sit on the edges of the rule: 64 characters pass and 65 fail, and hyphens may only
    // stand singly between other characters. "é" fails because it lies outside plain lower-case
    // ASCII.
    const std::pair<std::string, bool> cases[] = {
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"-a", false},
        {"a-", false},
        {"a--b", false},
        {"A", false},
        {"a_b", false},
        {"a-b-2", true},
        {"", false},
        {"a", true},
        {"é", false},
        {"pdf tools", false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(valid_skill_name(name), valid) << name;
}

}  // namespace
}  // namespace trelvin::skills
