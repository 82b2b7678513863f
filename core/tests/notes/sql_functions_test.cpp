// embed and cosine on every SQLite connection opened after the registration:
// the tests that need the process unregistered, or the model not loaded,
// come first, since both stay for the rest of the process.
#include "notes/sql_functions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "db/drivers/sqlite.hpp"
#include "notes/tokenizer.hpp"
#include "session/store.hpp"
#include "sqlite/sqlite.hpp"
#include "testing/http_server.hpp"
#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/stand_in_model.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"

namespace trelvin::notes {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Creates the file when it is absent. A connection gets the SQL functions at the moment it is
// opened, so each test chooses whether to call this before or after the registration.
sqlite::Connection open_db(const fs::path& file) {
    auto conn = sqlite::Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(conn) << conn.error().message();
    return std::move(*conn);
}

// The first column of the one row of `sql`, as bytes, or none for NULL.
Result<std::optional<std::string>> one_value(sqlite::Connection& conn, const std::string& sql) {
    auto stmt = TRY(conn.prepare(sql));
    // A statement without a row becomes an error of its own. That leaves an empty optional with
    // one meaning, a row whose value is NULL.
    if (!TRY(stmt.step())) return std::unexpected(CoreError::database("no row"));
    return stmt.column_optional_blob(0);
}

// A statement that unexpectedly succeeds gives "no error", which then shows up in the failed
// comparison.
std::string error_of(sqlite::Connection& conn, const std::string& sql) {
    auto got = one_value(conn, sql);
    return got ? "no error" : got.error().message();
}

// The model's five files where the process-wide model looks for them: a
// stand-in model and a small trained tokenizer. `expected` holds numpy's
// vector for each of `texts` run alone.
testing::StandInModel place_model(const std::vector<std::string>& texts) {
    const fs::path folder = model_folder(e5_small_source());
    fs::create_directories(folder / "onnx");
    // The tokenizer has to be in place before the model is made: the token ids it gives for the
    // texts are the inputs for which the expected vectors are computed.
    auto made = testing::run_child("/usr/bin/python3",
                                   {testing::source_path("testing/notes/make_tokenizer.py").string(),
                                    (folder / "tokenizer.json").string()});
    EXPECT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error().message());
    auto tokenizer = load_tokenizer(folder / "tokenizer.json");
    EXPECT_TRUE(tokenizer) << tokenizer.error().message();
    // One batch for each text, so expected[i][0] is the vector of texts[i], free of any padding
    // that a longer neighbour would bring.
    std::vector<testing::IdBatch> batches;
    for (const auto& t : texts) batches.push_back({(*tokenizer)->encode(t)});
    auto model = testing::make_stand_in_model(folder / "onnx" / "model.onnx", "mixing", batches);
    EXPECT_TRUE(model) << model.error().message();
    // These two are by-products of making the model. Without them the folder holds just the five
    // files of a complete model.
    fs::remove(folder / "onnx" / "model.onnx.cases.json");
    fs::remove(folder / "onnx" / "model.onnx.expect.json");
    for (const char* name : {"config.json", "special_tokens_map.json", "tokenizer_config.json"})
        EXPECT_TRUE(util::write_atomic_with_mode(folder / name, "{}\n", 0644));
    return std::move(*model);
}

