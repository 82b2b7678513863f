// The schedule actions of app_control on the state the running application
// assembles: tabs at each approval level, a real jobs.json in the temporary
// configuration folder, the scripted main window (focused or not) and a
// desktop that records its notifications.
#include "app_control/schedule_actions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_control/invoke.hpp"
#include "json/reader.hpp"
#include "schedules/store.hpp"
#include "sessions/manager.hpp"
#include "state/app_state.hpp"
#include "support/app_control_fixture.hpp"
#include "tabs/tab_settings.hpp"
#include "testing/async_run.hpp"
#include "testing/mcp_sdk_client.hpp"
#include "testing/slurp.hpp"
#include "workflows/tab_creator.hpp"

namespace trelvin::testing {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// Stands in for the desktop: it keeps the notices the application shows and lets a test wait for
// them, since they may arrive after the tool call has returned. The fixture below puts it into the
// services before the application starts. The tests then call the tool as tabs of different
// approval levels and look at the answer text, the jobs file, the audit log, the window's events
// and these notices.
class RecordingNotices final : public app::state::DesktopNotices {
public:
    boost::asio::awaitable<std::expected<void, std::string>> notify(std::string title,
                                                                    std::string body) override {
        {
            // The inner block releases the mutex before the waiter is woken, so the waiter can
            // take it at once.
            std::lock_guard lock(mutex_);
            shown_.emplace_back(std::move(title), std::move(body));
        }
        changed_.notify_all();
        co_return std::expected<void, std::string>{};
    }
    // Counts from one: wait_for(2) returns the second notice, at index 1, even if more have come
    // since. After 20 seconds without it the result is empty, so a lost notice fails the test
    // instead of hanging it.
    std::optional<std::pair<std::string, std::string>> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return shown_.size() >= count; }))
            return std::nullopt;
        // Returned as a copy, because the lock ends here and a later notice may move the vector's
        // contents.
        return shown_[count - 1];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> shown_;
};

