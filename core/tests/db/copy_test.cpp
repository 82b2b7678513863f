// Database copies: records, names, and real copies on the PostgreSQL and
// MariaDB of scripts/test and on SQLite files, made and dropped with the
// worktree's .env lines rewritten and put back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "async/runtime.hpp"
#include "db/copies/copy.hpp"
#include "db/copies/env.hpp"
#include "db/copies/server.hpp"
#include "db/database_url.hpp"
#include "testing/db_servers.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::db {
namespace {

namespace fs = std::filesystem;
using namespace trelvin::db::testing;

using trelvin::testing::slurp;
using trelvin::testing::spit;
using trelvin::testing::TempDir;

// Supplies the fields a test does not care about. Tests lean on the fixed ones: the layout check
// expects made to be 5, and the worktree lookups expect /w/a.
CopyEntry sample(std::string id, CopyState state) {
    CopyEntry e;
    e.id = std::move(id);
    e.source = "app";
    e.name = "app__tv_a";
    e.worktree = "/w/a";
    e.space = "/s";
    e.agent = "A";
    e.state = state;
    e.made = 5;
    return e;
}

// The record file and the worktree are separate places here, so the repair has to find its way
// from one to the other.
TEST(DbCopyRecords, RepairAtStartRemovesDeadTemporariesBesideTheEnvFiles) {
    TempDir t;
    auto file = t.path() / "db-copies.json";
    const fs::path worktree = t.path() / "wt";
    fs::create_directories(worktree);
    auto entry = sample("a", CopyState::Making);
    entry.worktree = worktree;
    // This record is the repair's only lead to the worktree, since mark_interrupted_copies is
    // given nothing but the record file's path.
    save_copies(file, entry);
    // A pid past the kernel's limit never runs; ours does.
    const std::string alive = std::to_string(::getpid());
    // The flag says whether the file must survive. A temporary is a dot, the env file's name,
    // .tmp, a pid, a dot and a number, so ..env.local.tmp4194305.3 belongs to .env.local. The last
    // two survive even though no live process owns them: ..other is not built on an env file's
    // name, and x is not a pid.
    const std::vector<std::pair<std::string, bool>> files = {
        {"..env.tmp4194305.0", false},      {"..env.local.tmp4194305.3", false},
        {"..env.tmp" + alive + ".0", true}, {".env", true},
        {"..other.tmp4194305.0", true},     {"..env.tmpx.0", true},
    };
    for (const auto& [name, kept] : files) spit(worktree / name, "x");
    mark_interrupted_copies(file);
    for (const auto& [name, kept] : files) EXPECT_EQ(fs::exists(worktree / name), kept) << name;
}

TEST(DbCopyRecords, SaveReplacesInPlaceAndMarksInterrupted) {
    TempDir t;
    auto file = t.path() / "db-copies.json";
    EXPECT_TRUE(load_copies(file).empty());
    // With no file yet, the call still succeeds and leaves an empty list behind.
    mark_interrupted_copies(file);
    EXPECT_EQ(slurp(file), "[]");
    save_copies(file, sample("a", CopyState::Making));
    save_copies(file, sample("b", CopyState::Ready));
    // The same id as the first record but a new state: the save must replace it where it stands,
    // so the list keeps two records and a stays ahead of b.
    auto changed = sample("a", CopyState::Blocked);
    changed.blockers = {"psql (this computer)"};
    save_copies(file, changed);
    auto list = load_copies(file);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], changed);
    // Records are private to the user: mode 0600, whatever the umask would have given.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Pins the stored text itself: the order of the keys, four spaces of indent, and an absent
    // error written as null instead of being left out.
    EXPECT_NE(slurp(file).find("\"made\": 5,\n    \"error\": null,\n    \"blockers\": [\n"),
              std::string::npos);
    save_copies(file, sample("c", CopyState::Making));
    // Only c was still being made. Ready b must come through unchanged, while c turns into a
    // failure that carries a reason.
    mark_interrupted_copies(file);
    list = load_copies(file);
    EXPECT_EQ(list[1].state, CopyState::Ready);
    EXPECT_EQ(list[2].state, CopyState::Failed);
    EXPECT_EQ(list[2].error, "interrupted: Trelvin quit while copying");
    // Paths are compared in cleaned form, so the doubled and trailing slashes still match /w/a and
    // find all three records. A directory below the worktree is a different place and finds none.
    EXPECT_EQ(copies_for_worktree(file, "/w//a/").size(), 3u);
    EXPECT_TRUE(copies_for_worktree(file, "/w/a/b").empty());
}

