/*
 * Turns the token usage an agent reports into spend and savings, adds it to the tab's spend for
 * the day and writes a row for the turn to the history database. usage_entries brings the counts
 * into one form; the same entries then go to count_spend, which updates the spend under the tab's
 * write lock and may stop a scheduled run, and to record_turn, which sums, prices and inserts
 * them. An entry without a known price still counts its tokens but adds no money. A failed insert
 * is only printed, so it does not fail the turn.
 */
#include "tabs/turn_accounting.hpp"

#include <cstdio>
#include <utility>

#include "error/try.hpp"
#include "git/runner.hpp"
#include "provider/prices.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/manager.hpp"
#include "sessions/tab_info.hpp"
#include "util/text.hpp"

namespace trelvin::app::tabs {

namespace {

// The columns are matched to the binds in insert_turn by position alone, so a new column has to be
// added in the list, the placeholders and the binds together.
constexpr std::string_view kInsertTurn =
    "INSERT INTO turns (session_id, agent, provider, model, started_ms, ms, input_tokens, output_tokens, "
    "cache_read_tokens, cache_write_tokens, cost, saved_read, saved_write, saved_usd, tools, ok, tab, "
    "project, "
    "branch) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The sum stays empty until something is added, which keeps "no price known" apart from a cost of
// 0.
void add(std::optional<double>& sum, double value) { sum = sum.value_or(0.0) + value; }

// Holds copies of all the row needs, so the insert uses neither the tab nor its lock.
struct RowValues {
    std::optional<std::int64_t> session_id;
    std::string agent;
    std::string model;
    std::int64_t started_ms = 0;
    std::int64_t ms = 0;
    std::int64_t input = 0, output = 0, cache_read = 0, cache_write = 0;
    TurnPrice price;
    std::int32_t tools = 0;
    bool ok = true;
    std::string tab;
    std::optional<std::string> project;
    std::optional<std::string> branch;
};

// The first bind that fails ends the function with its error, and nothing is inserted. Texts are
// bound as views into `v`, which insert_job keeps alive for the whole call.
Result<void> insert_turn(session::Pool& pool, const RowValues& v) {
    return pool.with([&](sqlite::Connection& conn) -> Result<void> {
        sqlite::Statement stmt = TRY(conn.prepare(kInsertTurn));
        TRY_VOID(stmt.bind(1, v.session_id));
        TRY_VOID(stmt.bind(2, std::string_view(v.agent)));
        // The agent's name fills the provider column too.
        TRY_VOID(stmt.bind(3, std::string_view(v.agent)));
        TRY_VOID(stmt.bind(4, std::string_view(v.model)));
        TRY_VOID(stmt.bind(5, v.started_ms));
        TRY_VOID(stmt.bind(6, v.ms));
        TRY_VOID(stmt.bind(7, v.input));
        TRY_VOID(stmt.bind(8, v.output));
        TRY_VOID(stmt.bind(9, v.cache_read));
        TRY_VOID(stmt.bind(10, v.cache_write));
        TRY_VOID(stmt.bind(11, v.price.cost));
        TRY_VOID(stmt.bind(12, v.price.saved_read));
        TRY_VOID(stmt.bind(13, v.price.saved_write));
        TRY_VOID(stmt.bind(14, v.price.saved_usd));
        TRY_VOID(stmt.bind(15, static_cast<std::int64_t>(v.tools)));
        TRY_VOID(stmt.bind(16, static_cast<std::int64_t>(v.ok ? 1 : 0)));
        TRY_VOID(stmt.bind(17, std::string_view(v.tab)));
        TRY_VOID(stmt.bind(18, v.project));
        TRY_VOID(stmt.bind(19, v.branch));
        return stmt.run();
    });
}

// The job shares ownership of pool and row, so it depends on nothing in the coroutine that made
// it.
auto insert_job(std::shared_ptr<session::Pool> pool, std::shared_ptr<const RowValues> row) {
    return [pool = std::move(pool), row = std::move(row)] { return insert_turn(*pool, *row); };
}

}  // namespace

std::vector<UsageEntry> usage_entries(const std::vector<acp::ModelUsage>& usage, std::string_view agent) {
    std::vector<UsageEntry> out;
    for (const auto& u : usage) {
        UsageEntry e{u.model, u.tokens.input_tokens, u.tokens.output_tokens, u.tokens.cached_read_tokens,
                     u.tokens.cached_write_tokens};
        // This agent's input count is taken to include the cached tokens, which are priced
        // separately, so they are subtracted. Input 1,000 with 700 read and 100 written leaves
        // 200. If the cached count is larger, the result is 0, as the unsigned subtraction would
        // wrap round.
        if (agent == "copilot") {
            const std::uint64_t cached = e.cache_read + e.cache_write;
            e.input = e.input > cached ? e.input - cached : 0;
        }
        out.push_back(std::move(e));
    }
    return out;
}

TurnPrice price_entries(const std::vector<UsageEntry>& entries, const std::string& fallback_model) {
    TurnPrice out;
    for (const auto& e : entries) {
        const auto price = provider::model_price(e.model.value_or(fallback_model));
        if (!price) continue;
        provider::TokenCounts counts{static_cast<std::int64_t>(e.input), static_cast<std::int64_t>(e.output),
                                     static_cast<std::int64_t>(e.cache_read),
                                     static_cast<std::int64_t>(e.cache_write)};
        add(out.cost, provider::cost_usd(*price, counts));
        // Without cache prices the entry has its cost but no savings.
        if (!price->cache) continue;
        // The cache prices are factors of the input price, so both values are in input tokens.
        // With factors 0.1 and 1.25, 1,000,000 tokens read save 900,000 and 200,000 written cost
        // 50,000 extra; at 3 dollars per million that saves 2.55 dollars. Writes that outweigh the
        // reads make the saving negative.
        const double read = static_cast<double>(e.cache_read) * (1.0 - price->cache->read);
        const double write = static_cast<double>(e.cache_write) * (price->cache->write - 1.0);
        add(out.saved_read, read);
        add(out.saved_write, write);
        add(out.saved_usd, (read - write) * price->input / 1'000'000.0);
    }
    return out;
}

// The entry with the most tokens decides, and of equal ones the last: totals of 500, 900 and 900
// pick the third. If that entry names no model the fallback is used, even when a smaller entry
// names one.
std::string main_model(const std::vector<UsageEntry>& entries, const std::string& fallback) {
    const UsageEntry* best = nullptr;
    for (const auto& e : entries)
        if (!best || e.total() >= best->total()) best = &e;
    if (best && best->model) return *best->model;
    return fallback;
}

boost::asio::awaitable<void> count_spend(TabServices& services, const sessions::SessionPtr& tab,
                                         const std::vector<UsageEntry>& entries,
                                         const std::optional<sessions::HostedAgent>& agent) {
    auto& manager = services.manager();
    const std::string day = sessions::today_local();
    const auto caps = manager.neighbours().current_caps();
    // Copied out of the block below, so the tab's state is unlocked before the event and the
    // cancel are awaited.
    sessions::SpendStatus status;
    bool scheduled = false;
    {
        auto state = co_await tab->state.write();
        const auto fallback = state->hosted_prefs.find("model");
        // Brought to the current day before anything is added, so the new tokens do not land on an
        // earlier day's sum.
        state->spend = sessions::spend_today(state->spend, day);
        for (const auto& e : entries) {
            // Tokens are counted before the model is looked up, so the token cap also works for
            // entries with no model or price.
            state->spend.tokens += e.total();
            const std::optional<std::string> model =
                e.model ? e.model
                        : (fallback != state->hosted_prefs.end() ? std::optional(fallback->second)
                                                                 : std::nullopt);
            if (!model) continue;
            if (const auto price = provider::model_price(*model))
                state->spend.usd += provider::cost_usd(
                    *price,
                    {static_cast<std::int64_t>(e.input), static_cast<std::int64_t>(e.output),
                     static_cast<std::int64_t>(e.cache_read), static_cast<std::int64_t>(e.cache_write)});
        }
        // Taken under the same lock as the addition, so the status includes this turn's spend.
        status = sessions::spend_status_of(*state, caps, day);
        scheduled = state->unattended_allow.has_value();
    }
    if (!status.paused) co_return;
    co_await sessions::emit_session_event(manager, services.events(), *tab);
    // Nobody watches a scheduled run: its agent's work stops here.
    if (scheduled && agent) {
        auto cancelled = co_await acp::cancel_prompt(*agent->connection, agent->session_id);
        (void)cancelled;
        if (services.hosts().subagents) services.hosts().subagents->cancel_subagents(tab->id);
    }
}

boost::asio::awaitable<void> record_turn(TabServices& services, sessions::Session& tab, TurnRecord record) {
    auto& manager = services.manager();
    const auto store = co_await sessions::history_store(manager, tab);
    if (!store) co_return;
    RowValues v;
    std::optional<std::filesystem::path> space;
    std::optional<std::string> auto_branch;
    std::string model;
    {
        auto state = co_await tab.state.read();
        v.agent = state->acp_agent.value_or(std::string(kDefaultAgent));
        const auto pref = state->hosted_prefs.find("model");
        model = pref != state->hosted_prefs.end() ? pref->second : "default";
        // May be empty; the row is then written without a session id.
        v.session_id = state->saved_id;
        v.tab = state->agent_name;
        if (!state->group.empty()) v.project = state->group;
        space = state->space;
        auto_branch = state->auto_branch;
    }
    if (space) {
        std::vector<std::string> args{"rev-parse", "--abbrev-ref", "HEAD"};
        auto head = co_await git::run_git(*space, std::move(args));
        // In a detached checkout git prints the word HEAD instead of a branch. That, an empty
        // answer and a failed run all leave the branch unset, and the tab's own `auto_branch` is
        // used.
        if (head) {
            std::string name(util::trim(*head));
            if (name != "HEAD" && !name.empty()) v.branch = std::move(name);
        }
    }
    if (!v.branch) v.branch = auto_branch;
    v.model = main_model(record.entries, model);
    // The main model has to be found first: it sets the price of entries that name none.
    v.price = price_entries(record.entries, v.model);
    // The row has one model column, so the tokens of all models are summed under the main one.
    for (const auto& e : record.entries) {
        v.input += static_cast<std::int64_t>(e.input);
        v.output += static_cast<std::int64_t>(e.output);
        v.cache_read += static_cast<std::int64_t>(e.cache_read);
        v.cache_write += static_cast<std::int64_t>(e.cache_write);
    }
    v.started_ms = record.started_ms;
    v.ms = static_cast<std::int64_t>(sessions::now_ms()) - record.started_ms;
    v.tools = record.tools;
    v.ok = record.ok;
    // The row is moved from `v` into shared, constant storage, so `v` must not be read after this.
    auto row = std::make_shared<const RowValues>(std::move(v));
    auto job = insert_job(store->pool, std::move(row));
    // The database call blocks, so it is handed to run_blocking while this coroutine waits for its
    // result.
    auto inserted = co_await manager.runtime().run_blocking(std::move(job));
    if (!inserted)
        std::fprintf(stderr, "warning: could not record a turn: %s\n", inserted.error().message().c_str());
}

}  // namespace trelvin::app::tabs