// Gives three tabs the same space and folder, so a difference between their answers comes from the
// approval level.
class ScheduleActions : public AppControlFixture {
protected:
    void SetUp() override {
        fs::create_directories(folder_);
        auto services = std::make_shared<app::state::AppServices>();
        // Set before start_app, which takes the services over; the pointer kept in notices_ lets
        // the tests read what was shown.
        services->notices = notices_;
        // A failed ASSERT inside start_app returns from that function alone. The wrapper stops
        // SetUp as well, so the lines below do not run on a half-built state.
        ASSERT_NO_FATAL_FAILURE(start_app(std::move(services)));
        tool_ = app::app_control::make_app_control_tool(state_->app_control);
        ask_ = tab_at("ask");
        edits_ = tab_at("edits");
        bypass_ = tab_at("bypass");
    }
    // Levels other than "ask" are also set through set_tab_level once the tab exists. The check is
    // an EXPECT because an ASSERT cannot be used in a function that returns a value.
    app::sessions::SessionPtr tab_at(const std::string& level) {
        auto tab = add_tab("Proj", folder_, level);
        if (level != "ask") {
            EXPECT_TRUE(finish(runtime_, app::tabs::set_tab_level(*state_->tabs, tab->id, level)));
        }
        return tab;
    }
    // A null args value is left out of the call altogether, so passing ordered_json() tests a call
    // with no `args` key, not one with a null.
    tools::ToolOutput act(const std::string& action, ordered_json args,
                          const app::sessions::SessionPtr& from) {
        ordered_json input = {{"action", action}};
        if (!args.is_null()) input["args"] = std::move(args);
        return call(std::move(input), from);
    }
    // The smallest agent job these tests use. It names no folder, space or agent, so those have to
    // come from the calling tab.
    static ordered_json daily(std::string name = "Nightly") {
        return {{"name", std::move(name)},
                {"prompt", "Run the tests"},
                {"schedule", {{"kind", "daily"}, {"at", "08:00"}}}};
    }
    // Reads the file anew on each call, so a vector taken earlier does not show later saves. If
    // the read gives no value, value() throws and the test fails.
    std::vector<app::schedules::Job> jobs() {
        return app::schedules::read_jobs_file(app::schedules::jobs_file()).value();
    }
    // Flushes before reading, so entries still on their way to the file are counted. Only lines of
    // the kind "schedule" are returned, which keeps other audit entries out of the counts. No file
    // at all means no entries.
    std::vector<ordered_json> audit_lines() {
        EXPECT_TRUE(state_->audit->flush(std::chrono::seconds(10)));
        std::vector<ordered_json> out;
        if (!fs::exists(state_->audit->path())) return out;
        std::string text = slurp(state_->audit->path());
        std::size_t start = 0;
        while (start < text.size()) {
            // For "a\nb" the first pass takes "a" and moves start to 2. The second finds no
            // newline, so the length reaches past the end, substr stops at the last character, and
            // the loop breaks after "b".
            const auto end = text.find('\n', start);
            const auto line = text.substr(start, end - start);
            if (!line.empty()) {
                auto parsed = ordered_json::parse(line);
                if (parsed.value("kind", "") == "schedule") out.push_back(parsed);
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return out;
    }
    // Saved by the edits tab; its id.
    std::string saved_by_edits(ordered_json args = daily()) {
        const auto out = act("create_schedule", std::move(args), edits_);
        EXPECT_FALSE(out.is_error) << out.text;
        const auto all = jobs();
        // Relies on a new job being stored last. If nothing was stored it returns an empty string,
        // as back() on an empty vector is undefined; callers that need the id check for that.
        return all.empty() ? std::string() : all.back().id;
    }

    // git_ comes from the base fixture and is therefore ready before this initialiser runs.
    fs::path folder_ = git_.home().home() / "proj";
    std::shared_ptr<RecordingNotices> notices_ = std::make_shared<RecordingNotices>();
    app::sessions::SessionPtr ask_, edits_, bypass_;
};

TEST_F(ScheduleActions, AnAskingTabProposesAndNothingIsStored) {
    // Being turned into a proposal is not an error. The text has to carry the news, or the agent
    // would believe the job was saved.
    const auto created = act("create_schedule", daily(), ask_);
    EXPECT_FALSE(created.is_error) << created.text;
    EXPECT_EQ(
        created.text,
        "Opened the schedule editor with “Nightly” filled in. It is NOT saved yet: the person must check "
        "it and press Save. Your tab asks before each change, so it is proposed, not made. Do not "
        "schedule it any other way.");
    // The edits tab could have saved, so this text leaves out the sentence about asking before
    // each change.
    const auto proposed = act("propose_schedule", daily("Weekly"), edits_);
    EXPECT_EQ(
        proposed.text,
        "Opened the schedule editor with “Weekly” filled in. It is NOT saved yet: the person must check "
        "it and press Save. Do not schedule it any other way.");
    // The wait covers both proposals, and the first one sent is the asking tab's.
    const auto sent = window_->wait_for(2);
    ASSERT_TRUE(sent);
    EXPECT_EQ(window_->events(), (std::vector<std::string>{"schedule-proposed", "schedule-proposed"}));
    const auto& job = sent->front();
    // An empty id and a null creator go with a job that is not stored yet; the folder, space and
    // agent were filled in from the tab.
    EXPECT_EQ(job["id"], "");
    EXPECT_EQ(job["name"], "Nightly");
    EXPECT_EQ(job["folder"], folder_.string());
    EXPECT_EQ(job["space"], "Proj");
    EXPECT_EQ(job["agent"], "claude");
    EXPECT_EQ(job["created_by"], nullptr);
    EXPECT_FALSE(fs::exists(app::schedules::jobs_file()));

    // The shell's refusal is the answer.
    window_->set_refusal("no window");
    EXPECT_EQ(act("propose_schedule", daily(), edits_).text, "no window");

    // From no known tab: proposed with the default agent, and a folder needed.
    window_->set_refusal(std::nullopt);
    // Without a tab there is no folder to fall back on, so the call ends before anything is
    // proposed.
    EXPECT_EQ(act("create_schedule", daily(), nullptr).text,
              "You have no folder of your own; name one with `folder`.");
    auto elsewhere = daily();
    elsewhere["folder"] = folder_.string();
    const auto untabbed = act("create_schedule", elsewhere, nullptr);
    EXPECT_NE(untabbed.text.find("so it is proposed, not made."), std::string::npos) << untabbed.text;
    const auto last = window_->wait_for(3);
    ASSERT_TRUE(last);
    // The agent has a default even with no tab to take it from, unlike the folder.
    EXPECT_EQ(last->back()["agent"], "claude");
    // No job j1 exists, yet the answer is about approval: a caller that asks is stopped before the
    // lookup and learns nothing about which ids are in use.
    EXPECT_EQ(act("update_schedule", {{"id", "j1"}}, nullptr).text,
              "Your tab asks before each change, so a schedule is the person's to change: ask them, in the "
              "Schedules panel.");
}

TEST_F(ScheduleActions, AnEditsTabSavesAuditsAnnouncesAndChangesOnlyItsOwn) {
    const auto created = act("create_schedule", daily(), edits_);
    ASSERT_FALSE(created.is_error) << created.text;
    auto stored = jobs();
    // An ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ(stored.size(), 1u);
    // Refers into `stored`, which is not read again in this test, so job.id still names the first
    // job after it has been changed and deleted.
    const auto& job = stored.front();
    const std::string name = agent_name(edits_);
    EXPECT_TRUE(job.id.starts_with("j"));
    EXPECT_EQ(job.created_by, name);
    // The name is for people to read; this key, made from the tab's id and name, is what later
    // ties the job to its tab.
    EXPECT_EQ(job.created_by_session, app::workflows::creator_key(edits_->id, name).key);
    EXPECT_EQ(created.text, "Saved: created schedule “Nightly” (daily at 08:00), id `" + job.id +
                                "`, in space Proj on claude. It runs only while Trelvin is open; the person "
                                "can see, edit or delete it in the Schedules panel.");
    auto audit = audit_lines();
    ASSERT_EQ(audit.size(), 1u);
    // Schedule entries share the audit record's general fields: "connection" holds the space and
    // "sql" the description of the change.
    EXPECT_EQ(audit[0]["decision"], "approved");
    EXPECT_EQ(audit[0]["origin"], name);
    EXPECT_EQ(audit[0]["connection"], "Proj");
    EXPECT_EQ(audit[0]["sql"], "created schedule “Nightly” (daily at 08:00)");
    // The window has the focus: told there, with the id.
    auto sent = window_->wait_for(1);
    ASSERT_TRUE(sent);
    EXPECT_EQ(window_->events().back(), "schedule-saved");
    // The text opens with the agent's name, while the audit entry keeps the name apart, in
    // "origin".
    EXPECT_EQ(sent->back(), (ordered_json{{"id", job.id},
                                          {"text", name + " created schedule “Nightly” (daily at 08:00)"}}));

    // An update keeps the id and says changed.
    const auto updated =
        act("update_schedule", {{"id", " " + job.id + " "}, {"schedule", {{"kind", "every"}, {"hours", 3}}}},
            edits_);
    // The id was sent with a space on either side and still matched, so it is trimmed first. The
    // call gave a schedule and no name; the answer still says “Nightly”, so fields left out keep
    // their stored values.
    ASSERT_FALSE(updated.is_error) << updated.text;
    EXPECT_TRUE(
        updated.text.starts_with("Saved: changed schedule “Nightly” (every 3 hours), id `" + job.id + "`"))
        << updated.text;
    // Still one job: the update replaced the stored one and did not add a second.
    ASSERT_EQ(jobs().size(), 1u);
    EXPECT_EQ(jobs().front().schedule.hours, 3u);

    // A create naming an id makes a new job, and says created.
    auto with_id = daily("Second");
    // If create honoured this id, it could overwrite an existing job without passing the ownership
    // check that update makes.
    with_id["id"] = job.id;
    const auto second = act("create_schedule", with_id, edits_);
    EXPECT_TRUE(second.text.starts_with("Saved: created schedule “Second”")) << second.text;
    ASSERT_EQ(jobs().size(), 2u);
    EXPECT_NE(jobs().back().id, job.id);

    // Another tab may not change it; the bypass tab's key is not this one.
    EXPECT_EQ(act("update_schedule", {{"id", job.id}, {"prompt", "x"}}, bypass_).text,
              "“Nightly” was made by " + name +
                  "'s tab, not yours (or before Trelvin restarted); only the "
                  "person may change it.");

    // Deleted: audited; its id is then unknown.
    EXPECT_EQ(act("delete_schedule", {{"id", job.id}}, edits_).text, "Deleted “Nightly”.");
    // Four entries: the create, the change, the second create and the delete. The bypass tab's
    // refused update changed nothing and adds none.
    audit = audit_lines();
    ASSERT_EQ(audit.size(), 4u);
    EXPECT_EQ(audit.back()["sql"], "deleted schedule “Nightly”");
    EXPECT_EQ(act("delete_schedule", {{"id", job.id}}, edits_).text, "No schedule `" + job.id + "`.");
}

// A run works unattended in its folder: a folder outside the caller's own,
// even through a link inside it, is the person's to save.
TEST_F(ScheduleActions, AFolderOutsideTheCallersOwnIsProposedNotMade) {
    // The parent of folder_, so it lies outside the tabs' own folder.
    const fs::path home = git_.home().home();
    fs::create_directories(folder_ / "sub");
    // By its path "out" is inside the folder, but it leads to home. A comparison of the path text
    // alone would let it through.
    fs::create_symlink(home, folder_ / "out");
    const std::string outside = " Its folder is outside your own, so it is proposed, not made.";
    // Uses the bypass tab, which has the loosest level here, to show that the folder rule holds
    // whatever the level.
    for (const auto& folder : {home, folder_ / "out"}) {
        auto args = daily();
        args["folder"] = folder.string();
        const auto out = act("create_schedule", args, bypass_);
        EXPECT_FALSE(out.is_error) << out.text;
        EXPECT_NE(out.text.find(outside), std::string::npos) << folder << ": " << out.text;
    }
    // Neither attempt may leave a file behind, since a proposal goes to the editor alone.
    EXPECT_FALSE(fs::exists(app::schedules::jobs_file()));
    // The opposite case: a real subfolder counts as the caller's own, and the edits tab may save
    // there.
    auto inside = daily();
    inside["folder"] = (folder_ / "sub").string();
    const std::string id = saved_by_edits(inside);
    ASSERT_FALSE(id.empty());

    // Moving its own job out is proposed too; the stored one stays.
    const auto moved = act("update_schedule", {{"id", id}, {"folder", home.string()}}, edits_);
    EXPECT_FALSE(moved.is_error) << moved.text;
    EXPECT_NE(moved.text.find(outside), std::string::npos) << moved.text;
    ASSERT_EQ(jobs().size(), 1u);
    // The proposal must not touch the stored job, or it would run in the new folder before the
    // person had agreed.
    EXPECT_EQ(jobs().front().folder, folder_ / "sub");
}

TEST_F(ScheduleActions, TheIdComesFirstAndOwnershipDoesNotOutliveARestart) {
    // Covers missing arguments, an id of blanks and an id that is a number. The asking tab gets
    // the same text as the edits tab, which shows that the id is checked before the approval
    // level.
    for (const auto& tab : {ask_, edits_})
        for (const char* action : {"update_schedule", "delete_schedule"})
            for (const ordered_json& args :
                 {ordered_json(), ordered_json{{"id", "  "}}, ordered_json{{"id", 3}}})
                EXPECT_EQ(act(action, args, tab).text,
                          "`args.id` is required: the schedule's id, as create_schedule gave it.")
                    << action << args.dump();
    // With a usable id the asking tab now meets the level check, and on the next call the edits
    // tab gets past it to the lookup.
    EXPECT_EQ(act("update_schedule", {{"id", "j1"}}, ask_).text,
              "Your tab asks before each change, so a schedule is the person's to change: ask them, in the "
              "Schedules panel.");
    EXPECT_EQ(act("update_schedule", {{"id", "j404"}}, edits_).text, "No schedule `j404`.");

    const std::string id = saved_by_edits();
    ASSERT_FALSE(id.empty());
    // As a previous run of the application wrote it: the same tab, another stamp.
    auto stored = jobs();
    // Keeps the tab's id and changes what follows it, so the key no longer equals the tab's
    // present one. created_by is left alone, which is why the refusal names this very agent: a
    // matching name does not make it the owner.
    stored.front().created_by_session = edits_->id + "@1";
    ASSERT_TRUE(app::schedules::write_jobs_file(app::schedules::jobs_file(), stored));
    EXPECT_EQ(act("update_schedule", {{"id", id}, {"prompt", "x"}}, edits_).text,
              "“Nightly” was made by " + agent_name(edits_) +
                  "'s tab, not yours (or before Trelvin restarted); only the person may change it.");
    // And the person's own job is theirs alone.
    stored.front().created_by.reset();
    // With neither a name nor a key the job counts as the person's, and the refusal changes its
    // wording to match.
    stored.front().created_by_session.reset();
    ASSERT_TRUE(app::schedules::write_jobs_file(app::schedules::jobs_file(), stored));
    EXPECT_EQ(act("delete_schedule", {{"id", id}}, edits_).text,
              "“Nightly” is the person's schedule; only they may change it.");
}

TEST_F(ScheduleActions, UnattendedCommandsNeedBypass) {
    auto allowing = daily();
    // The braces make a JSON array with one command, which is read back below as a list of one.
    allowing["allow"] = {"npm test"};
    const auto proposed = act("create_schedule", allowing, edits_);
    // The edits tab may save jobs, but not this one: the list of commands alone turns the save
    // into a proposal.
    EXPECT_FALSE(proposed.is_error);
    EXPECT_NE(
        proposed.text.find(" Commands it may run unattended are the person's to allow, so it is proposed, "
                           "not made. "),
        std::string::npos)
        << proposed.text;
    EXPECT_FALSE(fs::exists(app::schedules::jobs_file()));

    // The very same arguments, so the level is the one thing that differs from the call above.
    const auto saved = act("create_schedule", allowing, bypass_);
    ASSERT_FALSE(saved.is_error) << saved.text;
    ASSERT_EQ(jobs().size(), 1u);
    EXPECT_EQ(jobs().front().allow, std::vector<std::string>{"npm test"});

    // An edits tab's update may keep or narrow its own job's commands, not widen them.
    const std::string id = saved_by_edits();
    // The stored job allows nothing, so adding one command widens it. Unlike the create above,
    // such an update is refused outright and no editor is opened.
    EXPECT_EQ(act("update_schedule", {{"id", id}, {"allow", {"npm test"}}}, edits_).text,
              "Commands a schedule may run unattended are the person's to allow: ask them, in the Schedules "
              "panel.");
    // An update that does not mention `allow` leaves the list as it was and goes through, so the
    // refusal above is about the list and not about updating.
    EXPECT_FALSE(act("update_schedule", {{"id", id}, {"prompt", "Lint"}}, edits_).is_error);
}

TEST_F(ScheduleActions, WithoutTheFocusASaveIsANotification) {
    // A window that does not exist cannot have the focus, so the news goes to the desktop instead;
    // the save itself still succeeds.
    window_->set_exists(false);
    auto long_prompt = daily();
    // Longer than a notice shows: of the 150 letters the first 120 are kept.
    long_prompt["prompt"] = std::string(150, 'p');
    saved_by_edits(long_prompt);
    const auto shown = notices_->wait_for(1);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->first, agent_name(edits_) + " created schedule “Nightly” (daily at 08:00)");
    EXPECT_EQ(shown->second, std::string(120, 'p'));

    // A workflow job, off so its file is not looked for: named by its id.
    ordered_json flow = {{"name", "Flow"},
                         {"workflow", "wf-1"},
                         {"on", false},
                         {"schedule", {{"kind", "once"}, {"at", "2099-11-14T08:00"}}}};
    const auto out = act("create_schedule", flow, edits_);
    ASSERT_FALSE(out.is_error) << out.text;
    // The time was given with a T between date and hour and is shown with a space.
    EXPECT_NE(out.text.find("(once, at 2099-11-14 08:00)"), std::string::npos) << out.text;
    const auto second = notices_->wait_for(2);
    ASSERT_TRUE(second);
    // A workflow job has no prompt to quote, so the body is built from the workflow.
    EXPECT_EQ(second->second, "Runs the workflow “wf-1”");
    // Two saves and no window event: the notification replaces the event and does not come on top
    // of it.
    EXPECT_TRUE(window_->events().empty());
}

// Sixteen tabs saving at once, each on a thread of its own: every job lands,
// each under its own id.
TEST_F(ScheduleActions, TabsSavingAtOnceLoseNoJob) {
    constexpr int kTabs = 16;
    std::vector<app::sessions::SessionPtr> tabs;
    // The tabs are made one by one before any thread starts, so the threads race on saving and not
    // on creating tabs.
    for (int t = 0; t < kTabs; ++t) tabs.push_back(tab_at("edits"));
    std::vector<std::future<tools::ToolOutput>> saves;
    for (int t = 0; t < kTabs; ++t)
        saves.push_back(std::async(std::launch::async, [&, t] {
            // t is captured by value because the loop changes it while the threads run; everything
            // else is shared by reference and outlives them. The names run from "Job 0" to "Job
            // 15".
            return act("create_schedule", daily("Job " + std::to_string(t)), tabs[t]);
        }));
    // get() waits for its thread, so the file is read after the last save has finished.
    for (auto& save : saves) EXPECT_FALSE(save.get().is_error);
    const auto stored = jobs();
    // Two savers that read the same old list and wrote it back in turn would lose a job, and the
    // count would fall below 16.
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(kTabs));
    std::set<std::string> ids, names;
    for (const auto& job : stored) {
        ids.insert(job.id);
        names.insert(job.name);
    }
    // Ids must differ because update and delete find a job by id alone. Distinct names show in
    // addition that no job was stored twice in place of another.
    EXPECT_EQ(ids.size(), stored.size());
    EXPECT_EQ(names.size(), stored.size());
}

