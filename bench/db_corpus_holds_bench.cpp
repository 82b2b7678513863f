// How often a read that calls no function of a user's is held for approval:
// the regression SQL of PostgreSQL and the test-suite SQL of MariaDB, cut
// into statements and sorted by our own reader, and every read among them
// put to the statement runner's question (acting_call) on a fresh database
// of the real server. Nothing user-defined is made there, so every hold is
// a false hold of that read (goal: under 1%). Reads that call a function
// the corpus itself makes, or one named into a user's schema, call a
// user's function and are left out. Prints its figures; times nothing (the
// cost of asking is db_held_read_bench's).
//
//   db_corpus_holds_bench [--pg-corpus DIR] [--mysql-corpus DIR] [--held FILE]
//
// DIR: PostgreSQL's src/test/regress/sql (*.sql), MariaDB's mysql-test
// (*.test; the mariadb-test package puts it in /usr/share/mysql/mysql-test,
// the default). The servers come from TRELVIN_TEST_PG_* and
// TRELVIN_TEST_MYSQL_*; a corpus without its server, or a server without
// its corpus, is skipped with a note. --held writes every held read with
// its reason.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/user_functions.hpp"
#include "sql/function_calls.hpp"
#include "sql/parser.hpp"
#include "sql/statement_kind.hpp"
#include "support/pg_scratch.hpp"
#include "support/test_scripts.hpp"
#include "util/fs.hpp"

namespace {

using namespace trelvin;
namespace fs = std::filesystem;

// No test script of either suite comes near this; a larger file is not one.
constexpr std::size_t kMaxScriptBytes = std::size_t{16} << 20;
// The suites nest a few folders deep (suite/plugin/t/x.test).
constexpr int kMaxDepth = 12;
constexpr std::size_t kMaxFiles = 50'000;
// Calls looked up per statement, as the runner does.
constexpr std::size_t kMaxCalls = 256;
constexpr std::size_t kTopReasons = 15;

struct Corpus {
    std::size_t files = 0;
    std::size_t unreadable_files = 0;
    std::size_t unsplit_pieces = 0;  // pieces our splitter could not read
    std::size_t client_variables = 0;
    std::vector<std::string> statements;
};

// Script files under `root` with the extension, in a stable order; links
// are not followed.
std::vector<fs::path> script_files(const fs::path& root, std::string_view extension) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && out.size() < kMaxFiles; it.increment(ec)) {
        if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
        if (it->is_regular_file(ec) && it->path().extension() == extension) out.push_back(it->path());
    }
    std::ranges::sort(out);
    return out;
}

// A psql variable (:name, :'name', :"name") is the client's, not SQL.
bool has_psql_variable(const sql::ParsedSql& parsed, sql::StatementRange st) {
    const auto& ts = parsed.tokens();
    for (std::uint32_t k = st.first; k + 1 < st.last; ++k) {
        if (!sql::is_punct(ts[k], parsed.text, ':') || ts[k + 1].begin != ts[k].end) continue;
        if (k > st.first && sql::is_punct(ts[k - 1], parsed.text, ':') && ts[k - 1].end == ts[k].begin)
            continue;
        const auto kind = ts[k + 1].kind;
        if (kind == sql::TokenKind::word || kind == sql::TokenKind::string ||
            kind == sql::TokenKind::quoted_ident)
            return true;
    }
    return false;
}

// Adds the statements of `text` to the corpus; a text the splitter refuses
// is tried again piece by piece (up to each line that ends in ';'), and
// only the pieces it refuses are lost.
void add_statements(Corpus& corpus, std::string_view text, sql::Driver driver, bool split_again) {
    auto parsed = sql::parse_sql(text, driver);
    if (!parsed) {
        if (!split_again) {
            ++corpus.unsplit_pieces;
            return;
        }
        std::size_t start = 0;
        for (std::size_t pos = 0; pos < text.size();) {
            std::size_t nl = text.find('\n', pos);
            if (nl == std::string_view::npos) nl = text.size();
            if (bench::trim(text.substr(pos, nl - pos)).ends_with(';') || nl == text.size()) {
                std::string_view piece = text.substr(start, nl - start);
                if (!bench::trim(piece).empty()) add_statements(corpus, piece, driver, false);
                start = nl + 1;
            }
            pos = nl + 1;
        }
        return;
    }
    for (auto st : parsed->statements) {
        if (driver == sql::Driver::postgres && has_psql_variable(*parsed, st)) {
            ++corpus.client_variables;
            continue;
        }
        const auto& ts = parsed->tokens();
        corpus.statements.emplace_back(
            text.substr(ts[st.first].begin, ts[st.last - 1].end - ts[st.first].begin));
    }
}

