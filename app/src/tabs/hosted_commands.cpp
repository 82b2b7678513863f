/*
 * Serves the option and sign-in commands of a tab's hosted agent. The option commands find the
 * tab, start its agent where needed and answer with the option list. Signing in races a
 * time-limited, cancellable request against a relay that emits the agent's words as events. The
 * tab's sign_in_mutex guards its sign-in route and the cancel token in it, through which a newer
 * sign-in or a cancel command ends the one under way.
 */
#include "tabs/hosted_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "async/timeout.hpp"
#include "sessions/agent_sign_in.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/rail.hpp"
#include "tabs/hosted_options.hpp"
#include "tabs/start_agent.hpp"
#include "util/chars.hpp"

namespace trelvin::app::tabs {

namespace {

using json::ordered_json;
using Answer = std::expected<ordered_json, std::string>;

ordered_json unknown_sign_in() { return ordered_json{{"kind", "unknown"}}; }

}  // namespace

boost::asio::awaitable<Answer> hosted_config(TabServices& services, std::optional<std::string> session,
                                             bool start) {
    auto found = co_await sessions::session_or_active(services.manager(), session);
    if (!found) co_return Answer(std::unexpect, std::move(found.error()));
    const sessions::SessionPtr tab = std::move(*found);
    // Waits out whoever is changing the tab before looking at it.
    { auto state = co_await tab->state.write(); }

    // Starting waits for the agent and can fail; without it the call only looks at what is there
    // and starts nothing.
    if (start) {
        auto started = co_await start_hosted_agent(services, tab);
        if (!started) co_return Answer(std::unexpect, std::move(started.error()));
        co_return std::move(started->config_options);
    }
    // An agent being started or changed answers null rather than keeping the
    // window waiting.
    auto hosted = tab->hosted.try_read();
    if (!hosted) co_return ordered_json(nullptr);
    // A running agent's own options come first; with none running, the list is built from the
    // preferences stored on the tab.
    if (**hosted) co_return (**hosted)->config_options;
    auto state = co_await tab->state.read();
    co_return hosted_config_list(state->hosted_prefs);
}

boost::asio::awaitable<Answer> set_hosted_config(TabServices& services, std::optional<std::string> session,
                                                 std::string config_id, std::string value) {
    auto found = co_await sessions::session_or_active(services.manager(), session);
    if (!found) co_return Answer(std::unexpect, std::move(found.error()));
    const sessions::SessionPtr tab = std::move(*found);
    // An option is set on a live connection, so this command starts the agent even if the person
    // has only opened its settings.
    auto started = co_await start_hosted_agent(services, tab);
    if (!started) co_return Answer(std::unexpect, std::move(started.error()));
    auto options = co_await set_hosted_option(*tab, *started->connection, started->session_id,
                                              std::move(config_id), std::move(value));
    if (!options) co_return Answer(std::unexpect, std::move(options.error()));
    // Saved after the agent accepted the value; a refused one returns above and leaves the rail
    // file alone.
    co_await sessions::save_rail(services.manager());
    co_return std::move(*options);
}

ordered_json sign_in_json(const agents::SignInAction& action) {
    if (const auto* method = std::get_if<agents::MethodSignIn>(&action)) {
        ordered_json j = ordered_json::object();
        j["kind"] = "authenticate";
        j["method"] = method->method_id;
        j["label"] = method->label;
        return j;
    }
    if (const auto* terminal = std::get_if<agents::TerminalSignIn>(&action)) {
        ordered_json j = ordered_json::object();
        j["kind"] = "terminal";
        j["line"] = terminal->line;
        // The key is present even without a follow-up, as null, so the reader need not test for
        // it.
        j["then"] = terminal->then ? ordered_json(*terminal->then) : ordered_json(nullptr);
        j["label"] = terminal->label;
        j["argv"] = terminal->argv;
        return j;
    }
    return unknown_sign_in();
}

namespace {

// The address the agent asks the person to open: the last one it said.
std::optional<std::string> address_in(const std::vector<std::string>& lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        // npos is the largest size_t, so the smaller value is the earlier match, or npos if
        // neither is found: npos and 5 give 5.
        const std::size_t at = std::min(line->find("https://"), line->find("http://"));
        if (at == std::string::npos) continue;
        // Stops at whitespace, a quote or an angle bracket, so an address in quotes or markup
        // comes out bare; without any of these it runs to the end of the line.
        const std::size_t end = line->find_first_of(" \t\"'<>", at);
        return line->substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return std::nullopt;
}

// Passes on, as "agent-sign-in", what the agent says while it signs the
// person in (an address to open, a code to type); never ends by itself.
boost::asio::awaitable<void> relay_sign_in_words(events::EventSink& events, std::string session,
                                                 std::shared_ptr<acp::StderrTail> tail, std::uint64_t mark) {
    std::uint64_t shown = mark;
    for (;;) {
        // Listening starts before the count is read. The other way round, a line arriving between
        // the check and the wait would go unnoticed until the next one.
        auto registration = tail->said_notifier().listen();
        if (const std::uint64_t now = tail->said_count(); now != shown) {
            shown = now;
            ordered_json lines = ordered_json::array();
            // Counted from mark, not from shown, so each event carries all the words since this
            // sign-in began and can replace the one before it. The address is sought in the uncut
            // lines, since shortening could break a long one.
            const auto said = tail->said_since(mark);
            for (const std::string& line : said) lines.push_back(util::take_chars(line, kSignInLineChars));
            const auto address = address_in(said);
            ordered_json payload = ordered_json::object();
            payload["session"] = session;
            payload["lines"] = std::move(lines);
            payload["url"] = address ? ordered_json(*address) : ordered_json(nullptr);
            events.emit(std::string(kSignInEvent), payload);
        }
        co_await registration.wait();
    }
}

}  // namespace

boost::asio::awaitable<Answer> agent_sign_in(TabServices& services, std::optional<std::string> session) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto found = co_await sessions::session_or_active(services.manager(), session);
    if (!found) co_return Answer(std::unexpect, std::move(found.error()));
    const sessions::SessionPtr tab = std::move(*found);
    // A shared copy keeps the route and its connection alive through the long wait, even if the
    // tab's own pointer is replaced meanwhile.
    std::shared_ptr<sessions::AgentSignIn> route;
    auto stop = std::make_shared<CancelToken>();
    {
        std::lock_guard lock(tab->sign_in_mutex);
        route = tab->sign_in;
        // One sign-in at a time: a new one takes the place of one under way.
        if (route && std::holds_alternative<agents::MethodSignIn>(route->action)) {
            if (route->signing) route->signing->cancel();
            route->signing = stop;
        }
    }
    if (!route) co_return unknown_sign_in();
    // Only this kind is carried out here. A terminal sign-in skips the block and is returned at
    // once as a description.
    if (const auto* method = std::get_if<agents::MethodSignIn>(&route->action)) {
        if (!route->connection) co_return unknown_sign_in();
        ordered_json params = ordered_json::object();
        params["methodId"] = method->method_id;
        // It waits on the person in a browser, so it may take minutes; not
        // forever, and the person can give it up.
        // Taken before the request goes out: the agent may answer it with words at once.
        const auto tail = route->connection->stderr_tail();
        const std::uint64_t mark = tail->said_count();
        auto request = route->connection->send_request_until("authenticate", std::move(params), stop);
        auto bounded = async::with_timeout(std::move(request), services.sign_in_limit);
        auto relayed = relay_sign_in_words(services.events(), tab->id, tail, mark);
        // The relay never returns, so the request finishes first and the operator then cancels the
        // relay. That is why index 0 can be read below without checking which side won.
        auto raced = co_await (std::move(bounded) || std::move(relayed));
        {
            std::lock_guard lock(tab->sign_in_mutex);
            // Cleared only if the token is still this call's own. If a second sign-in has taken
            // over, wiping its token would leave the cancel command nothing to cancel.
            if (route->signing == stop) route->signing = nullptr;
        }
        auto& outcome = std::get<0>(raced);
        // Three layers, outermost first: no outcome means the time limit passed, an error inside
        // it comes from the request, and an empty result means the token was cancelled.
        if (!outcome) co_return Answer(std::unexpect, sign_in_overdue(services.sign_in_limit));
        if (!*outcome) co_return Answer(std::unexpect, outcome->error().message());
        if (!**outcome) co_return Answer(std::unexpect, std::string(kSignInCancelled));
    }
    co_return sign_in_json(route->action);
}

