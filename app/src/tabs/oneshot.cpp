/*
 * Runs a single question through a freshly started agent and returns its answer text, or a
 * sentence saying why there is none. run_oneshot prepares and spawns the agent, starts
 * exchange_task on the connection and races its outcome against a deadline; OneshotHost meanwhile
 * gathers the answer's chunks and turns down file, command and permission requests. The outcome
 * travels through a oneshot channel, while the text stays in the host until the agent is closed.
 * Once spawned, the agent is closed and reaped before either way out.
 */
#include "tabs/oneshot.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <system_error>
#include <utility>
#include <variant>

#include "acp/agent_process.hpp"
#include "acp/session.hpp"
#include "async/oneshot.hpp"
#include "paths/paths.hpp"
#include "tabs/agent_launch.hpp"
#include "tabs/agent_list.hpp"
#include "tabs/start_agent.hpp"
#include "util/text.hpp"

namespace trelvin::app::tabs {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::ordered_json;
using Outcome = std::expected<std::string, std::string>;

// How deep the "mode" option's choices may nest (a list of groups of choices).
constexpr int kMaxChoiceDepth = 2;

bool is_read_only_value(std::string_view value) {
    return value == "read-only" || value == "plan" || value.ends_with("#plan");
}

// An entry with a text value is a choice; one without may be a group, searched one level down. The
// caller starts at depth 1, so choices inside a group are read at depth 2, and a group within a
// group is turned away at 3. The first hit in list order wins.
std::optional<std::string> find_read_only_choice(const ordered_json& choices, int depth) {
    if (!choices.is_array() || depth > kMaxChoiceDepth) return std::nullopt;
    for (const auto& choice : choices) {
        if (!choice.is_object()) continue;
        if (auto value = choice.find("value"); value != choice.end() && value->is_string()) {
            if (is_read_only_value(value->get_ref<const std::string&>())) return value->get<std::string>();
        } else if (auto group = choice.find("options"); group != choice.end()) {
            if (auto found = find_read_only_choice(*group, depth + 1)) return found;
        }
    }
    return std::nullopt;
}

// Blank counts as not given: "  " becomes nullopt, and " opus " becomes "opus".
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = util::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Steps from initialize to the prompt's answer; the first failure's text.
asio::awaitable<std::expected<void, std::string>> exchange(std::shared_ptr<acp::AcpConnection> connection,
                                                           fs::path folder, std::optional<std::string> model,
                                                           std::string prompt) {
    using Done = std::expected<void, std::string>;
    auto initialized = co_await acp::initialize_agent(*connection);
    if (!initialized) co_return Done(std::unexpect, initialized.error().message());
    auto opened = co_await acp::open_acp_session(*connection, folder, {}, std::nullopt);
    if (!opened) co_return Done(std::unexpect, opened.error().message());
    const std::string session = opened->session_id;
    // "No tools" rests on the agent routing its files and commands through
    // us; a read-only mode keeps one that does not from acting anyway.
    if (auto mode = read_only_mode(opened->config_options))
        (void)co_await acp::set_config_option(*connection, session, "mode", std::move(*mode));
    if (model) (void)co_await acp::set_config_option(*connection, session, "model", std::move(*model));
    auto prompted = co_await acp::prompt_once(*connection, session, std::move(prompt), {});
    if (!prompted) co_return Done(std::unexpect, prompted.error().message());
    co_return Done();
}

// The exchange as a task of the connection, so the deadline never waits on
// a write the agent does not read: closing the agent ends it instead.
asio::awaitable<void> exchange_task(std::shared_ptr<acp::AcpConnection> connection, fs::path folder,
                                    std::optional<std::string> model, std::string prompt,
                                    async::OneshotSender<std::expected<void, std::string>> done) {
    auto outcome =
        co_await exchange(std::move(connection), std::move(folder), std::move(model), std::move(prompt));
    done.send(std::move(outcome));
}

// finished() is awaited after the close, so callers go on only once the connection has ended.
asio::awaitable<void> close_and_reap(const std::shared_ptr<acp::AcpConnection>& connection) {
    co_await connection->close_agent(std::string(kAgentClosed));
    co_await connection->finished();
}

}  // namespace

std::string oneshot_prompt_text(const OneshotRequest& request) {
    std::string text;
    // The 3 is for the three newlines added below.
    text.reserve(request.instruction.size() + kNoToolsSentence.size() + request.request.size() + 3);
    text += request.instruction;
    text += '\n';
    text += kNoToolsSentence;
    text += "\n\n";
    text += request.request;
    return text;
}

asio::awaitable<void> OneshotHost::on_session_update(acp::SessionUpdate update, calls::CallContext) {
    // Only message text makes up the answer; other kinds of update are ignored. The lock guards
    // answer_ against take_answer.
    if (const auto* chunk = std::get_if<acp::AgentMessageChunk>(&update)) {
        std::lock_guard lock(mutex_);
        answer_ += chunk->text;
    }
    co_return;
}

asio::awaitable<std::optional<std::string>> OneshotHost::request_permission(
    ordered_json, std::vector<acp::PermissionOption> options, calls::CallContext) {
    co_return refusing_option(options);
}

