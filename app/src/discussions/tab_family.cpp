/*
 * Counts and stops the tree of tabs that agents open from other tabs. may_open_tabs and
 * stop_tab_family each take a fresh snapshot of the open tabs and rebuild the tree from the parent
 * ids in it, so no record of families has to be kept in step. may_open_tabs measures depth upwards
 * and size downwards, and past the bound waits in ask_person for an answer that may lead into
 * stop_tab_family. The stopped flag written there is read back by later may_open_tabs calls.
 * person_lets uses the same question path for a plain yes or no.
 */
#include "discussions/tab_family.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "async/oneshot.hpp"
#include "sessions/manager.hpp"
#include "tabs/turn.hpp"

namespace trelvin::app::discussions {

namespace {

namespace asio = boost::asio;

// One tab's facts copied out of its session, so the walks below need no lock. The parent id may
// name a tab that has closed.
struct Member {
    std::optional<std::string> parent;
    std::string agent;
    bool stopped = false;
    bool unattended = false;
};

using Members = std::map<std::string, Member>;

// Each state is read under its own guard, one after the other, so the map is not a single instant:
// a tab may close or change before the map is used. stop_tab_family therefore looks each tab up
// again.
asio::awaitable<Members> open_members(sessions::SessionsManager& manager) {
    Members out;
    for (const auto& tab : co_await sessions::list_sessions(manager)) {
        auto state = co_await tab->state.read();
        out.emplace(tab->id, Member{state->parent, state->agent_name, state->opening_stopped,
                                    state->unattended_allow.has_value()});
    }
    co_return out;
}

// The tab, then the open tabs it opened and theirs, each once.
std::vector<std::string> family_of(const Members& members, const std::string& top) {
    std::vector<std::string> out = {top};
    std::set<std::string> seen = {top};
    // Breadth first, with the result doubling as the queue; an index stays valid when push_back
    // moves the storage. If A opened B and C, and B opened D, this gives A, B, C, D. The seen set
    // ends the walk even if parent ids form a ring.
    for (std::size_t next = 0; next < out.size(); ++next)
        for (const auto& [id, member] : members)
            if (member.parent == out[next] && seen.insert(id).second) out.push_back(id);
    return out;
}

// The openers above the tab, nearest first; a closed opener counts and ends
// the walk, as does one met twice.
std::vector<std::string> openers_of(const Members& members, const std::string& tab) {
    std::vector<std::string> out;
    std::set<std::string> seen = {tab};
    auto at = members.find(tab);
    // The opener is recorded before it is looked up, so a closed one is counted but has no entry
    // to go on from. With D opened by C, C by B, and B closed, D's openers are C and B.
    while (at != members.end() && at->second.parent && seen.insert(*at->second.parent).second) {
        out.push_back(*at->second.parent);
        at = members.find(*at->second.parent);
    }
    return out;
}

// Copies the pointer under the mutex that guards it, so the waiter keeps this turn's token even if
// the tab's is replaced meanwhile.
std::shared_ptr<CancelToken> turn_token(sessions::Session& tab) {
    std::lock_guard lock(tab.cancel_mutex);
    return tab.cancel;
}

// Shared by both kinds of question, so ids do not repeat within a run; ask_person stores by id and
// would replace a waiting question that had the same one.
std::atomic<std::uint64_t> next_question{1};

// The person's answer, or none when nobody answered in time or the
// caller's turn was stopped meanwhile.
asio::awaitable<std::optional<std::string>> ask_person(approvals::Questions& questions,
                                                       approvals::QuestionRequest request,
                                                       std::shared_ptr<CancelToken> stop) {
    using namespace asio::experimental::awaitable_operators;
    auto [sender, answer] = async::oneshot<std::optional<std::string>>();
    const std::string id = request.id;
    {
        // Registered before the hook announces it, so an immediate answer finds its entry. The
        // lock ends with this block, which leaves the hook free to take the same mutex.
        std::lock_guard lock(questions.mutex);
        questions.waiting.insert_or_assign(id, approvals::WaitingQuestion{request, std::move(sender)});
    }
    if (questions.question_hook) questions.question_hook(request);
    asio::steady_timer timer(co_await asio::this_coro::executor, questions.wait_limit);
    // The first to finish cancels the other two; the index is 0 for the answer, 1 for the time
    // limit and 2 for the stopped turn.
    auto first = co_await (answer.recv() || timer.async_wait(asio::use_awaitable) || stop->cancelled());
    if (first.index() == 0) {
        auto got = std::get<0>(std::move(first));
        co_return got ? std::move(*got) : std::nullopt;
    }
    // Erasing under the lock settles who was first. If the entry was still there, no later answer
    // can find it and the question is announced as over; if it was gone, an answer had already
    // taken it.
    bool withdrawn = false;
    {
        std::lock_guard lock(questions.mutex);
        withdrawn = questions.waiting.erase(id) > 0;
    }
    if (withdrawn) {
        if (questions.app)
            questions.app->emit(std::string(approvals::kQuestionResolvedEvent), json::ordered_json(id));
        co_return std::nullopt;
    }
    // Answered while the wait ended: the answer is on its way.
    auto got = co_await answer.recv();
    // A stopped turn wins over an answer that crossed with it; after a mere timeout the late
    // answer still counts.
    if (first.index() == 2 || !got) co_return std::nullopt;
    co_return std::move(*got);
}

}  // namespace

// Every level other than Ask gets the wider bound, so a newly added level would too.
std::size_t open_bound(approvals::ApprovalLevel level) {
    return level == approvals::ApprovalLevel::Ask ? kOpenBoundAsk : kOpenBoundAbove;
}

asio::awaitable<std::expected<void, std::string>> may_open_tabs(
    tabs::TabServices& services, std::shared_ptr<approvals::Questions> questions, std::string caller,
    std::size_t wanted) {
    using Out = std::expected<void, std::string>;
    if (wanted == 0) co_return Out();
    auto& manager = services.manager();
    auto tab = co_await sessions::find_session(manager, caller);
    if (!tab) co_return Out();
    const Members members = co_await open_members(manager);
    const auto self = members.find(caller);
    if (self == members.end()) co_return Out();
    const std::vector<std::string> openers = openers_of(members, caller);
    // With a limit of 3, a tab whose openers are C, B and A is refused, while C, with two openers,
    // may still open tabs.
    if (openers.size() >= kMaxOpenDepth)
        co_return Out(
            std::unexpect,
            fmt::format("This tab was opened {} tabs down, the deepest that may not open tabs of its "
                        "own. Do this part yourself, or report back to the tab that opened you.",
                        openers.size()));

    // The family is the one of the topmost opener still open.
    std::string top = caller;
    bool stopped = self->second.stopped;
    // Only the last opener in the list can be closed, so the loop leaves the top at the highest
    // open one. A stop on any open tab along the way counts for the caller too.
    for (const std::string& id : openers) {
        auto at = members.find(id);
        if (at == members.end()) break;
        top = id;
        stopped = stopped || at->second.stopped;
    }
    const std::size_t open = family_of(members, top).size() - 1;
    // Where no level comes back, Ask applies, which has the smaller bound.
    const auto level = (co_await approvals::tab_approval_level(*tab)).value_or(approvals::ApprovalLevel::Ask);
    const std::size_t bound = open_bound(level);
    // The top tab itself is not in the count. With a bound of 4 and 3 open, one more passes and
    // two more, making 5, need a yes. A stopped chain needs one whatever the count.
    if (!stopped && open + wanted <= bound) co_return Out();

    const std::string& agent = self->second.agent;
    const std::string& top_agent = members.at(top).agent;
    const std::string refused = fmt::format(
        "The person did not let you open more tabs: {} {} open under {}. Carry on with those, or do "
        "the work yourself.",
        open, open == 1 ? "is" : "are", top_agent);
    if (!questions || self->second.unattended)
        co_return Out(
            std::unexpect,
            fmt::format("{} tabs are open under {}; more need the person's yes, and nobody is here to "
                        "give it. Carry on with those, or do the work yourself.",
                        open, top_agent));
    approvals::QuestionRequest request;
    request.id = fmt::format("open-tabs-{}", next_question.fetch_add(1));
    request.question =
        stopped ? fmt::format("{} wants to open {} more tab{}, after you stopped it. Open them?", agent,
                              wanted, wanted == 1 ? "" : "s")
                : fmt::format(
                      "{} wants to open {} more tab{}; {} and the tabs it opened already have {} open "
                      "(the limit without asking is {}). Open them?",
                      agent, wanted, wanted == 1 ? "" : "s", top_agent, open, bound);
    const std::string stop_label = fmt::format("Stop {} and the tabs it opened", top_agent);
    request.options = {
        {std::string(kOpenThem), std::string("This call only: the next one past the limit asks again.")},
        {std::string(kDontOpen), std::string("The agent is told to carry on with the tabs it has.")},
        {stop_label, std::string("Stops their turns; their messages wait until you send one.")},
    };
    auto said = co_await ask_person(*questions, std::move(request), turn_token(*tab));
    // A yes changes neither the stopped flags nor the bound, so a stopped family is asked about
    // again at the next call.
    if (said == kOpenThem) co_return Out();
    if (said == stop_label) (void)co_await stop_tab_family(services, top);
    // Silence, a stopped turn, a no and the stop option all end in the same refusal.
    co_return Out(std::unexpect, refused);
}

asio::awaitable<bool> person_lets(std::shared_ptr<approvals::Questions> questions,
                                  tabs::TabServices& services, std::string caller, std::string question,
                                  std::string yes, std::string no) {
    if (!questions) co_return false;
    auto tab = co_await sessions::find_session(services.manager(), caller);
    if (!tab) co_return false;
    {
        // The guard lives only in this block, so the state is not held locked while the person
        // decides.
        auto state = co_await tab->state.read();
        if (state->unattended_allow) co_return false;
    }
    approvals::QuestionRequest request;
    request.id = fmt::format("let-{}", next_question.fetch_add(1));
    request.question = std::move(question);
    request.options = {{yes, std::string("This call only.")}, {std::move(no), std::nullopt}};
    auto said = co_await ask_person(*questions, std::move(request), turn_token(*tab));
    // A missing answer is unequal to any string, so only the exact label passed as yes lets it
    // through.
    co_return said == yes;
}

asio::awaitable<std::expected<std::vector<std::string>, std::string>> stop_tab_family(
    tabs::TabServices& services, std::string tab) {
    auto& manager = services.manager();
    const Members members = co_await open_members(manager);
    if (!members.contains(tab)) co_return std::unexpected(std::string("No such tab."));
    const std::vector<std::string> ids = family_of(members, tab);
    for (const std::string& id : ids) {
        // The tab may have closed since the snapshot; it is then passed over, but its id stays in
        // the result.
        auto found = co_await sessions::find_session(manager, id);
        if (!found) continue;
        {
            // Set before the turn is stopped, so a may_open_tabs call that starts meanwhile
            // already sees it. The guard is released before waiting on the stop.
            auto state = co_await found->state.write();
            state->opening_stopped = true;
        }
        (void)co_await tabs::stop_turn(services, id);
    }
    services.events().emit(std::string(kTabsStoppedEvent), json::ordered_json(ids));
    co_return ids;
}

}  // namespace trelvin::app::discussions
