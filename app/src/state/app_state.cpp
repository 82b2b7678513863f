/*
 * Builds the state of the running application and the adapters through which tabs, workflows and
 * the tool bridge reach it. The order of start_app_state matters, because many parts copy the
 * handles of earlier ones when they are made. The tab services and the bridge's view of the
 * application are owned by the state, so they hold it weakly, lock it for each use and fall back
 * or do nothing once it is gone. When a turn ends, control fans out from the tab services to
 * approvals, discussions, reviews or the workflow engine, and the turn follow-ups.
 */
#include "state/app_state.hpp"

#include <cstdio>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "app_control/see_tool.hpp"
#include "app_control/tool.hpp"
#include "approvals/gate.hpp"
#include "approvals/hold.hpp"
#include "approvals/parent.hpp"
#include "approvals/unattended.hpp"
#include "bridge/bridge_use.hpp"
#include "bridge/entries.hpp"
#include "bridge/toolset.hpp"
#include "cad/tools.hpp"
#include "config/load.hpp"
#include "db/copies/records.hpp"
#include "discussions/floor.hpp"
#include "discussions/tab_tools.hpp"
#include "discussions/turns.hpp"
#include "error/try.hpp"
#include "events/person_notices.hpp"
#include "paths/paths.hpp"
#include "phone/phone_service.hpp"
#include "remote/phone_relay.hpp"
#include "review/checks/after_turn.hpp"
#include "review/cross_review/runs.hpp"
#include "review/reply_tool.hpp"
#include "review/rounds.hpp"
#include "schedules/run_marks.hpp"
#include "secrets/secret_store.hpp"
#include "session/undo_store.hpp"
#include "sessions/agent_events.hpp"
#include "sessions/command_helpers.hpp"
#include "sharing/savings.hpp"
#include "sql_workspace/copy_jobs.hpp"
#include "ssh/askpass_channel.hpp"
#include "state/app_control_services.hpp"
#include "state/channel_turns.hpp"
#include "state/host_neighbours.hpp"
#include "state/keyring_at_start.hpp"
#include "state/odd_folders.hpp"
#include "state/schedule_services.hpp"
#include "tabs/persist.hpp"
#include "workflows/host/host.hpp"
#include "workflows/tools/tools.hpp"

namespace trelvin::app::state {

using json::ordered_json;

namespace {

constexpr std::string_view kBridgeUnusedNote =
    "This agent did not connect to Trelvin's tools; it may need the folder trusted in its own settings.";

// The entry under which agents are handed the tool bridge.
constexpr std::string_view kBridgeEntryName = "trelvin";

// Tabs whose agent was handed the tool bridge.
class HandedTabs {
public:
    // Called on the blocking pool while has is called where a turn ends, hence the lock. Adding a
    // tab twice leaves one entry.
    void add(const std::string& tab) {
        std::lock_guard lock(mutex_);
        tabs_.insert(tab);
    }
    bool has(const std::string& tab) const {
        std::lock_guard lock(mutex_);
        return tabs_.contains(tab);
    }

private:
    mutable std::mutex mutex_;  // "handed tabs"; held for one set change
    std::unordered_set<std::string> tabs_;
};

// Creating tabs as the running application does: the configuration in
// force and agent hosts over the shared parts.
class AppTabServices final : public tabs::TabServices {
public:
    // Copies handles as they are at this moment, so the bridge, the start services and the channel
    // services must already be in the state. Without close neighbours a NullCloseNeighbours is
    // made, so close_neighbours() gives an object even then.
    explicit AppTabServices(const std::shared_ptr<AppState>& state)
        : TabServices(state->sessions, state->events,
                      tabs::HostWiring{state->host_app, state->permissions, state->tasks, state->subagents}),
          state_(state),
          runtime_(state->runtime),
          config_(state->config),
          secrets_(state->secrets),
          bridge_(state->bridge),
          checkpoints_(state->checkpoints),
          cross_reviews_(state->cross_reviews),
          checks_(state->checks),
          follow_ups_(state->services ? state->services->turn_follow_ups : nullptr),
          phone_(state->services ? state->services->phone : nullptr),
          close_neighbours_(state->services && state->services->close_neighbours
                                ? state->services->close_neighbours
                                : std::make_shared<sessions::NullCloseNeighbours>()),
          shutdown_(state->shutdown),
          channels_(state->channels),
          channel_turns_(app_channel_turns(state->channel_services)) {}

