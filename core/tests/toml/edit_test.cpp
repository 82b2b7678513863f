/*
 * Applies configuration edits to TOML texts and checks the exact bytes that result, then the
 * meaning as toml++ reads it. The helpers at the top build each edit from Document operations:
 * create the parent tables, prepare a value, then set, append or remove. Table-driven tests run
 * such edits in memory through edited() and compare with golden files or short literals. The
 * TomlFileEdit tests run the same edits through edit_file on real files, where permissions, links,
 * failed writes and concurrent edits matter. An edit returns a Result, and a refused one must
 * leave the file as it was.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "error/try.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "toml/document.hpp"
#include "toml/file_edit.hpp"
#include "toml/node_value.hpp"

namespace {

namespace fs = std::filesystem;
using trelvin::testing::slurp;
namespace t = trelvin::toml;
using t::Document;
using t::Value;
using trelvin::CoreError;
using trelvin::Result;

fs::path fixtures() { return trelvin::testing::source_path("core/tests/fixtures") / "toml"; }

void spit(const fs::path& path, std::string_view text) {
    // Binary mode keeps CRLF and stray bytes as given. The folder must exist already, since
    // opening the stream does not create it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// ---- The configuration edits, composed from the document's operations the
// way the configuration module composes them.

struct Agent {
    std::string command;
    std::vector<std::string> args;
    // When absent, no name key is written at all.
    std::optional<std::string> name;
    std::map<std::string, std::string> env;  // ordered by the names' bytes
};

struct Server {
    std::string command;
    std::vector<std::string> args;
    std::optional<std::string> url;
    bool enabled = true;
};

// Builds the table in the order in which its keys are to appear. The args key is written even when
// the list is empty, giving args = [], while name and env are left out when they hold nothing.
Value agent_value(const Agent& a) {
    Value::Table table{{"command", a.command}, {"args", Value::string_list(a.args)}};
    if (a.name) table.emplace_back("name", *a.name);
    if (!a.env.empty()) {
        Value::Table env;
        for (const auto& [k, v] : a.env) env.emplace_back(k, v);
        // A nested table is written under its own header after the plain keys, here as
        // [acp.claude.env] for the agent claude.
        table.emplace_back("env", std::move(env));
    }
    return Value(std::move(table));
}

// Unlike agent_value, this leaves out an empty command and empty args; only enabled is written in
// every case. A server with just a url therefore has two keys, url and enabled.
Value server_value(const Server& s) {
    Value::Table table;
    if (!s.command.empty()) table.emplace_back("command", s.command);
    if (!s.args.empty()) table.emplace_back("args", Value::string_list(s.args));
    if (s.url) table.emplace_back("url", *s.url);
    table.emplace_back("enabled", s.enabled);
    return Value(std::move(table));
}

Result<void> set_acp_agent(Document& doc, const std::string& key, const std::optional<Agent>& agent) {
    // The table is requested even for a removal, so a file with acp = 1 is refused with an error
    // instead of being passed over.
    TRY_VOID(doc.get_or_create_table({"acp"}));
    // Spares a new [acp] a header of its own: an agent added to an empty file starts the text with
    // [acp.claude].
    doc.mark_implicit({"acp"});
    if (!agent) {
        // The result is ignored on purpose: removing an agent that is not there counts as success.
        doc.remove({"acp", key});
        return {};
    }
    // Rendering the value can fail, for example on text that is not UTF-8. TRY then returns the
    // error before set_entry touches the old entry.
    auto entry = TRY(t::Entry::prepare({"acp", key}, agent_value(*agent)));
    return doc.set_entry(entry);
}

// Both parent tables keep their headers here, in contrast to set_acp_agent. Even removing an
// unknown server from an empty file leaves [mcp] and [mcp.servers] behind.
Result<void> set_mcp_server(Document& doc, const std::string& name, const std::optional<Server>& server) {
    TRY_VOID(doc.get_or_create_table({"mcp"}));
    TRY_VOID(doc.get_or_create_table({"mcp", "servers"}));
    if (!server) {
        doc.remove({"mcp", "servers", name});
        return {};
    }
    auto entry = TRY(t::Entry::prepare({"mcp", "servers", name}, server_value(*server)));
    return doc.set_entry(entry);
}

Result<void> set_share_tools(Document& doc, bool on) {
    TRY_VOID(doc.get_or_create_table({"mcp"}));
    // WholeLine replaces the entry together with its comments: both the comment above share_tools
    // and the one after its value disappear.
    return doc.set_value({"mcp", "share_tools"}, on, t::Rewrite::WholeLine);
}

// Moves the text to the end of the list or takes it out. Removing comes first and takes all equal
// strings, so the list a, b, a becomes b, a when a is added, and never holds a twice.
Result<void> set_skill_list(Document& doc, const char* list, const std::string& text, bool add) {
    TRY_VOID(doc.get_or_create_table({"skills"}));
    TRY_VOID(doc.get_or_create_array({"skills", list}));
    TRY_VOID(doc.remove_strings({"skills", list}, text));
    if (add) TRY_VOID(doc.append({"skills", list}, text));
    return {};
}

// ValueOnly keeps the comment line above a key, though a comment after the old value is dropped.
// The keys are set in this order, so a new section lists terse before lean.
Result<void> set_style(Document& doc, bool terse, bool lean) {
    TRY_VOID(doc.get_or_create_table({"style"}));
    TRY_VOID(doc.set_value({"style", "terse"}, terse, t::Rewrite::ValueOnly));
    return doc.set_value({"style", "lean"}, lean, t::Rewrite::ValueOnly);
}

// Replaces a whole top-level entry, whatever form it had: an inline table, or sections scattered
// over the file. Nothing of the old value is merged into the new one.
Result<void> set_section(Document& doc, const std::string& key, const Value& value) {
    auto entry = TRY(t::Entry::prepare({key}, value));
    return doc.set_entry(entry);
}

using Edit = std::function<Result<void>(Document&)>;
using Check = std::function<void(const toml::table&)>;

// Runs one edit in memory and returns the rendered text. Failures are recorded with EXPECT because
// the ASSERT macros return without a value and so cannot be used in a function that returns a
// string.
std::string edited(std::string_view text, const Edit& edit) {
    auto doc = Document::parse(text);
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().description);
    // The edit needs a parsed document. The empty string returned here comes on top of a failure
    // already recorded.
    if (!doc) return {};
    auto r = edit(*doc);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return doc->render();
}

// Reads the result with toml++, a parser independent of Document. Invalid text is recorded as a
// failure and gives an empty table, so the remaining cases still run.
toml::table reread(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        ADD_FAILURE() << "the edited text is not valid TOML: " << e << "\n" << text;
        return {};
    }
}

// A missing path and a value that is not an array both give an empty list, so a test that expects
// an empty array must check for the array itself. An element that is not a string shows up as a
// marker text instead of being skipped.
std::vector<std::string> strings_at(const toml::table& doc, std::string_view path) {
    std::vector<std::string> out;
    if (const auto* a = doc.at_path(path).as_array())
        for (const auto& e : *a) out.push_back(e.value_or(std::string("<not a string>")));
    return out;
}

// ---- Edits of the fixture files, compared with golden output files. Each
// golden file differs from its input only in the lines the edit must touch.

struct GoldenCase {
    const char* input;
    // A file name in the golden subfolder, while input is looked up one level higher.
    const char* golden;
    Edit edit;
    // Runs on the reparsed output, so it tests the meaning of the text and not its layout.
    Check check;
};

TEST(TomlEdit, EditsChangeOnlyTheirOwnLines) {
    const GoldenCase cases[] = {
        {"full.toml", "full.share_on.toml", [](Document& d) { return set_share_tools(d, true); },
         [](const toml::table& c) {
             EXPECT_EQ(c.at_path("mcp.share_tools").value<bool>(), true);
             // A value from another section shows that the edit left its neighbours alone.
             EXPECT_EQ(c.at_path("mcp.servers.files.command").value<std::string>(), "mcp-files");
         }},
        {"full.toml", "full.style.toml", [](Document& d) { return set_style(d, true, false); },
         [](const toml::table& c) {
             EXPECT_EQ(c.at_path("style.terse").value<bool>(), true);
             EXPECT_EQ(c.at_path("style.lean").value<bool>(), false);
         }},
        {"full.toml", "full.agent_replaced.toml",
         [](Document& d) {
             return set_acp_agent(d, "claude", Agent{"npx", {"-y", "other"}, {}, {{"A", "1"}}});
         },
         [](const toml::table& c) {
             EXPECT_EQ(strings_at(c, "acp.claude.args"), (std::vector<std::string>{"-y", "other"}));
             // The new agent has no name and only the variable A. Neither a name nor B_TOKEN_FILE
             // may remain, which shows that the entry is replaced and not merged.
             EXPECT_FALSE(c.at_path("acp.claude.name"));
             EXPECT_EQ(c.at_path("acp.claude.env.A").value<std::string>(), "1");
             EXPECT_FALSE(c.at_path("acp.claude.env.B_TOKEN_FILE"));
         }},
        {"full.toml", "full.server_removed.toml",
         [](Document& d) { return set_mcp_server(d, "git", std::nullopt); },
         [](const toml::table& c) {
             EXPECT_FALSE(c.at_path("mcp.servers.git"));
             EXPECT_TRUE(c.at_path("mcp.servers.files"));
         }},
        {"full.toml", "full.server_url.toml",
         [](Document& d) {
             return set_mcp_server(d, "files", Server{"", {}, "http://127.0.0.1:7000/mcp", true});
         },
         [](const toml::table& c) {
             const auto* files = c.at_path("mcp.servers.files").as_table();
             ASSERT_TRUE(files);
             // Only url and enabled may be present: server_value writes neither the empty command
             // nor the empty args.
             EXPECT_EQ(files->size(), 2u);
             EXPECT_EQ(c.at_path("mcp.servers.files.url").value<std::string>(), "http://127.0.0.1:7000/mcp");
         }},
        {"full.toml", "full.skill_off.toml",
         [](Document& d) { return set_skill_list(d, "off", "pdf", true); },
         [](const toml::table& c) {
             EXPECT_EQ(strings_at(c, "skills.off"), (std::vector<std::string>{"slides", "pdf"}));
         }},
        {"full.toml", "full.root_added.toml",
         [](Document& d) { return set_skill_list(d, "roots", "/home/ada/more skills", true); },
         [](const toml::table& c) {
             // The two paths are different texts, so the existing entry stays first and the new
             // one is appended.
             EXPECT_EQ(strings_at(c, "skills.roots"),
                       (std::vector<std::string>{"/home/ada/skills/", "/home/ada/more skills"}));
         }},
        {"full.toml", "full.budget_section.toml",
         [](Document& d) {
             return set_section(d, "budget",
                                Value(Value::Table{{"message_tokens", 5000}, {"day_tokens", 0}}));
         },
         [](const toml::table& c) {
             EXPECT_EQ(c.at_path("budget.message_tokens").value<int64_t>(), 5000);
             // A key that the new value does not name must not be found in the section afterwards.
             EXPECT_FALSE(c.at_path("budget.conversation_tokens"));
         }},
        {"full.toml", "full.tools_section.toml",
         [](Document& d) { return set_section(d, "tools", Value::string_list({"read"})); },
         [](const toml::table& c) { EXPECT_EQ(strings_at(c, "tools"), (std::vector<std::string>{"read"})); }},
        {"full.toml", "full.policy_section.toml",
         [](Document& d) {
             // A one-element array of tables. The check below reads index 0 and makes sure that
             // there is no index 1.
             Value::Array rules{Value(Value::Table{{"match", "TRUNCATE *"}, {"action", "deny"}})};
             return set_section(d, "policy", Value(Value::Table{{"rules", rules}, {"read_only", true}}));
         },
         [](const toml::table& c) {
             EXPECT_EQ(c.at_path("policy.rules[0].match").value<std::string>(), "TRUNCATE *");
             EXPECT_FALSE(c.at_path("policy.rules[1]"));
             EXPECT_EQ(c.at_path("policy.read_only").value<bool>(), true);
         }},
        {"crlf_bom.toml", "crlf_bom.skill_off.toml",
         [](Document& d) { return set_skill_list(d, "off", "a", true); },
         [](const toml::table& c) {
             EXPECT_EQ(strings_at(c, "skills.off"), (std::vector<std::string>{"b", "a"}));
         }},
        {"crlf_bom.toml", "crlf_bom.agent_added.toml",
         [](Document& d) {
             return set_acp_agent(d, "claude", Agent{"npx", {"-y", "pkg"}, "Claude", {}});
         },
         [](const toml::table& c) {
             EXPECT_EQ(c.at_path("acp.claude.name").value<std::string>(), "Claude");
             EXPECT_EQ(c.at_path("acp.codex.command").value<std::string>(), "codex");
         }},
        {"bare_acp.toml", "bare_acp.agent_removed.toml",
         [](Document& d) { return set_acp_agent(d, "gemini", std::nullopt); },
         [](const toml::table& c) {
             EXPECT_FALSE(c.at_path("acp.gemini"));
             EXPECT_EQ(c.at_path("acp.local.command").value<std::string>(), "./agent");
         }},
        {"dotted.toml", "dotted.skill_on.toml",
         [](Document& d) { return set_skill_list(d, "off", "a", false); },
         [](const toml::table& c) {
             // strings_at would return an empty list for a missing key too, so the array is first
             // shown to exist.
             ASSERT_TRUE(c.at_path("skills.off").as_array());
             EXPECT_TRUE(c.at_path("skills.off").as_array()->empty());
         }},
        {"dotted.toml", "dotted.share_on.toml", [](Document& d) { return set_share_tools(d, true); },
         [](const toml::table& c) { EXPECT_EQ(c.at_path("mcp.share_tools").value<bool>(), true); }},
        {"dotted.toml", "dotted.style.toml", [](Document& d) { return set_style(d, false, true); },
         [](const toml::table& c) {
             EXPECT_EQ(c.at_path("style.terse").value<bool>(), false);
             EXPECT_EQ(c.at_path("style.lean").value<bool>(), true);
         }},
        {"dotted.toml", "dotted.server_added.toml",
         [](Document& d) {
             return set_mcp_server(d, "fs", Server{"mcp-fs", {}, {}, true});
         },
         [](const toml::table& c) {
             EXPECT_EQ(c.at_path("mcp.servers.fs.command").value<std::string>(), "mcp-fs");
             // The new server must not disturb share_tools, which lives in the same mcp table.
             EXPECT_EQ(c.at_path("mcp.share_tools").value<bool>(), false);
         }},
        {"no_final_newline.toml", "no_final_newline.style.toml",
         [](Document& d) { return set_style(d, true, true); },
         [](const toml::table& c) { EXPECT_EQ(c.at_path("style.lean").value<bool>(), true); }},
        {"budget_commented.toml", "budget_commented.budget_section.toml",
         [](Document& d) {
             return set_section(d, "budget",
                                Value(Value::Table{{"message_tokens", 2000}, {"day_tokens", 0}}));
         },
         [](const toml::table& c) {
             EXPECT_EQ(c.at_path("budget.message_tokens").value<int64_t>(), 2000);
             EXPECT_EQ(c.at_path("style.terse").value<bool>(), true);
         }},
    };
    for (const auto& c : cases) {
        // Several cases share an input file, so the golden name is what identifies a failing case.
        SCOPED_TRACE(c.golden);
        std::string out = edited(slurp(fixtures() / c.input), c.edit);
        // Compares all bytes, so a changed line end, blank line or comment outside the edit fails
        // here even when the values are right.
        EXPECT_EQ(out, slurp(fixtures() / "golden" / c.golden));
        c.check(reread(out));
    }
}

// ---- Edits whose whole result is short enough to state here.

struct TextCase {
    const char* name;
    const char* before;
    Edit edit;
    const char* after;
};

TEST(TomlEdit, EditsGiveTheWrittenForms) {
    // Each case states the full text before and after. Blank lines are part of the expectation: a
    // new section is set off by one empty line, while a new key joins the keys above it.
    const TextCase cases[] = {
        {"agent into an empty file", "",
         [](Document& d) {
             return set_acp_agent(d, "claude", Agent{"npx", {"-y", "pkg"}, {}, {}});
         },
         "[acp.claude]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\n"},
        {"agent variables in byte order", "",
         [](Document& d) {
             // The variables are given as B, A and must come out as A, B, since the map sorts
             // them.
             return set_acp_agent(d, "claude", Agent{"npx", {}, {}, {{"B", "2"}, {"A", "1"}}});
         },
         "[acp.claude]\ncommand = \"npx\"\nargs = []\n\n[acp.claude.env]\nA = \"1\"\nB = \"2\"\n"},
        {"agent key that is not bare", "",
         [](Document& d) {
             return set_acp_agent(d, "my agent", Agent{"x", {}, {}, {}});
         },
         "[acp.\"my agent\"]\ncommand = \"x\"\nargs = []\n"},
        {"removing a missing server creates both tables", "",
         [](Document& d) { return set_mcp_server(d, "nope", std::nullopt); }, "[mcp]\n\n[mcp.servers]\n"},
        {"server with a url only", "",
         [](Document& d) {
             return set_mcp_server(d, "web", Server{"", {}, "https://x.test/mcp", false});
         },
         "[mcp]\n\n[mcp.servers]\n\n[mcp.servers.web]\nurl = \"https://x.test/mcp\"\nenabled = false\n"},
        {"share switch on a file without mcp", "[api]\nmodel = \"m\"\n",
         [](Document& d) { return set_share_tools(d, true); },
         "[api]\nmodel = \"m\"\n\n[mcp]\nshare_tools = true\n"},
        {"share switch drops the comments of the old line",
         "[mcp]\n# explain\nshare_tools = false # old\nother = 1\n",
         [](Document& d) { return set_share_tools(d, true); }, "[mcp]\nshare_tools = true\nother = 1\n"},
        {"style keeps the comment above terse", "[style]\n# short answers\nterse = false # was\n",
         [](Document& d) { return set_style(d, true, false); },
         "[style]\n# short answers\nterse = true\nlean = false\n"},
        {"a new key goes after the last key, before blank lines",
         "[style]\nterse = true\n\n# next\n[x]\ny = 1\n",
         [](Document& d) { return set_style(d, true, true); },
         "[style]\nterse = true\nlean = true\n\n# next\n[x]\ny = 1\n"},
        {"a plain key gives an implicit table its header", "[style.extra]\nk = 1\n",
         [](Document& d) { return set_style(d, true, false); },
         "[style]\nterse = true\nlean = false\n\n[style.extra]\nk = 1\n"},
        {"a top-level entry goes before the first header", "# top\n\n[a]\nx = 1\n",
         [](Document& d) {
             // After [a] the new key would belong to that table, so it has to be placed before the
             // first header.
             return set_section(d, "tools", Value::string_list({"read", "bash"}));
         },
         "# top\n\ntools = [\"read\", \"bash\"]\n\n[a]\nx = 1\n"},
        {"a section replaces an inline table", "budget = { day_tokens = 1 }\n[api]\nmodel = \"m\"\n",
         [](Document& d) {
             // The inline form stood at the top. Its replacement is a section with a header and
             // goes to the end, because a header at the top would take in any plain keys after it.
             return set_section(d, "budget", Value(Value::Table{{"day_tokens", 2}}));
         },
         "[api]\nmodel = \"m\"\n\n[budget]\nday_tokens = 2\n"},
        {"a section whose headers stand scattered", "[shell.a]\nx = 1\n\n[api]\nm = 1\n\n[shell.b]\ny = 2\n",
         [](Document& d) {
             // Both [shell.a] and [shell.b] belong to the replaced value, so both go. The new
             // section takes the place of the first one, and [api] between them stays.
             return set_section(d, "shell", Value(Value::Table{{"login", false}}));
         },
         "[shell]\nlogin = false\n\n[api]\nm = 1\n\n"},
        {"off a, b, a with a switched off", "[skills]\noff = [\"a\", \"b\", \"a\"]\n",
         [](Document& d) { return set_skill_list(d, "off", "a", true); }, "[skills]\noff = [\"b\", \"a\"]\n"},
        {"off a alone with a switched on", "[skills]\noff = [ \"a\" ]\n",
         [](Document& d) { return set_skill_list(d, "off", "a", false); }, "[skills]\noff = []\n"},
        {"off created on a file without skills", "",
         [](Document& d) { return set_skill_list(d, "off", "pdf", true); }, "[skills]\noff = [\"pdf\"]\n"},
        {"roots compare texts exactly", "",
         [](Document& d) -> Result<void> {
             // The texts differ only by the final slash. The second call therefore removes
             // nothing, and the entry added first remains.
             TRY_VOID(set_skill_list(d, "roots", "/home/ada/skills/", true));
             return set_skill_list(d, "roots", "/home/ada/skills", false);
         },
         "[skills]\nroots = [\"/home/ada/skills/\"]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = edited(c.before, c.edit);
        EXPECT_EQ(out, c.after);
        // The returned table is not needed; the call is there to record a failure if the output is
        // not valid TOML.
        reread(out);
    }
}

TEST(TomlEdit, ArraysKeepTheirLayout) {
    struct Case {
        const char* before;
        // A lone hyphen matches no element in these cases, so they show the append by itself.
        const char* remove;  // removed, then "n" appended
        const char* after;
    } cases[] = {
        {"x = [\"a\", \"b\"]\n", "a", "x = [\"b\", \"n\"]\n"},
        {"x = [\"a\", \"b\",]\n", "b", "x = [\"a\", \"n\",]\n"},
        {"x = [\n  \"a\",\n  \"b\",\n]\n", "a", "x = [\n  \"b\",\n  \"n\",\n]\n"},
        {"x = [\n  \"a\",\n  \"b\"\n]\n", "-", "x = [\n  \"a\",\n  \"b\",\n  \"n\"\n]\n"},
        {"x = [\n  \"a\", # first\n  \"b\", # second\n]\n", "a", "x = [\n  \"b\", # second\n  \"n\",\n]\n"},
        {"x = [1, \"a\", { y = \"a\" }, ['a']]\n", "a", "x = [1, { y = \"a\" }, ['a'], \"n\"]\n"},
        {"x = ['a', \"a\", '''a''', \"\"\"a\"\"\", \"\\u0061\"]\n", "a", "x = [\"n\"]\n"},
        {"x = [ # nothing yet\n]\n", "-", "x = [ # nothing yet\n\"n\"]\n"},
        {"x = [\n]\n", "-", "x = [\"n\"]\n"},
        {"x = [\"a\", # why\n  \"b\"]\n", "a", "x = [# why\n  \"b\", \"n\"]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        std::string out = edited(c.before, [&](Document& d) -> Result<void> {
            // The order matters for the expected texts: the element that n is appended after is
            // the last one left by the removal.
            TRY_VOID(d.remove_strings({"x"}, c.remove));
            return d.append({"x"}, "n");
        });
        EXPECT_EQ(out, c.after);
        reread(out);
    }
}

TEST(TomlEdit, WrongKindsAreRefusedWithTheOperationsMessage) {
    // The inline table and the array of tables are refused too: get_or_create_table asks for a
    // table that can take further lines under a header. The message names the full path, as in
    // [mcp.servers].
    struct Case {
        const char* text;
        Edit edit;
        const char* message;
    } cases[] = {
        {"mcp = { share_tools = true }\n", [](Document& d) { return set_share_tools(d, true); },
         "[mcp] is not a table"},
        {"[skills]\noff = \"pdf\"\n", [](Document& d) { return set_skill_list(d, "off", "x", true); },
         "[skills] off is not an array"},
        {"[skills]\nroots = { a = 1 }\n", [](Document& d) { return set_skill_list(d, "roots", "x", true); },
         "[skills] roots is not an array"},
        {"skills = []\n", [](Document& d) { return set_skill_list(d, "off", "x", true); },
         "[skills] is not a table"},
        {"acp = 1\n", [](Document& d) { return set_acp_agent(d, "a", std::nullopt); },
         "[acp] is not a table"},
        {"[[mcp]]\n", [](Document& d) { return set_mcp_server(d, "a", std::nullopt); },
         "[mcp] is not a table"},
        {"[mcp]\nservers = []\n", [](Document& d) { return set_mcp_server(d, "a", std::nullopt); },
         "[mcp.servers] is not a table"},
        {"style = 'x'\n", [](Document& d) { return set_style(d, true, true); }, "[style] is not a table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = Document::parse(c.text);
        ASSERT_TRUE(doc);
        auto r = c.edit(*doc);
        ASSERT_FALSE(r);
        // Compares the whole error, so the kind must be Config and the message must match word for
        // word.
        EXPECT_EQ(r.error(), CoreError::config(c.message));
    }
}

TEST(TomlEdit, RenderFailuresAreConfigErrors) {
    // The byte 0xff never occurs in UTF-8. The failure comes from prepare, before any document is
    // involved.
    auto entry = t::Entry::prepare({"budget"}, Value(Value::Table{{"note", std::string("\xff")}}));
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().kind(), CoreError::Kind::Config);
}

TEST(TomlEdit, ValuesReadByTomlppCanBeWrittenBack) {
    // Covers literal strings, a date, a nested table and a float. The parsed table is a local
    // variable, so the node that the lambda reads is still alive when the edit runs.
    auto source = toml::parse("[agents]\nallow = ['a', 'b']\nsince = 2024-01-02\n[agents.deep]\nx = 1.5\n");
    std::string out = edited("[agents]\n# old\nallow = []\n", [&](Document& d) {
        return set_section(d, "agents", t::value_from_node(*source.get("agents")));
    });
    auto back = reread(out);
    EXPECT_EQ(strings_at(back, "agents.allow"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(back.at_path("agents.deep.x").value<double>(), 1.5);
    EXPECT_TRUE(back.at_path("agents.since").is_date());
    // Replacing the section also drops the comment that stood inside it.
    EXPECT_EQ(out.find("# old"), std::string::npos);
}

// ---- The edit cycle on real files.

class TomlFileEdit : public ::testing::Test {
protected:
    // The process id keeps test processes running side by side apart, and an old folder left under
    // the same id is cleared first. The file itself is not created, so a test that needs content
    // writes it with spit.
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / fmt::format("toml_edit_{}", ::getpid());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = dir_ / "config.toml";
    }
    void TearDown() override { fs::remove_all(dir_); }

    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permission bits together with setuid,
        // setgid and sticky. Because stat follows links, the mode is that of the target.
        return st.st_mode & 07777;
    }

    fs::path dir_;
    fs::path path_;
};

TEST_F(TomlFileEdit, MissingFileAndFolderAreCreated) {
    // Neither a nor b exists yet, so the edit has to create two levels of folders.
    fs::path nested = dir_ / "a" / "b" / "config.toml";
    auto r = t::edit_file(nested, [](Document& d) { return set_share_tools(d, true); });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(slurp(nested), "[mcp]\nshare_tools = true\n");
    // The mask can be read only by setting it, so it is set to 0 for a moment and put back at
    // once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // A new file gets the usual default mode: with a mask of 022 this is 0644.
    EXPECT_EQ(mode_of(nested), 0666 & ~mask);
}

TEST_F(TomlFileEdit, InvalidTomlIsNeverOverwritten) {
    const std::string text = "[mcp]\nshare_tools = \n# mine\n";
    spit(path_, text);
    auto r = t::edit_file(path_, [](Document& d) { return set_share_tools(d, true); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Config);
    EXPECT_TRUE(
        r.error().text().starts_with(path_.string() + " is not valid TOML: TOML parse error at line 2"))
        << r.error().text();
    // The user's text, including the comment, must survive a file that could not be parsed.
    EXPECT_EQ(slurp(path_), text);
}

TEST_F(TomlFileEdit, TextThatIsNotUtf8IsAnIoError) {
    const std::string text = "name = \"\xff\"\n";
    spit(path_, text);
    auto r = t::edit_file(path_, [](Document& d) { return set_share_tools(d, true); });
    ASSERT_FALSE(r);
    // The kind is Io and not Config: bad bytes count as a failure to read the file, not as a TOML
    // mistake.
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(slurp(path_), text);
}

TEST_F(TomlFileEdit, RefusedChangeWritesNothing) {
    // The text is valid TOML, so here it is the change that fails and not the parsing. The error
    // of the change comes back unaltered.
    const std::string text = "mcp = { share_tools = true }\n";
    spit(path_, text);
    auto r = t::edit_file(path_, [](Document& d) { return set_share_tools(d, false); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::config("[mcp] is not a table"));
    EXPECT_EQ(slurp(path_), text);
}

TEST_F(TomlFileEdit, PermissionBitsOfTheOldFileAreKept) {
    // 0600 must not become readable by others, and 0666 goes beyond what a common mask such as 022
    // allows for a new file. Relying on the creation mode alone would fail at least one of them.
    for (mode_t mode : {0600, 0640, 0666}) {
        spit(path_, "[style]\nterse = false\n");
        ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
        ASSERT_TRUE(t::edit_file(path_, [](Document& d) { return set_style(d, true, false); }));
        EXPECT_EQ(mode_of(path_), mode);
        EXPECT_EQ(slurp(path_), "[style]\nterse = true\nlean = false\n");
    }
}

TEST_F(TomlFileEdit, FileIsWrittenEvenWhenNothingChanged) {
    spit(path_, "[skills]\noff = []\n");
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    // Removing x from an empty list changes no byte, yet the edit counts as a change to be
    // written.
    ASSERT_TRUE(t::edit_file(path_, [](Document& d) { return set_skill_list(d, "off", "x", false); }));
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    // A different inode number shows that a new file took the place of the old one, instead of the
    // old one being rewritten.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(slurp(path_), "[skills]\noff = []\n");
}

TEST_F(TomlFileEdit, SymbolicLinkStaysALink) {
    fs::create_directories(dir_ / "real");
    spit(dir_ / "real" / "config.toml", "[style]\nterse = false\n");
    // The target is relative and is resolved from the folder that holds the link.
    fs::create_symlink(fs::path("real") / "config.toml", path_);
    ASSERT_TRUE(t::edit_file(path_, [](Document& d) { return set_style(d, true, true); }));
    // symlink_status looks at the link itself. Replacing path_ directly would have turned it into
    // a regular file and left the real one unedited.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path_)));
    EXPECT_EQ(slurp(dir_ / "real" / "config.toml"), "[style]\nterse = true\nlean = true\n");
}

TEST_F(TomlFileEdit, FailedWriteLeavesThePreviousContent) {
    // A file size limit makes the write fail part-way, as a full disk does.
    const std::string text = "# " + std::string(200, 'x') + "\n[style]\nterse = false\n";
    // Written before the limit is lowered, since this text is itself longer than the limit.
    spit(path_, text);
    struct sigaction ignore {
    }, old{};
    // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error
    // that edit_file can report.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // The text has 225 bytes, so the write is cut off after 64. Only the soft limit is lowered,
    // which lets the process raise it again without privileges.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only stored here. The limit and the signal action are put back before any
    // assertion on it, because a failing ASSERT leaves the test at once and they apply to the
    // whole process.
    auto r = t::edit_file(path_, [](Document& d) { return set_style(d, true, true); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(slurp(path_), text);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
    // Only config.toml may remain in the folder.
    EXPECT_EQ(files, 1u) << "a temporary file was left behind";
}

TEST_F(TomlFileEdit, ConcurrentEditsDoNotUndoOneAnother) {
    // The list starts empty, so each name found at the end comes from one of the threads.
    spit(path_, "# shared\n[skills]\noff = []\n");
    constexpr int kThreads = 4;
    constexpr int kEach = 15;
    std::vector<std::thread> threads;
    // Sized in advance with one slot per thread, so the threads write to separate strings and need
    // no lock among themselves.
    std::vector<std::string> failures(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        // The thread number is captured by value because the loop goes on changing i while the
        // thread runs.
        threads.emplace_back([&, i] {
            for (int j = 0; j < kEach; ++j) {
                auto r = t::edit_file(path_, [&](Document& d) {
                    // Each name is unique, from s0-0 to s3-14, so no edit removes the name added
                    // by another.
                    return set_skill_list(d, "off", fmt::format("s{}-{}", i, j), true);
                });
                // Errors are stored and checked after the join, on the main thread.
                if (!r) failures[i] = r.error().message();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    auto names = strings_at(reread(slurp(path_)), "skills.off");
    // 4 threads with 15 edits each make 60 names. If reading and writing were not under one lock,
    // two threads could start from the same text and the later write would lose a name.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(TomlFileEdit, OwnCycleUnderTheLock) {
    // The move of connections out of the file runs its own cycle: remove,
    // render, append a note, write back.
    spit(path_, "# production\n[connections.prod]\nkind = \"postgres\"\n\n[api]\nmodel = \"m\"\n");
    {
        // The lock is held by a named variable until the end of the block, so it covers the
        // reading, the change and the writing.
        auto lock = t::lock_edits();
        auto text = t::read_text(path_);
        ASSERT_TRUE(text);
        auto doc = Document::parse(*text);
        ASSERT_TRUE(doc);
        // remove tells whether there was something to remove: true the first time, false once the
        // table is gone.
        EXPECT_TRUE(doc->remove({"connections"}));
        EXPECT_FALSE(doc->remove({"connections"}));
        // The note is added to the rendered text and not through the document, so it ends up after
        // everything else.
        ASSERT_TRUE(t::write_back(path_, doc->render() + "\n# moved\n"));
    }
    // The comment above [connections.prod] and the blank line after the section went with it, so
    // the text now starts at [api].
    EXPECT_EQ(slurp(path_), "[api]\nmodel = \"m\"\n\n# moved\n");
}

}  // namespace