TEST(DbCopyRecords, ABrokenFileIsKeptAsideNotOverwritten) {
    TempDir t;
    auto file = t.path() / "db-copies.json";
    // A repeated key makes the text unreadable, even though a lenient JSON reader would simply
    // take one of the two ids.
    const std::string broken = "[{\"id\": \"x\", \"id\": \"y\"}]";
    spit(file, broken);
    EXPECT_TRUE(load_copies(file).empty());
    // Reading alone gave an empty list. It is the save that must keep the old bytes under another
    // name before a list holding only the new record takes their place.
    save_copies(file, sample("a", CopyState::Making));
    EXPECT_EQ(load_copies(file).size(), 1u);
    int kept = 0;
    for (auto& f : fs::directory_iterator(t.path()))
        if (f.path().filename().string().starts_with("db-copies.json.unreadable-")) {
            ++kept;
            EXPECT_EQ(slurp(f.path()), broken);
        }
    // Exactly one file set aside: none would mean the text was lost, two that it was kept again
    // needlessly.
    EXPECT_EQ(kept, 1);
}

// A bad record is left out and the others kept; the rewrite keeps the file
// as it was aside, and the good records in the new one.
TEST(DbCopyRecords, ABadRecordIsLeftOutAndTheOthersKept) {
    TempDir t;
    auto file = t.path() / "db-copies.json";
    const std::string text = "[" + copies_json({sample("a", CopyState::Ready)}).substr(1, std::string::npos);
    // Cuts the closing bracket and appends a second record, so [a] becomes [a,{"id":"bad"}]. This
    // relies on the bracket being the last character, with no newline after it.
    const std::string mixed = text.substr(0, text.size() - 1) + R"(,{"id":"bad"}])";
    spit(file, mixed);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(load_copies(file).size(), 1u);
    (void)load_copies(file);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Said once, however often the file is read.
    EXPECT_EQ(err.find("warning: " + file.string() + ": 1 database copy records could not be read"), 0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The save starts from the one good record and adds b, which makes two. The bad record lives
    // on only in the file set aside.
    save_copies(file, sample("b", CopyState::Making));
    EXPECT_EQ(load_copies(file).size(), 2u);
    int kept = 0;
    for (auto& f : fs::directory_iterator(t.path()))
        if (f.path().filename().string().starts_with("db-copies.json.unreadable-")) {
            ++kept;
            EXPECT_EQ(slurp(f.path()), mixed);
        }
    EXPECT_EQ(kept, 1);
}

// Files written by hand or by older builds: one fault anywhere in a record
// reads as no record.
TEST(DbCopyRecords, StoredFormsReadStrictly) {
    // The object is left open on purpose: each tail below adds its keys and closes it.
    const std::string head =
        R"({"id":"a","source":"app","name":"n","driver":"sqlite","worktree":"/w/a","space":"/s","agent":"A",)"
        R"("state":"ready")";
    struct Case {
        std::string tail;  // after the required keys but made
        bool reads;
    };
    // Unknown keys such as later are passed over, and optional ones may be missing. A record fails
    // when made is absent, negative or fractional, when an env entry lacks its third part or names
    // it twice, when a value has the wrong type, or when a key is repeated, even inside an unknown
    // key. Text after the object fails too.
    const Case cases[] = {
        {R"(,"made":5})", true},
        {R"(,"made":5,"error":null,"blockers":[],"tracked":false,"env":[],"later":{"x":1}})", true},
        {R"(,"made":5,"env":[["/w/a/.env","A=1","A=2"]]})", true},
        {R"(})", false},
        {R"(,"made":-1})", false},
        {R"(,"made":1.5})", false},
        {R"(,"made":5,"env":[{"file":"f","original":"o"}]})", false},
        {R"(,"made":5,"env":[{"file":"f","original":"o","written":"w","written":"x"}]})", false},
        {R"(,"made":5,"later":{"x":1,"x":2}})", false},
        {R"(,"made":5,"tracked":"yes"})", false},
        {R"(,"made":5} x)", false},
    };
    TempDir t;
    auto file = t.path() / "db-copies.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        spit(file, "[" + head + c.tail + "]");
        EXPECT_EQ(load_copies(file).size(), c.reads ? 1u : 0u);
    }
    spit(file, "[" + head + R"(,"made":5,"env":[["/w/a/.env","A=1","A=2"]]}])");
    // The three strings of a stored edit are, in order, the file, the original line and the line
    // written in its place.
    EXPECT_EQ(load_copies(file).at(0).env, (std::vector<EnvEdit>{{"/w/a/.env", "A=1", "A=2"}}));
    // Well-formed JSON with a value outside the known set: the record is refused, not read with a
    // default state or driver.
    for (std::string wrong : {R"("state":"done")", R"("driver":"oracle")"}) {
        std::string text = "[" + head + R"(,"made":5})" + "]";
        // Keeps the colon, so the key is "state": and the replacement runs from there to the next
        // comma. The made key at the end ensures there is a comma after either field.
        std::string key = wrong.substr(0, wrong.find(':') + 1);
        std::size_t at = text.find(key);
        text.replace(at, text.find(',', at) - at, wrong);
        spit(file, text);
        EXPECT_TRUE(load_copies(file).empty()) << text;
    }
}

