// Every state file with values the app never writes (empty lists where one
// item is needed, ids naming nothing, numbers out of range, repeated ids,
// records of the wrong shape), each started once in the assembled app: it
// starts, answers, says so in one "warning: " line and keeps the rest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db/copies/records.hpp"
#include "paths/paths.hpp"
#include "review/checks/settings.hpp"
#include "review/cross_review/settings.hpp"
#include "support/app_commands.hpp"
#include "util/notices.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// Feeds the app one odd file at a time. rows() is the table of files, and its index is the test
// parameter: the test writes that row's text into the config or data folder, starts the app, lets
// the row's own check query it, and then looks at what was said on stderr and in the person
// notices. The order matters, since the file must be there before the start and the capture must
// span both the start and the check.
enum class Folder { Config, Data };

// Brings run into the public part, because the checks in the table are lambdas outside the class
// and call it on the fixture they are handed.
class OddStateFiles : public trelvin::testing::AppCommandsTest {
public:
    using AppCommandsTest::run;
};

struct Row {
    // Also the start of the test's name, so several rows may share a file; the index added there
    // tells them apart.
    std::string file;
    Folder folder;
    // Written byte for byte and free to hold NUL bytes. The secrets.enc row passes its length, 9,
    // because its first byte is NUL and a plain literal would end there as an empty string.
    std::string text;
    // Checks, after the start, that the good part is in force.
    std::function<void(OddStateFiles&)> kept;
    // Whether the start or the first use says so on stderr.
    bool warns = true;
};

// A discussion in its stored form.
std::string discussion(const std::string& id, const std::string& state, const std::string& participants,
                       const std::string& floor = "0") {
    // Participants and floor are spliced in as raw JSON, so a caller passes "[]" or a quoted list,
    // and floor can carry 18446744073709551615, the largest unsigned 64-bit number. Id and state
    // go between quotes unescaped, so they must hold no quote or backslash.
    return R"({"id":")" + id + R"(","topic":"t","brief":null,"owner":"you","participants":)" + participants +
           R"(,"max_rounds":3,"state":")" + state + R"(","floor":)" + floor +
           R"(,"turns":[],"proposal":null,"agreed":[],"seen":{},"nudged":false,"picked_up":false,"asked":false,)"
           R"("skips":0,"epoch":0,"why":null,"conclusion":null,"started_at":1,"ended_at":null})";
}

std::string array_of(const std::vector<std::string>& items) {
    std::string out = "[";
    // The size is 1 only while nothing but the bracket is there, so the first item gets no comma:
    // x and y give "[x,y]", and no items give "[]".
    for (const std::string& item : items) out.append(out.size() > 1 ? "," : "").append(item);
    return out.append("]");
}