    boost::asio::awaitable<std::shared_ptr<const config::Config>> config() override {
        co_return co_await config_->current();
    }

    // The same token end_app cancels, so this turns true as soon as the end begins.
    bool app_ending() const override { return shutdown_->is_cancelled(); }

    // The keyring may take its time: never on an I/O thread.
    boost::asio::awaitable<std::optional<std::string>> ssh_password(std::string host) override {
        // Named first: g++ 12 destroys a capturing lambda written inside the
        // co_await twice.
        auto look = [host = std::move(host)] {
            // Made inside the job, so that opening the store, like reading from it, happens off
            // the I/O threads.
            secrets::SecretStore store;
            return sessions::ssh_password(store, host);
        };
        co_return co_await runtime_->run_blocking(std::move(look));
    }

    // One helper socket for every remote tab, started when first needed.
    std::shared_ptr<ssh::AskpassServer> askpass_server() override {
        // Covers both the check and the start: two remote tabs opening at once would otherwise
        // each start a server.
        std::lock_guard lock(askpass_mutex_);
        if (!askpass_) {
            auto started = ssh::AskpassServer::start();
            // A failed start stores nothing, so the next call tries again.
            if (!started) {
                std::fprintf(stderr, "warning: the SSH password helper could not start: %s\n",
                             started.error().message().c_str());
                return nullptr;
            }
            askpass_ = std::move(*started);
        }
        return askpass_;
    }

    // Secret reads block: the list is made on the blocking pool. Not a
    // coroutine itself, so the job owns plain copies of the arguments.
    boost::asio::awaitable<std::vector<ordered_json>> agent_mcp_servers(
        std::shared_ptr<const config::Config> config, std::string tab_id, bool http_supported) override {
        // The job takes its own copies of the secrets handle, the bridge and the handed tabs and
        // does not touch this object, which may be gone before the job runs.
        auto job = [config = std::move(config), tab_id = std::move(tab_id), secrets = secrets_,
                    tool_bridge = bridge_, http_supported, handed = handed_] {
            bridge::AgentMcpOptions options;
            options.http_supported = http_supported;
            auto list = bridge::agent_mcp_servers(*secrets, config->mcp, tool_bridge, tab_id, options);
            std::vector<ordered_json> servers;
            for (auto& entry : list) {
                // The object check comes first because value() throws on anything else. A tab
                // counts as handed only when the bridge's entry really is in its list;
                // note_unconnected_bridge relies on that to leave other tabs alone.
                if (entry.is_object() && entry.value("name", "") == kBridgeEntryName) handed->add(tab_id);
                servers.push_back(std::move(entry));
            }
            return servers;
        };
        return runtime_->run_blocking(std::move(job));
    }

    void close_bridge_tab(const std::string& tab) override { bridge::close_bridge_tab(bridge_, tab); }

    void close_tab_workflow(const std::string& tab) override {
        if (auto state = state_.lock()) workflows::end_tab_run(state->workflow_services, tab, true);
    }

    // Makes the same call as close_tab_workflow, with false as the last argument instead of true.
    // Being an asio awaitable, it does nothing until it is awaited.
    boost::asio::awaitable<void> end_tab_workflow(std::string tab) override {
        if (auto state = state_.lock()) workflows::end_tab_run(state->workflow_services, tab, false);
        co_return;
    }

    void spawn_db_copy_job(const std::filesystem::path& worktree, const std::string& agent) override {
        if (auto state = state_.lock()) sql_workspace::spawn_db_copy_job(state->sql, worktree, agent);
    }

    boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> drop_session_copies(
        std::filesystem::path folder) override {
        // The locked pointer stays in the coroutine's frame, which keeps the state and its SQL
        // services alive while the copies are dropped.
        auto state = state_.lock();
        if (!state) co_return std::vector<std::pair<std::string, std::string>>{};
        co_return co_await sql_workspace::drop_session_copies(*state->sql, std::move(folder));
    }