TEST(DbCopyRecords, SettingsReadTheirFourKeysOrNothing) {
    TempDir t;
    auto file = t.path() / "db-copy.json";
    spit(file, "{}");
    EXPECT_EQ(load_copy_settings_from(file), CopySettings{});
    // The repeated b folds into one mark, and the unknown key is ignored without spoiling the
    // rest.
    spit(file, R"({"never_copy":["b","a","b"],"spaces":{"/s":["x"]},"other":1})");
    CopySettings expected;
    expected.never_copy = {"a", "b"};
    expected.spaces = {{"/s", {"x"}}};
    EXPECT_EQ(load_copy_settings_from(file), expected);
    // In turn: a string where a list belongs, a space listed twice, a null, a top level that is
    // not an object, and a cut-off text. Each reads as plain defaults, not as an error to the
    // caller.
    for (const char* broken : {R"({"never_copy":"a"})", R"({"spaces":{"/s":["x"],"/s":["y"]}})",
                               R"({"dismissed":null})", "[1]", "{"}) {
        spit(file, broken);
        EXPECT_EQ(load_copy_settings_from(file), CopySettings{}) << broken;
    }
    // What is saved must read back equal, so the writer cannot use a form the strict reader
    // refuses.
    ASSERT_TRUE(save_copy_settings_to(file, expected));
    EXPECT_EQ(load_copy_settings_from(file), expected);
    // A bad key leaves the others in force: the "never copy" marks stay.
    spit(file, R"({"never_copy":["a","b"],"spaces":"x","from_env":[1]})");
    CopySettings marks;
    marks.never_copy = {"a", "b"};
    ::testing::internal::CaptureStderr();
    // Both spaces and from_env are malformed here and fall back to empty, and the warning tells
    // the user that the file was read only in part.
    EXPECT_EQ(load_copy_settings_from(file), marks);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("warning: " + file.string() +
                                                            ": could not be read in full"),
              0u);
}

// Database and agent are the same for every caller, so the wanted copy names collide unless
// prepare_copy_entry tells them apart. Tests vary only the connection and the worktree.
CopyRequest server_request(std::string connection, fs::path worktree) {
    CopyRequest r;
    r.connection = std::move(connection);
    r.config.database = "shop";
    r.space = "/s";
    r.worktree = std::move(worktree);
    r.agent = "Agent 7";
    return r;
}

// Each preparation reads and saves under one lock: none overwrites another's
// entry, and the ones for the same worktree and source share one entry.
TEST(DbCopyRecords, PreparationsAtOnceLoseNothing) {
    TempDir t;
    auto file = t.path() / "db-copies.json";
    constexpr int kThreads = 8;
    // One slot per thread in each vector, so the threads share only the record file and the
    // vectors need no lock.
    std::vector<CopyEntry> own(kThreads), shared(kThreads);
    {
        // The jthreads join when this block ends. Everything after it reads the slots and the file
        // with no writer left.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                own[i] = prepare_copy_entry(file, server_request("app" + std::to_string(i), "/w/a"));
                shared[i] = prepare_copy_entry(file, server_request("shared", "/w/a"));
            });
    }
    auto list = load_copies(file);
    // Eight entries of their own plus the single one for shared makes nine. Fewer would mean that
    // a save overwrote another thread's record, more that shared was entered twice.
    ASSERT_EQ(list.size(), kThreads + 1u);
    std::set<std::string> ids, names;
    for (const auto& e : list) {
        ids.insert(e.id);
        names.insert(e.name);
        EXPECT_NE(e.name.find(kCopyMarker), std::string::npos);
        // PostgreSQL cuts identifiers at 63 bytes, which could make two distinct long names the
        // same.
        EXPECT_LE(e.name.size(), 63u);
    }
    EXPECT_EQ(ids.size(), list.size());
    // All ask for shop and Agent 7, yet no two records share a database.
    EXPECT_EQ(names.size(), list.size());
    for (int i = 0; i < kThreads; ++i) {
        // What each thread was handed is also what was stored, so a later lookup by id finds the
        // very same record.
        EXPECT_EQ(find_copy(file, own[i].id), own[i]);
        EXPECT_EQ(shared[i].id, shared[0].id);
    }
}

