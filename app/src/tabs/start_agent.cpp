/*
 * Gives a tab its live agent: start_hosted_agent hands back the running one or builds a new one
 * while holding the write lock on tab->hosted. It copies what it needs of the tab, works out a
 * launch, spawns and initializes the program, settles the session and applies the saved options.
 * tab->hosted is filled only at the end, so an earlier failure leaves it empty. Once initialized,
 * the agent is also held by tab->sign_in, and a later start that gets that far swaps it out and
 * closes it.
 */
#include "tabs/start_agent.hpp"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "acp/agent_process.hpp"
#include "acp/session.hpp"
#include "agents/builtin_agents.hpp"
#include "agents/launch.hpp"
#include "agents/sign_in.hpp"
#include "bridge/entries.hpp"
#include "sessions/confinement.hpp"
#include "sessions/rail.hpp"
#include "sessions/transcript.hpp"
#include "ssh/askpass.hpp"
#include "tabs/agent_launch.hpp"
#include "tabs/agent_list.hpp"
#include "tabs/hosted_options.hpp"

namespace trelvin::app::tabs {

namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using sessions::HostedAgent;

// Stands in when the tab's state names no agent.
constexpr std::string_view kDefaultAgentKey = "claude";

// What the start reads of the tab, copied under its state lock.
struct TabFacts {
    // The tab's space, or its scratch folder when it has none. `scratch` is kept beside it so that
    // work_out_launch can tell which of the two this is.
    std::optional<fs::path> folder;
    std::optional<fs::path> scratch;
    std::optional<sessions::RemoteSpace> remote;
    std::string key;
    Prefs prefs;
    std::optional<std::string> acp_session;
};

struct Launch {
    agents::AdapterCommand command;
    // Where the agent's session works: the folder, or the remote path.
    fs::path session_folder;
    // The process's own working folder; none for a remote agent.
    std::optional<fs::path> cwd;
    // Kept until the agent is initialized: by then ssh has used it.
    std::optional<ssh::AskpassTicket> ticket;
};

// Copies everything in one go and lets the lock end with the block, so the slow steps of the start
// do not hold the tab's state.
boost::asio::awaitable<TabFacts> read_tab(sessions::Session& tab) {
    TabFacts facts;
    {
        auto state = co_await tab.state.read();
        facts.folder = state->space ? state->space : state->scratch;
        facts.scratch = state->scratch;
        facts.remote = state->remote;
        facts.key = state->acp_agent.value_or(std::string(kDefaultAgentKey));
        facts.prefs = state->hosted_prefs;
        facts.acp_session = state->acp_session;
    }
    co_return facts;
}

// Has two separate paths. A remote tab needs a built-in agent and gets no local working folder; a
// local tab needs a folder, which serves both as the session's folder and as the process's. An
// error from here means that no agent process has been spawned yet.
boost::asio::awaitable<std::expected<Launch, std::string>> work_out_launch(TabServices& services,
                                                                           const TabFacts& facts,
                                                                           const config::Config& config) {
    using Out = std::expected<Launch, std::string>;
    if (facts.remote) {
        const agents::BuiltinAgent* row = agents::builtin_agent(facts.key);
        if (!row) co_return Out(std::unexpect, std::string(kRemoteCustomAgent));
        const auto password = co_await services.ssh_password(facts.remote->host);
        auto command = agents::remote_adapter_command(*row, facts.remote->host, password.has_value());
        if (!command) co_return Out(std::unexpect, command.error().message());
        // The remote path goes only into session_folder. `cwd` stays empty, because that path
        // names a folder on the other host and not on this machine.
        Launch launch{std::move(*command), fs::path(facts.remote->path), std::nullopt, std::nullopt};
        if (password) {
            // The password reaches ssh through this program's own helper,
            // never through the environment.
            if (auto server = services.askpass_server()) {
                // The ticket moves into the launch because it has to outlive this function: ssh
                // asks for the password only once the process runs.
                launch.ticket = server->issue(*password);
                const auto pairs = ssh::askpass_env(*launch.ticket);
                launch.command.env.insert(launch.command.env.end(), pairs.begin(), pairs.end());
            }
        }
        co_return Out(std::move(launch));
    }
    if (!facts.folder) co_return Out(std::unexpect, std::string(kNoAgentFolder));
    // Only the scratch folder is created on demand. A folder that came from the tab's space is
    // used as it stands.
    if (facts.scratch && facts.folder->compare(*facts.scratch) == 0) {
        std::error_code ec;
        fs::create_directories(*facts.folder, ec);
        if (ec) co_return Out(std::unexpect, ec.message());
    }
    auto command = co_await prepare_agent_launch(services.manager().runtime(), services.background_reporter(),
                                                 facts.key, config);
    if (!command) co_return Out(std::unexpect, std::move(command.error()));
    if (facts.key == "copilot") {
        if (auto pair = copilot_instructions_dir()) command->env.push_back(std::move(*pair));
    }
    co_return Out(Launch{std::move(*command), *facts.folder, *facts.folder, std::nullopt});
}

// Takes the shared pointer by value, so the coroutine itself keeps the connection alive until
// finished() returns, even when it was spawned in the background and the caller has let go.
boost::asio::awaitable<void> close_and_reap(std::shared_ptr<acp::AcpConnection> connection) {
    co_await connection->close_agent(std::string(kAgentClosed));
    co_await connection->finished();
}

// Gives an empty text for an action that is neither kind; the caller then leaves its error message
// without a sign-in hint.
std::string sign_in_label(const agents::SignInAction& action) {
    if (const auto* terminal = std::get_if<agents::TerminalSignIn>(&action)) return terminal->label;
    if (const auto* method = std::get_if<agents::MethodSignIn>(&action)) return method->label;
    return {};
}

}  // namespace