    std::shared_ptr<phone::PhoneNotices> phone_notices() override { return phone_; }

    std::shared_ptr<sessions::CloseNeighbours> close_neighbours() override { return close_neighbours_; }

    // Reloads the object the state itself holds, so other holders of that handle see the new
    // configuration too.
    boost::asio::awaitable<std::expected<void, std::string>> reload_config() override {
        auto result = co_await config_->reload(*runtime_, secrets_);
        co_return result;
    }

    std::shared_ptr<archive::CheckpointStore> checkpoints() override { return checkpoints_; }

    std::shared_ptr<channels::ChannelStore> channel_store() override { return channels_; }
    std::shared_ptr<tabs::ChannelTurns> channel_turns() override { return channel_turns_; }

    void note_cross_review_tab(std::string_view id) override { cross_reviews_->note_cross_review_tab(id); }
    void retain_checks_for_tabs(std::span<const std::string> open_ids) override {
        checks_->retain_checks_for_tabs(open_ids);
    }

    // Runs the short steps in place and spawns the long ones, so the turn's caller does not wait
    // for reviews or checks. The arguments are copied into the earlier tasks and moved only into
    // the last one; a step added after that would find them empty.
    void start_turn_follow_ups(tabs::TurnEnd end, sessions::SessionPtr tab, std::string reply,
                               std::string prompt) override {
        // Requests whose message this turn's prompt carried go to the person.
        if (auto state = state_.lock())
            approvals::escalate_unanswered_on_turn_end(*state->approvals, tab->id, prompt);
        note_unconnected_bridge(*tab);
        // A failure text is passed on only for a Failed turn; other ends pass none.
        start_discussion_floor(
            tab, end.kind == tabs::TurnEnd::Kind::Failed ? std::optional(end.failure) : std::nullopt);
        // Closes the review round the turn answered and sends a queued one;
        // then the cross-review and the check that follow a finished turn.
        // A tab running a workflow hands its turn to the engine instead,
        // which releases that work once the run has ended.
        if (auto state = state_.lock()) {
            runtime_->spawn(review::send_queued_review_task(state->review, tab));
            // Decides between two exclusive paths: with a run under way the engine gets the turn
            // and neither cross-review nor checks are started here.
            if (state->workflows->has_active_run(tab->id)) {
                const auto& flows = state->workflow_services;
                workflows::spawn_until_shutdown(flows, workflows::workflow_turn_ended(flows, tab->id, end));
            } else {
                // The run's mark goes with this turn whatever its end, so a
                // later failed or cancelled turn is not taken as finished.
                const bool pending = state->workflows->clear_pending_tab(tab->id);
                // The mark is cleared in its own statement above because writing the call into
                // this condition would skip it for an Ended turn and leave the mark behind. With
                // the mark set, a Failed turn gives finished = true; the next Failed turn, with
                // the mark gone, gives false.
                const bool finished = end.kind == tabs::TurnEnd::Kind::Ended || pending;
                runtime_->spawn(review::cross_review_task(state->review, tab, reply, finished));
                runtime_->spawn(review::checks_after_turn_task(state->review, tab, finished));
            }
        }
        if (follow_ups_)
            runtime_->spawn(follow_turn(follow_ups_, std::move(end), std::move(tab), std::move(reply)));
    }

    // An agent that was handed the tool bridge and never called it by the
    // end of its first turn lacks ask, flag, review_reply and open_tabs:
    // the tab says so once.
    void note_unconnected_bridge(sessions::Session& tab) {
        // Copied under the turn's lock, which is released before the transcript and the events are
        // touched.
        std::uint64_t turn = 0;
        {
            std::lock_guard lock(tab.turn_mutex);
            turn = tab.turn;
        }
        // The test for turn 1 is what keeps the note from being repeated: at the end of turn 2 the
        // function returns here even if the bridge is still unused.
        if (turn != 1 || !handed_->has(tab.id) || bridge::tab_called_bridge(bridge_, tab.id)) return;
        const std::string text(kBridgeUnusedNote);
        tab.transcript.note(sessions::TranscriptRole::Error, text);
        const auto& app = hosts().app;
        // The note is already in the transcript at this point, so without an event channel only
        // the live update is lost.
        if (!app || !app->agent_events) return;
        json::ordered_json event = json::ordered_json::object();
        event["session"] = tab.id;
        event["kind"] = "notice";
        event["text"] = text;
        app->agent_events->emit_agent_update(tab.id, std::move(event));
    }