TEST(DbCopyNames, ServerNamesStayDistinctFromOtherRecords) {
    TempDir t;
    auto file = t.path() / "db-copies.json";
    auto first = prepare_copy_entry(file, server_request("app", "/w/a"));
    // The plain form is the database, the __tv_ mark and the agent's slug. It is used as long as
    // no other record holds that name.
    EXPECT_EQ(first.name, "shop__tv_agent_7");
    // Same agent name in another worktree: it gets the worktree's digest.
    auto other = prepare_copy_entry(file, server_request("app", "/w/b"));
    EXPECT_EQ(other.name, hashed_copy_name("shop", "Agent 7", "/w/b"));
    // A second copy beside a ready one in the same worktree.
    first.state = CopyState::Ready;
    save_copies(file, first);
    // A ready copy is finished and is not handed out again, so the same worktree and source get a
    // new id and a suffixed name.
    auto beside = prepare_copy_entry(file, server_request("app", "/w/a"));
    EXPECT_NE(beside.id, first.id);
    EXPECT_NE(beside.name, first.name);
    EXPECT_NE(beside.name, other.name);
    EXPECT_TRUE(beside.name.starts_with("shop__tv_agent_7_")) << beside.name;
    // A retried entry keeps the name it was given.
    beside.state = CopyState::Failed;
    save_copies(file, beside);
    // The failed entry is taken up again, ahead of the ready one for the same worktree. A new name
    // here could leave a half-made database behind that no record points to.
    EXPECT_EQ(prepare_copy_entry(file, server_request("app", "/w/a")).name, beside.name);
}

TEST(DbCopyNames, SlugsNamesAndBlockers) {
    EXPECT_EQ(copy_slug("Agent 7"), "agent_7");
    // Each accented letter is two bytes in UTF-8 but gives a single underscore, and the plain n
    // between them stays.
    EXPECT_EQ(copy_slug("\xC3\x9Cn\xC3\xAF"), "_n_");
    EXPECT_EQ(server_copy_name("shop", "Agent 7", "/w"), "shop__tv_agent_7");
    auto long_name = server_copy_name(std::string(60, 'd'), "agent-1", "/w");
    EXPECT_EQ(long_name.size(), 63u);
    // In full the name would take 60 + 5 + 7 = 72 bytes. The database part is cut to 44, the mark,
    // slug and underscore take 13, and 6 are left for the suffix. The suffix depends on the
    // worktree, so /w and /w2 differ although the visible part is the same.
    EXPECT_TRUE(long_name.starts_with(std::string(44, 'd') + "__tv_agent_1_"));
    EXPECT_NE(long_name, server_copy_name(std::string(60, 'd'), "agent-1", "/w2"));
    // A file inside the space keeps its relative place in the worktree, where the project expects
    // it. One from elsewhere has no such place and goes under .trelvin/db by its file name alone.
    EXPECT_EQ(sqlite_copy_path("/s/data/app.db", "/s", "/w"), fs::path("/w/data/app.db"));
    EXPECT_EQ(sqlite_copy_path("/elsewhere/app.db", "/s", "/w"), fs::path("/w/.trelvin/db/app.db"));
    // Climbing out of the space is not a place inside it.
    EXPECT_EQ(sqlite_copy_path("/s/../../etc/app.db", "/s", "/w"), fs::path("/w/.trelvin/db/app.db"));
    EXPECT_EQ(sqlite_copy_path("/s/data/../../x/app.db", "/s", "/w"), fs::path("/w/.trelvin/db/app.db"));
    // The dots are resolved before the test: this path is /s/app.db, still inside the space, while
    // the two above end up outside it.
    EXPECT_EQ(sqlite_copy_path("/s/data/../app.db", "/s", "/w"), fs::path("/w/app.db"));

    config::ConnectionConfig c;
    c.database = "shop";
    CopySettings s;
    EXPECT_EQ(copy_blocker("shop", c, s), std::nullopt);
    c.database = "shop_prod";
    EXPECT_EQ(copy_blocker("shop", c, s), "its database says prod");
    c.database = "product";
    // The name product is not reported as prod. The reason given is the host.
    c.host = "db.internal";
    EXPECT_EQ(copy_blocker("shop", c, s), "not on this computer");
    // Listing the connection in from_env lifts the block on a host elsewhere.
    s.from_env.insert("shop");
    EXPECT_EQ(copy_blocker("shop", c, s), std::nullopt);
    c.read_only = true;
    // This connection is not in from_env and its host is still elsewhere, yet the answer is
    // read-only: that reason is reported first.
    EXPECT_EQ(copy_blocker("prod", c, s), "read-only");
}

