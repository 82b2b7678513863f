#include "db/function_catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "async/timeout.hpp"
#include "error/try.hpp"
#include "sql/function_calls.hpp"
#include "sql/parser.hpp"
#include "util/clock.hpp"

namespace trelvin::db {

Database::Database() : catalog_(std::make_unique<FunctionCatalog>()) {}
Database::Database(KeepsNoCatalog) {}
Database::~Database() = default;

// Not taken along: the caller asks its check apart.
boost::asio::awaitable<CheckedRead> Database::query_checked(std::string, std::uint64_t, ReadCheck) {
    CheckedRead not_taken;
    co_return not_taken;
}

boost::asio::awaitable<Result<std::uint64_t>> Database::update_one_row(std::string, BoundValues) {
    co_return std::unexpected(CoreError::database("this database takes no bound values"));
}

namespace {

// A catalog larger than this is not read whole; its reads wait for approval.
constexpr std::uint64_t kMaxCatalogRows = 200'000;
// Longer view definitions are not read, nor longer rule trees searched:
// such a view counts as acting.
constexpr std::size_t kMaxViewDefinition = 64 * 1024;
constexpr std::size_t kMaxRuleTree = 1024 * 1024;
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

// Below this, an object is the server's own, made with the cluster
// (PostgreSQL's FirstNormalObjectId); an admin's function in pg_catalog is
// above it like any other.
constexpr std::string_view kFirstOwnOid = "16384";

// Extensions whose functions compute inside the session and reach nothing
// outside it; any other function in C, or in an untrusted language, may.
constexpr std::string_view kContainedExtensions[] = {"amcheck",
                                                     "bloom",
                                                     "btree_gin",
                                                     "btree_gist",
                                                     "citext",
                                                     "cube",
                                                     "dict_int",
                                                     "dict_xsyn",
                                                     "earthdistance",
                                                     "fuzzystrmatch",
                                                     "hstore",
                                                     "intagg",
                                                     "intarray",
                                                     "isn",
                                                     "lo",
                                                     "ltree",
                                                     "pageinspect",
                                                     "pg_buffercache",
                                                     "pg_freespacemap",
                                                     "pg_stat_statements",
                                                     "pg_trgm",
                                                     "pg_visibility",
                                                     "pgcrypto",
                                                     "pgrowlocks",
                                                     "pgstattuple",
                                                     "plpgsql",
                                                     "seg",
                                                     "tablefunc",
                                                     "tsm_system_rows",
                                                     "tsm_system_time",
                                                     "unaccent",
                                                     "uuid-ossp",
                                                     "vector"};

std::string like_starts(std::span<const std::string_view> prefixes) {
    std::string out;
    for (auto p : prefixes) {
        std::string escaped;
        for (char c : p) {
            if (c == '_' || c == '%' || c == '\\') escaped += '\\';
            escaped += c;
        }
        out += fmt::format("{}'{}%'", out.empty() ? "" : ", ", escaped);
    }
    return out;
}

// A stamp of the catalog rows the answer is made from (their number and
// the transactions that wrote them), of the session's powers and of the
// roles that may act outside a transaction (function owners): equal
// stamps, equal answers. Asked alone, it reads some thousand rows by their
// index, where the whole answer plans and reads far more.
std::string postgres_stamp() {
    std::string parts;
    for (std::string_view table :
         {"pg_proc", "pg_class", "pg_type", "pg_operator", "pg_cast", "pg_rewrite", "pg_policy",
          "pg_foreign_data_wrapper", "pg_foreign_server", "pg_language", "pg_constraint", "pg_extension"})
        parts += fmt::format(
            "(SELECT pg_catalog.count(*) || '.' || pg_catalog.sum(x.xmin::text::bigint) FROM pg_catalog.{} x "
            "WHERE x.oid >= {}), ",
            table, kFirstOwnOid);
    for (std::string_view table : {"pg_inherits", "pg_auth_members"})
        parts += fmt::format(
            "(SELECT pg_catalog.count(*) || '.' || pg_catalog.sum(x.xmin::text::bigint) FROM pg_catalog.{} "
            "x), ",
            table);
    parts += fmt::format(
        "(SELECT pg_catalog.count(*) || '.' || pg_catalog.sum(x.xmin::text::bigint) FROM "
        "pg_catalog.pg_attribute "
        "x WHERE x.attrelid >= {}), current_user, (SELECT r.rolsuper::text FROM pg_catalog.pg_roles r WHERE "
        "r.rolname = current_user), (SELECT pg_catalog.string_agg(r.oid::text || r.rolsuper::text || "
        "r.rolreplication::text, ',' ORDER BY r.oid) FROM pg_catalog.pg_roles r WHERE r.rolsuper OR "
        "r.rolreplication)",
        kFirstOwnOid);
    return "pg_catalog.concat_ws(' ', " + parts + ")";
}

// Roles whose powers reach outside any transaction: signals to other
// sessions, files and programs on the server, checkpoints.
constexpr std::string_view kActingRoles =
    "'pg_signal_backend', 'pg_write_server_files', 'pg_execute_server_program', 'pg_checkpoint'";
// Function bodies longer than this, or read after this many bytes of
// bodies, are not searched: such a function counts as acting.
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kMaxBodies = 8 * 1024 * 1024;

// The rows that trace what the database's own functions reach (see
// postgres_question: p, q, g, h), each led by UNION ALL.
std::string own_function_trace() {
    // Whether function oid `fn` is one of the server's own that act ('b').
    auto builtin = [](std::string_view fn) {
        return fmt::format("CASE WHEN {} IN (SELECT oid FROM bfn) THEN 'b' END", fn);
    };
    // Only what may act is sent: a function of the database's own or an acting built-in.
    auto reachable = [](std::string_view fn) {
        return fmt::format("({0} >= {1} OR {0} IN (SELECT oid FROM bfn))", fn, kFirstOwnOid);
    };
    // Calls and relations spelled in a stored node tree (pg_node_tree as text).
    auto tree_rows = [&](std::string_view what, std::string_view tree, std::string_view from,
                         std::string_view where) {
        return fmt::format(
            " UNION ALL SELECT DISTINCT 'h', {0}, m[1], {1} FROM {3} CROSS JOIN LATERAL "
            "pg_catalog.regexp_matches({2}, ':(?:funcid|opfuncid) ([0-9]+)', 'g') m WHERE {4} AND "
            "pg_catalog.length({2}) <= {5} AND {6}"
            " UNION ALL SELECT 'h', {0}, '0', 'b' FROM {3} WHERE {4} AND pg_catalog.length({2}) > {5}",
            what, builtin("m[1]::oid"), tree, from, where, kMaxRuleTree, reachable("m[1]::oid"));
    };
    std::string out = fmt::format(
        " UNION ALL SELECT 'p', p.oid::text, pg_catalog.lower(p.proname), pg_catalog.concat(CASE WHEN "
        "p.prosecdef AND EXISTS (SELECT 1 FROM pg_catalog.pg_roles r WHERE r.oid = p.proowner AND "
        "(r.rolsuper "
        "OR r.rolreplication OR EXISTS (SELECT 1 FROM pg_catalog.pg_roles g WHERE g.rolname IN ({roles}) AND "
        "pg_catalog.pg_has_role(r.oid, g.oid, 'MEMBER')))) THEN 'd' END, CASE WHEN l.lanname IN ('sql', "
        "'plpgsql') THEN 't' WHEN l.lanname IN ('c', 'internal') THEN 'n' ELSE 'x' END, CASE WHEN "
        "p.pronargs >= 1 AND p.pronargs - p.pronargdefaults <= 1 AND (SELECT t.typtype FROM "
        "pg_catalog.pg_type t WHERE t.oid = p.proargtypes[0]) IN ('c', 'p', 'd') THEN 'c' END) FROM "
        "pg_catalog.pg_proc p JOIN pg_catalog.pg_language l ON l.oid = p.prolang WHERE p.oid >= {first}"
        " UNION ALL SELECT 'q', b.oid::text, CASE WHEN b.total <= {bodies} AND pg_catalog.length(b.src) <= "
        "{body} THEN b.src END, NULL FROM (SELECT p.oid, p.prosrc AS src, "
        "pg_catalog.sum(pg_catalog.length(p.prosrc)) OVER (ORDER BY p.oid) AS total FROM pg_catalog.pg_proc "
        "p "
        "JOIN pg_catalog.pg_language l ON l.oid = p.prolang WHERE p.oid >= {first} AND l.lanname IN ('sql', "
        "'plpgsql')) b"
        // A body kept as a node tree (BEGIN ATOMIC, RETURN): its calls and relations by oid.
        " UNION ALL SELECT DISTINCT 'g', s.oid::text, m[1], {tree_builtin} FROM (SELECT p.oid, "
        "pg_catalog.to_jsonb(p) ->> 'prosqlbody' AS body FROM pg_catalog.pg_proc p WHERE p.oid >= {first}) s "
        "CROSS JOIN LATERAL pg_catalog.regexp_matches(s.body, ':(?:funcid|opfuncid|relid) ([0-9]+)', 'g') m "
        "WHERE s.body IS NOT NULL AND pg_catalog.length(s.body) <= {longest} AND {tree_reachable}"
        " UNION ALL SELECT 'g', s.oid::text, '0', 'b' FROM (SELECT p.oid, pg_catalog.to_jsonb(p) ->> "
        "'prosqlbody' AS body FROM pg_catalog.pg_proc p WHERE p.oid >= {first}) s WHERE "
        "pg_catalog.length(s.body) > {longest}"
        // An aggregate runs its support functions.
        " UNION ALL SELECT 'g', a.aggfnoid::oid::text, f.fn::text, {fn_builtin} FROM pg_catalog.pg_aggregate "
        "a "
        "CROSS JOIN LATERAL (VALUES (a.aggtransfn::oid), (a.aggfinalfn::oid), (a.aggcombinefn::oid), "
        "(a.aggmtransfn::oid), (a.aggminvtransfn::oid), (a.aggmfinalfn::oid)) f(fn) WHERE a.aggfnoid::oid >= "
        "{first} AND {fn_reachable}"
        // What runs a function without naming it: operators, casts, types, range types.
        " UNION ALL SELECT 'h', 'the operator ' || o.oprname, o.oprcode::oid::text, {opr_builtin} FROM "
        "pg_catalog.pg_operator o WHERE o.oid >= {first} AND {opr_reachable}"
        " UNION ALL SELECT 'h', 'the cast from ' || pg_catalog.format_type(k.castsource, NULL) || ' to ' || "
        "pg_catalog.format_type(k.casttarget, NULL), k.castfunc::text, {cast_builtin} FROM "
        "pg_catalog.pg_cast "
        "k WHERE k.oid >= {first} AND k.castmethod = 'f' AND {cast_reachable}"
        " UNION ALL SELECT 'h', 'the type ' || pg_catalog.format_type(t.oid, NULL), f.fn::text, {fn_builtin} "
        "FROM pg_catalog.pg_type t CROSS JOIN LATERAL (VALUES (t.typinput::oid), (t.typoutput::oid), "
        "(t.typreceive::oid), (t.typsend::oid), (t.typmodin::oid), (t.typmodout::oid)) f(fn) WHERE t.oid >= "
        "{first} AND {fn_reachable}"
        " UNION ALL SELECT 'h', 'the type ' || pg_catalog.format_type(g.rngtypid, NULL), f.fn::text, "
        "{fn_builtin} FROM pg_catalog.pg_range g CROSS JOIN LATERAL (VALUES (g.rngcanonical::oid), "
        "(g.rngsubdiff::oid)) f(fn) WHERE g.rngtypid >= {first} AND {fn_reachable}",
        fmt::arg("roles", kActingRoles), fmt::arg("first", kFirstOwnOid), fmt::arg("bodies", kMaxBodies),
        fmt::arg("body", kMaxBody), fmt::arg("longest", kMaxRuleTree),
        fmt::arg("tree_builtin", builtin("m[1]::oid")), fmt::arg("tree_reachable", reachable("m[1]::oid")),
        fmt::arg("fn_builtin", builtin("f.fn")), fmt::arg("fn_reachable", reachable("f.fn")),
        fmt::arg("opr_builtin", builtin("o.oprcode::oid")),
        fmt::arg("opr_reachable", reachable("o.oprcode::oid")),
        fmt::arg("cast_builtin", builtin("k.castfunc")), fmt::arg("cast_reachable", reachable("k.castfunc")));
    out += tree_rows("'the check of the domain ' || pg_catalog.format_type(c.contypid, NULL)",
                     "c.conbin::text", "pg_catalog.pg_constraint c",
                     fmt::format("c.contypid >= {} AND c.conbin IS NOT NULL", kFirstOwnOid));
    out += tree_rows("'the row policy ' || po.polname",
                     "(COALESCE(po.polqual::text, '') || ' ' || COALESCE(po.polwithcheck::text, ''))",
                     "pg_catalog.pg_policy po", "true");
    return out;
}

// One row per answer, of four texts: the kind, then
// - f: the stamp of the catalog (postgres_stamp);
// - w: a way out of the session (a foreign-data wrapper, a function in C or
//   an untrusted language (an aggregate's own is internal: its support
//   functions are what runs, traced below), a role that may run programs or write files on
//   the server), why;
// - a: a cast of the database's own between the server's types that the
//   server applies unasked, its name;
// - b, c: a function of the server's own that may act, its name; one that
//   takes one row, and so may be called as x.name;
// - u: a function of the database's own, its name, whether it is kept in
//   the server's own schemas;
// - o: an operator of the database's own that an expression of the server's
//   types may reach, its name;
// - t: a type of the server's own that a cast of the database's own
//   between two of the server's types leaves or reaches (a cast to or from
//   a type of the database's own is reached through that type), its name
//   and how the server writes it;
// - y: a type of the database's own, its oid, its name and how the server
//   writes it;
// - n: a relation of the database's own: its oid and name;
// - s: a view whose rules call a function of the server's own that may act,
//   its oid (PostgreSQL records no dependency on those, so the rules' node
//   trees are searched for them);
// - r: a relation or type that reaches the database's own functions by
//   itself (a foreign table, one under row security, a base or range type,
//   a domain with a check, a cast's end, a view using a function or
//   operator of the database's own), its oid;
// - e: what reads or holds another, and that other, by oid: a view its
//   relations, types and the database's own functions, a parent its
//   children, a relation its columns' types, a domain its base, an array
//   its element;
// - p: a function of the database's own, its oid, its name and what it is:
//   d when it runs with the powers of an owner who may act outside any
//   transaction (SECURITY DEFINER), t when written in SQL or PL/pgSQL, n in
//   C, x in another language, c when it takes one row;
// - q: the body of such a function in SQL or PL/pgSQL, by oid (none when
//   too long to read);
// - g: a function of the database's own and a function or relation it
//   reaches, by oid, b when that is an acting built-in (a body kept as a
//   node tree, an aggregate's support functions);
// - h: what runs a function without naming it (an operator, a cast, a
//   type, a domain's check, a row policy), the function's oid, b when it is
//   an acting built-in.
// Only system catalogs are read: no lock of a user's table is waited for.
std::string postgres_question() {
    std::string contained;
    for (auto e : kContainedExtensions) contained += fmt::format("{}'{}'", contained.empty() ? "" : ", ", e);
    std::string side_names;
    for (auto n : sql::side_effect_names())
        side_names += fmt::format("{}'{}'", side_names.empty() ? "" : ", ", n);
    return fmt::format(
        "WITH bfn AS MATERIALIZED (SELECT p.oid, pg_catalog.lower(p.proname) AS name, p.pronargs >= 1 AND "
        "p.pronargs - p.pronargdefaults <= 1 AND (SELECT t.typtype FROM pg_catalog.pg_type t WHERE t.oid = "
        "p.proargtypes[0]) IN ('c', 'p', 'd') AS by_column FROM pg_catalog.pg_proc p WHERE p.oid < {first} "
        "AND "
        "((p.provolatile = 'v' AND p.proname NOT IN ({harmless})) OR p.proname IN ({side}) OR p.proname LIKE "
        "ANY (ARRAY[{prefixes}]))), "
        "ucast AS MATERIALIZED (SELECT k.castsource, k.casttarget, k.castcontext FROM pg_catalog.pg_cast k "
        "WHERE k.oid >= {first} AND k.castmethod = 'f'), "
        "dep AS MATERIALIZED (SELECT r.ev_class AS view, d.refclassid, d.refobjid FROM pg_catalog.pg_depend "
        "d "
        "JOIN pg_catalog.pg_rewrite r ON d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass AND "
        "d.objid = "
        "r.oid WHERE r.ev_class >= {first} AND d.refobjid >= {first}) "
        "SELECT 'f', {stamp}, NULL, NULL "
        "UNION ALL SELECT 'w', 'the foreign-data wrapper ' || w.fdwname, NULL, NULL FROM (SELECT fdwname "
        "FROM "
        "pg_catalog.pg_foreign_data_wrapper LIMIT 1) w "
        "UNION ALL SELECT 'w', 'the function ' || p.proname || '() in ' || l.lanname, NULL, NULL FROM "
        "(SELECT "
        "p.proname, p.prolang FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_language l ON l.oid = p.prolang "
        "WHERE "
        "p.oid >= {first} AND NOT l.lanpltrusted AND p.prokind <> 'a' AND NOT EXISTS (SELECT 1 FROM "
        "pg_catalog.pg_depend d JOIN "
        "pg_catalog.pg_extension e ON d.refobjid = e.oid WHERE d.classid = "
        "'pg_catalog.pg_proc'::pg_catalog.regclass AND d.objid = p.oid AND d.refclassid = "
        "'pg_catalog.pg_extension'::pg_catalog.regclass AND d.deptype = 'e' AND e.extname IN ({contained})) "
        "LIMIT 1) p JOIN pg_catalog.pg_language l ON l.oid = p.prolang "
        "UNION ALL SELECT 'w', 'the role ' || current_user || ' is a superuser', NULL, NULL WHERE (SELECT "
        "r.rolsuper FROM pg_catalog.pg_roles r WHERE r.rolname = current_user) "
        "UNION ALL SELECT 'w', 'the role ' || current_user || ' may run programs or write files on the "
        "server', "
        "NULL, NULL WHERE EXISTS (SELECT 1 FROM pg_catalog.pg_roles r WHERE r.rolname IN "
        "('pg_execute_server_program', 'pg_write_server_files') AND pg_catalog.pg_has_role(r.oid, 'MEMBER')) "
        "UNION ALL SELECT DISTINCT 'a', pg_catalog.format_type(k.castsource, NULL) || ' to ' || "
        "pg_catalog.format_type(k.casttarget, NULL), NULL, NULL FROM ucast k WHERE k.castcontext <> 'e' AND "
        "k.castsource < {first} "
        "UNION ALL SELECT DISTINCT 'b', name, NULL, NULL FROM bfn "
        "UNION ALL SELECT DISTINCT 'c', name, NULL, NULL FROM bfn WHERE by_column "
        "UNION ALL SELECT DISTINCT 'u', pg_catalog.lower(p.proname), (n.nspname IN ('pg_catalog', "
        "'information_schema'))::text, NULL FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON "
        "n.oid = "
        "p.pronamespace WHERE p.oid >= {first} "
        "UNION ALL SELECT DISTINCT 'o', o.oprname::text, NULL, NULL FROM pg_catalog.pg_operator o WHERE "
        "o.oid >= "
        "{first} AND ((o.oprleft < {first} AND o.oprright < {first}) OR NOT EXISTS (SELECT 1 FROM "
        "pg_catalog.pg_operator b WHERE b.oprname = o.oprname AND b.oid < {first})) "
        "UNION ALL SELECT 't', pg_catalog.lower(t.typname), pg_catalog.lower(pg_catalog.format_type(t.oid, "
        "NULL)), NULL FROM pg_catalog.pg_type t WHERE t.oid IN (SELECT castsource FROM ucast WHERE "
        "castsource "
        "< {first} AND casttarget < {first} UNION SELECT casttarget FROM ucast WHERE castsource < {first} "
        "AND "
        "casttarget < {first}) "
        "UNION ALL SELECT 'y', t.oid::text, pg_catalog.lower(t.typname), "
        "pg_catalog.lower(pg_catalog.format_type(t.oid, NULL)) FROM pg_catalog.pg_type t WHERE t.oid >= "
        "{first} "
        "AND (t.typtype IN ('b', 'r', 'm', 'd') OR t.oid IN (SELECT castsource FROM ucast UNION SELECT "
        "casttarget FROM ucast)) AND NOT (t.typcategory = 'A' AND EXISTS (SELECT 1 FROM "
        "pg_catalog.pg_type e WHERE e.oid = t.typelem AND e.typrelid <> 0)) "
        "UNION ALL SELECT 'r', t.oid::text, NULL, NULL FROM pg_catalog.pg_type t WHERE t.oid >= {first} AND "
        "((t.typtype IN ('b', 'r', 'm') AND t.typcategory <> 'A') OR (t.typtype = 'd' AND EXISTS (SELECT 1 "
        "FROM "
        "pg_catalog.pg_constraint k WHERE k.contypid = t.oid)) OR t.oid IN (SELECT castsource FROM ucast "
        "UNION "
        "SELECT casttarget FROM ucast)) "
        "UNION ALL SELECT 'e', t.oid::text, t.typbasetype::text, NULL FROM pg_catalog.pg_type t WHERE t.oid "
        ">= "
        "{first} AND t.typtype = 'd' AND t.typbasetype >= {first} "
        "UNION ALL SELECT 'e', t.oid::text, t.typelem::text, NULL FROM pg_catalog.pg_type t WHERE t.oid >= "
        "{first} AND t.typcategory = 'A' AND t.typelem >= {first} "
        "UNION ALL SELECT DISTINCT 'e', a.attrelid::text, a.atttypid::text, NULL FROM "
        "pg_catalog.pg_attribute a "
        "WHERE a.attrelid >= {first} AND a.atttypid >= {first} AND a.attnum > 0 AND NOT a.attisdropped "
        "UNION ALL SELECT 'n', c.oid::text, pg_catalog.lower(c.relname), NULL FROM pg_catalog.pg_class c "
        "WHERE "
        "c.oid >= {first} AND c.relkind IN ('r', 'p', 'v', 'm', 'f') "
        "UNION ALL SELECT 'r', c.oid::text, NULL, NULL FROM pg_catalog.pg_class c WHERE c.oid >= {first} AND "
        "(c.relkind = 'f' OR (c.relrowsecurity AND EXISTS (SELECT 1 FROM pg_catalog.pg_policy po WHERE "
        "po.polrelid = c.oid))) "
        "UNION ALL SELECT DISTINCT 'r', d.view::text, NULL, NULL FROM dep d WHERE d.refclassid IN "
        "('pg_catalog.pg_proc'::pg_catalog.regclass, 'pg_catalog.pg_operator'::pg_catalog.regclass) "
        "UNION ALL SELECT DISTINCT 's', r.ev_class::text, NULL, NULL FROM pg_catalog.pg_rewrite r CROSS JOIN "
        "LATERAL pg_catalog.regexp_matches(r.ev_action::text, ':(?:funcid|opfuncid) ([0-9]+)', 'g') m WHERE "
        "r.ev_class >= {first} AND pg_catalog.length(r.ev_action::text) <= {longest} AND m[1]::oid IN "
        "(SELECT "
        "oid FROM bfn) "
        "UNION ALL SELECT 's', r.ev_class::text, NULL, NULL FROM pg_catalog.pg_rewrite r WHERE r.ev_class >= "
        "{first} AND pg_catalog.length(r.ev_action::text) > {longest} "
        "UNION ALL SELECT DISTINCT 'e', d.view::text, d.refobjid::text, NULL FROM dep d WHERE d.refclassid "
        "IN "
        "('pg_catalog.pg_class'::pg_catalog.regclass, 'pg_catalog.pg_type'::pg_catalog.regclass) AND "
        "d.refobjid <> d.view "
        "UNION ALL SELECT 'e', i.inhparent::text, i.inhrelid::text, NULL FROM pg_catalog.pg_inherits i "
        "UNION ALL SELECT DISTINCT 'e', d.view::text, d.refobjid::text, NULL FROM dep d WHERE d.refclassid = "
        "'pg_catalog.pg_proc'::pg_catalog.regclass{trace}",
        fmt::arg("stamp", postgres_stamp()), fmt::arg("trace", own_function_trace()),
        fmt::arg("first", kFirstOwnOid), fmt::arg("harmless", quoted_list(kHarmlessVolatile)),
        fmt::arg("side", side_names), fmt::arg("prefixes", like_starts(sql::side_effect_prefixes())),
        fmt::arg("contained", contained), fmt::arg("longest", kMaxRuleTree));
}

// The server's own schemas: their functions and views are the server's
// (the sys schema's format and read the performance tables).
constexpr std::string_view kMysqlOwnSchemas = "'sys', 'mysql', 'information_schema', 'performance_schema'";

std::string mysql_question() {
    return fmt::format(
        "SELECT 'u', LOWER(ROUTINE_NAME), NULL FROM information_schema.ROUTINES WHERE ROUTINE_TYPE = "
        "'FUNCTION' AND ROUTINE_SCHEMA NOT IN ({0}) UNION ALL SELECT 'v', LOWER(TABLE_NAME), "
        "IF(CHAR_LENGTH(VIEW_DEFINITION) <= {1}, VIEW_DEFINITION, NULL) FROM information_schema.VIEWS WHERE "
        "TABLE_SCHEMA NOT IN ({0}) UNION ALL SELECT 'r', LOWER(TABLE_NAME), NULL FROM "
        "information_schema.TABLES "
        "WHERE ENGINE IN ('FEDERATED', 'CONNECT') AND TABLE_SCHEMA NOT IN ({0})",
        kMysqlOwnSchemas, kMaxViewDefinition);
}

bool mysql_own_schema(std::string_view schema) {
    return schema == "sys" || schema == "mysql" || schema == "information_schema" ||
           schema == "performance_schema";
}

// A question is given up after this long: its reads would wait behind it.
constexpr std::chrono::milliseconds kQuestionBound{2000};

boost::asio::awaitable<std::optional<Result<sql::QueryResult>>> with_bound(
    boost::asio::awaitable<Result<sql::QueryResult>> op) {
    auto done = co_await async::with_timeout(std::move(op), kQuestionBound);
    if (!done) co_return std::nullopt;
    co_return std::move(*done);
}

boost::asio::awaitable<Result<sql::QueryResult>> ask(Database& db, std::string question) {
    auto bounded = co_await with_bound(db.query(std::move(question), kMaxCatalogRows));
    if (!bounded)
        co_return std::unexpected(CoreError::database(
            fmt::format("the catalog did not answer within {} ms", kQuestionBound.count())));
    auto rows = CO_TRY(std::move(*bounded));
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

// How the server writes some of its types, besides their catalog names: a
// cast of the database's own to or from one is reached by each.
void add_type_names(std::unordered_set<std::string>& out, const std::string& name, const std::string& shown) {
    static const std::unordered_map<std::string, std::vector<std::string>> kAliases = {
        {"int4", {"int", "integer"}},
        {"int8", {"bigint"}},
        {"int2", {"smallint"}},
        {"float8", {"double", "float"}},
        {"float4", {"real", "float"}},
        {"bool", {"boolean"}},
        {"varchar", {"character"}},
        {"bpchar", {"char", "character"}},
        {"numeric", {"decimal", "dec"}},
        {"timestamptz", {"timestamp"}},
        {"timetz", {"time"}},
        {"bit", {"varbit"}}};
    out.insert(name);
    // "character varying", "timestamp with time zone", "numeric(10,2)": the first word.
    std::string first = shown.substr(0, shown.find_first_of(" (["));
    if (!first.empty()) out.insert(first);
    if (auto dot = first.rfind('.'); dot != std::string::npos) out.insert(first.substr(dot + 1));
    if (auto it = kAliases.find(name); it != kAliases.end()) out.insert(it->second.begin(), it->second.end());
}

// The database's own functions as the catalog lists them, and what each
// reaches: which act outside any transaction, although the read-only
// transaction keeps in every write of the session's own (signals to other
// sessions, COPY to a file or program, statistics, slots, large objects
// written out), and what runs them unnamed.
struct OwnFunctions {
    struct Function {
        std::string name;
        std::string flags;
    };
    struct Holder {
        std::string what;
        std::string function;  // oid
        bool builtin = false;
    };
    std::unordered_map<std::string, Function> by_oid;
    std::vector<std::pair<std::string, std::optional<std::string>>> bodies;  // oid, text
    std::vector<Holder> holders;
    // Why each function acts by itself, by oid.
    std::unordered_map<std::string, std::string> reason;

    void add(const std::string& oid, const std::string& name, const std::string& flags) {
        if (flags.find('d') != std::string::npos)
            reason.try_emplace(oid,
                               "it runs with the powers of an owner who may act outside the transaction");
        else if (flags.find('x') != std::string::npos)
            reason.try_emplace(oid, "it is written in a language whose calls are not read here");
        by_oid[oid] = {name, flags};
    }

    // Searches each body for what acts, and records the functions and
    // relations it names as what it reaches (`reads`, by oid).
    void trace(const CatalogSnapshot& known, const std::unordered_set<std::string>& acting_views,
               const std::unordered_map<std::string, std::string>& relation_names,
               std::vector<std::pair<std::string, std::string>>& reads) {
        std::unordered_map<std::string, std::vector<std::string>> oids_named;
        for (const auto& [oid, f] : by_oid) oids_named[f.name].push_back(oid);
        for (const auto& [oid, name] : relation_names) oids_named[name].push_back(oid);
        for (const auto& [oid, body] : bodies) {
            if (!body) {
                reason.try_emplace(oid, "its body is too long to read");
                continue;
            }
            auto parsed = sql::parse_sql(*body, sql::Driver::postgres);
            if (!parsed) {
                reason.try_emplace(oid, "its body could not be read");
                continue;
            }
            if (auto why = body_acts(*parsed, known, acting_views)) {
                reason.try_emplace(oid, std::move(*why));
                continue;
            }
            std::unordered_set<std::string> seen;
            for (const auto& t : parsed->tokens()) {
                if (!sql::is_name_token(t)) continue;
                auto name = sql::lower_name(*parsed, t);
                if (!seen.insert(name).second) continue;
                if (auto it = oids_named.find(name); it != oids_named.end())
                    for (const auto& reached : it->second)
                        if (reached != oid) reads.emplace_back(oid, reached);
            }
        }
    }

    // Why a body acts by itself: a call of an acting built-in, SQL built as
    // text (EXECUTE), COPY, or a view that reaches an acting built-in.
    static std::optional<std::string> body_acts(const sql::ParsedSql& parsed, const CatalogSnapshot& known,
                                                const std::unordered_set<std::string>& acting_views) {
        const auto n = static_cast<std::uint32_t>(parsed.tokens().size());
        if (auto call = sql::side_effect_call(parsed, 0, n)) return fmt::format("it calls {}()", *call);
        const auto& tokens = parsed.tokens();
        for (std::uint32_t k = 0; k < n; ++k) {
            const sql::Token& t = tokens[k];
            if (sql::is_keyword(t, parsed.text, "EXECUTE")) return "it runs SQL built as text";
            if (sql::is_keyword(t, parsed.text, "COPY")) return "it runs COPY";
            if (!sql::is_name_token(t)) continue;
            auto name = sql::lower_name(parsed, t);
            if (k + 1 < n && sql::is_punct(tokens[k + 1], parsed.text, '(') &&
                known.acting_builtin.contains(name))
                return fmt::format("it calls {}()", name);
            if (acting_views.contains(name)) return fmt::format("it reads the view {}", name);
        }
        return std::nullopt;
    }

    // The functions among `acting` become calls that act; the first
    // operator, cast, type, check or policy that runs an acting function
    // is a way out of the session.
    void record(CatalogSnapshot& out, const std::unordered_set<std::string>& acting) const {
        for (const auto& [oid, f] : by_oid) {
            if (!acting.contains(oid)) continue;
            out.acting[f.name] = Acting::user;
            if (f.flags.find('c') != std::string::npos) out.by_column.insert(f.name);
            if (out.own_in_catalog.contains(f.name)) out.acting_builtin.insert(f.name);
        }
        if (out.way_out) return;
        for (const auto& h : holders) {
            if (!h.builtin && !acting.contains(h.function)) continue;
            const auto it = by_oid.find(h.function);
            out.way_out =
                it != by_oid.end()
                    ? fmt::format("{} runs {}(), which may act outside the transaction", h.what,
                                  it->second.name)
                    : fmt::format("{} runs a function that may act outside the transaction", h.what);
            return;
        }
    }
};

// The stamp alone, to tell whether a kept answer still holds.
boost::asio::awaitable<Result<std::string>> read_postgres_stamp(Database& db) {
    auto asked = co_await ask(db, "SELECT " + postgres_stamp());
    auto rows = CO_TRY(std::move(asked));
    if (rows.rows.size() != 1 || rows.rows[0].size() != 1)
        co_return std::unexpected(CoreError::database("the catalog's stamp could not be read"));
    co_return std::move(rows.rows[0][0]);
}

boost::asio::awaitable<Result<CatalogSnapshot>> read_postgres(Database& db) {
    auto asked = co_await ask(db, postgres_question());
    auto rows = CO_TRY(std::move(asked));
    CatalogSnapshot out;
    std::unordered_map<std::string, std::string> names;                          // relations by oid
    std::unordered_map<std::string, std::pair<std::string, std::string>> types;  // by oid: name, shown
    std::vector<std::string> builtin_seeds, own_seeds;
    std::vector<std::pair<std::string, std::string>> reads;
    OwnFunctions functions;
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
        const auto& row = rows.rows[r];
        if (row.size() < 4) continue;
        const std::string& kind = row[0];
        if (kind == "f") {
            out.stamp = row[1];
        } else if (kind == "w") {
            if (!out.way_out) out.way_out = row[1];
        } else if (kind == "a") {
            if (!out.every_read) out.every_read = row[1];
        } else if (kind == "b") {
            out.acting.try_emplace(row[1], Acting::builtin);
            out.acting_builtin.insert(row[1]);
        } else if (kind == "c") {
            out.by_column.insert(row[1]);
        } else if (kind == "u") {
            out.own_functions.insert(row[1]);
            if (row[2] == "true") out.own_in_catalog.insert(row[1]);
        } else if (kind == "o") {
            out.own_operators.insert(row[1]);
        } else if (kind == "t") {
            add_type_names(out.own_types, row[1], row[2]);
        } else if (kind == "y") {
            types.emplace(row[1], std::make_pair(row[2], row[3]));
        } else if (kind == "n") {
            names[row[1]] = row[2];
        } else if (kind == "r") {
            own_seeds.push_back(row[1]);
        } else if (kind == "s") {
            builtin_seeds.push_back(row[1]);
        } else if (kind == "e") {
            reads.emplace_back(row[1], row[2]);
        } else if (kind == "p") {
            functions.add(row[1], row[2], row[3]);
        } else if (kind == "q") {
            functions.bodies.emplace_back(row[1], text_or_none(rows, r, 2));
        } else if (kind == "g") {
            if (row[3] == "b")
                functions.reason.try_emplace(row[1], "it calls a function that acts");
            else
                reads.emplace_back(row[1], row[2]);
        } else if (kind == "h") {
            functions.holders.push_back({row[1], row[2], row[3] == "b"});
        }
    }
    // The views that reach an acting built-in, then the functions of the
    // database's own that do, directly or through each other or such views.
    {
        std::unordered_set<std::string> builtin_views;
        for (const auto& oid : acting_views(builtin_seeds, reads))
            if (auto it = names.find(oid); it != names.end()) builtin_views.insert(it->second);
        functions.trace(out, builtin_views, names, reads);
    }
    for (const auto& [oid, why] : functions.reason) builtin_seeds.push_back(oid);
    const auto acting_oids = acting_views(builtin_seeds, reads);
    functions.record(out, acting_oids);
    for (const auto& oid : acting_oids) {
        if (auto it = names.find(oid); it != names.end()) out.views.insert(it->second);
        own_seeds.push_back(oid);
    }
    for (const auto& oid : acting_views(own_seeds, reads)) {
        if (auto it = names.find(oid); it != names.end()) out.own_relations.insert(it->second);
        if (auto it = types.find(oid); it != types.end())
            add_type_names(out.own_types, it->second.first, it->second.second);
    }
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
    auto loadable = co_await with_bound(db.query("SELECT LOWER(name) FROM mysql.func", kMaxCatalogRows));
    if (loadable && *loadable)
        for (const auto& row : (*loadable)->rows)
            if (!row.empty()) out.acting[row[0]] = Acting::user;
    // A table of another server (FEDERATED) or of files and programs
    // (CONNECT) is reached outside the transaction: the way out is itself
    // what acts, so such tables, and views naming them, always count.
    std::unordered_set<std::string> linked;
    for (const auto& row : rows.rows)
        if (row.size() >= 2 && row[0] == "r") linked.insert(row[1]);
    if (!linked.empty()) out.way_out = "a table of the FEDERATED or CONNECT engine";
    out.own_relations = linked;
    // MariaDB keeps no record of what a view uses: its definition tells, and
    // the names it spells tell which other views it reads.
    std::unordered_set<std::string> view_names;
    for (const auto& row : rows.rows)
        if (row.size() >= 2 && row[0] == "v") view_names.insert(row[1]);
    std::vector<std::string> seeds(linked.begin(), linked.end());
    std::vector<std::pair<std::string, std::string>> reads;
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
        const auto& row = rows.rows[r];
        if (row.size() < 3 || row[0] != "v") continue;
        std::vector<std::string> names;
        if (definition_acts(text_or_none(rows, r, 2), sql::Driver::mysql, out, &names))
            seeds.push_back(row[1]);
        for (auto& name : names)
            if (name != row[1] && (view_names.contains(name) || linked.contains(name)))
                reads.emplace_back(row[1], std::move(name));
    }
    out.views = acting_views(seeds, reads);
    for (const auto& name : linked) out.views.erase(name);  // told as tables
    co_return out;
}

}  // namespace