Corpus read_corpus(const fs::path& root, sql::Driver driver) {
    Corpus corpus;
    const bool pg = driver == sql::Driver::postgres;
    for (const auto& file : script_files(root, pg ? ".sql" : ".test")) {
        ++corpus.files;
        auto bytes = util::read_regular_file(file, kMaxScriptBytes);
        if (!bytes) {
            ++corpus.unreadable_files;
            continue;
        }
        if (pg) {
            add_statements(corpus, bench::psql_sql(*bytes), driver, true);
        } else {
            for (const auto& command : bench::mysqltest_sql(*bytes))
                add_statements(corpus, command, driver, false);
        }
    }
    return corpus;
}

// The names of the functions, procedures and aggregates the corpus makes
// (CREATE [OR REPLACE] … FUNCTION name, the last part of a dotted name).
std::unordered_set<std::string> made_functions(const std::vector<std::string>& statements,
                                               sql::Driver driver) {
    std::unordered_set<std::string> out;
    for (const auto& text : statements) {
        auto parsed = sql::parse_sql(text, driver);
        if (!parsed || parsed->statements.size() != 1) continue;
        const auto [first, last] = parsed->statements.front();
        const auto& ts = parsed->tokens();
        if (!sql::is_keyword(ts[first], parsed->text, "CREATE")) continue;
        std::uint32_t k = first + 1;
        for (; k < last && k < first + 16; ++k)
            if (sql::is_keyword(ts[k], parsed->text, "FUNCTION") ||
                sql::is_keyword(ts[k], parsed->text, "PROCEDURE") ||
                sql::is_keyword(ts[k], parsed->text, "AGGREGATE"))
                break;
        if (k >= last || k >= first + 16) continue;
        ++k;
        if (k + 2 < last && sql::is_keyword(ts[k], parsed->text, "IF")) k += 3;  // IF NOT EXISTS
        std::optional<std::string> name;
        while (k < last && sql::is_name_token(ts[k])) {
            name = sql::lower_name(*parsed, ts[k]);
            if (k + 1 < last && sql::is_punct(ts[k + 1], parsed->text, '.')) {
                k += 2;
                continue;
            }
            break;
        }
        if (name) out.insert(*name);
    }
    return out;
}

bool server_schema(sql::Driver driver, const std::string& schema) {
    if (driver == sql::Driver::postgres) return schema == "pg_catalog" || schema == "information_schema";
    return schema == "sys" || schema == "mysql" || schema == "information_schema" ||
           schema == "performance_schema";
}

// Whether the read calls a function of a user's: one the corpus makes, or
// one named into a schema other than the server's own.
bool calls_user_function(const std::string& text, sql::Driver driver,
                         const std::unordered_set<std::string>& made) {
    auto parsed = sql::parse_sql(text, driver);
    if (!parsed || parsed->statements.size() != 1) return false;
    const auto [first, last] = parsed->statements.front();
    for (const auto& call : sql::unlisted_function_calls(*parsed, first, last, kMaxCalls))
        if (made.contains(call.name) || (call.schema && !server_schema(driver, *call.schema))) return true;
    if (driver == sql::Driver::postgres)
        for (const auto& name : sql::column_notation_names(*parsed, first, last))
            if (made.contains(name)) return true;
    return false;
}