TEST(DbCopyErrors, StoredTextsKeepTheDatabasePrefix) {
    // Of these three kinds only the database error gains a prefix. A config error is its bare
    // message, and a system error is the system's text with its number.
    EXPECT_EQ(error_text(CoreError::database("relation \"t\" does not exist")),
              "database error: relation \"t\" does not exist");
    EXPECT_EQ(error_text(CoreError::config("bad url")), "bad url");
    EXPECT_EQ(error_text(CoreError::io_errno(ENOENT)), "No such file or directory (os error 2)");
}

TEST(DbCopyEnv, LinesAreRewrittenAndPutBack) {
    TempDir t;
    config::ConnectionConfig src;
    src.host = "localhost";
    src.port = 5432;
    src.database = "shop";
    auto copy = src;
    copy.database = "shop__tv_agent_7";
    // Only the database segment changes. The query stays, and the line comes back without its
    // newline.
    EXPECT_EQ(rewrite_env_line("DATABASE_URL=postgres://localhost:5432/shop?sslmode=disable\n", t.path(), src,
                               copy),
              "DATABASE_URL=postgres://localhost:5432/shop__tv_agent_7?sslmode=disable");
    // The URL names no port, yet it matches a source on 5432, PostgreSQL's default. The export
    // word and the quotes are kept as they were.
    EXPECT_EQ(rewrite_env_line("export DATABASE_URL=\"postgres://localhost/shop\"", t.path(), src, copy),
              "export DATABASE_URL=\"postgres://localhost/shop__tv_agent_7\"");
    // A commented line, an unclosed quote and a URL for another database all give nullopt, so the
    // caller leaves such lines as they are.
    EXPECT_EQ(rewrite_env_line("#DATABASE_URL=postgres://localhost/shop", t.path(), src, copy), std::nullopt);
    EXPECT_EQ(rewrite_env_line("DATABASE_URL=\"postgres://localhost/shop", t.path(), src, copy),
              std::nullopt);
    EXPECT_EQ(rewrite_env_line("DATABASE_URL=postgres://localhost/other", t.path(), src, copy), std::nullopt);

    // Mixed on purpose: CRLF endings and no newline at the end, both of which must survive the
    // round trip.
    const std::string text = "A=1\r\nDATABASE_URL=postgres://localhost/shop\r\nB=2";
    spit(t.path() / ".env", text);
    ASSERT_EQ(::chmod((t.path() / ".env").c_str(), 0640), 0);
    // A second name for the old file: a rewrite in place would change it
    // too (and a kill half-way would leave it empty).
    fs::create_hard_link(t.path() / ".env", t.path() / "old-env");
    async::Runtime rt;
    auto edits = rt.block_on(rewrite_env_files(t.path(), src, copy));
    ASSERT_EQ(edits.size(), 1u);
    // The old name still shows the old text, which proves that .env became a new file. The new
    // file must then be given the old one's mode, checked next.
    EXPECT_EQ(slurp(t.path() / "old-env"), text);
    EXPECT_EQ(fs::status(t.path() / ".env").permissions(), fs::perms(0640));
    // The stored original includes the carriage return although the written line drops it. That is
    // what lets the restore below bring back the file byte for byte.
    EXPECT_EQ(edits[0].original, "DATABASE_URL=postgres://localhost/shop\r");
    EXPECT_EQ(slurp(t.path() / ".env"), "A=1\r\nDATABASE_URL=postgres://localhost/shop__tv_agent_7\nB=2");
    restore_env_edits(edits);
    EXPECT_EQ(slurp(t.path() / ".env"), text);
}

// The copy's name is one path segment of the URL: our own reader takes the
// rewritten line back to the copy, not to a database cut at '#' or '?'.
TEST(DbCopyEnv, TheCopysNameIsEscapedInTheUrl) {
    TempDir t;
    config::ConnectionConfig src;
    src.host = "localhost";
    src.port = 5432;
    src.database = "app";
    // Unescaped, # would start a fragment, ? a query and / another segment, while a bare % would
    // be read as an escape. The last name needs no escaping and must come through as well.
    for (std::string name : {"app#1", "app?x=1", "a/b", "app 1%", "app__tv_agent_1"}) {
        auto copy = src;
        copy.database = name;
        auto line = rewrite_env_line("DATABASE_URL=postgres://u:pw@localhost:5432/app?sslmode=disable",
                                     t.path(), src, copy);
        ASSERT_TRUE(line) << name;
        EXPECT_TRUE(line->ends_with("?sslmode=disable")) << *line;
        // Cuts at the first equals sign only, so the one in sslmode=disable stays part of the URL.
        auto read = parse_database_url(line->substr(line->find('=') + 1), t.path());
        ASSERT_TRUE(read) << *line;
        EXPECT_EQ(read->config.database, name) << *line;
        EXPECT_EQ(read->password, "pw") << *line;
    }
}