    boost::asio::awaitable<void> prompt_taken(sessions::SessionPtr tab, std::string prompt) override {
        // Prompts that carry no discussion turn id, such as ordinary ones, end here without
        // touching the state.
        auto id = discussions::discussion_turn_id(prompt);
        if (!id) co_return;
        auto state = state_.lock();
        if (!state) co_return;
        co_await discussions::floor_prompt_taken(tab_tools_context(*state), std::move(tab), std::move(*id));
    }

    void start_discussion_floor(sessions::SessionPtr tab, std::optional<std::string> failure) override {
        // Locked just to build the context; once the application is gone no floor is started.
        auto state = state_.lock();
        if (!state) return;
        runtime_->spawn(
            discussions::run_discussion_floor(tab_tools_context(*state), std::move(tab), std::move(failure)));
    }

private:
    // Owns what it uses: it outlives the turn that started it.
    static boost::asio::awaitable<void> follow_turn(std::shared_ptr<TurnFollowUps> follow_ups,
                                                    tabs::TurnEnd end, sessions::SessionPtr tab,
                                                    std::string reply) {
        co_await follow_ups->after_turn(std::move(end), std::move(tab), std::move(reply));
    }

    std::weak_ptr<AppState> state_;  // the state owns these services
    // Not owned: the runtime has to outlive these services.
    async::Runtime* runtime_;
    std::shared_ptr<ConfigInForce> config_;
    std::shared_ptr<secrets::SecretStore> secrets_;
    bridge::ToolBridge bridge_;
    // Shared with the jobs of agent_mcp_servers, which may still add a tab after these services
    // have been destroyed.
    std::shared_ptr<HandedTabs> handed_ = std::make_shared<HandedTabs>();
    std::shared_ptr<archive::CheckpointStore> checkpoints_;
    std::shared_ptr<review::CrossReviews> cross_reviews_;
    std::shared_ptr<review::Checks> checks_;
    std::shared_ptr<TurnFollowUps> follow_ups_;
    std::shared_ptr<phone::PhoneNotices> phone_;
    std::shared_ptr<sessions::CloseNeighbours> close_neighbours_;
    std::shared_ptr<CancelToken> shutdown_;
    std::shared_ptr<channels::ChannelStore> channels_;
    std::shared_ptr<tabs::ChannelTurns> channel_turns_;
    std::mutex askpass_mutex_;  // "askpass server"
    std::shared_ptr<ssh::AskpassServer> askpass_;
};

// The workflows' services from the state's own handles, with the main
// window's focus, which lives above workflows.
class AppWorkflowServices final : public workflows::WorkflowServices {
public:
    // Fills the base's fields from the state once, so the tabs and the review services must be
    // made before this object. Notices are replaced only when the start services bring some;
    // otherwise the base keeps its own value.
    explicit AppWorkflowServices(const std::shared_ptr<AppState>& state) {
        runtime = state->runtime;
        events = state->events;
        sessions = state->sessions;
        engine = state->workflows;
        run_saves = state->run_saves;
        approvals = state->approvals;
        if (state->host_app) agent_events = state->host_app->agent_events;
        tabs = state->tabs;
        audit = state->audit;
        shutdown = state->shutdown;
        review = state->review;
        if (state->services) {
            phone = state->services->phone;
            if (state->services->notices) notices = state->services->notices;
            app_control_ = state->services->app_control;
        }
    }

    boost::asio::awaitable<bool> main_focused() override {
        // With no app control to ask, the window counts as not focused.
        if (!app_control_) co_return false;
        co_return co_await app_control_->main_focused();
    }

private:
    std::shared_ptr<AppControl> app_control_;
};

// What the tool bridge's tool sets read of the running application. It holds
// the state weakly: the state owns the bridge that owns this.
class StateBridgeApp final : public bridge::BridgeApp {
public:
    // Runtime, connection environment and audit log are copied here because they are handed out
    // without locking the state; they must be set in the state before the bridge is started.
    explicit StateBridgeApp(const std::shared_ptr<AppState>& state)
        : state_(state), runtime_(state->runtime), env_(state->connection_env), audit_(state->audit) {
        // Without sessions.db the agents' writes still run, with no undo image.
        if (state->sessions->store)
            undo_ = std::make_shared<session::SessionUndoStore>(*runtime_, state->sessions->store->pool);
    }