std::string catalog_stamp_check() {
    // A division by zero when the stamps differ: the failed step stops the
    // read's pipeline before the read.
    return "SELECT 1 / (CASE WHEN " + postgres_stamp() + " = $1 THEN 1 ELSE 0 END)";
}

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

std::optional<UnconfirmedCatalog> FunctionCatalog::unconfirmed() const {
    std::lock_guard lock(mutex_);
    const auto now = util::monotonic_now();
    if (!snapshot_ || snapshot_->stamp.empty()) return std::nullopt;
    if (taken_at_change_ == changes_ && now - taken_ < max_age_) return std::nullopt;
    return UnconfirmedCatalog{snapshot_, changes_, now};
}

void FunctionCatalog::confirmed(const UnconfirmedCatalog& kept) {
    std::lock_guard lock(mutex_);
    if (snapshot_ != kept.snapshot || kept.asked < taken_) return;
    taken_ = kept.asked;
    taken_at_change_ = kept.at_change;
}

void FunctionCatalog::outdated(const UnconfirmedCatalog& kept) {
    std::lock_guard lock(mutex_);
    if (snapshot_ == kept.snapshot) snapshot_.reset();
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
    std::shared_ptr<const CatalogSnapshot> known;
    {
        std::lock_guard lock(mutex_);
        at_change = changes_;
        known = snapshot_;
    }
    // Taken before the question: the answer is at least this old.
    const auto taken = util::monotonic_now();
    std::shared_ptr<const CatalogSnapshot> snapshot;
    if (known && db.driver() == sql::Driver::postgres) {
        // An unchanged catalog answers as before: its stamp alone is asked.
        auto stamp = co_await read_postgres_stamp(db);
        if (!stamp) co_return std::unexpected(std::move(stamp).error());
        if (*stamp == known->stamp) snapshot = known;
    }
    if (!snapshot) {
        auto read = co_await read_catalog(db);
        auto answer = CO_TRY(std::move(read));
        snapshot = std::make_shared<const CatalogSnapshot>(std::move(answer));
    }
    {
        std::lock_guard lock(mutex_);
        snapshot_ = snapshot;
        taken_ = taken;
        taken_at_change_ = at_change;
    }
    co_return snapshot;
}

}  // namespace trelvin::db
