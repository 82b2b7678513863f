/*
 * Runs chat turns against one long-lived agent process whose session is kept in a slot and reused
 * while agent and model stay the same. A turn takes the slot's lock to find or start the session,
 * then the session's own prompting lock to talk to it. The prompt races a deadline and a watcher
 * that cancels it when a newer turn supersedes this one. The outcome leaves as a final chat event,
 * not as the return value, except when the agent could not be started.
 */
#include "roster/hr_desk/agent_session.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <system_error>
#include <utility>

#include "acp/agent_process.hpp"
#include "async/oneshot.hpp"
#include "calls/background_job.hpp"
#include "tabs/agent_launch.hpp"
#include "tabs/oneshot.hpp"
#include "tabs/start_agent.hpp"
#include "util/text.hpp"

namespace trelvin::app::roster {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Turn = std::expected<void, std::string>;

// Whatever emitting throws is swallowed, so a failed send cannot break the turn that is ending. No
// error is passed on as a null pointer.
void send_final(events::EventSink& events, std::uint64_t id, const std::optional<std::string>& error) {
    try {
        events.emit(std::string(kHrChatEvent), hr_final_json(id, error ? &*error : nullptr));
    } catch (...) {
    }
}

// A fresh persona session in the slot's place: started, set to a read-only
// mode when it offers one, and to the turn's model when one is given.
asio::awaitable<std::expected<std::shared_ptr<HrAgentSession>, std::string>> start_persona(
    tabs::TabServices& services, const std::string& agent, const std::string& model, std::uint64_t id) {
    // The host is shared: the connection gets a copy of the pointer and the session keeps one,
    // which lets later turns change its chat id.
    auto host = std::make_shared<HrAgentHost>(&services.events(), id);
    auto started = co_await start_tibbet_agent(services, agent, host, "Starting " + agent + " for Tibbet");
    if (!started) co_return std::unexpected(std::move(started.error()));
    started->job->done();
    auto session = std::make_shared<HrAgentSession>();
    session->agent = agent;
    // Stored untrimmed, because run_hr_agent compares it with the untrimmed model of the next ask.
    session->model = model;
    session->connection = std::move(started->connection);
    session->session_id = started->opened.session_id;
    session->host = std::move(host);
    // "No tools" rests on the agent routing its files and commands through
    // us; a read-only mode keeps one that does not from acting anyway.
    if (auto mode = tabs::read_only_mode(started->opened.config_options))
        (void)co_await acp::set_config_option(*session->connection, session->session_id, "mode",
                                              std::move(*mode));
    // A blank model sets nothing and leaves the agent's own choice. The answers to both settings
    // are ignored, so a refused mode or model does not fail the start.
    const std::string_view trimmed = util::trim(model);
    if (!trimmed.empty())
        (void)co_await acp::set_config_option(*session->connection, session->session_id, "model",
                                              std::string(trimmed));
    co_return session;
}

// Sends session/cancel once the turn is superseded, then waits to be
// dropped: the race it runs in ends only with the prompt or the limit.
asio::awaitable<void> watch_hr_supersession(std::shared_ptr<CancelToken> token,
                                            std::shared_ptr<acp::AcpConnection> connection,
                                            std::string session_id,
                                            std::chrono::steady_clock::duration every) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The token is polled, so the cancel goes out up to one interval of `every` after the turn is
    // superseded.
    while (!token->is_cancelled()) {
        timer.expires_after(every);
        co_await timer.async_wait(asio::use_awaitable);
    }
    (void)co_await acp::cancel_prompt(*connection, session_id);
    // Returning here would win the race and release the prompting lock while the old prompt still
    // runs. The length of the wait does not matter; the race ends it by cancelling the timer.
    for (;;) {
        timer.expires_after(std::chrono::hours(24));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// The prompt as a task of the connection, so the limit never waits on a
// write the agent does not read: closing the agent ends it instead.
asio::awaitable<void> prompt_task(std::shared_ptr<acp::AcpConnection> connection, std::string session_id,
                                  std::string prompt, async::OneshotSender<Result<std::string>> done) {
    auto outcome = co_await acp::prompt_once(*connection, std::move(session_id), std::move(prompt), {});
    done.send(std::move(outcome));
}

}  // namespace

asio::awaitable<void> close_tibbet_agent(const std::shared_ptr<acp::AcpConnection>& connection) {
    // Closing comes first, since the wait for finished() relies on the connection coming to an
    // end. The caller's pointer is taken by reference and must stay alive across both waits.
    co_await connection->close_agent(std::string(tabs::kAgentClosed));
    co_await connection->finished();
}

asio::awaitable<std::expected<StartedTibbetAgent, std::string>> start_tibbet_agent(
    tabs::TabServices& services, const std::string& agent, std::shared_ptr<HrAgentHost> host,
    std::string label) {
    using Started = std::expected<StartedTibbetAgent, std::string>;
    auto& runtime = services.manager().runtime();
    auto config = co_await services.config();
    auto launch =
        co_await tabs::prepare_agent_launch(runtime, services.background_reporter(), agent, *config);
    // Failures up to the folder step return only their text: the job does not exist yet, so there
    // is none to mark as failed.
    if (!launch) co_return Started(std::unexpect, std::move(launch.error()));
    const fs::path folder = tibbet_folder();
    auto make_folder = [folder] {
        std::error_code ec;
        fs::create_directories(folder, ec);
        return ec;
    };
    // The error code tests true only on a real error; a folder that already exists is not one.
    if (auto made = co_await runtime.run_blocking(std::move(make_folder)))
        co_return Started(std::unexpect, CoreError::io(made).message());

    auto job = std::make_unique<calls::BackgroundJobRun>(std::move(label), services.background_reporter());
    // A copy, so clearing the context leaves the options shared through `services` as they were.
    acp::SpawnOptions options = services.spawn_options;
    options.context = {};
    auto spawned = acp::spawn_agent(runtime.executor(), launch->program, launch->args, launch->env, folder,
                                    std::move(host), options);
    if (!spawned) {
        job->failed(spawned.error().message());
        co_return Started(std::unexpect, spawned.error().message());
    }
    std::shared_ptr<acp::AcpConnection> connection = std::move(*spawned);
    // Every failure after the spawn goes through here, so the process has ended before the job is
    // marked failed. The lambda captures by reference, so its result must be awaited while this
    // frame lives, as each use does.
    auto fail = [&](std::string text) -> asio::awaitable<Started> {
        co_await close_tibbet_agent(connection);
        job->failed(text);
        co_return Started(std::unexpect, std::move(text));
    };
    // The app may have begun to close during the waits above; the agent just spawned is then ended
    // instead of being handed out.
    if (services.app_ending()) co_return co_await fail(std::string(tabs::kAppClosing));
    auto initialized = co_await acp::initialize_agent(*connection);
    if (!initialized) co_return co_await fail(initialized.error().message());
    auto opened = co_await acp::open_acp_session(*connection, folder, {}, std::nullopt);
    if (!opened) co_return co_await fail(opened.error().message());
    // The job is handed over still running; the caller has to mark it done.
    co_return StartedTibbetAgent{std::move(connection), std::move(*opened), std::move(job)};
}

asio::awaitable<Turn> run_hr_agent(tabs::TabServices& services, HrAgentSlot& slot, const HrDeskLimits& limits,
                                   const HrAsk& ask, std::string agent, std::shared_ptr<CancelToken> token) {
    std::shared_ptr<HrAgentSession> session;
    {
        // Held across closing and starting, so two turns cannot both start an agent. It is
        // released before the prompt, or a newer turn could not get past this point while an older
        // one is talking.
        auto held = co_await slot.lock();
        if (*held && ((*held)->agent != agent || (*held)->model != ask.model)) {
            auto old = std::exchange(*held, nullptr);
            co_await close_tibbet_agent(old->connection);
        }
        if (!*held) {
            auto started = co_await start_persona(services, agent, ask.model, ask.id);
            if (!started) co_return Turn(std::unexpect, std::move(started.error()));
            *held = std::move(*started);
        }
        // This own reference keeps the session alive even if another turn empties or refills the
        // slot.
        session = *held;
    }

    // An older turn still prompting has been superseded: its watcher cancels
    // it, and this turn takes the session once its stop reason is in.
    auto prompting = co_await session->prompting.lock();
    // A turn superseded while it queued leaves before touching the session, so `primed` still
    // tells the next turn whether the full prompt is needed.
    if (token->is_cancelled()) co_return Turn();
    // Changed only under the prompting lock, so output of the older turn is not filed under this
    // turn's id.
    session->host->chat_id.store(ask.id);
    const bool fresh = !session->primed;
    session->primed = true;
    std::string prompt = fresh ? hr_fresh_prompt(ask) : hr_follow_up_prompt(ask);

    const auto connection = session->connection;
    auto [sender, receiver] = async::oneshot<Result<std::string>>();
    connection->spawn_task(
        prompt_task(connection, session->session_id, std::move(prompt), std::move(sender)));
    // An empty outer value means the deadline passed, an empty inner one that the sender went away
    // without an answer, and otherwise the result holds the prompt's text or its error.
    std::optional<std::optional<Result<std::string>>> finished;
    {
        using namespace asio::experimental::awaitable_operators;
        // The clock starts once the prompting lock is held, so waiting for an older turn does not
        // use up this turn's time.
        asio::steady_timer deadline(co_await asio::this_coro::executor, limits.agent);
        auto raced = co_await (receiver.recv() || deadline.async_wait(asio::use_awaitable) ||
                               watch_hr_supersession(token, connection, session->session_id, limits.watch));
        if (raced.index() == 0) finished = std::move(std::get<0>(raced));
    }
    // Released before the slot is locked again, so this function never holds both locks at once.
    prompting.unlock();

    std::optional<std::string> error;
    if (!finished) {
        error = std::string(kTookTooLong);
    } else if (!*finished || !**finished) {
        // Without a result there is no error to quote, so the connection's own stop text is used,
        // or the general closing text when it has none.
        error = *finished ? (**finished).error().message()
                          : connection->stop_text().value_or(std::string(tabs::kAgentClosed));
        // Only its own session: a later turn may have put another in.
        auto held = co_await slot.lock();
        if (*held && (*held)->connection == connection) {
            auto dropped = std::exchange(*held, nullptr);
            co_await close_tibbet_agent(dropped->connection);
        }
    }
    // A superseded turn stays silent even when it failed.
    if (!token->is_cancelled()) send_final(services.events(), ask.id, error);
    co_return Turn();
}

}  // namespace trelvin::app::roster