// Registration works on connections opened later and does not reach back to open ones. This test
// has to come first in the process, because its opening checks expect the functions to be unknown
// and nothing here takes a registration back.
TEST(NotesSqlFunctions, OnlyConnectionsOpenedAfterTheRegistrationHaveThem) {
    testing::TestHome home;
    auto before = open_db(home.tmp() / "before.db");
    EXPECT_EQ(error_of(before, "SELECT embed('a')"), "database error: no such function: embed");
    EXPECT_EQ(error_of(before, "SELECT cosine(x'', x'')"), "database error: no such function: cosine");

    // Racing first calls register once.
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back(register_notes_sql_functions);
    for (auto& t : callers) t.join();
    // A further call after the race must be harmless too, as the other tests each register again.
    register_notes_sql_functions();

    EXPECT_EQ(error_of(before, "SELECT embed('a')"), "database error: no such function: embed");
    for (const char* name : {"after.db", ":memory:"}) {
        // ":memory:" is a name SQLite treats specially, so it is passed as it is; joined to a
        // folder it would become an ordinary file.
        auto after = open_db(name[0] == ':' ? fs::path(name) : home.tmp() / name);
        // The fallback text keeps two outcomes apart: a failed statement yields "failed", while
        // NULL yields an empty optional.
        EXPECT_EQ(one_value(after, "SELECT embed(NULL)").value_or("failed"), std::nullopt) << name;
        EXPECT_EQ(one_value(after, "SELECT typeof(cosine(x'0000803f', x'0000803f'))").value_or(""), "real");
        // Only with their own numbers of arguments.
        EXPECT_EQ(error_of(after, "SELECT embed('a', 'b')"),
                  "database error: wrong number of arguments to function embed()");
        EXPECT_EQ(error_of(after, "SELECT cosine(x'')"),
                  "database error: wrong number of arguments to function cosine()");
    }
}

// A statement must never start a download. The hub set up here would record any request, and embed
// has to fail with the loading error while the record stays empty. This needs the model not yet
// loaded, so it stands before the tests that place the files.
TEST(NotesSqlFunctions, WithoutTheModelsFilesEmbedFailsWithoutReachingTheHub) {
    testing::TestHome home;
    register_notes_sql_functions();
    testing::HttpServer hub;
    hub.set_handler([](const testing::RecordedRequest&) { return testing::ScriptedResponse::text(404, ""); });
    testing::ScopedEnv env("TRELVIN_MODEL_HUB", hub.base_url());
    auto conn = open_db(home.tmp() / "n.db");
    const std::string failed = error_of(conn, "SELECT embed('a')");
    EXPECT_TRUE(failed.starts_with("database error: config error: loading the embedding model: ")) << failed;
    // NULL needs no model.
    EXPECT_EQ(one_value(conn, "SELECT embed(NULL)").value_or("failed"), std::nullopt);
    EXPECT_TRUE(hub.requests().empty());
    // A failed load does not count as ready, so a later call can still load the model once its
    // files are there.
    EXPECT_FALSE(embedding_model_ready());
}

// From here on the model may be loaded.

float embedded_float(std::string_view bytes, std::size_t i) { return vector_floats(bytes).at(i); }

TEST(NotesSqlFunctions, EmbedGivesTheModelsQueryVectorOnEveryKindOfConnection) {
    testing::TestHome home;
    register_notes_sql_functions();
    // The texts carry the "query: " prefix because embed puts it before its argument, while the
    // expected vectors are made from the plain text. In order they belong to embed(''), embed(12)
    // and embed(x'ff').
    const auto model = place_model({"query: ", "query: 12", "query: \xEF\xBF\xBD"});

    auto conn = open_db(home.tmp() / "plain.db");
    auto empty = one_value(conn, "SELECT embed('')");
    ASSERT_TRUE(empty && *empty) << (empty ? "NULL" : empty.error().message());
    // 384 floats of 4 bytes each.
    ASSERT_EQ((*empty)->size(), 1536u);
    for (std::size_t d = 0; d < kEmbeddingDimensions; ++d)
        ASSERT_NEAR(embedded_float(**empty, d), model.expected[0][0][d], 1e-6) << d;
    // A number as its text; bytes that are not UTF-8 as U+FFFD.
    auto number = one_value(conn, "SELECT embed(12)");
    ASSERT_TRUE(number && *number);
    // The first vector was compared in full; for the other texts a single component is enough to
    // show which text reached the model.
    EXPECT_NEAR(embedded_float(**number, 7), model.expected[1][0][7], 1e-6);
    auto bad = one_value(conn, "SELECT embed(x'ff')");
    ASSERT_TRUE(bad && *bad);
    EXPECT_NEAR(embedded_float(**bad, 7), model.expected[2][0][7], 1e-6);
    EXPECT_EQ(one_value(conn, "SELECT typeof(embed('x')) || length(embed('x'))").value_or(""), "blob1536");

    // The sessions store's own connection.
    auto store = session::open_session_store(home.config());
    ASSERT_TRUE(store) << store.error().message();
    auto length = store->pool->with([](sqlite::Connection& c) -> Result<std::optional<std::string>> {
        return one_value(c, "SELECT length(embed('x'))");
    });
    ASSERT_TRUE(length) << length.error().message();
    EXPECT_EQ(*length, "1536");

    // A SQLite database the person connects to in the SQL workspace.
    { auto made = open_db(home.tmp() / "person.db"); }
    db::ClientParams params;
    params.driver = sql::Driver::sqlite;
    params.database = (home.tmp() / "person.db").string();
    auto client = db::connect_sqlite(params);
    ASSERT_TRUE(client) << client.error().message();
    auto rows = (*client)->fetch("SELECT length(embed('x'))", 10);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->rows.size(), 1u);
    // The client keeps SQLite's integer type, whereas one_value above reads the same number as
    // text.
    EXPECT_EQ(rows->rows[0][0], db::Value(std::int64_t{1536}));
}

