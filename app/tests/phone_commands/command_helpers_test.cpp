// The phone command handler's helpers over real tabs, a real approvals
// registry and threads from a real channel store.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "approvals/registry.hpp"
#include "channels/mentions.hpp"
#include "phone_commands/command_helpers.hpp"
#include "sessions/close_tab.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::app::phone_commands {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

TEST(TaskArgs, SubjectIsTrimmedAndCutByCharactersAndTheTabKeptAsSent) {
    std::string long_subject;
    // Two-byte characters make a cut by bytes differ from a cut by characters.
    for (int i = 0; i < 300; ++i) long_subject += "\xc3\xa9";  // "é", two bytes
    long_subject += std::string(300, 'a');
    // The 500 characters kept are 300 of two bytes and 200 of one byte, so 600 + 200 = 800 bytes.
    // A cut at 500 bytes would stop after 250 characters.
    const std::string first_500 = long_subject.substr(0, 600 + 200);
    struct Case {
        ordered_json args;
        std::expected<TaskArgs, std::string> expected;
    };
    const std::unexpected<std::string> no_words(std::string{kTaskNeedsWords});
    // Trimming covers the wide space U+3000 and applies to the subject alone; " tab 2 " keeps its
    // spaces. A session that is absent or not text becomes an empty one, while a subject that is
    // absent, blank or not text refuses the whole request.
    const Case cases[] = {
        {{{"subject", long_subject}, {"session", "t1"}}, TaskArgs{"t1", first_500}},
        {{{"subject", "\u3000 fix the build\n"}, {"session", " tab 2 "}},
         TaskArgs{" tab 2 ", "fix the build"}},
        {{{"subject", "write it"}}, TaskArgs{"", "write it"}},
        {{{"subject", "write it"}, {"session", 4}}, TaskArgs{"", "write it"}},
        {{{"subject", "   "}, {"session", "t1"}}, no_words},
        {{{"subject", 12}}, no_words},
        {{{"session", "t1"}}, no_words},
        {ordered_json::array({"subject"}), no_words},
    };
    for (const Case& c : cases) EXPECT_EQ(read_task_args(c.args), c.expected) << c.args.dump();
}

class TabFolders : public testing::SessionsTest {};

// The remote tab does have a folder, but on another machine, so it counts as having none here. The
// closed tab had the same local folder as the open one, which shows that being open matters too.
TEST_F(TabFolders, OnlyAnOpenTabWithALocalFolderHasOne) {
    testing::TempDir folder;
    auto manager = make_manager();
    auto local = run(sessions::add_tab(*manager, "main", folder.path(), std::nullopt, "local"));
    auto bare = add(*manager, "no folder");
    auto remote = run(sessions::add_tab(*manager, "main", std::nullopt,
                                        sessions::RemoteSpace{"build-box", "/srv/work"}, "remote"));
    auto closing = run(sessions::add_tab(*manager, "main", folder.path(), std::nullopt, "closing"));
    ASSERT_TRUE(run(sessions::close_tab(*manager, closing->id, false, sessions::CloseParts{})));

    EXPECT_EQ(run(tab_folder_path(*manager, local->id)), folder.path().string());
    EXPECT_EQ(run(tab_folder_path(*manager, bare->id)), std::nullopt);
    EXPECT_EQ(run(tab_folder_path(*manager, remote->id)), std::nullopt);
    EXPECT_EQ(run(tab_folder_path(*manager, closing->id)), std::nullopt);
    EXPECT_EQ(run(tab_folder_path(*manager, "")), std::nullopt);
}

TEST(HeldRequests, TheFirstWithTheIdIsTaken) {
    auto registry = approvals::new_approvals([](const approvals::ApprovalRequest&) {});
    // Keeps the receiving ends alive for the whole test; otherwise each would be destroyed at the
    // end of its loop pass while its request is still held.
    std::vector<async::OneshotReceiver<std::uint8_t>> waiting;
    for (const char* id : {"ap_1", "ap_2", "ap_3"}) {
        approvals::ApprovalRequest request;
        request.id = id;
        request.kind = "tool";
        // A distinct connection text per request lets the checks below tell which entry was
        // returned, not just that the id matched.
        request.connection = std::string("held ") + id;
        auto [tx, rx] = async::oneshot<std::uint8_t>();
        waiting.push_back(std::move(rx));
        std::lock_guard lock(registry->held_mutex);
        registry->held.insert_or_assign(id, approvals::HeldEntry{std::move(request), std::move(tx)});
    }
    auto found = take_request_by_id(approvals::pending_approvals(*registry), "ap_2");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->connection, "held ap_2");
    EXPECT_EQ(take_request_by_id(approvals::pending_approvals(*registry), "ap_9"), std::nullopt);
    // Ids are compared exactly, including upper and lower case.
    EXPECT_EQ(take_request_by_id(approvals::pending_approvals(*registry), "AP_2"), std::nullopt);

    // A snapshot with the id twice gives the earlier one.
    std::vector<approvals::ApprovalRequest> twice = approvals::pending_approvals(*registry);
    // Gives the order ap_3, ap_1, ap_2, ap_3. Inserting an element of the vector into itself is
    // allowed by the standard, even if the storage moves.
    twice.insert(twice.begin(), twice[2]);
    twice.front().connection = "earlier";
    EXPECT_EQ(take_request_by_id(std::move(twice), "ap_3")->connection, "earlier");
}

TEST(MentionAnswers, ThreadsInOrderWithTheirElevenKeysOrTheErrorUnchanged) {
    testing::TempDir dir;
    channels::ChannelStore store(dir.path() / "channels.json", channels::ChannelData{});
    // One question to two people makes one thread for each, in the order they were named: bob,
    // then carol.
    auto asked =
        channels::record_mention(store, "alice", {"bob", "carol"}, "@bob @carol status?", false, 500);
    ASSERT_TRUE(asked) << asked.error();
    const std::vector<channels::MentionThread> threads = store.mention_threads_snapshot();
    ASSERT_EQ(threads.size(), 2u);

    auto value = threads_to_json(threads);
    ASSERT_TRUE(value) << value.error();
    ASSERT_TRUE(value->is_array());
    ASSERT_EQ(value->size(), 2u);
    EXPECT_EQ((*value)[0]["to"], "bob");
    EXPECT_EQ((*value)[1]["to"], "carol");
    // Compared as a list, so the order of the keys counts as well as their names; ordered_json
    // keeps the order in which they were written.
    const std::vector<std::string> keys = {"tag",    "from",        "to",   "q",           "at", "answer",
                                           "failed", "answered_at", "seen", "interrupted", "rev"};
    for (std::size_t i = 0; i < 2; ++i) {
        std::vector<std::string> got;
        for (const auto& [key, _] : (*value)[i].items()) got.push_back(key);
        EXPECT_EQ(got, keys);
        EXPECT_EQ((*value)[i], channels::thread_value(threads[i]));
    }

    // No threads must give an empty array, not null, so the caller can walk the value without a
    // special case.
    EXPECT_EQ(threads_to_json(std::vector<channels::MentionThread>{}), ordered_json::array());
    // An error goes in where the threads would be and must come out with the same text, so callers
    // can hand a lookup's result straight to threads_to_json.
    const std::expected<std::vector<channels::MentionThread>, std::string> closed =
        std::unexpected(std::string("That tab is closed."));
    EXPECT_EQ(threads_to_json(closed), std::unexpected(std::string("That tab is closed.")));
}

}  // namespace
}  // namespace trelvin::app::phone_commands
