// The "remote" entry of the tab records: its bytes in the indented and the
// compact layout, escaping, and reading it back.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/document.hpp"
#include "json/writer.hpp"
#include "sessions/rail.hpp"
#include "sessions/remote_space_json.hpp"
#include "sessions/tab_info.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::sessions;
using json::ordered_json;

// A record with a member on each side of the entry, so the entry's own
// indentation and separators show.
ordered_json record_with(const std::optional<RemoteSpace>& remote, bool compact) {
    // An ordered object keeps its members in the order they were added, which fixes the entry
    // between "id" and "after" in the written text.
    ordered_json record = ordered_json::object();
    record["id"] = "s1";
    if (compact)
        write_remote_space_compact(record, remote);
    else
        write_remote_space(record, remote);
    record["after"] = true;
    return record;
}

// With list set, the text is a tabs.json list and its first record is used; otherwise the text is
// the record itself.
std::optional<RemoteSpace> read_back(const std::string& text, bool list) {
    const ordered_json value = ordered_json::parse(text);
    const ordered_json& record = list ? value.at(0) : value;
    EXPECT_TRUE(record.contains("remote"));
    // Two levels are told apart here. The outer one says whether the entry could be read, the
    // inner one is empty for a null entry, meaning a local tab. A failed read is reported by the
    // check below and then returned as empty.
    auto read = read_remote_space(json::Node(record.at("remote")));
    EXPECT_TRUE(read.has_value());
    return read.value_or(std::nullopt);
}

TEST(RemoteSpaceJson, GoldenBytesOfARemoteAndALocalTabInBothLayouts) {
    struct Case {
        std::optional<RemoteSpace> remote;
        const char* pretty;
        const char* compact;
    };
    // A local tab has the key with a null value; it is not left out. In the indented layout the
    // entry's own members sit one step deeper than the key.
    const Case cases[] = {
        {RemoteSpace{"build", "/srv/app"},
         "{\n  \"id\": \"s1\",\n  \"remote\": {\n    \"host\": \"build\",\n    \"path\": \"/srv/app\"\n  },\n"
         "  \"after\": true\n}",
         R"({"id":"s1","remote":{"host":"build","path":"/srv/app"},"after":true})"},
        {std::nullopt, "{\n  \"id\": \"s1\",\n  \"remote\": null,\n  \"after\": true\n}",
         R"({"id":"s1","remote":null,"after":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compact);
        const std::string pretty = json::write_pretty(record_with(c.remote, false)).value();
        const std::string compact = json::write_compact(record_with(c.remote, true)).value();
        EXPECT_EQ(pretty, c.pretty);
        EXPECT_EQ(compact, c.compact);
        // One reader serves both layouts, so either text has to give back the same value.
        EXPECT_EQ(read_back(pretty, false), c.remote);
        EXPECT_EQ(read_back(compact, false), c.remote);
    }
}

// The two records that carry the entry today: a saved tab in tabs.json and
// the TabInfo the window gets, each with the entry in its place.
TEST(RemoteSpaceJson, TabsJsonAndTabInfoCarryTheEntryInTheirLayout) {
    struct Case {
        std::optional<RemoteSpace> remote;
        const char* in_rail;
        const char* in_info;
    };
    // Each fragment includes the neighbouring keys, so it matches only when the entry stands in
    // its place with the right commas. In the file the record lies inside a list, so its keys are
    // indented by four spaces and the entry's by six. The neighbours have default values, since
    // only the remote is set below.
    const Case cases[] = {
        {RemoteSpace{"build", "/srv/app"},
         "\n    \"kind\": \"claudecode\",\n    \"remote\": {\n      \"host\": \"build\",\n"
         "      \"path\": \"/srv/app\"\n    },\n    \"auto_branch\": null,",
         R"("path":null,"remote":{"host":"build","path":"/srv/app"},"auto_approve":false,)"},
        {std::nullopt, "\n    \"kind\": \"claudecode\",\n    \"remote\": null,\n    \"auto_branch\": null,",
         R"("path":null,"remote":null,"auto_approve":false,)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in_info);
        TabSnapshot snapshot;
        snapshot.remote = c.remote;
        TabInfo info;
        info.remote = c.remote;
        const std::string rail = rail_text({snapshot}).value();
        const std::string compact = json::write_compact(tab_info_json(info)).value();
        EXPECT_NE(rail.find(c.in_rail), std::string::npos) << rail;
        EXPECT_NE(compact.find(c.in_info), std::string::npos) << compact;
        EXPECT_EQ(read_back(rail, true), c.remote);
        EXPECT_EQ(read_back(compact, false), c.remote);
    }
}

TEST(RemoteSpaceJson, TextsAreEscapedAndReadBackUnchangedInBothLayouts) {
    struct Case {
        RemoteSpace remote;
        const char* entry;  // compact; the indented layout escapes alike
    };
    const Case cases[] = {
        {{"a\"b", "/x\\y"}, R"({"host":"a\"b","path":"/x\\y"})"},
        {{"line\nfeed", std::string("/c\x01", 3)}, R"({"host":"line\nfeed","path":"/c\u0001"})"},
        {{"", ""}, R"({"host":"","path":""})"},
        {{"h\xc3\xa9", "/\xe2\x82\xac"}, "{\"host\":\"h\xc3\xa9\",\"path\":\"/\xe2\x82\xac\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        TabSnapshot snapshot;
        snapshot.remote = c.remote;
        TabInfo info;
        info.remote = c.remote;
        const std::string rail = rail_text({snapshot}).value();
        const std::string compact = json::write_compact(tab_info_json(info)).value();
        EXPECT_NE(compact.find(std::string("\"remote\":") + c.entry), std::string::npos) << compact;
        // The same escaped texts, one per line, in the file.
        const ordered_json entry = ordered_json::parse(c.entry);
        // Writing the parsed text again gives it with quotes and escapes, for example "a\"b" for
        // the host a"b. The fragment for the file can then be put together from the same expected
        // entry that the compact text was checked against.
        const std::string host = json::write_compact(entry.at("host")).value();
        const std::string path = json::write_compact(entry.at("path")).value();
        EXPECT_NE(rail.find("\n      \"host\": " + host + ",\n      \"path\": " + path + "\n    },"),
                  std::string::npos)
            << rail;
        EXPECT_EQ(read_back(rail, true), c.remote);
        EXPECT_EQ(read_back(compact, false), c.remote);
    }
}

// A text JSON cannot carry fails the record's writer, in both layouts,
// rather than going out altered.
TEST(RemoteSpaceJson, AHostThatIsNotUtf8FailsTheWrite) {
    // The byte 0xff occurs nowhere in valid UTF-8, so this host has no JSON form.
    const RemoteSpace remote{"bad\xff", "/srv"};
    TabSnapshot snapshot;
    snapshot.remote = remote;
    TabInfo info;
    info.remote = remote;
    // One bad text leaves no value for the whole output; the entry is not skipped or turned into
    // null.
    EXPECT_FALSE(rail_text({snapshot}).has_value());
    EXPECT_FALSE(json::write_compact(tab_info_json(info)).has_value());
}

}  // namespace