// Written as !(usd > 0) so that NaN, which fails every ordered comparison, gives no budget, just
// as 0 and negative amounts do.
std::optional<ordered_json> claude_budget_meta(double usd) {
    if (!(usd > 0)) return std::nullopt;
    ordered_json options = ordered_json::object();
    options["maxBudgetUsd"] = usd;  // an infinite amount is written as null
    ordered_json claude = ordered_json::object();
    claude["options"] = std::move(options);
    ordered_json meta = ordered_json::object();
    meta["claudeCode"] = std::move(claude);
    return meta;
}

// Returns at once and accepts a null connection, for which nothing is spawned.
void close_replaced_agent(async::Runtime& runtime, std::shared_ptr<acp::AcpConnection> connection) {
    if (connection) runtime.spawn(close_and_reap(std::move(connection)));
}

// Callers for the same tab queue on the hosted lock. The second one then finds the agent the first
// has started and gets a copy of its record instead of a second process.
boost::asio::awaitable<std::expected<HostedAgent, std::string>> start_hosted_agent(TabServices& services,
                                                                                   sessions::SessionPtr tab) {
    using Out = std::expected<HostedAgent, std::string>;
    // Counts this call among the starts under way on every way out, early returns and exceptions
    // included. It is declared before the hosted lock, so it is destroyed after it: the count
    // drops only once the lock is released.
    struct Starting {
        std::atomic<std::size_t>& count;
        explicit Starting(std::atomic<std::size_t>& c) : count(c) { ++count; }
        ~Starting() { --count; }
    } starting(services.starting_agents);
    auto hosted = co_await tab->hosted.write();
    if (*hosted) {
        const bool running = co_await (*hosted)->connection->agent_still_running();
        if (running) co_return Out(**hosted);
        // The record of an agent that has ended is dropped before anything can fail, so an error
        // below does not leave a dead connection in the tab.
        hosted->reset();
    }

    // Looked at after the lock is held, since the wait for it may have outlasted the decision to
    // close the app.
    if (services.app_ending()) co_return Out(std::unexpect, std::string(kAppClosing));
    const TabFacts facts = co_await read_tab(*tab);
    const auto config = co_await services.config();
    auto prepared = co_await work_out_launch(services, facts, *config);
    if (!prepared) co_return Out(std::unexpect, std::move(prepared.error()));
    Launch launch = std::move(*prepared);
    const std::string label = agent_label(*config, facts.key);

    const auto& wiring = services.hosts();
    auto reply = std::make_shared<sessions::ReplyBuffer>();
    auto calls = std::make_shared<sessions::CallSet>();
    auto host = sessions::new_acp_host(wiring.app, tab->id, label, wiring.approvals, facts.folder, reply,
                                       calls, wiring.tasks, wiring.subagents);

    std::shared_ptr<acp::AcpConnection> connection;
    ordered_json initialized;
    {
        // This job covers spawning and initializing only; opening a new session below reports as a
        // job of its own.
        calls::BackgroundJobRun job("Starting " + label, services.background_reporter());
        acp::SpawnOptions options = services.spawn_options;
        options.context.tab_id = tab->id;
        options.starter = sessions::confined_starter({.tab = tab->id,
                                                      .agent_key = facts.key,
                                                      .folder = launch.cwd,
                                                      .shell = config->shell,
                                                      .unconfined = config->agents.unconfined,
                                                      .events = wiring.app->agent_events});
        // The host gets the same confined starter as the agent, and gets it before the agent is
        // spawned, so it is in place before the agent's first request.
        host->set_starter(options.starter);
        auto spawned = acp::spawn_agent(services.manager().runtime().executor(), launch.command.program,
                                        launch.command.args, launch.command.env, launch.cwd, host, options);
        if (!spawned) {
            // "could not start {program}: {why}" says it all; the variant's
            // "provider error: " would blame a provider that never ran.
            job.failed(spawned.error().text());
            co_return Out(std::unexpect, spawned.error().text());
        }
        connection = std::move(*spawned);
        // The end of the app closes the agents registered when it began; one
        // spawned after that is closed here, since the cancel comes first.
        if (services.app_ending()) {
            job.failed(std::string(kAppClosing));
            co_await close_and_reap(connection);
            co_return Out(std::unexpect, std::string(kAppClosing));
        }
        auto answer = co_await acp::initialize_agent(*connection);
        if (!answer) {
            const std::string text = answer.error().message();
            job.failed(text);
            // Nothing may outlive a start that failed here: the agent's whole
            // process group ends, so a retry never leaves one behind.
            co_await close_and_reap(connection);
            co_return Out(std::unexpect, text);
        }
        initialized = std::move(*answer);
        job.done();
    }
    // Reached only after a successful initialization; on the failing paths the ticket goes away
    // with `launch`.
    launch.ticket.reset();

    const agents::SignInAction action =
        agents::auth_methods(facts.key, initialized, facts.remote.has_value());
    std::shared_ptr<sessions::AgentSignIn> replaced;
    {
        // A plain mutex, so it covers just the pointer swap and is released before any co_await.
        // The old sign-in's connection is closed after the block, outside the lock.
        std::lock_guard lock(tab->sign_in_mutex);
        replaced = std::exchange(tab->sign_in, std::make_shared<sessions::AgentSignIn>(action, connection));
    }
    if (replaced) close_replaced_agent(services.manager().runtime(), replaced->connection);

    // Stays empty for a remote tab, whose session is loaded or opened without any of this app's
    // MCP servers.
    std::vector<ordered_json> servers;
    if (!facts.remote)
        servers = co_await services.agent_mcp_servers(config, tab->id,
                                                      bridge::agent_supports_http_mcp(initialized));

    std::optional<std::string> session_id;
    ordered_json options;
    if (facts.acp_session) {
        // Set before the load, because the stored conversation is replayed while the load is
        // awaited.
        host->set_replaying(true);
        auto loaded =
            co_await acp::load_session(*connection, *facts.acp_session, launch.session_folder, servers);
        // Cleared whether or not the load worked; otherwise the output of a fresh session would be
        // taken for replay too.
        host->set_replaying(false);
        if (loaded) {
            session_id = *facts.acp_session;
            options = std::move(*loaded);
        } else {
            std::fprintf(stderr, "acp: could not resume session %s, starting fresh: %s\n",
                         facts.acp_session->c_str(), loaded.error().message().c_str());
        }
    }
    // Reached with no id both when the tab had no stored session and when loading it failed, so a
    // failed resume falls through to a new session instead of ending the start.
    if (!session_id) {
        // A budget is sent only when a session is opened, and only for a tab with unattended_allow
        // set. A scheduled cap of 5 sends a budget of 5; a cap of 0 sends no meta at all. A
        // resumed session keeps clear of this block.
        std::optional<ordered_json> meta;
        bool scheduled = false;
        {
            auto state = co_await tab->state.read();
            scheduled = state->unattended_allow.has_value();
        }
        if (scheduled)
            meta = claude_budget_meta(services.manager().neighbours().current_caps().scheduled.usd);
        calls::BackgroundJobRun job("Opening a " + label + " session", services.background_reporter());
        auto opened = co_await acp::open_acp_session(*connection, launch.session_folder, servers, meta);
        if (!opened) {
            std::string text = opened.error().message();
            job.failed(text);
            // An agent that wants its user signed in says how: the tab keeps
            // that choice and this agent to sign in on.
            if (opened.error().kind() == CoreError::Kind::AuthRequired) {
                // "Login required" becomes "Login required. Sign in with: X." for a label X. A
                // text with no full stop, exclamation or question mark gives npos, which also
                // differs from the last index, so the stop is added there too.
                if (auto choice = sign_in_label(action); !choice.empty()) {
                    // The agent's own words may end without a full stop.
                    if (!text.empty() && text.find_last_of(".!?") != text.size() - 1) text += '.';
                    text += " Sign in with: " + choice + ".";
                }
            }
            co_return Out(std::unexpect, std::move(text));
        }
        job.done();
        session_id = std::move(opened->session_id);
        options = std::move(opened->config_options);
    }

    // A resumed session has the id already stored, so nothing is written. A first session, or a
    // fresh one after a failed resume, differs and is saved, so that the next start can resume it.
    if (facts.acp_session != session_id) {
        {
            auto state = co_await tab->state.write();
            state->acp_session = *session_id;
        }
        co_await sessions::save_rail(services.manager());
    }

    // Uses the preferences copied at the beginning, and keeps the options that come back, since
    // the notice, the sync and the hosted record below all rely on them.
    options = co_await apply_saved_prefs(*connection, *session_id, std::move(options), facts.prefs);
    // A notice about the saved model does not fail the start: it goes into the transcript and,
    // when there is an event sink, to the window as well.
    if (auto wanted = facts.prefs.find("model"); wanted != facts.prefs.end()) {
        if (auto notice = model_notice(options, wanted->second)) {
            tab->transcript.note(sessions::TranscriptRole::Error, *notice);
            ordered_json event = ordered_json::object();
            event["session"] = tab->id;
            event["kind"] = "notice";
            event["text"] = *notice;
            if (wiring.app && wiring.app->agent_events)
                wiring.app->agent_events->emit_agent_event(tab->id, event);
        }
    }
    {
        // Comes after the saved preferences were applied. Syncing earlier would take the session's
        // initial options for the tab's choices.
        auto state = co_await tab->state.write();
        sync_prefs_from_options(state->hosted_prefs, options);
    }

    // Stays empty for a remote agent, as the lookup concerns an adapter installed on this machine.
    std::optional<std::string> version;
    if (!facts.remote) version = agents::installed_adapter_version(facts.key, launch.command);

    *hosted = std::make_shared<HostedAgent>(
        HostedAgent{*session_id, std::move(version), std::move(options), connection, reply, calls});
    // The copy shares its connection, reply buffer and call set with the record kept in the tab,
    // so both refer to the same agent.
    co_return Out(**hosted);
}

}  // namespace trelvin::app::tabs