boost::asio::awaitable<std::expected<void, std::string>> cancel_agent_sign_in(
    TabServices& services, std::optional<std::string> session) {
    auto found = co_await sessions::session_or_active(services.manager(), session);
    if (!found) co_return std::expected<void, std::string>(std::unexpect, std::move(found.error()));
    // Copied under the lock and cancelled after it is released. With no sign-in under way the
    // token is null, and the command still succeeds.
    std::shared_ptr<CancelToken> signing;
    {
        std::lock_guard lock((*found)->sign_in_mutex);
        if ((*found)->sign_in) signing = (*found)->sign_in->signing;
    }
    if (signing) signing->cancel();
    co_return std::expected<void, std::string>();
}

std::string sign_in_overdue(std::chrono::steady_clock::duration limit) {
    using namespace std::chrono;
    // Whole units, rounded down: 45 seconds reads "45 seconds", 90 seconds "1 minute" and 120
    // seconds "2 minutes". The unit type is written in full because the variable of the same name
    // already hides it here.
    const auto minutes = duration_cast<std::chrono::minutes>(limit).count();
    const auto seconds = duration_cast<std::chrono::seconds>(limit).count();
    const std::string span = minutes >= 1 ? fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s")
                                          : fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
    return fmt::format(
        "The agent did not finish signing in within {}. Try again, or sign in from a terminal.", span);
}

}  // namespace trelvin::app::tabs
