#include "db/function_catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "error/try.hpp"
#include "sql/function_calls.hpp"
#include "sql/parser.hpp"
#include "util/clock.hpp"

namespace trelvin::db {

Database::Database() : catalog_(std::make_unique<FunctionCatalog>()) {}
Database::~Database() = default;

boost::asio::awaitable<Result<std::uint64_t>> Database::update_one_row(std::string, BoundValues) {
    co_return std::unexpected(CoreError::database("this database takes no bound values"));
}

namespace {

// A catalog larger than this is not read whole; its reads wait for approval.
constexpr std::uint64_t kMaxCatalogRows = 200'000;
// Longer view definitions are not read: such a view counts as acting.
constexpr std::size_t kMaxViewDefinition = 64 * 1024;
// More distinct calls than this in one view definition count as acting.
constexpr std::size_t kMaxViewCalls = 256;

// Volatile functions of PostgreSQL's own that only read or compute:
// random values, the clock, sizes, positions in the log, locks held. A
// session-wide set_config is refused before the catalog is asked.
constexpr std::string_view kHarmlessVolatile[] = {
    "random",
    "clock_timestamp",
    "timeofday",
    "gen_random_uuid",
    "pg_sleep",
    "pg_sleep_for",
    "pg_sleep_until",
    "currval",
    "lastval",
    "set_config",
    "current_query",
    "pg_relation_size",
    "pg_table_size",
    "pg_indexes_size",
    "pg_total_relation_size",
    "pg_database_size",
    "pg_tablespace_size",
    "pg_is_in_recovery",
    "pg_current_wal_lsn",
    "pg_current_wal_insert_lsn",
    "pg_current_wal_flush_lsn",
    "pg_last_wal_receive_lsn",
    "pg_last_wal_replay_lsn",
    "pg_last_xact_replay_timestamp",
    "pg_blocking_pids",
    "pg_lock_status",
    "pg_partition_tree",
    "pg_partition_ancestors",
    "pg_sequence_last_value",
    "txid_status",
    "pg_xact_status",
    "pg_xact_commit_timestamp",
    "pg_last_committed_xact",
    "pg_stat_clear_snapshot",
};

std::string quoted_list(std::span<const std::string_view> names) {
    std::string out;
    for (auto name : names) out += fmt::format("{}'{}'", out.empty() ? "" : ", ", name);
    return out;
}

// One row per answer, of four texts: the kind, then
// - u, b: a function that may act (a user's; one of the server's own), its name;
// - c: the name of one that may be called as x.name;
// - v: a view of a user's schema: its oid, its name, its definition (none
//   when too long to read here);
// - s: a view whose rules use an acting function of a user's or an operator
//   made of one (PostgreSQL keeps no such record for its own functions, so
//   the definitions are read for those), its oid;
// - e: a view that reads another, and that other, by oid.
std::string postgres_question() {
    return fmt::format(
        "WITH fn AS (SELECT p.oid, lower(p.proname) AS name, n.nspname IN ('pg_catalog', "
        "'information_schema') AS builtin, p.pronargs >= 1 AND p.pronargs - p.pronargdefaults <= 1 AND "
        "(SELECT t.typtype FROM pg_catalog.pg_type t WHERE t.oid = p.proargtypes[0]) IN ('c', 'p', 'd') AS "
        "by_column FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace WHERE "
        "n.nspname NOT IN ('pg_catalog', 'information_schema') OR (p.provolatile = 'v' AND p.proname NOT IN "
        "({0}))), rule_use AS (SELECT r.ev_class AS view, d.refclassid, d.refobjid FROM pg_catalog.pg_depend "
        "d "
        "JOIN pg_catalog.pg_rewrite r ON d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass AND "
        "d.objid "
        "= r.oid JOIN pg_catalog.pg_class c ON c.oid = r.ev_class AND c.relkind = 'v') "
        "SELECT DISTINCT CASE WHEN builtin THEN 'b' ELSE 'u' END, name, NULL::text, NULL::text FROM fn "
        "UNION ALL SELECT DISTINCT 'c', name, NULL, NULL FROM fn WHERE by_column "
        "UNION ALL SELECT 'v', c.oid::text, lower(c.relname), CASE WHEN "
        "pg_catalog.length(pg_catalog.pg_get_viewdef(c.oid)) <= {1} THEN pg_catalog.pg_get_viewdef(c.oid) "
        "END "
        "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind "
        "= "
        "'v' AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
        "UNION ALL SELECT DISTINCT 's', u.view::text, NULL, NULL FROM rule_use u WHERE (u.refclassid = "
        "'pg_catalog.pg_proc'::pg_catalog.regclass AND u.refobjid IN (SELECT oid FROM fn)) OR (u.refclassid "
        "= "
        "'pg_catalog.pg_operator'::pg_catalog.regclass AND u.refobjid IN (SELECT o.oid FROM "
        "pg_catalog.pg_operator o WHERE o.oprcode::pg_catalog.oid IN (SELECT oid FROM fn))) "
        "UNION ALL SELECT DISTINCT 'e', u.view::text, u.refobjid::text, NULL FROM rule_use u JOIN "
        "pg_catalog.pg_class c ON c.oid = u.refobjid AND c.relkind = 'v' WHERE u.refclassid = "
        "'pg_catalog.pg_class'::pg_catalog.regclass AND u.refobjid <> u.view",
        quoted_list(kHarmlessVolatile), kMaxViewDefinition);
}

// The server's own schemas: their functions and views are the server's
// (the sys schema's format and read the performance tables).
constexpr std::string_view kMysqlOwnSchemas = "'sys', 'mysql', 'information_schema', 'performance_schema'";

std::string mysql_question() {
    return fmt::format(
        "SELECT 'u', LOWER(ROUTINE_NAME), NULL FROM information_schema.ROUTINES WHERE ROUTINE_TYPE = "
        "'FUNCTION' AND ROUTINE_SCHEMA NOT IN ({0}) UNION ALL SELECT 'v', LOWER(TABLE_NAME), "
        "IF(CHAR_LENGTH(VIEW_DEFINITION) <= {1}, VIEW_DEFINITION, NULL) FROM information_schema.VIEWS WHERE "
        "TABLE_SCHEMA NOT IN ({0})",
        kMysqlOwnSchemas, kMaxViewDefinition);
}

bool mysql_own_schema(std::string_view schema) {
    return schema == "sys" || schema == "mysql" || schema == "information_schema" ||
           schema == "performance_schema";
}

boost::asio::awaitable<Result<sql::QueryResult>> ask(Database& db, std::string question) {
    auto r = co_await db.query(std::move(question), kMaxCatalogRows);
    auto rows = CO_TRY(std::move(r));
    if (rows.truncated)
        co_return std::unexpected(CoreError::database(
            fmt::format("the catalog lists more than {} functions and views", kMaxCatalogRows)));
    co_return rows;
}

// Whether a function named by a schema, and so not looked up by name, may act.
bool qualified_call_acts(sql::Driver driver, const std::string& schema, const std::string& name,
                         const CatalogSnapshot& known) {
    if (driver == sql::Driver::mysql) return !mysql_own_schema(schema);
    if (schema == "pg_catalog" || schema == "information_schema") return known.acting_builtin.contains(name);
    return true;
}

// Whether a view's definition, as the server keeps it, calls a function that
// may act; a definition not read here (too long, or not shown to this user)
// counts as one that does. The names it spells go to `names` when given.
bool definition_acts(const std::optional<std::string>& definition, sql::Driver driver,
                     const CatalogSnapshot& known, std::vector<std::string>* names) {
    if (!definition || definition->empty()) return true;
    auto parsed = sql::parse_sql(*definition, driver);
    if (!parsed || parsed->statements.size() != 1) return true;
    const auto [first, last] = parsed->statements.front();
    if (names)
        for (std::uint32_t k = first; k < last; ++k)
            if (sql::is_name_token(parsed->tokens()[k]))
                names->push_back(sql::lower_name(*parsed, parsed->tokens()[k]));
    if (sql::calls_side_effect_function(*parsed, first, last)) return true;
    auto calls = sql::unlisted_function_calls(*parsed, first, last, kMaxViewCalls);
    if (calls.size() > kMaxViewCalls) return true;
    return std::ranges::any_of(calls, [&](const sql::CalledFunction& call) {
        return call.schema ? qualified_call_acts(driver, *call.schema, call.name, known)
                           : known.acting.contains(call.name);
    });
}

// The views that act: those that do by themselves, and those that read one
// that does, over and over. Views are keyed by oid or by name; `reads` holds
// (reader, read) pairs.
std::unordered_set<std::string> acting_views(const std::vector<std::string>& seeds,
                                             const std::vector<std::pair<std::string, std::string>>& reads) {
    std::unordered_map<std::string, std::vector<std::string>> read_by;
    for (const auto& [reader, read] : reads) read_by[read].push_back(reader);
    std::unordered_set<std::string> out;
    std::deque<std::string> reached;
    for (const auto& seed : seeds)
        if (out.insert(seed).second) reached.push_back(seed);
    while (!reached.empty()) {
        auto it = read_by.find(reached.front());
        reached.pop_front();
        if (it == read_by.end()) continue;
        for (const auto& reader : it->second)
            if (out.insert(reader).second) reached.push_back(reader);
    }
    return out;
}

std::optional<std::string> text_or_none(const sql::QueryResult& rows, std::size_t r, std::size_t c) {
    if (rows.is_null(r, c)) return std::nullopt;
    return rows.rows[r][c];
}

boost::asio::awaitable<Result<CatalogSnapshot>> read_postgres(Database& db) {
    auto asked = co_await ask(db, postgres_question());
    auto rows = CO_TRY(std::move(asked));
    CatalogSnapshot out;
    std::unordered_map<std::string, std::string> view_names;  // by oid
    std::vector<std::pair<std::string, std::optional<std::string>>> definitions;
    std::vector<std::string> seeds;
    std::vector<std::pair<std::string, std::string>> reads;
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
        const auto& row = rows.rows[r];
        if (row.size() < 4) continue;
        const std::string& kind = row[0];
        if (kind == "u") {
            out.acting[row[1]] = Acting::user;
        } else if (kind == "b") {
            out.acting.try_emplace(row[1], Acting::builtin);
            out.acting_builtin.insert(row[1]);
        } else if (kind == "c") {
            out.by_column.insert(row[1]);
        } else if (kind == "v") {
            view_names[row[1]] = row[2];
            definitions.emplace_back(row[1], text_or_none(rows, r, 3));
        } else if (kind == "s") {
            seeds.push_back(row[1]);
        } else if (kind == "e") {
            reads.emplace_back(row[1], row[2]);
        }
    }
    for (const auto& [oid, definition] : definitions)
        if (definition_acts(definition, sql::Driver::postgres, out, nullptr)) seeds.push_back(oid);
    for (const auto& oid : acting_views(seeds, reads))
        if (auto it = view_names.find(oid); it != view_names.end()) out.views.insert(it->second);
    co_return out;
}

boost::asio::awaitable<Result<CatalogSnapshot>> read_mysql(Database& db) {
    auto asked = co_await ask(db, mysql_question());
    auto rows = CO_TRY(std::move(asked));
    CatalogSnapshot out;
    for (const auto& row : rows.rows)
        if (row.size() >= 2 && row[0] == "u") out.acting[row[1]] = Acting::user;
    // Loadable functions are listed only to those who may read mysql.func;
    // a server that hides it answers with the stored functions alone.
    auto loadable = co_await db.query("SELECT LOWER(name) FROM mysql.func", kMaxCatalogRows);
    if (loadable)
        for (const auto& row : loadable->rows)
            if (!row.empty()) out.acting[row[0]] = Acting::user;
    // MariaDB keeps no record of what a view uses: its definition tells, and
    // the names it spells tell which other views it reads.
    std::unordered_set<std::string> view_names;
    for (const auto& row : rows.rows)
        if (row.size() >= 2 && row[0] == "v") view_names.insert(row[1]);
    std::vector<std::string> seeds;
    std::vector<std::pair<std::string, std::string>> reads;
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
        const auto& row = rows.rows[r];
        if (row.size() < 3 || row[0] != "v") continue;
        std::vector<std::string> names;
        if (definition_acts(text_or_none(rows, r, 2), sql::Driver::mysql, out, &names))
            seeds.push_back(row[1]);
        for (auto& name : names)
            if (name != row[1] && view_names.contains(name)) reads.emplace_back(row[1], std::move(name));
    }
    out.views = acting_views(seeds, reads);
    co_return out;
}

}  // namespace