// The file is replaced, never written in place: a writer killed at any
// moment, 1,500 times, leaves one whole text or the other.
TEST(DbCopyEnv, AWriterKilledMidRewriteLeavesTheFileWhole) {
    TempDir t;
    const fs::path env = t.path() / ".env";
    // 64 KiB of padding makes each rewrite take longer, so more of the kills land inside one.
    const std::string padding(64 * 1024, '#');
    const std::string before = padding + "\nDATABASE_URL=postgres://localhost/shop\nB=2\n";
    const std::string after = padding + "\nDATABASE_URL=postgres://localhost/shop__tv_x\nB=2\n";
    spit(env, before);
    // Restoring looks for the written line and puts the original in its place. With the two
    // swapped this way, a restore turns the before text into the after text, and back undoes it.
    const EnvEdit forth{env.string(), "DATABASE_URL=postgres://localhost/shop__tv_x",
                        "DATABASE_URL=postgres://localhost/shop"};
    const EnvEdit back{env.string(), forth.written, forth.original};
    for (int i = 0; i < 1500; ++i) {
        // The pipe lets the parent wait until the child has finished one rewrite, so the kill
        // meets a writer that is already running.
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // The child never leaves this loop except by _exit or the kill. Returning would run
            // the rest of the test, and the clean-up of the shared directory, a second time.
            for (int n = 0;; ++n) {
                restore_env_edits({n % 2 ? back : forth});
                char done = 1;
                if (n == 0 && ::write(ready[1], &done, 1) != 1) ::_exit(1);
            }
        }
        ::close(ready[1]);
        char done = 0;
        // The parent has closed its own write end, so a child that dies early gives end of file
        // and a failed check, not a read that waits forever.
        ASSERT_EQ(::read(ready[0], &done, 1), 1);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ready[0]);
        // Read only after waitpid, when the child is certainly gone. The next round starts from
        // whichever text this kill left.
        const std::string now = slurp(env);
        ASSERT_TRUE(now == before || now == after) << "kill " << i << " left " << now.size() << " bytes";
    }
}

// A FIFO where .env should be is passed by, not waited on.
TEST(DbCopyEnv, AFifoNamedEnvIsPassedBy) {
    TempDir t;
    // Opening a FIFO for reading normally blocks until a writer appears, and here none ever does.
    ASSERT_EQ(::mkfifo((t.path() / ".env").c_str(), 0600), 0);
    spit(t.path() / ".env.local", "DATABASE_URL=postgres://localhost/shop\n");
    config::ConnectionConfig src;
    src.database = "shop";
    auto copy = src;
    copy.database = "shop__tv_x";
    async::Runtime rt;
    auto edits = rt.block_on(rewrite_env_files(t.path(), src, copy));
    // Passing over .env must not end the search: .env.local is still rewritten and is the one file
    // reported.
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].file, (t.path() / ".env.local").string());
    EXPECT_EQ(slurp(t.path() / ".env.local"), "DATABASE_URL=postgres://localhost/shop__tv_x\n");
}

TEST(DbCopyEnv, TrackedFilesAreLeftAlone) {
    TempDir t;
    auto git = [&](const std::string& args) {
        // The result is zero only when git succeeds, so the set-up steps can be asserted. The
        // output is thrown away.
        return std::system(("git -C '" + t.path().string() + "' " + args + " >/dev/null 2>&1").c_str());
    };
    ASSERT_EQ(git("init -q"), 0);
    spit(t.path() / ".env", "DATABASE_URL=postgres://localhost/shop\n");
    // Being in the index is enough to count as tracked; no commit is needed.
    ASSERT_EQ(git("add .env"), 0);
    config::ConnectionConfig src;
    src.database = "shop";
    auto copy = src;
    copy.database = "shop__tv_x";
    async::Runtime rt;
    // No edit is reported either, so a later drop has nothing to put back in a file it never
    // touched.
    EXPECT_TRUE(rt.block_on(rewrite_env_files(t.path(), src, copy)).empty());
    EXPECT_EQ(slurp(t.path() / ".env"), "DATABASE_URL=postgres://localhost/shop\n");
}