// Over the tool bridge the app assembles, as MCP's own SDK client calls it.
TEST_F(ScheduleActions, AnAgentSavesAndProposesOverTheBridge) {
    // This test needs tools from outside the build, so it is skipped without them and does not
    // fail.
    if (!mcp_sdk_ready()) GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
    ASSERT_TRUE(state_->bridge.url);
    // The same request is sent twice. Nothing in it names a tab; the token of the connection tells
    // the bridge who is calling.
    const ordered_json create = {{"action", "create_schedule"}, {"args", daily()}};
    const auto saved = run_mcp_sdk_client(*state_->bridge.url, state_->bridge.tokens->token_for(edits_->id),
                                          {mcp_sdk_call("app_control", create)});
    ASSERT_FALSE(saved.contains("error")) << saved.dump();
    EXPECT_NE(saved["steps"][0]["isError"], true) << saved.dump();
    ASSERT_EQ(jobs().size(), 1u);
    // The creator is the edits tab, so the token was turned back into the right caller.
    EXPECT_EQ(jobs().front().created_by, agent_name(edits_));
    EXPECT_TRUE(saved["steps"][0]["content"][0]["text"].get<std::string>().starts_with(
        "Saved: created schedule “Nightly” (daily at 08:00), id `" + jobs().front().id + "`"));

    // With the asking tab's token the same call becomes a proposal, so the approval levels hold
    // over the bridge as they do for direct calls.
    const auto proposed = run_mcp_sdk_client(*state_->bridge.url, state_->bridge.tokens->token_for(ask_->id),
                                             {mcp_sdk_call("app_control", create)});
    ASSERT_FALSE(proposed.contains("error")) << proposed.dump();
    EXPECT_TRUE(proposed["steps"][0]["content"][0]["text"].get<std::string>().starts_with(
        "Opened the schedule editor with “Nightly” filled in."));
    // The one job is the first call's; the proposal added nothing.
    EXPECT_EQ(jobs().size(), 1u);
}

}  // namespace
}  // namespace trelvin::testing