asio::awaitable<Result<std::string>> OneshotHost::read_text_file(std::string, std::optional<std::uint32_t>,
                                                                 std::optional<std::uint32_t>,
                                                                 calls::CallContext) {
    co_return std::unexpected(CoreError::config(std::string(kNoFileReads)));
}

asio::awaitable<Result<void>> OneshotHost::write_text_file(std::string, std::string, calls::CallContext) {
    co_return std::unexpected(CoreError::config(std::string(kNoFileWrites)));
}

asio::awaitable<Result<std::uint32_t>> OneshotHost::create_terminal(acp::TerminalRequest,
                                                                    calls::CallContext) {
    co_return std::unexpected(CoreError::config(std::string(kNoCommands)));
}

std::string OneshotHost::take_answer() {
    std::lock_guard lock(mutex_);
    return std::exchange(answer_, std::string());
}

// Picks the first option whose kind does not start with "allow", in the agent's order. Offered
// only allowing ones, or none, it gives nullopt rather than grant anything.
std::optional<std::string> refusing_option(const std::vector<acp::PermissionOption>& options) {
    for (const auto& option : options)
        if (!option.kind.starts_with("allow")) return option.option_id;
    return std::nullopt;
}

std::optional<std::string> read_only_mode(const ordered_json& config_options) {
    if (!config_options.is_array()) return std::nullopt;
    for (const auto& option : config_options) {
        if (!option.is_object()) continue;
        auto id = option.find("id");
        if (id == option.end() || !id->is_string() || id->get_ref<const std::string&>() != "mode") continue;
        auto choices = option.find("options");
        // The first "mode" option settles it: when it has no choices, no later one is looked at.
        if (choices == option.end()) return std::nullopt;
        return find_read_only_choice(*choices, 1);
    }
    return std::nullopt;
}

asio::awaitable<Outcome> run_oneshot(TabServices& services, OneshotRequest request) {
    // Trimmed: a key as typed (" claude ") would name no agent.
    std::string key;
    if (auto given = non_blank(request.agent))
        key = std::move(*given);
    else
        key = co_await default_agent(services);

    auto& runtime = services.manager().runtime();
    const fs::path folder = request.folder ? *request.folder : paths::data_dir() / "oneshot";
    auto config = co_await services.config();
    auto launch = co_await prepare_agent_launch(runtime, services.background_reporter(), key, *config);
    if (!launch) co_return Outcome(std::unexpect, std::move(launch.error()));
    // Holds its own copy of the folder, since it is handed to run_blocking. A folder that already
    // exists is no error to create_directories.
    auto make_folder = [folder] {
        std::error_code ec;
        fs::create_directories(folder, ec);
        return ec;
    };
    if (auto made = co_await runtime.run_blocking(std::move(make_folder)))
        co_return Outcome(std::unexpect, os_error_text(made.value()));

    auto host = std::make_shared<OneshotHost>();
    // A copy, so clearing the context leaves the shared spawn options as they were.
    acp::SpawnOptions options = services.spawn_options;
    options.context = {};
    auto spawned = acp::spawn_agent(runtime.executor(), launch->program, launch->args, launch->env, folder,
                                    host, options);
    if (!spawned) co_return Outcome(std::unexpect, spawned.error().text());
    std::shared_ptr<acp::AcpConnection> connection = std::move(*spawned);
    // Looked at after the spawn, so an agent started while the app was closing is ended here
    // instead of being given the prompt.
    if (services.app_ending()) {
        co_await close_and_reap(connection);
        co_return Outcome(std::unexpect, std::string(kAppClosing));
    }

    auto [sender, receiver] = async::oneshot<std::expected<void, std::string>>();
    // The task holds its own share of the connection, and the sender moves into it, so the outcome
    // can come from nowhere else.
    connection->spawn_task(exchange_task(connection, folder, non_blank(request.model),
                                         oneshot_prompt_text(request), std::move(sender)));
    std::optional<std::expected<void, std::string>> finished;
    bool late = false;
    {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer deadline(co_await asio::this_coro::executor, request.time_limit);
        // The operator ends when either side succeeds and cancels the other. Index 0 is the
        // receiver, index 1 the deadline.
        auto raced = co_await (receiver.recv() || deadline.async_wait(asio::use_awaitable));
        if (raced.index() == 0)
            finished = std::move(std::get<0>(raced));
        else
            late = true;
    }
    // Done before the result is looked at: after the deadline this is what ends an exchange still
    // waiting on the agent, and otherwise it leaves no agent running behind the answer.
    co_await close_and_reap(connection);

    // Text gathered before the deadline is not returned.
    if (late) co_return Outcome(std::unexpect, key + std::string(kGivenUp));
    // The receiver came back without an outcome, so the connection's own reason for stopping is
    // given, or the general text when it has none.
    if (!finished)
        co_return Outcome(std::unexpect, connection->stop_text().value_or(std::string(kAgentClosed)));
    if (!*finished) co_return Outcome(std::unexpect, std::move(finished->error()));
    // An agent that finished without any message text gives an empty string, which counts as
    // success.
    co_return Outcome(host->take_answer());
}

}  // namespace trelvin::app::tabs