boost::asio::awaitable<Result<CatalogSnapshot>> read_catalog(Database& db) {
    switch (db.driver()) {
        case sql::Driver::postgres:
            co_return co_await read_postgres(db);
        case sql::Driver::mysql:
            co_return co_await read_mysql(db);
        default:
            co_return CatalogSnapshot{};
    }
}

void FunctionCatalog::set_max_age(std::chrono::steady_clock::duration max_age) {
    std::lock_guard lock(mutex_);
    max_age_ = max_age;
}

void FunctionCatalog::changed() {
    std::lock_guard lock(mutex_);
    ++changes_;
}

std::shared_ptr<const CatalogSnapshot> FunctionCatalog::fresh() const {
    std::lock_guard lock(mutex_);
    if (!snapshot_ || taken_at_change_ != changes_ || util::monotonic_now() - taken_ >= max_age_)
        return nullptr;
    return snapshot_;
}

boost::asio::awaitable<Result<std::shared_ptr<const CatalogSnapshot>>> FunctionCatalog::current(
    Database& db) {
    if (auto kept = fresh()) co_return kept;
    auto reading = co_await reading_.lock();
    if (auto kept = fresh()) co_return kept;  // read by the task that held the lock
    std::uint64_t at_change = 0;
    {
        std::lock_guard lock(mutex_);
        at_change = changes_;
    }
    // Taken before the question: the answer is at least this old.
    const auto taken = util::monotonic_now();
    auto read = co_await read_catalog(db);
    auto answer = CO_TRY(std::move(read));
    auto snapshot = std::make_shared<const CatalogSnapshot>(std::move(answer));
    {
        std::lock_guard lock(mutex_);
        snapshot_ = snapshot;
        taken_ = taken;
        taken_at_change_ = at_change;
    }
    co_return snapshot;
}

}  // namespace trelvin::db