TEST(DbCopySqlite, CopyAndDrop) {
    TempDir t;
    fs::create_directories(t.path() / "src");
    fs::create_directories(t.path() / "wt");
    auto source = (t.path() / "src" / "app.db").string();
    {
        spit(source, "");  // an empty file is an empty database; the driver never creates one
        config::ConnectionConfig c;
        c.driver = sql::Driver::sqlite;
        c.database = source;
        // The connection closes at the end of this block, so the table and its row are committed
        // and no session is open when the copy starts.
        auto conn = connect_client(client_params(c, std::nullopt, std::chrono::seconds(5)));
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->command("CREATE TABLE t(x)"));
        ASSERT_TRUE((*conn)->command("INSERT INTO t VALUES (42)"));
    }
    spit(t.path() / "wt" / ".env", "DATABASE_URL=sqlite://" + source + "\n");
    auto file = t.path() / "db-copies.json";
    CopyRequest r;
    r.connection = "app";
    r.config.driver = sql::Driver::sqlite;
    r.config.database = source;
    // The source lies in src, outside this space, which is why the copy is expected under
    // .trelvin/db below.
    r.space = (t.path() / "space").string();
    r.worktree = t.path() / "wt";
    r.agent = "Agent 7";
    auto entry = prepare_copy_entry(file, r);
    async::Runtime rt;
    entry = rt.block_on(make_copy(rt, entry, file, r));
    ASSERT_EQ(entry.state, CopyState::Ready) << entry.error.value_or("");
    EXPECT_EQ(entry.name, (t.path() / "wt" / ".trelvin" / "db" / "app.db").string());
    // The star makes git ignore everything in the directory, this file included, so a copy does
    // not show up as a change in the worktree.
    EXPECT_EQ(slurp(t.path() / "wt" / ".trelvin" / "db" / ".gitignore"), "*\n");
    // SQLite keeps an application id in the file's header, so the mark travels with the copy
    // itself and not just with its record.
    EXPECT_EQ(read_application_id(entry.name), kSqliteCopyMark);
    EXPECT_EQ(slurp(t.path() / "wt" / ".env"), "DATABASE_URL=sqlite://" + entry.name + "\n");

    // A second attempt would overwrite: refused, the file untouched.
    auto again = prepare_copy_entry(file, r);
    // The first copy is ready, so this is a new record. For SQLite it still points to the same
    // path, and the existing file must stop it.
    EXPECT_NE(again.id, entry.id);
    again = rt.block_on(make_copy(rt, again, file, r));
    EXPECT_EQ(again.error, entry.name + " already exists; Trelvin does not overwrite it");
    // Dropping the failed attempt leaves the ready copy, whose name it shares, alone.
    EXPECT_EQ(rt.block_on(drop_copy(rt, file, again.id, r.config, std::nullopt)), std::nullopt);
    EXPECT_EQ(read_application_id(entry.name), kSqliteCopyMark);
    EXPECT_FALSE(find_copy(file, again.id));

    // Dropping undoes the whole preparation: the file goes, the .env line returns to the source
    // and the record is removed. A nullopt means success; otherwise the result is the reason.
    EXPECT_EQ(rt.block_on(drop_copy(rt, file, entry.id, r.config, std::nullopt)), std::nullopt);
    EXPECT_FALSE(fs::exists(entry.name));
    EXPECT_EQ(slurp(t.path() / "wt" / ".env"), "DATABASE_URL=sqlite://" + source + "\n");
    EXPECT_FALSE(find_copy(file, entry.id));
    // A second drop finds no record. Without one there is no proof of who made the file, so the
    // answer is a refusal.
    EXPECT_EQ(rt.block_on(drop_copy(rt, file, entry.id, r.config, std::nullopt)),
              "Trelvin has no record of making that copy, so it is not dropped.");
}

// GoogleTest builds a new fixture for each test, so the directory, the record file and the runtime
// are never shared between them.
class DbCopyServer : public ::testing::Test {
protected:
    CopyRequest request(const ScratchDatabase& db, const Server& s) {
        CopyRequest r;
        r.connection = "app";
        r.config = db.config();
        r.password = s.password;
        r.space = (dir_.path() / "space").string();
        r.worktree = dir_.path() / "wt";
        // The pid goes into the copy's name, so test processes running at the same time on one
        // server do not ask for the same database.
        r.agent = "Agent " + std::to_string(::getpid());
        fs::create_directories(r.worktree);
        return r;
    }
    // Makes one copy and checks its row and .env line, then drops it.
    void copy_and_drop(const ScratchDatabase& db, const Server& s, bool dump) {
        db.exec("CREATE TABLE t(x int)");
        db.exec("INSERT INTO t VALUES (42)");
        auto r = request(db, s);
        r.dump = dump;
        const std::string scheme = s.driver == sql::Driver::postgres ? "postgres" : "mysql";
        const std::string line =
            scheme + "://" + s.user + "@" + s.host + ":" + std::to_string(s.port) + "/" + db.name() + "?x=1";
        spit(r.worktree / ".env.local", "DATABASE_URL=" + line + "\r\nOTHER=1\r\n");
        auto file = dir_.path() / "db-copies.json";
        auto entry = prepare_copy_entry(file, r);
        entry = rt_.block_on(make_copy(rt_, entry, file, r));
        // A failed ASSERT returns from this helper only, not from the calling test, so callers do
        // nothing after it.
        ASSERT_EQ(entry.state, CopyState::Ready) << entry.error.value_or("") << entry.blockers.size();
        // The search text has the newline right after the query, so it also checks that the
        // rewritten line lost its carriage return.
        EXPECT_NE(slurp(r.worktree / ".env.local").find("/" + entry.name + "?x=1\n"), std::string::npos);
        {
            auto copy_cfg = copy_connection_config(entry, r.config);
            // The password is passed separately, and the connection ends with this block.
            // PostgreSQL refuses to drop a database while another session is connected to it.
            auto c = connect_client(client_params(copy_cfg, s.password, std::chrono::seconds(10)));
            ASSERT_TRUE(c) << c.error().message();
            auto x = first_value(**c, "SELECT x FROM t");
            ASSERT_TRUE(x) << x.error();
            EXPECT_EQ(*x, std::optional<std::string>("42"));
        }
        auto dropped = rt_.block_on(drop_copy(rt_, file, entry.id, r.config, s.password));
        EXPECT_EQ(dropped, std::nullopt);
        EXPECT_EQ(slurp(r.worktree / ".env.local"), "DATABASE_URL=" + line + "\r\nOTHER=1\r\n");
        EXPECT_TRUE(load_copies(file).empty());
    }
    // Members are destroyed in reverse order, so the runtime goes before the directory its work
    // may have used.
    TempDir dir_;
    async::Runtime rt_;
};