// Called again for the count, for each name and for each test, so it must return the same rows in
// the same order every time. The helper lambdas are locals that end with the call; the checks that
// use them capture by copy, as a reference would dangle by the time a check runs.
std::vector<Row> rows() {
    using T = OddStateFiles;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // failed command yields an empty list, which then fails the caller's comparison too.
    auto titles = [](T& t) {
        std::vector<std::string> out;
        const auto listed = t.run("list_agents", ordered_json::object());
        EXPECT_TRUE(listed) << listed.error();
        if (listed)
            for (const auto& tab : (*listed)["sessions"]) out.push_back(tab.value("title", ""));
        return out;
    };
    // Gives "id:state" strings in listed order, such as "d1:agreed". Resuming changes states, so
    // it has to come before the listing.
    auto discussion_ids = [](T& t) {
        // As the window does once it shows: what reached an empty list.
        const auto resumed = t.run("discussions_resume", ordered_json::object());
        EXPECT_TRUE(resumed) << resumed.error();
        std::vector<std::string> out;
        const auto listed = t.run("discussions", ordered_json::object());
        EXPECT_TRUE(listed) << listed.error();
        if (listed)
            for (const auto& d : *listed)
                out.push_back(d["id"].get<std::string>() + ":" + d["state"].get<std::string>());
        return out;
    };
    auto channel_names = [](T& t) {
        std::vector<std::string> out;
        const auto listed = t.run("channels", ordered_json::object());
        EXPECT_TRUE(listed) << listed.error();
        if (listed)
            for (const auto& c : *listed) out.push_back(c["name"].get<std::string>());
        return out;
    };
    return {
        {"tabs.json", Folder::Config,
         R"([{"title":"kept","group":"g"},{"title":"no group"},{"title":"c","group":"g","touched":-1}])",
         [=](T& t) { EXPECT_EQ(titles(t), std::vector<std::string>{"kept"}); }},
        {"tabs.json", Folder::Config,
         R"([{"title":"a","group":"g","agent_name":"Twin","store_id":999999,"parent":"nobody","active":true,)"
         R"("opened_level":"weird","touched":18446744073709551615,"spend":{"usd":-5,"tokens":18446744073709551615}},)"
         R"({"title":"b","group":"g","agent_name":"twin","store_id":-1,"active":true,"parent":"Twin",)"
         R"("acp_agent":"nothing-installed","hosted_prefs":{"":""}}])",
         [=](T& t) {
             const auto listed = t.run("list_agents", ordered_json::object());
             ASSERT_TRUE(listed) << listed.error();
             // Both tabs stay despite their odd fields, as nothing here is bad enough to drop a
             // tab.
             ASSERT_EQ((*listed)["sessions"].size(), 2u) << listed->dump();
             std::set<std::string> names;
             for (const auto& tab : (*listed)["sessions"]) {
                 std::string name = tab.value("agent_name", "");
                 // The names are stored as "Twin" and "twin", so comparing them as written would
                 // pass even if neither was renamed. The cast to unsigned char is needed because
                 // tolower is undefined for negative values.
                 for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                 names.insert(name);
             }
             // A set drops duplicates, so two entries mean the names differ by more than case.
             EXPECT_EQ(names.size(), 2u) << listed->dump();
         },
         false},
        {"discussions.json", Folder::Config,
         array_of({discussion("d2", "open", "[]"), discussion("d1", "agreed", R"(["a","b"])")}),
         [=](T& t) {
             // An open discussion with no participants comes back stopped, while the agreed one
             // keeps its state.
             EXPECT_EQ(discussion_ids(t), (std::vector<std::string>{"d2:stopped", "d1:agreed"}));
         }},
        {"discussions.json", Folder::Config,
         array_of({discussion("d3", "open", R"(["a","b"])", "18446744073709551615"),
                   discussion("d3", "open", R"(["c","d"])"), discussion("d1", "stalled", R"(["e","e"])")}),
         // d3's participants are no open tabs: resuming stalls it.
         [=](T& t) {
             // Three records give two entries: the repeated d3 is listed once. The stalled d1,
             // whose two participants are the same, ends up stopped.
             EXPECT_EQ(discussion_ids(t), (std::vector<std::string>{"d3:stalled", "d1:stopped"}));
         }},
        {"channels.json", Folder::Config,
         R"({"seq":2,"channels":[{"id":"c1","name":"kept","members":["a"],"created_at":1,"next_n":4294967295,)"
         R"("turns":[{"n":4294967295,"who":"a","model":"","at":-5,"kind":"say","text":"x","reply_to":99}]},)"
         R"({"id":"c2","name":"bad","members":"a","created_at":1},{"id":"c1","name":"again","members":[],"created_at":-1}]})",
         [=](T& t) {
             const auto names = channel_names(t);
             EXPECT_FALSE(names.empty());
             // EXPECT_FALSE does not end the check, so the guard keeps names[0] from reading an
             // empty vector.
             if (!names.empty()) {
                 EXPECT_EQ(names[0], "kept");
             }
         }},
        {"reviews.json", Folder::Config, R"({"g":{"rounds":-1}})", [](T&) {}},
        {"checks.json", Folder::Data, R"({"g":{"on":true,"command":"make"},"h":{"on":"yes"},"i":[]})",
         [](T&) {
             // Comparing the whole map shows that "h", with text for a flag, and "i", a list, are
             // gone as well as that "g" is intact.
             EXPECT_EQ(app::review::load_check_settings(),
                       (app::review::CheckSettings{{"g", {true, "make"}}}));
         }},
        {"cross-review.json", Folder::Data, R"({"g":[true,"codex"],"h":{"on":1}})",
         [](T&) {
             // The list form has two items, so the third field comes out empty; "h" is left out
             // because its flag is a number.
             EXPECT_EQ(app::review::load_cross_review_settings(),
                       (app::review::CrossReviewSettings{{"g", {true, "codex", ""}}}));
         }},
        {"caps.json", Folder::Config,
         R"({"tab":{"tokens":-3},"spaces":{"ops":{"tokens":2},"dev":{"usd":"x"}}})",
         [](T& t) {
             const auto caps = t.run("spend_caps", ordered_json::object());
             ASSERT_TRUE(caps) << caps.error();
             EXPECT_EQ((*caps)["spaces"]["ops"]["tokens"], 2) << caps->dump();
             // One bad amount drops the whole "dev" entry, while its neighbour "ops" keeps its cap
             // of 2.
             EXPECT_FALSE((*caps)["spaces"].contains("dev")) << caps->dump();
         }},
        {"db-copies.json", Folder::Data,
         R"([{"id":"a","source":"app","name":"n","driver":"sqlite","worktree":"/w/a","space":"/s","agent":"A",)"
         R"("state":"ready","made":5},{"id":"x","state":"nowhere"},{}])",
         [](T& t) {
             // The command has to succeed with the bad records present; the loader is then called
             // directly to see which of the three records count.
             EXPECT_TRUE(t.run("db_copies", ordered_json::object()));
             const auto copies = db::load_copies(db::copies_file());
             ASSERT_EQ(copies.size(), 1u);
             EXPECT_EQ(copies[0].id, "a");
         }},
        {"db-copy.json", Folder::Config, R"({"spaces":{"/a":[1]},"never_copy":["secret"],"from_env":"all"})",
         [](T&) { EXPECT_EQ(db::load_copy_settings().never_copy, std::set<std::string>{"secret"}); }},
        // Read at the first use: the list the window asks for.
        {"jobs.json", Folder::Config, R"([{"id":"j","runs":[{"tab":null}]},{"id":"j"}])",
         [=](T& t) {
             // With no tabs.json written, the started app still lists one tab.
             EXPECT_EQ(titles(t).size(), 1u);
             const auto listed = t.run("schedules", ordered_json::object());
             ASSERT_TRUE(listed) << listed.error();
             EXPECT_TRUE(listed->empty()) << listed->dump();
         }},
        {"db-copy.json", Folder::Config, R"({"never_copy":["secret",5,"other"]})",
         [](T&) {
             // Only the number is skipped: the strings on both sides of it stay in force.
             EXPECT_EQ(db::load_copy_settings().never_copy, (std::set<std::string>{"secret", "other"}));
         }},
        // A file in place of a folder the app reads its own files from.
        {"skills", Folder::Config, "not a folder", [](T&) {}},
        {"skills-off", Folder::Config, "not a folder", [](T&) {}},
        {"workflows", Folder::Config, "not a folder", [](T&) {}},
        {"keybindings.json", Folder::Config, R"({"ctrl+k":"palette","ctrl+j":5,"ctrl+l":null})",
         [](T& t) {
             const auto bindings = t.run("keybindings", ordered_json::object());
             ASSERT_TRUE(bindings) << bindings.error();
             EXPECT_EQ(*bindings, (ordered_json{{"ctrl+k", "palette"}}));
         }},
        {"config.toml", Folder::Config,
         "[acp.empty]\ncommand = \"\"\nargs = []\n[acp.\"\"]\ncommand = \"/bin/true\"\n"
         "[connections.zero]\ndriver = \"postgres\"\nhost = \"\"\nport = 0\ndatabase = \"\"\n",
         [=](T& t) { EXPECT_EQ(titles(t).size(), 1u); }, false},
        {"sessions.db", Folder::Config, std::string(4096, '\x01'),
         [=](T& t) { EXPECT_EQ(titles(t).size(), 1u); }, false},
        {"secrets.enc", Folder::Config, std::string("\x00\x01garbage", 9),
         [=](T& t) { EXPECT_EQ(titles(t).size(), 1u); }, false},
        {"connections.enc", Folder::Config, "", [=](T& t) { EXPECT_EQ(titles(t).size(), 1u); }, false},
    };
}