    // Tells whether the state still exists, not whether start_app_state has finished.
    bool started() const override { return !state_.expired(); }

    // A tab on a remote host has no local folder.
    boost::asio::awaitable<std::optional<std::filesystem::path>> tab_folder(std::string tab_id) override {
        auto state = state_.lock();
        if (!state) co_return std::nullopt;
        auto tab = co_await sessions::find_session(*state->sessions, tab_id);
        if (!tab) co_return std::nullopt;
        // The folder is copied into the result while the read guard is held. A closed tab and an
        // ended application give the same empty answer as a tab without a folder.
        auto held = co_await tab->state.read();
        co_return held->space;
    }
    boost::asio::awaitable<bool> tab_is_reviewer(std::string tab_id) override {
        auto state = state_.lock();
        if (!state) co_return false;
        auto tab = co_await sessions::find_session(*state->sessions, tab_id);
        if (!tab) co_return false;
        auto held = co_await tab->state.read();
        // A tab is a reviewer when its state says what it reviews; an unknown tab is answered as
        // not being one.
        co_return held->reviews.has_value();
    }
    boost::asio::awaitable<db::ConnectionTable> connections() override {
        auto state = state_.lock();
        if (!state) co_return db::ConnectionTable{};
        auto held = co_await state->connections->read();
        // Returns a copy of the table, so the bridge does not keep the read lock while it works
        // with the connections. Connections added later do not appear in that copy.
        co_return *held;
    }
    boost::asio::awaitable<std::shared_ptr<const config::Config>> config() override {
        auto state = state_.lock();
        // A default configuration instead of null, so that callers can read it without a check.
        if (!state) co_return std::make_shared<const config::Config>();
        co_return co_await state->config->current();
    }
    std::filesystem::path copies_path() override { return db::copies_file(); }
    async::Runtime& runtime() override { return *runtime_; }
    db::ConnectionEnv connection_env() override { return env_; }
    std::shared_ptr<db::ApprovalGate> approval_gate() override {
        auto state = state_.lock();
        // Once the state is gone a DenyAllGate is handed out in place of an approver, so a late
        // write still meets a gate.
        if (!state) return std::make_shared<db::DenyAllGate>();
        return approvals::write_approver(state->approvals);
    }
    // run_query's writes land in audit.log and keep their undo images in
    // sessions.db, like every other write the statement runner makes.
    tools::ToolContext tool_context() override {
        // The audit log and the undo store are this object's own handles and are set even after
        // the state has ended; fetch comes from the state and is set only while it lives. Undo is
        // null when there is no sessions.db.
        tools::ToolContext context;
        context.runtime = runtime_;
        context.audit = audit_;
        context.undo = undo_;
        if (auto state = state_.lock()) context.fetch = state->fetch;
        return context;
    }
    // The application's own tab tools join as their subsystems land.
    void add_tab_tools(tools::ToolRegistry& registry, const std::optional<bridge::Caller>&,
                       const std::optional<std::filesystem::path>& folder) override {
        // The parts are looked up at the time of the call, not kept from construction, because the
        // bridge is started before the review, workflow and app-control services exist.
        auto state = state_.lock();
        if (!state) return;
        discussions::TabToolsContext context = tab_tools_context(*state);
        // Answering a review needs a local folder, so a caller without one does not get this tool.
        // The workflow tools are registered either way and receive the folder to judge for
        // themselves.
        if (folder) context.review_reply = review::make_review_reply_tool(state->review);
        discussions::register_tab_tools(registry, context);
        cad::register_cad_tools(registry, state->cad);
        workflows::register_workflow_tools(registry, state->workflow_services, folder);
        registry.register_tool(app_control::make_app_control_tool(state->app_control));
        registry.register_tool(app_control::see_tool::make_see_app_tool(state->app_control));
    }
    // Approval codes never travel in a tool result, except to the parent
    // that is to answer with them. A cut output of an open tab's call is
    // counted before the agent gets it.
    boost::asio::awaitable<void> after_tool_call(const std::optional<bridge::Caller>& caller,
                                                 const std::string& tool,
                                                 tools::ToolOutput& output) override {
        auto state = state_.lock();
        if (!state) co_return;
        std::optional<std::string> tab;
        if (caller) tab = caller->tab_id;
        // Done for each tool call, ahead of the early returns below, since those concern only the
        // counting of savings. The text is moved in and replaced by what comes back.
        output.text =
            approvals::approvals_notice_for_parent(*state->approvals, tool, tab, std::move(output.text));
        // Savings are counted per tab: a call without a known caller, or one whose output was not
        // cut, has nothing to record.
        if (!tab || !output.saving) co_return;
        auto open = co_await sessions::find_session(*state->sessions, *tab);
        if (!open) co_return;
        // Stays empty when the uncut output is not known, which keeps an unknown size apart from a
        // size of zero.
        std::optional<std::int64_t> before;
        if (output.saving->before) before = sharing::stored_size(*output.saving->before);
        co_await sharing::record_saving(*state->sessions, *open, tool, before,
                                        sharing::stored_size(output.saving->after));
    }

private:
    std::weak_ptr<AppState> state_;
    async::Runtime* runtime_;
    db::ConnectionEnv env_;
    std::shared_ptr<db::AuditLog> audit_;
    std::shared_ptr<db::UndoStore> undo_;
};

// The log queues the record for its writer on the blocking pool: a held
// call or a permission answer never waits on the disk on an I/O thread.
approvals::AuditHook audit_writer(std::shared_ptr<db::AuditLog> log) {
    // The hook shares ownership of the log, so it can be called for as long as the approvals hold
    // it.
    return [log = std::move(log)](const db::AuditRecord& record) { log->append_audit(record); };
}

// The store is taken by value: the coroutine's frame then keeps it alive across the read. The
// guard is held while the current checkpoint is looked up.
boost::asio::awaitable<std::optional<approvals::CheckpointRef>> tab_checkpoint(
    std::shared_ptr<archive::CheckpointStore> store, std::string tab) {
    auto list = co_await store->list.read();
    co_return approvals::current_checkpoint(*list, tab);
}

// What reviews, cross-reviews and checks reach of the state: made once its
// tabs and tool bridge are there.
std::shared_ptr<review::ReviewServices> review_services(const AppState& state) {
    // Copies the state's handles once, so parts set afterwards are not seen here.
    auto services = std::make_shared<review::ReviewServices>();
    services->runtime = state.runtime;
    services->events = state.events;
    services->sessions = state.sessions;
    services->tabs = state.tabs;
    services->reviews = state.reviews;
    services->cross_reviews = state.cross_reviews;
    services->checks = state.checks;
    if (state.host_app) services->agent_events = state.host_app->agent_events;
    if (state.services) services->phone = state.services->phone;
    // Fixed at this moment: true when the bridge has a URL, which is why the bridge must have been
    // started first.
    services->bridge_listens = state.bridge.url.has_value();
    services->shutdown = state.shutdown;
    return services;
}

}  // namespace

discussions::TabToolsContext tab_tools_context(const AppState& state) {
    // The values are given by position, so their order has to follow the fields of
    // TabToolsContext. Callers get a context of their own; add_tab_tools sets review_reply on its
    // copy.
    return {state.tabs, state.discussions, state.shutdown, nullptr, state.approvals, state.questions};
}

namespace {

// Called once the connections, audit log, approvals, secrets and connection environment are in
// place, as each handle is copied here. The copy handles are the same object the bridge's toolsets
// receive, so both sides see the handles opened on copies.
std::shared_ptr<sql_workspace::SqlServices> sql_services(const AppState& state) {
    auto sql = std::make_shared<sql_workspace::SqlServices>();
    sql->runtime = state.runtime;
    sql->events = state.events;
    sql->sessions = state.sessions;
    sql->config = state.config;
    sql->connections = state.connections;
    sql->audit = state.audit;
    sql->approvals = state.approvals;
    sql->secrets = state.secrets;
    sql->connection_env = state.connection_env;
    sql->copy_handles = state.copy_handles;
    return sql;
}

}  // namespace

// Needs a runtime and start services that are not null, as both are used without a check. If the
// sessions manager cannot start, its error is returned before any state is made.
boost::asio::awaitable<Result<std::shared_ptr<AppState>>> start_app_state(AppStart start) {
    sessions::StartContext context;
    context.runtime = start.runtime;
    context.events = start.events;
    context.connection_env = start.connection_env;
    context.neighbours = start.services->neighbours;
    context.services = start.services->start;
    // Notices found from here on reach the windows as they are found; those
    // found before any window exists are read by the window when it loads.
    events::send_notices_to_windows(start.events);
    say_odd_state_folders(paths::config_dir());
    auto started = co_await sessions::start_sessions_manager(std::move(context));
    sessions::StartedSessions parts = CO_TRY(std::move(started));

    auto state = std::make_shared<AppState>();
    state->runtime = start.runtime;
    // Asked only after the sessions manager has started, which was given these same start
    // services.
    state->channels = start.services->start->restored_channels();
    // Start services that restore no channels give an empty store.
    if (!state->channels)
        state->channels = std::make_shared<channels::ChannelStore>(paths::config_dir() / "channels.json",
                                                                   channels::ChannelData{});
    state->discussions = start.services->start->restored_discussions();
    if (!state->discussions)
        state->discussions =
            std::make_shared<discussions::Discussions>(paths::config_dir() / discussions::kDiscussionsFile);
    // From here on start.events is empty: later lines use state->events or the local copy made
    // below.
    state->events = std::move(start.events);
    state->sessions = std::move(parts.manager);
    state->sessions->run_marks = schedules::job_run_marks();
    state->workflows = std::make_shared<workflows::WorkflowEngine>(workflows::kReportWait);
    // A copy for the callbacks to capture. Capturing the state instead would make a cycle, since
    // the state owns the approvals that own the callback.
    auto events = state->events;
    state->run_saves = std::make_shared<workflows::RunSaves>(start.runtime->blocking_executor(), events,
                                                             workflows::workflow_runs_file,
                                                             start.runtime->context().get_executor());
    state->approvals = approvals::approvals_with_hooks(
        approvals::new_approvals([events](const approvals::ApprovalRequest& request) {
            approvals::emit_approval_request(*events, request);
        }),
        events, state->sessions);
    state->permissions = approvals::approvals_gate(state->approvals);
    state->questions = approvals::new_questions(events);
    state->config = std::make_shared<ConfigInForce>(std::move(parts.config));
    // Passes start.secrets because state->secrets is not set until further down.
    co_await state->config->follow_file(*start.runtime, start.secrets, config::config_file());
    auto host_app = std::make_shared<sessions::HostApp>();
    host_app->runtime = start.runtime;
    host_app->manager = state->sessions;
    host_app->agent_events = std::make_shared<sessions::AgentEvents>(*start.runtime, events);
    host_app->hosted_agents = std::make_shared<sessions::HostedAgents>();
    host_app->neighbours = app_host_neighbours(state->config, state);
    // The local pointer is moved away here, so later lines reach the host parts through the state.
    state->host_app = std::move(host_app);
    state->tasks = std::make_shared<sessions::TabTasks>(events);
    state->subagents = std::make_shared<sessions::Subagents>(events);
    state->checkpoints = std::make_shared<archive::CheckpointStore>(events, *start.runtime);
    state->connections =
        std::make_shared<sessions::AsyncShared<db::ConnectionTable>>(std::move(parts.connections));
    state->audit = std::move(parts.audit);
    // Installed before the tool bridge or any agent can hold a call.
    state->approvals->audit_hook = audit_writer(state->audit);
    // Captures the checkpoint store alone, not the state, for the same reason as the approval
    // callback: the state owns these approvals.
    state->approvals->checkpoint_hook = [store = state->checkpoints](std::string tab) {
        return tab_checkpoint(store, std::move(tab));
    };
    state->secrets = start.secrets;
    state->connection_env = start.connection_env;
    state->mcp_connections = std::make_shared<mcp::McpConnections>();
    state->remote_shared = std::make_shared<remote::RemoteShared>();
    // Placed after the connections, audit log, secrets and connection environment, whose handles
    // it copies.
    state->sql = sql_services(*state);
    state->github = std::make_shared<git_commands::GithubServices>(
        git_commands::GithubServices{state->runtime, state->events, state->config, state->secrets});
    state->skills = std::make_shared<skills::SkillServices>(
        skills::SkillServices{state->runtime, state->sessions, state->config, state->secrets});
    // Follows the MCP connections and the skills, which it copies, and stands before
    // start.services is moved away, since it reads the notices from there.
    state->sync = std::make_shared<sync::SyncServices>(sync::SyncServices{
        .runtime = state->runtime,
        .events = state->events,
        .shared = state->sync_shared,
        .config = state->config,
        .secrets = state->secrets,
        .mcp_connections = state->mcp_connections,
        .skills = state->skills,
        .notices = start.services->notices,
    });
    state->account = std::make_shared<account::AccountServices>(
        account::AccountServices{state->runtime, state->secrets, state->events});
    state->cad =
        std::make_shared<cad::CadServices>(cad::CadServices{state->runtime, state->events, state->sessions});
    state->reviews = start.services->reviews;
    // After this move start.services is empty and the services are reached through the state. If
    // the phone service there is of another kind than PhoneService, the cast gives null and
    // nothing is attached.
    state->services = std::move(start.services);
    // The phones hear of changes over the relay record made above.
    if (auto phones = std::dynamic_pointer_cast<phone::PhoneService>(state->services->phone))
        phones->attach(start.runtime->executor(), remote::phone_link(state->remote_shared));
    // Started before the tab services, which copy the bridge when they are made. The toolsets may
    // ask StateBridgeApp for parts that are still to come, which it looks up in the state when
    // asked.
    state->bridge = bridge::start_tool_bridge(
        start.runtime->executor(),
        std::make_shared<bridge::AppToolsets>(std::make_shared<StateBridgeApp>(state), state->copy_handles),
        state->shutdown);
    // Messages stay null for now: they are made from the tab services, which in turn are made from
    // these channel services. The gap is filled once both exist.
    state->channel_services = std::make_shared<channels::ChannelServices>(channels::ChannelServices{
        .runtime = start.runtime,
        .store = state->channels,
        .events = events,
        .sessions = state->sessions,
        .agent_events = state->host_app->agent_events,
        .phone = state->services->phone,
        .staged_uploads = state->services->staged_uploads,
        .messages = nullptr,
        .shutdown = state->shutdown,
        .host = app_channel_host(),
    });
    // Comes after the start services, the bridge and the channel services, all of which its
    // constructor copies; the roster, review and workflow services below copy the tabs in turn.
    state->tabs = std::make_shared<AppTabServices>(state);
    state->roster = std::make_shared<roster::RosterServices>(
        roster::RosterServices{.config = state->config,
                               .events = state->events,
                               .runtime = state->runtime,
                               .background = state->tabs->background_reporter(),
                               .tabs = state->tabs});
    // Before the workflow services, which take over this handle when they are made.
    state->review = review_services(*state);
    state->workflow_services = std::make_shared<AppWorkflowServices>(state);
    state->schedules = schedule_services(state);
    state->sharing =
        std::make_shared<share_kinds::ShareServices>(state->runtime, state->events, state->sessions);
    // Among the last, as it copies the tabs, GitHub services and schedules made above.
    state->app_control = app_control_services(*state);
    // Holds the tab services weakly: they hold the approvals, whose refusal hook holds this.
    auto tab_messages = tabs::tab_messages(state->tabs);
    // Closes the gap left when the channel services were made; the refusal hook below shares the
    // same object.
    state->channel_services->messages = tab_messages;
    state->approvals->refusal_hook = approvals::refusal_writer(state->host_app->agent_events, tab_messages);
    // Spawned and not awaited, so the state is returned without waiting for the keyring. The SSH
    // hosts are moved out of parts, which nothing reads after this.
    start.runtime->spawn(keyring_at_start(state, state->config->latest(), std::move(parts.ssh_hosts)));
    co_return state;
}

}  // namespace trelvin::app::state