// A view or trigger is stored in the database file and runs when someone merely reads or writes a
// table. embed, which runs the model, is therefore allowed only in a statement written directly,
// while cosine is plain arithmetic and allowed in both.
TEST(NotesSqlFunctions, EmbedMayNotRunFromAViewWhileCosineMay) {
    testing::TestHome home;
    register_notes_sql_functions();
    auto conn = open_db(home.tmp() / "views.db");
    // Creating the view and the trigger succeeds even though they name embed; the refusal comes
    // when a statement uses them.
    ASSERT_TRUE(
        conn.exec("CREATE VIEW asks AS SELECT embed('a') AS v;"
                  "CREATE VIEW scores AS SELECT cosine(x'0000803f', x'00000040') AS s;"
                  "CREATE TABLE t(x);"
                  "CREATE TRIGGER on_t AFTER INSERT ON t BEGIN SELECT embed(new.x); END;"));
    EXPECT_EQ(error_of(conn, "SELECT v FROM asks"), "database error: unsafe use of embed()");
    // The trigger's body is compiled together with the insert, so the whole statement is refused,
    // although it does not mention embed itself.
    auto insert = conn.exec("INSERT INTO t VALUES ('a')");
    ASSERT_FALSE(insert);
    EXPECT_EQ(insert.error().message(), "database error: unsafe use of embed()");
    // Innocuous: allowed in a view even when the schema is not trusted.
    ASSERT_TRUE(conn.exec("PRAGMA trusted_schema = OFF"));
    // Two vectors of one float each with the same sign point the same way whatever their lengths,
    // hence exactly 1.
    EXPECT_EQ(one_value(conn, "SELECT s FROM scores").value_or(""), "1.0");
}

// Stands for an engine that throws. The exception has to be caught inside the SQL function, since
// it must not unwind through SQLite's C code.
Result<Embedding> throwing_embedder(std::string_view) { throw std::runtime_error("the engine broke"); }
// The s suffix keeps the whole message, zero byte included; a plain literal would end at the first
// "half" and the case would not arise.
Result<Embedding> nul_embedder(std::string_view) { return std::unexpected(CoreError::config("half\0half"s)); }
Result<Embedding> empty_embedder(std::string_view) { return Embedding{}; }

TEST(NotesSqlFunctions, EmbedFailuresStayInsideTheStatement) {
    testing::TestHome home;
    register_notes_sql_functions();
    auto conn = open_db(home.tmp() / "fail.db");
    // The replacement is not tied to a connection, so it takes effect on the one already open, and
    // also on any other in the process.
    use_query_embedder(throwing_embedder);
    EXPECT_EQ(error_of(conn, "SELECT embed('a')"), "database error: embed() panicked");
    // The connection must stay usable after the exception.
    EXPECT_EQ(one_value(conn, "SELECT 'next'").value_or(""), "next");
    use_query_embedder(nul_embedder);
    // A message with a zero byte inside is dropped as a whole, not cut at that byte, so only the
    // prefix is left.
    EXPECT_EQ(error_of(conn, "SELECT embed('a')"), "database error: ");
    use_query_embedder(empty_embedder);
    // An empty vector is a blob of length 0 and stays distinct from NULL, which embed gives for a
    // NULL argument.
    EXPECT_EQ(one_value(conn, "SELECT typeof(embed('a')) || length(embed('a'))").value_or(""), "blob0");
    // Undone before the test ends, or later users of embed in this process would get the empty
    // vector.
    use_query_embedder(nullptr);
}