TEST_F(DbCopyServer, PostgresTemplateCopy) {
    TRELVIN_REQUIRE_SERVER(s, pg_server, "PostgreSQL");
    ScratchDatabase db(*s);
    copy_and_drop(db, *s, false);
}

TEST_F(DbCopyServer, PostgresDumpCopy) {
    TRELVIN_REQUIRE_SERVER(s, pg_server, "PostgreSQL");
    ScratchDatabase db(*s);
    copy_and_drop(db, *s, true);
}

TEST_F(DbCopyServer, MariadbDumpCopy) {
    TRELVIN_REQUIRE_SERVER(s, mysql_server, "MariaDB");
    ScratchDatabase db(*s);
    copy_and_drop(db, *s, false);
}

TEST_F(DbCopyServer, PostgresTemplateBlockedByASessionAndOwnershipHolds) {
    TRELVIN_REQUIRE_SERVER(s, pg_server, "PostgreSQL");
    ScratchDatabase db(*s);
    auto r = request(db, *s);
    auto file = dir_.path() / "db-copies.json";
    {
        // PostgreSQL cannot use a database as a template while someone else is connected to it, so
        // this open session must lead to Blocked, with the session named, and not to Failed.
        auto session = db.connect();
        ASSERT_TRUE(session);
        auto entry = rt_.block_on(make_copy(rt_, prepare_copy_entry(file, r), file, r));
        EXPECT_EQ(entry.state, CopyState::Blocked);
        ASSERT_EQ(entry.blockers.size(), 1u);
        EXPECT_TRUE(entry.blockers[0].ends_with("(127.0.0.1)")) << entry.blockers[0];
    }
    // A server process can linger briefly after its client disconnects, and would still count as a
    // blocker in the next attempt.
    db.sessions_settling_at("0");
    auto entry = rt_.block_on(make_copy(rt_, prepare_copy_entry(file, r), file, r));
    ASSERT_EQ(entry.state, CopyState::Ready) << entry.error.value_or("");
    // The comment on the database is the proof of ownership. Once it is replaced, a matching
    // record and the __tv_ name are not enough to drop it.
    db.exec("COMMENT ON DATABASE " + entry.name + " IS 'mine'");
    EXPECT_EQ(rt_.block_on(drop_copy(rt_, file, entry.id, r.config, s->password)),
              entry.name + " is not dropped: its comment is not Trelvin's. Trelvin only drops what it made.");
    // A made-up record that points at the source database itself. If the record alone were
    // trusted, the drop would destroy the user's data; the missing mark in the name stops it.
    auto bad = entry;
    bad.id = "0000000000000000";
    bad.name = db.name();
    bad.state = CopyState::Ready;
    save_copies(file, bad);
    EXPECT_EQ(rt_.block_on(drop_copy(rt_, file, bad.id, r.config, s->password)),
              db.name() + " is not dropped: its name lacks the __tv_ mark. Trelvin only drops what it made.");
    // Puts back the expected comment, trelvin-copy and the record's id, after which the same drop
    // goes through and the copy does not stay on the server.
    db.exec("COMMENT ON DATABASE " + entry.name + " IS 'trelvin-copy " + entry.id + "'");
    EXPECT_EQ(rt_.block_on(drop_copy(rt_, file, entry.id, r.config, s->password)), std::nullopt);
}

}  // namespace
}  // namespace trelvin::db