// The parameter is an index, not a Row, so it prints as a plain number and can be turned into a
// test name.
class OddStateFileRow : public OddStateFiles, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(OddStateFileRow, StartsKeepsTheRestAndSaysSo) {
    // Copied, because rows() returns a temporary and a reference into it would dangle after this
    // statement.
    const Row row = rows()[GetParam()];
    // Notices outlive a single test, so one left by an earlier row could otherwise satisfy the
    // last check.
    util::clear_person_notices();
    const fs::path dir = row.folder == Folder::Config ? paths::config_dir() : paths::data_dir();
    fs::create_directories(dir);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the app starts. Binary mode keeps the bytes as given.
    std::ofstream(dir / row.file, std::ios::binary) << row.text;
    ::testing::internal::CaptureStderr();
    put_state();
    // Runs while stderr is still captured, since some files, such as jobs.json, are read only at
    // their first use. A failed start is asserted after the capture has ended, so that its output
    // can be part of the message.
    if (state_) row.kept(*this);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state_) << row.file << ": " << err;
    // Rows that need not warn end here; they are not checked for silence.
    if (!row.warns) return;
    const std::string line = "warning: " + (dir / row.file).string();
    // The second search below starts one past this match, so it can only find another line for the
    // same file.
    const auto at = err.find(line);
    ASSERT_NE(at, std::string::npos) << row.file << ": " << err;
    // One line for the file.
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << row.file << ": " << err;
    const auto notices = util::person_notices();
    EXPECT_TRUE(std::ranges::any_of(notices, [&](const util::Notice& n) {
        return n.path == (dir / row.file).string();
    })) << row.file;
}

// The range excludes its end, so indexes run from 0 to the last row and a new row is picked up by
// itself. This runs while tests are being registered, before any fixture exists, so building the
// table must not depend on a started app.
INSTANTIATE_TEST_SUITE_P(EveryStateFile, OddStateFileRow, ::testing::Range<std::size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores: the first row's "tabs.json_0" becomes "tabs_json_0"
                             // and the second's "tabs_json_1". Inserting a row shifts the numbers
                             // of those after it.
                             std::string name = rows()[info.param].file + "_" + std::to_string(info.param);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace trelvin::desktop