std::string one_line(std::string_view text, std::size_t max) {
    std::string out;
    for (char c : text) {
        if (out.size() >= max) {
            out += "…";
            break;
        }
        const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}

void measure(sql::Driver driver, const std::optional<fs::path>& root, std::ofstream* held_out) {
    const char* server = driver == sql::Driver::postgres ? "PostgreSQL" : "MariaDB";
    if (!root || !fs::is_directory(*root)) {
        fmt::print("== {}: skipped, no corpus folder{}\n", server, root ? " at " + root->string() : "");
        return;
    }
    auto scratch = bench::PgScratch::make(fmt::format("trelvin_bench_corpus_{}", ::getpid()), {}, driver);
    if (!scratch) {
        fmt::print("== {}: skipped, the server is not running here (scripts/test sets TRELVIN_TEST_{}_*)\n",
                   server, driver == sql::Driver::postgres ? "PG" : "MYSQL");
        return;
    }
    const Corpus corpus = read_corpus(*root, driver);
    const auto made = made_functions(corpus.statements, driver);

    std::size_t refused = 0, reads = 0, writes = 0, ddl = 0, user_calls = 0, held = 0;
    std::map<std::string, std::pair<std::size_t, std::string>> reasons;  // reason: count, first example
    for (const auto& text : corpus.statements) {
        auto kind = sql::classify_statement(text, driver);
        if (!kind) {
            ++refused;
            continue;
        }
        if (*kind == sql::StatementKind::write) ++writes;
        if (*kind == sql::StatementKind::ddl) ++ddl;
        if (*kind != sql::StatementKind::read) continue;
        ++reads;
        if (calls_user_function(text, driver, made)) {
            ++user_calls;
            continue;
        }
        auto reason = bench::runtime().block_on(db::acting_call(*scratch->db(), text));
        if (!reason) continue;
        ++held;
        auto& [count, example] = reasons[*reason];
        if (count++ == 0) example = one_line(text, 160);
        if (held_out) *held_out << *reason << "\t" << one_line(text, 100'000) << "\n";
    }
    const std::size_t checked = reads - user_calls;
    fmt::print("== {} ({})\n", server, root->string());
    fmt::print(
        "files {}, unreadable {}; statements {} (pieces the splitter refused {}, with psql variables {})\n",
        corpus.files, corpus.unreadable_files, corpus.statements.size(), corpus.unsplit_pieces,
        corpus.client_variables);
    fmt::print("refused by the classifier {}; reads {}, writes {}, ddl {}\n", refused, reads, writes, ddl);
    fmt::print("reads calling a user's function (left out) {}; reads checked {}\n", user_calls, checked);
    fmt::print("held {} of {}: {:.2f}% (goal: under 1%)\n", held, checked,
               checked ? 100.0 * static_cast<double>(held) / static_cast<double>(checked) : 0.0);
    std::vector<std::pair<std::string, std::pair<std::size_t, std::string>>> top(reasons.begin(),
                                                                                 reasons.end());
    std::ranges::sort(top, [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
    if (top.size() > kTopReasons) top.resize(kTopReasons);
    for (const auto& [reason, seen] : top)
        fmt::print("  {:6}  {}\n          e.g. {}\n", seen.first, reason, seen.second);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> pg_corpus, mysql_corpus = fs::path("/usr/share/mysql/mysql-test");
    std::optional<std::string> held_path;
    // Arguments meant for the other benchmarks (scripts/bench hands each
    // program the same ones) are passed over.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--pg-corpus")
            pg_corpus = argv[++i];
        else if (arg == "--mysql-corpus")
            mysql_corpus = argv[++i];
        else if (arg == "--held")
            held_path = argv[++i];
    }
    std::unique_ptr<std::ofstream> held_out;
    if (held_path) {
        held_out = std::make_unique<std::ofstream>(*held_path);
        if (!*held_out) {
            fmt::print(stderr, "warning: cannot write {}\n", *held_path);
            return 2;
        }
    }
    try {
        measure(sql::Driver::postgres, pg_corpus, held_out.get());
        measure(sql::Driver::mysql, mysql_corpus, held_out.get());
    } catch (const std::exception& e) {
        fmt::print(stderr, "warning: {}\n", e.what());
        return 1;
    }
    return 0;
}