std::string floats(std::initializer_list<float> values) { return vector_bytes(std::vector<float>(values)); }

TEST(NotesSqlFunctions, CosineReadsWholeFloatsAndGivesZeroOrNullAtTheEdges) {
    testing::TestHome home;
    register_notes_sql_functions();
    auto conn = open_db(home.tmp() / "cos.db");
    // The two vectors are long and irregular, so that rounding in the sums would show.
    std::vector<float> v(384);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(static_cast<float>(i) * 0.37f) + 0.1f;
    std::vector<float> w(384);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::cos(static_cast<float>(i) * 0.11f);
    const std::string vb = vector_bytes(v), wb = vector_bytes(w);
    double d = 0, nv = 0, nw = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        d += double(v[i]) * double(w[i]);
        nv += double(v[i]) * double(v[i]);
        nw += double(w[i]) * double(w[i]);
    }
    // Multiplying two roots can round differently from taking the root of a product. The "two
    // vectors" case compares without tolerance, so a change in how cosine does its arithmetic
    // shows here.
    const double vw = d / (std::sqrt(nw) * std::sqrt(nv));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::optional<std::string> a, b;
        std::optional<double> want;  // none: NULL
        // Zero asks for exact equality; only cases whose rounding may miss the ideal value set
        // something larger.
        double tolerance = 0;
    };
    // A blob is read as whole 4-byte floats. 1536 + 3 bytes are still 384 floats, but 1536 + 4 are
    // 385, and different counts give 0. "abc" holds no whole float and counts as empty. Opposite:
    // the product is -2 - 8 = -10 and the lengths multiply to 10, so -1. NaN, or infinity divided
    // by infinity, becomes NULL.
    const Case cases[] = {
        {"itself", vb, vb, 1.0, 1e-12},
        {"two vectors", vb, wb, vw},
        {"three trailing bytes ignored", vb, wb + "xyz", vw},
        {"385 floats against 384", vb, wb + "wxyz", 0.0},
        {"zero vector", floats({0.0f}), floats({1.0f}), 0.0},
        {"zero second vector", floats({1.0f}), floats({0.0f}), 0.0},
        {"two empty blobs", ""s, ""s, 0.0},
        {"empty first vector", "abc"s, ""s, 0.0},
        {"opposite", floats({1, 2}), floats({-2, -4}), -1.0, 1e-15},
        {"NULL first", std::nullopt, vb, std::nullopt},
        {"NULL second", vb, std::nullopt, std::nullopt},
        {"NaN float", floats({nan, 1}), floats({1, 1}), std::nullopt},
        {"infinite floats", floats({inf}), floats({inf}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbered parameters let each value be bound once and used twice. The type is selected as
        // well because SQLite reads a NULL column as 0.0, which would look like the zero cases.
        auto stmt = conn.prepare("SELECT cosine(?1, ?2), typeof(cosine(?1, ?2))");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(c.a ? stmt->bind_blob(1, *c.a) : stmt->bind_null(1));
        ASSERT_TRUE(c.b ? stmt->bind_blob(2, *c.b) : stmt->bind_null(2));
        ASSERT_TRUE(stmt->step().value_or(false));
        if (!c.want) {
            EXPECT_EQ(stmt->column_text(1), "null");
            continue;
        }
        EXPECT_EQ(stmt->column_text(1), "real");
        if (c.tolerance == 0)
            EXPECT_EQ(stmt->column_double(0), *c.want);
        else
            EXPECT_NEAR(stmt->column_double(0), *c.want, c.tolerance);
    }
    // A TEXT argument is its UTF-8 bytes.
    EXPECT_EQ(one_value(conn, "SELECT cosine('abcdé', x'61626364')").value_or(""), "1.0");
}

}  // namespace
}  // namespace trelvin::notes
