/*
 * Builds folder trees on disk and checks which entries walk() hands its visitor, in what order,
 * and what grep_tree() reports about them. WalkTree gives a test an empty tree and compares ignore
 * decisions with git and ripgrep; WalkAhead and WalkGrep fill that tree first, so their SetUp
 * calls the base one before anything else. The helper tests take a walk without a runtime as the
 * reference and want the same result once threads help. Some tests hold a pool's threads on a
 * promise that is released only after the walk has returned, so a walk that waited for them would
 * hang.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "async/runtime.hpp"
#include "process/command.hpp"
#include "process/fd.hpp"
#include "testing/run_child.hpp"
#include "testing/test_home.hpp"
#include "walk/grep.hpp"
#include "walk/pattern.hpp"
#include "walk/walker.hpp"

namespace trelvin::walk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Set = std::set<std::string>;

// Folders on the way are created, and a file already there is replaced, which tests use to change
// content. Binary mode keeps NUL bytes and "\r\n" as given. The stream is a temporary, closed at
// the end of the statement, so the text is in the file before a walk starts. The default "x\n" is
// relied on by tests that check a file's first byte or first line.
void put(const fs::path& root, const std::string& rel, const std::string& text = "x\n") {
    fs::path path = root / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Paths are relative to the folder walked: from root_/inner a file shows as "kept.txt", not
// "inner/kept.txt". Being a set, the result says nothing about order or repeated visits; visits_of
// keeps both.
Set files_of(const fs::path& root, WalkOptions options = {}) {
    Set out;
    walk(root, options, [&](const Entry& e) {
        if (e.kind == Kind::File) out.insert(std::string(e.path));
        return Visit::Continue;
    });
    return out;
}

// Empty lines are dropped and a last line without a line feed still counts: "a\n\nb" gives {"a",
// "b"}. When no line feed is left, nl becomes the text's size, and start = nl + 1 then lies past
// the end and stops the loop.
Set lines_of(const std::string& text) {
    Set out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        if (nl > start) out.insert(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// ---- Patterns ----

struct PatternCase {
    const char* pattern;
    Pattern::Syntax syntax;
    const char* path;
    bool matches;
};

TEST(WalkPattern, MatchesAsIgnoreFilesAndTheGlobToolMean) {
    constexpr auto I = Pattern::Syntax::Ignore;
    constexpr auto G = Pattern::Syntax::Glob;
    const PatternCase cases[] = {
        {"*.log", I, "a.log", true},
        {"*.log", I, "a.log.txt", false},
        {"*", I, "a/b", false},
        {"foo/*", I, "foo/bar", true},
        {"foo/*", I, "foo/bar/baz", false},
        {"**/foo", I, "foo", true},
        {"**/foo", I, "a/b/foo", true},
        {"a/**/b", I, "a/b", true},
        {"a/**/b", I, "a/x/y/b", true},
        {"a/**/b", I, "ab", false},
        {"a/**", I, "a/x/y", true},
        {"a/**", I, "a", false},
        {"a**b", I, "axxb", true},
        {"a**b", I, "ax/b", false},
        {"[abc].txt", I, "b.txt", true},
        {"[abc].txt", I, "d.txt", false},
        {"[!a]x", I, "bx", true},
        {"[!a]x", I, "ax", false},
        {"[a-c]?", I, "bz", true},
        {"[é]", I, "é", true},
        {"?", I, "é", true},
        {"?", I, "/", false},
        {"\\#x", I, "#x", true},
        {"[unclosed", I, "[unclosed", true},
        {"[id].tsx", G, "[id].tsx", true},
        {"[id].tsx", G, "i.tsx", false},
        {"src/**/*.rs", G, "src/b.rs", true},
        {"src/**/*.rs", G, "src/a/b.rs", true},
        {"src/**/*.rs", G, "lib/b.rs", false},
        {"*.test.ts", G, "x.test.ts", true},
        // Many stars against a long name that nearly matches: each state is
        // tried once, where trying every split would never end.
        {"*a*a*a*a*a*a*a*a*a*b", I,
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false},
        {"*a*a*a*a*a*a*a*a*a*b", I, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true},
        {"**/*a*a*a*a*a*a*/**/x", G,
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/aaaaaaaaaaaaaaaaaaaaaaaa/aaaaaaaaaaaaaaaaaaaaaay", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
        EXPECT_EQ(Pattern(c.pattern, c.syntax).matches(c.path), c.matches);
    }
}

TEST(WalkPattern, AMillionFolderWildcardsAreMatchedWithoutDeepRecursion) {
    // An ignore file may hold such a line: every "**/" is a choice to come
    // back to, kept on a list of the matcher's own rather than on the stack.
    std::string deep;
    for (int i = 0; i < (1 << 20); ++i) deep += "**/";
    deep += "x";
    for (auto syntax : {Pattern::Syntax::Ignore, Pattern::Syntax::Glob}) {
        const Pattern pattern(deep, syntax);
        EXPECT_TRUE(pattern.matches("a/b/x"));
        EXPECT_FALSE(pattern.matches("a/b/y"));
    }
}

// ---- Ignore rules against git and ripgrep ----

class WalkTree : public ::testing::Test {
protected:
    // The tree is a sub-folder of the home, so a test can put things beside it, such as "deep",
    // that a walk of root_ does not meet. GoogleTest makes a new fixture object for each test, so
    // no test sees files another one wrote.
    void SetUp() override {
        root_ = home_.root() / "tree";
        fs::create_directories(root_);
    }

    // The program starts in root_, so the paths that git and rg print are relative to the tree, as
    // the walk's are, and the sets can be compared directly. GIT_CONFIG_NOSYSTEM keeps the
    // machine's system-wide git configuration from adding ignore rules of its own.
    testing::ChildResult run(const fs::path& program, const std::vector<std::string>& args) {
        testing::ChildOptions options;
        options.cwd = root_;
        options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
        auto result = testing::run_child(program, args, options);
        EXPECT_TRUE(result.has_value());
        EXPECT_EQ(result->exit_code, 0) << result->err;
        return *result;
    }

    // A repository with rules of every kind git knows.
    void make_git_fixture() {
        // This has to come first: .gitignore rules count only inside a repository, and git
        // ls-files needs one to run in.
        run("/usr/bin/git", {"init", "-q"});
        put(root_, ".gitignore",
            "# comment\n*.log\n!keep.log\nbuild/\n/top.txt\ndocs/*.md\n!docs/README.md\n\\#hash\n"
            "nested/**/deep.txt\ncache/\ntrailing.txt   \n!.github\n");
        // Two more places git takes rules from: the repository's own exclude file and the user's
        // global git/ignore. Each hides names that no other rule here hides, excluded.txt and
        // x.swp, so a source left unread shows up as an extra file.
        put(root_, ".git/info/exclude", "excluded.txt\n");
        put(home_.config(), "git/ignore", "*.swp\n");
        for (const char* f : {"a.log",
                              "keep.log",
                              "build/x.rs",
                              "sub/build/y.rs",
                              "top.txt",
                              "sub/top.txt",
                              "docs/a.md",
                              "docs/README.md",
                              "docs/sub/b.md",
                              "#hash",
                              "nested/deep.txt",
                              "nested/x/y/deep.txt",
                              "nested/other.txt",
                              "sub/a.tmp",
                              "sub/important.tmp",
                              "other.tmp",
                              "excluded.txt",
                              "sub/excluded.txt",
                              "x.swp",
                              "sub/cache",
                              "cache/in.txt",
                              "trailing.txt",
                              "src/main.rs",
                              ".github/ci.yml"})
            put(root_, f);
        // These rules reach only below sub: sub/a.tmp goes, sub/important.tmp comes back by the
        // later rule, and other.tmp at the root is not touched.
        put(root_, "sub/.gitignore", "*.tmp\n!important.tmp\n");
    }

    testing::TestHome home_;
    fs::path root_;
};

TEST_F(WalkTree, IgnoreDecisionsEqualGit) {
    make_git_fixture();
    put(root_, ".hidden/file");
    // -o lists untracked files, and since nothing is ever added to the index, that is each file
    // the rules leave. --exclude-standard turns on .gitignore, info/exclude and the global file;
    // without it git would list the ignored ones too.
    auto listed = run("/usr/bin/git", {"ls-files", "-o", "--exclude-standard"});
    WalkOptions options;
    // Git does not treat names with a leading dot as special, so the walk must list them as well
    // for the sets to be equal. The .git folder is then no longer left out as hidden and has to be
    // skipped by name, as git does not list it.
    options.hidden = true;
    options.skip_names = {".git"};
    EXPECT_EQ(files_of(root_, options), lines_of(listed.out));
    // A few decisions spelled out, so a shared mistake cannot hide.
    Set walked = files_of(root_, options);
    for (const char* kept : {"keep.log", "sub/top.txt", "docs/README.md", "docs/sub/b.md",
                             "sub/important.tmp", "other.tmp", "sub/cache", "nested/other.txt"})
        EXPECT_TRUE(walked.contains(kept)) << kept;
    for (const char* gone :
         {"a.log", "build/x.rs", "sub/build/y.rs", "top.txt", "docs/a.md", "#hash", "nested/deep.txt",
          "nested/x/y/deep.txt", "sub/a.tmp", "excluded.txt", "x.swp", "cache/in.txt", "trailing.txt"})
        EXPECT_FALSE(walked.contains(gone)) << gone;
}

TEST_F(WalkTree, IgnoreDecisionsEqualRipgrep) {
    auto rg = process::resolve_program("rg", process::Environment::current());
    if (!rg) GTEST_SKIP() << "ripgrep (rg) is not installed; the comparison with rg --files did not run";
    make_git_fixture();
    // "!a.log" contradicts the "*.log" of .gitignore on purpose, to show which of the two files
    // wins. The dot files below are there to be left out: rg lists no hidden names unless told to,
    // and neither does the walk with default options.
    put(root_, ".ignore", "from_ignore.txt\n!a.log\n");
    put(root_, "from_ignore.txt");
    put(root_, "sub/from_ignore.txt");
    put(root_, ".hidden/file");
    put(root_, ".dotfile");
    // --no-config stops rg from reading a user's configuration file, whose flags could change the
    // list.
    auto listed = run(*rg, {"--files", "--no-config"});
    Set walked = files_of(root_);
    EXPECT_EQ(walked, lines_of(listed.out));
    // .ignore wins over .gitignore; a re-included hidden folder is listed.
    EXPECT_TRUE(walked.contains("a.log"));
    EXPECT_TRUE(walked.contains(".github/ci.yml"));
    EXPECT_FALSE(walked.contains(".dotfile"));
    EXPECT_FALSE(walked.contains("sub/from_ignore.txt"));
}

TEST_F(WalkTree, HiddenEntriesThatRulesReincludeAreListedAsRipgrepListsThem) {
    auto rg = process::resolve_program("rg", process::Environment::current());
    if (!rg) GTEST_SKIP() << "ripgrep (rg) is not installed; the comparison with rg --files did not run";
    run("/usr/bin/git", {"init", "-q"});
    // Most names re-included here have a neighbour that no rule mentions, such as sub/.keep beside
    // sub/.other, or /.anchored at the root beside the same name in sub. ".tool/" is first
    // excluded and then re-included, so the order of the two lines matters. The expected set is
    // whatever rg lists for the same tree.
    put(root_, ".gitignore",
        "!.env\n!.config/\n!sub/.keep\n!.*.yml\n!.inner.txt\n!.hidden3\n.tool/\n!.tool/\n"
        "!/.anchored\n!deep/.x/\n");
    put(root_, ".ignore", "!.dotrc\n");
    for (const char* f : {".env", ".config/app.toml", ".config/.nested", "sub/.keep", "sub/.other", ".ci.yml",
                          "sub/.lint.yml", ".hidden2/.inner.txt", ".hidden2/plain.txt", ".inner.txt",
                          ".hidden3/file", ".hidden3/.deep", ".tool/x", ".anchored", "sub/.anchored",
                          "deep/.x/y", "deep/.z/y", ".dotrc", "plain.txt"})
        put(root_, f);
    auto listed = run(*rg, {"--files", "--no-config"});
    EXPECT_EQ(files_of(root_), lines_of(listed.out));
}

TEST_F(WalkTree, AFifoNamedAsAnIgnoreFileIsSkipped) {
    put(root_, "a.txt");
    put(root_, "sub/b.txt");
    put(root_, "sub/.gitignore", "b.txt\n");
    // Nobody writes these: a plain open would wait for ever.
    ASSERT_EQ(::mkfifo((root_ / ".ignore").c_str(), 0600), 0);
    // The .git folder made next turns .gitignore rules on. Only then does the regular
    // sub/.gitignore hide sub/b.txt, so the expected {"a.txt"} also shows that rules further down
    // still work after the FIFOs were passed over.
    ASSERT_EQ(::mkfifo((root_ / ".gitignore").c_str(), 0600), 0);
    fs::create_directories(root_ / ".git");
    EXPECT_EQ(files_of(root_), (Set{"a.txt"}));
}

TEST_F(WalkTree, GitRulesApplyOnlyInsideARepository) {
    put(root_, ".gitignore", "*.gen\n");
    put(root_, ".ignore", "skipme\n");
    put(root_, "a.gen");
    put(root_, "skipme");
    put(root_, "kept.txt");
    // Rules in .ignore hold everywhere, those in .gitignore only in a repository: skipme is gone
    // from the start, while a.gen is listed until .jj exists.
    EXPECT_EQ(files_of(root_), (Set{"a.gen", "kept.txt"}));
    // A .jj folder makes a repository as .git does.
    fs::create_directories(root_ / ".jj");
    EXPECT_EQ(files_of(root_), (Set{"kept.txt"}));
}

TEST_F(WalkTree, RulesOfFoldersAboveTheRootApply) {
    fs::create_directories(root_ / ".git");
    put(root_, ".gitignore", "*.gen\ninner/anchored.txt\n");
    put(root_, ".ignore", "skipme\n");
    fs::path inner = root_ / "inner";
    // The walk starts in inner, yet the rules one folder up still decide. "inner/anchored.txt" is
    // relative to the folder that holds the rule, so it has to be compared with the path from
    // there, not with "anchored.txt", the path the visitor would get.
    for (const char* f : {"a.gen", "skipme", "anchored.txt", "kept.txt"}) put(inner, f);
    EXPECT_EQ(files_of(inner), (Set{"kept.txt"}));
}

TEST_F(WalkTree, ANestedRepositoryBoundsTheOuterGitignore) {
    fs::create_directories(root_ / ".git");
    put(root_, ".gitignore", "*.x\n");
    put(root_, ".ignore", "*.y\n");
    put(root_, "outer.x");
    // A .git inside inner starts a repository of its own, where the outer .gitignore ends:
    // inner/a.x is listed though "*.x" hides outer.x. The outer .ignore is not bound to
    // repositories, so inner/b.y still goes.
    fs::create_directories(root_ / "inner" / ".git");
    put(root_, "inner/a.x");
    put(root_, "inner/b.y");
    EXPECT_EQ(files_of(root_), (Set{"inner/a.x"}));
}

TEST_F(WalkTree, DepthHiddenNamesAndOrder) {
    put(root_, "a/b/c/d.txt");
    put(root_, ".env");
    put(root_, ".git/config");
    put(root_, "z.txt");
    std::vector<std::pair<std::string, std::size_t>> seen;
    WalkOptions options;
    // Entries of the root have depth 1, so a bound of 2 lists a and a/b but not a/b/c.
    options.max_depth = 2;
    options.hidden = true;
    options.skip_names = {".git"};
    walk(root_, options, [&](const Entry& e) {
        seen.emplace_back(std::string(e.path), e.depth);
        return Visit::Continue;
    });
    // Without the sorted option the order among siblings is left open, so the pairs are sorted
    // before they are compared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{
                        {".env", 1}, {"a", 1}, {"a/b", 2}, {"z.txt", 1}}));
    // Depth first: a folder's entries come right after it.
    std::vector<std::string> order;
    walk(root_, {}, [&](const Entry& e) {
        order.emplace_back(e.path);
        return Visit::Continue;
    });
    auto at = [&](const std::string& p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
    // a holds nothing but b, and a/b/c nothing but d.txt, so "right after" is exact here even
    // though siblings come in no fixed order.
    EXPECT_EQ(at("a/b"), at("a") + 1);
    EXPECT_EQ(at("a/b/c/d.txt"), at("a/b/c") + 1);
}

TEST_F(WalkTree, LinksAreListedOrFollowedAndLoopsEnd) {
    put(root_, "dir/f.txt");
    fs::create_symlink("dir", root_ / "to_dir");
    fs::create_symlink("dir/f.txt", root_ / "to_file");
    fs::create_symlink("missing", root_ / "dangling");
    // dir/loop points back to the root, a folder the walk is already inside. Listed as a link it
    // is harmless; followed without a check it would never end.
    fs::create_symlink("..", root_ / "dir" / "loop");

    std::set<std::pair<std::string, Kind>> plain;
    walk(root_, {}, [&](const Entry& e) {
        plain.emplace(std::string(e.path), e.kind);
        return Visit::Continue;
    });
    EXPECT_EQ(plain, (std::set<std::pair<std::string, Kind>>{{"dir", Kind::Dir},
                                                             {"dir/f.txt", Kind::File},
                                                             {"dir/loop", Kind::Link},
                                                             {"to_dir", Kind::Link},
                                                             {"to_file", Kind::Link},
                                                             {"dangling", Kind::Link}}));
    // With links followed, to_dir is entered and gives to_dir/f.txt a second time, and to_file
    // counts as a file. Nothing appears below dir/loop or to_dir/loop, and dangling, which has no
    // target, is not among the files.
    WalkOptions follow;
    follow.follow_links = true;
    EXPECT_EQ(files_of(root_, follow), (Set{"dir/f.txt", "to_dir/f.txt", "to_file"}));
}

TEST_F(WalkTree, StopEndsTheWalk) {
    for (int i = 0; i < 20; ++i) put(root_, fmt::format("d{}/f", i));
    int visits = 0;
    // Twenty folders with a file each make forty entries, so there are plenty left when the fifth
    // visit says Stop.
    walk(root_, {}, [&](const Entry&) { return ++visits == 5 ? Visit::Stop : Visit::Continue; });
    EXPECT_EQ(visits, 5);
    // A root that does not exist gives an empty walk, not an exception.
    EXPECT_TRUE(files_of(home_.root() / "missing").empty());
}

// Holds the path as a string of its own, so it stays good after the visit. The defaulted
// comparison lets two whole walks be compared with ==, order included.
struct Seen {
    std::string path;
    std::size_t depth;
    Kind kind;
    bool operator==(const Seen&) const = default;
};

// Every entry in the order visited.
std::vector<Seen> visits_of(const fs::path& root, const WalkOptions& options) {
    std::vector<Seen> out;
    walk(root, options, [&](const Entry& e) {
        out.push_back({std::string(e.path), e.depth, e.kind});
        return Visit::Continue;
    });
    return out;
}

TEST_F(WalkTree, ADeepTreeIsWalkedDownToTheDepthBound) {
    // A folder and a file at every level, past the bound: the walk neither
    // recurses without end nor stops short of it.
    fs::path dir = root_;
    for (std::size_t level = 0; level < kMaxDepth + 8; ++level) {
        put(dir, "f");
        dir /= "d";
    }
    const std::vector<Seen> seen = visits_of(root_, {});
    std::size_t deepest = 0;
    for (const Seen& s : seen) deepest = std::max(deepest, s.depth);
    EXPECT_EQ(deepest, kMaxDepth);
    // Each depth down to the bound holds two entries, f and d. With a bound of 3 that would be f,
    // d, d/f, d/d, d/d/f and d/d/d: six. The eight extra levels must add nothing.
    EXPECT_EQ(seen.size(), 2 * kMaxDepth);
}

// Runs `f` on a thread with a stack of `bytes`, far below the usual 8 MiB.
void on_small_stack(std::size_t bytes, const std::function<void()>& f) {
    pthread_attr_t attr;
    ASSERT_EQ(::pthread_attr_init(&attr), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto call = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // Only the address of `f` is passed, which is enough because the join below keeps this call,
    // and so `f`, alive until the thread is done. The const taken off here for void* is put back
    // by the cast in `call`. That lambda captures nothing, as it must to turn into the plain
    // function pointer pthread_create takes.
    const int made = ::pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&f));
    ::pthread_attr_destroy(&attr);
    // A fatal assertion returns from this helper at once, so a thread that was never made is not
    // joined.
    ASSERT_EQ(made, 0);
    ::pthread_join(thread, nullptr);
}

// Instrumented frames are several times larger: fifteen nested tasks
// already fill 128 KiB under the sanitizers, and up to 32 may nest.
#if TRELVIN_SANITIZE
constexpr std::size_t kSmallStack = 1 << 20;
#else
constexpr std::size_t kSmallStack = 128 << 10;
#endif

TEST_F(WalkTree, ADeepTreeTakesNoMoreStackThanAShallowOne) {
    fs::path dir = root_;
    for (std::size_t level = 0; level < kMaxDepth + 8; ++level) {
        put(dir, "f");
        dir /= "d";
    }
    // Helpers too: every folder is then a task, and tasks nest only so deep.
    async::Runtime runtime(1, 1, 4);
    for (bool sorted : {false, true}) {
        for (async::Runtime* helpers : {static_cast<async::Runtime*>(nullptr), &runtime}) {
            WalkOptions options;
            options.sorted = sorted;
            options.runtime = helpers;
            std::vector<Seen> seen;
            // Running out of stack would end the whole test process rather than fail a check. The
            // count afterwards rules out the other way to get by, stopping early.
            on_small_stack(kSmallStack, [&] { seen = visits_of(root_, options); });
            EXPECT_EQ(seen.size(), 2 * kMaxDepth);
        }
    }
}

// ---- Helpers walking ahead ----

// A tree deeper than the levels given to helpers, with names where a folder's
// "/" decides the byte order ("a-b" < "a/" < "a0"), ignore files at several
// levels, hidden entries, and folders big enough to fill several chunks.
// What a file's work left: the path it was done for and the file's first
// line, read through the folder the walk holds open; none when that fails.
struct Named : Prepared {
    std::string path;
    std::string line;
};

std::unique_ptr<Named> named(const Entry& file) {
    // Opening by name relative to dir_fd needs no path from the root. The name is copied into a
    // std::string because a string_view need not end in a NUL. What is read must hold a line feed
    // within its first 64 bytes, since the line is cut there; an empty or unreadable file gives a
    // null result.
    process::UniqueFd fd(::openat(file.dir_fd, std::string(file.name).c_str(), O_RDONLY | O_CLOEXEC));
    char buffer[64];
    const ssize_t n = fd ? ::read(fd.get(), buffer, sizeof buffer) : -1;
    if (n <= 0) return nullptr;
    auto out = std::make_unique<Named>();
    out->path = file.path;
    out->line.assign(buffer, static_cast<std::size_t>(n));
    out->line.resize(out->line.find('\n'));
    return out;
}

// Threads that did file work. Each file's work waits (5 s at most) until a
// second thread has done some too.
struct Meeting {
    std::mutex m;
    std::condition_variable cv;
    std::set<std::thread::id> threads;
    // Set by the first wait that runs out. Files after that do not wait, so a failing run is over
    // after roughly five seconds instead of five for each file.
    bool gave_up = false;
};

// options.file_work is a factory and may make several of these; the shared Meeting is how they
// learn of each other's threads.
struct Meet : FileWork {
    explicit Meet(std::shared_ptr<Meeting> meeting) : meeting(std::move(meeting)) {}
    std::unique_ptr<Prepared> prepare(const Entry& file) override {
        std::unique_lock lock(meeting->m);
        meeting->threads.insert(std::this_thread::get_id());
        meeting->cv.notify_all();
        // wait_for gives up the mutex while it waits, which is what lets a second thread in to add
        // its id and wake this one. With a single thread at work the condition stays false until
        // the time is up.
        if (!meeting->gave_up && !meeting->cv.wait_for(lock, 5s, [&] { return meeting->threads.size() > 1; }))
            meeting->gave_up = true;
        return named(file);
    }
    std::shared_ptr<Meeting> meeting;
};

class WalkAhead : public WalkTree {
protected:
    void SetUp() override {
        WalkTree::SetUp();
        fs::create_directories(root_ / ".git");
        put(root_, ".gitignore", "*.log\n/top/a0/\n");
        put(root_, ".ignore", "!keep.log\n");
        for (const char* top : {"a", "a-b", "a.c", "a0", "top"}) {
            for (const char* mid : {"a", "a-b", "a0", ".hid"}) {
                for (const char* low : {"x", "x-y", "x0"}) {
                    std::string dir = fmt::format("{}/{}/{}", top, mid, low);
                    put(root_, dir + "/deep/er/f.txt");
                    put(root_, dir + "/f.log");
                    put(root_, dir + "/keep.log");
                    put(root_, dir + "/g");
                }
            }
            // Rules are overruled one folder further down: x0 is hidden below each top folder but
            // comes back below its "a", where g goes instead. So a/a/x0/keep.log is listed and
            // a/a0/x0/keep.log is not. A helper that starts at a deep folder gets this right only
            // with the rules of the folders above it.
            put(root_, fmt::format("{}/.gitignore", top), "x0/\n");
            put(root_, fmt::format("{}/a/.gitignore", top), "!x0/\ng\n");
        }
        put(root_, "a/a/x/.ignore", "f.txt\n");
        for (int i = 0; i < 1500; ++i) put(root_, fmt::format("top/many/f{:04}", i));
        // Both matter when links are followed: loop leads from a0/a back to the root, and a1 shows
        // the tree of a0 under a second name.
        fs::create_symlink("../..", root_ / "a0/a/loop");
        fs::create_symlink("a0", root_ / "a1");
    }

    // The options only point to runtime_, so they must not outlive the fixture. `threads` may
    // exceed what the pool has; tests ask for 9.
    WalkOptions ahead(WalkOptions options, unsigned threads = 4) {
        options.runtime = &runtime_;
        options.threads = threads;
        return options;
    }

    // Two tests depend on these numbers: one job fills the blocking pool (the second number) and
    // four jobs fill the walk pool (the third). Raising either without posting more jobs would
    // leave a thread free, and those tests would no longer show what they claim.
    async::Runtime runtime_{1, 1, 4};
};

TEST_F(WalkAhead, HelpersGiveTheVisitorTheSameEntriesInTheSameOrder) {
    WalkOptions sorted;
    sorted.sorted = true;
    WalkOptions hidden;
    hidden.hidden = true;
    hidden.skip_names = {".git"};
    WalkOptions shallow;
    shallow.max_depth = 3;
    WalkOptions follow;
    follow.follow_links = true;
    for (const WalkOptions& options : {WalkOptions{}, sorted, hidden, shallow, follow}) {
        // The walk without a runtime is the reference. The order must repeat even for the options
        // that do not sort, as nothing changes the tree between the walks.
        const std::vector<Seen> alone = visits_of(root_, options);
        ASSERT_GT(alone.size(), 1500u);
        for (unsigned threads : {2u, 4u, 9u}) EXPECT_EQ(visits_of(root_, ahead(options, threads)), alone);
    }
    // Files in byte order of their paths, where "/" sorts between "-" and "0".
    std::vector<std::string> paths;
    for (const Seen& s : visits_of(root_, ahead(sorted)))
        if (s.kind == Kind::File) paths.push_back(s.path);
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    auto at = [&](const char* p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
    // The byte after "a" decides: "-" is 0x2d, "/" is 0x2f and "0" is 0x30, so a-b/ comes before
    // a/ and a/ before a0/. Sorting bare folder names would put "a" first.
    EXPECT_LT(at("a-b/a0/x/g"), at("a/a0/x/g"));
    EXPECT_LT(at("a/a0/x/g"), at("a0/a0/x/g"));
    // A path that is not found has the index paths.size(), which would satisfy the check above;
    // this one makes sure the last path is really there.
    EXPECT_LT(at("a0/a0/x/g"), static_cast<std::ptrdiff_t>(paths.size()));
}

TEST_F(WalkAhead, SkipAndStopWorkOnEntriesHelpersWalkedAhead) {
    // Folders skipped at every depth, the ones helpers took among them.
    auto skipping = [](std::vector<std::string>& seen) {
        return [&seen](const Entry& e) {
            // The entry is recorded before the decision, so a skipped folder is in the list itself
            // and only what lies below it is missing. The vector is held by reference and must
            // outlive the walk.
            seen.emplace_back(e.path);
            const bool skip = e.kind == Kind::Dir && (e.path == "a.c" || e.path.ends_with("/a-b") ||
                                                      e.path.ends_with("/x-y") || e.path.ends_with("/deep"));
            return skip ? Visit::Skip : Visit::Continue;
        };
    };
    WalkOptions sorted;
    sorted.sorted = true;
    std::vector<std::string> alone, helped;
    walk(root_, sorted, skipping(alone));
    walk(root_, ahead(sorted), skipping(helped));
    EXPECT_EQ(helped, alone);
    // The two lists would also be equal if neither walk skipped anything, so this looks for
    // entries below a.c directly.
    EXPECT_EQ(std::count_if(helped.begin(), helped.end(),
                            [](const std::string& p) { return p.starts_with("a.c/"); }),
              0);

    // Stopping at any point leaves exactly the entries before it.
    const std::vector<Seen> all = visits_of(root_, sorted);
    for (std::size_t stop_at : {std::size_t{1}, std::size_t{7}, all.size() / 2, all.size() - 1}) {
        std::vector<std::string> seen;
        walk(root_, ahead(sorted), [&](const Entry& e) {
            seen.emplace_back(e.path);
            return seen.size() == stop_at ? Visit::Stop : Visit::Continue;
        });
        ASSERT_EQ(seen.size(), stop_at);
        // stop_at counts visits from 1, so the last entry seen is the one at index stop_at - 1.
        EXPECT_EQ(seen.back(), all[stop_at - 1].path);
    }
}

TEST_F(WalkAhead, AVisitorThatThrowsLeavesNoHelperBehind) {
    // Thrown at points where helpers hold tasks waiting, walking and done.
    const std::size_t total = visits_of(root_, {}).size();
    for (std::size_t at : {std::size_t{3}, total / 3, total - 2}) {
        std::size_t seen = 0;
        EXPECT_THROW(walk(root_, ahead({}),
                          [&](const Entry&) {
                              if (++seen == at) throw std::runtime_error("visitor failed");
                              return Visit::Continue;
                          }),
                     std::runtime_error);
        // The count stands at the throwing visit: the visitor was not called again while the
        // exception left the walk.
        EXPECT_EQ(seen, at);
    }
    EXPECT_EQ(visits_of(root_, ahead({})).size(), total);
}

TEST_F(WalkAhead, FileWorkRunsWithTheFolderOpenAndReachesTheVisitor) {
    // Each file's first byte, read through the folder the walk holds open.
    struct FirstByte : Prepared {
        char byte;
    };
    struct Reader : FileWork {
        std::unique_ptr<Prepared> prepare(const Entry& file) override {
            process::UniqueFd fd(::openat(file.dir_fd, std::string(file.name).c_str(), O_RDONLY | O_CLOEXEC));
            auto out = std::make_unique<FirstByte>();
            if (!fd || ::read(fd.get(), &out->byte, 1) != 1) return nullptr;
            return out;
        }
    };
    // The other files visited hold "x\n". One "h" that must arrive with exactly this path shows
    // that a result belongs to its own file, and the count of "x" at the end is therefore one less
    // than the number of files.
    put(root_, "top/many/f0042", "hello");
    WalkOptions options = ahead({});
    options.file_work = [] { return std::make_unique<Reader>(); };
    std::size_t files = 0;
    std::string firsts;
    walk(root_, options, [&](const Entry& e) {
        if (e.kind != Kind::File) {
            EXPECT_EQ(e.prepared, nullptr);
            return Visit::Continue;
        }
        ++files;
        EXPECT_NE(e.prepared, nullptr) << e.path;
        // The entry carries what prepare returned as a plain Prepared. The cast is right because
        // Reader makes nothing but FirstByte.
        if (e.prepared) firsts += static_cast<const FirstByte*>(e.prepared)->byte;
        if (e.path == "top/many/f0042") {
            EXPECT_EQ(firsts.back(), 'h');
        }
        return Visit::Continue;
    });
    EXPECT_EQ(files, files_of(root_).size());
    EXPECT_EQ(std::count(firsts.begin(), firsts.end(), 'x'), static_cast<std::ptrdiff_t>(files) - 1);
}

TEST_F(WalkAhead, AFolderDeepDownIsSharedOutAmongHelpersBesideAFullBlockingPool) {
    // One wide folder six levels down. Each file's work waits until another
    // thread has worked on a file too, which happens only when that folder's
    // sub-folders go to helpers; the blocking pool stays full meanwhile.
    const fs::path deep = root_ / "deep";
    for (int i = 0; i < 16; ++i) put(deep, fmt::format("a/b/c/d/e/f{:02}/x.txt", i));
    auto meeting = std::make_shared<Meeting>();
    std::promise<void> release;
    auto held = release.get_future().share();
    // One job is enough to fill a blocking pool of one thread. It takes a copy of a shared future,
    // and it is let go only after the walk has returned, so a walk that needed this pool would not
    // end.
    boost::asio::post(runtime_.blocking_executor(), [held] { held.wait(); });
    WalkOptions options = ahead({});
    options.file_work = [meeting] { return std::make_unique<Meet>(meeting); };
    std::size_t files = 0;
    walk(deep, options, [&](const Entry& e) {
        files += e.kind == Kind::File;
        return Visit::Continue;
    });
    release.set_value();
    EXPECT_EQ(files, 16u);
    EXPECT_FALSE(meeting->gave_up);
    EXPECT_GT(meeting->threads.size(), 1u);
}

TEST_F(WalkAhead, TheFilesOfOneFolderAreSharedOutAmongHelpers) {
    // One folder of files and no sub-folder: each file's work waits until
    // another thread has worked on a file too, which happens only when
    // helpers take the folder's files.
    const fs::path flat = root_ / "flat";
    // Names longer than a short string holds, each file holding its name.
    for (int i = 0; i < 16; ++i) {
        const std::string name = fmt::format("a-file-of-a-folder-shared-out-{:02}", i);
        // The name is 32 characters long, so with its line feed it fits in the 64 bytes that
        // named() reads.
        put(flat, name, name + "\n");
    }
    auto meeting = std::make_shared<Meeting>();
    WalkOptions options = ahead({});
    options.sorted = true;
    options.file_work = [meeting] { return std::make_unique<Meet>(meeting); };
    std::vector<std::string> files;
    walk(flat, options, [&](const Entry& e) {
        files.emplace_back(e.path);
        // Each file gets the work done on it, whoever did it.
        const auto* work = static_cast<const Named*>(e.prepared);
        // Path and content are both compared, so work handed to the wrong entry is noticed even if
        // the two files were read correctly.
        EXPECT_TRUE(work && work->path == e.path && work->line == e.name) << e.path;
        return Visit::Continue;
    });
    EXPECT_EQ(files.size(), 16u);
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
    EXPECT_FALSE(meeting->gave_up);
    EXPECT_GT(meeting->threads.size(), 1u);
}

TEST_F(WalkAhead, StoppingInASharedFolderKeepsEachFilesOwnWork) {
    // top/many: 1500 files in one folder, which helpers work on ahead of the
    // visitor; the walk stops at its start, in its middle and at the end.
    struct Name : FileWork {
        std::unique_ptr<Prepared> prepare(const Entry& file) override { return named(file); }
    };
    WalkOptions options = ahead({}, 9);
    options.sorted = true;
    std::vector<std::string> all;
    walk(root_, options, [&](const Entry& e) {
        all.emplace_back(e.path);
        return Visit::Continue;
    });
    const auto first = std::find(all.begin(), all.end(), "top/many/f0000") - all.begin();
    // A missing f0000 would give an index equal to the size; the test ends here then, before stop
    // points are derived from it.
    ASSERT_LT(first, static_cast<std::ptrdiff_t>(all.size()));
    options.file_work = [] { return std::make_unique<Name>(); };
    // In sorted order the files of top/many follow one another, so these stop at f0000, at f0699
    // and at the walk's very last entry.
    for (std::size_t stop_at : {std::size_t(first) + 1, std::size_t(first) + 700, all.size()}) {
        std::size_t seen = 0, wrong = 0;
        walk(root_, options, [&](const Entry& e) {
            // seen++ gives the index of this entry and leaves the number of visits including it,
            // which the stop below is compared with.
            if (e.path != all[seen++]) ++wrong;
            const auto* work = static_cast<const Named*>(e.prepared);
            if (e.kind == Kind::File && (!work || work->path != e.path || work->line != "x")) ++wrong;
            return seen == stop_at ? Visit::Stop : Visit::Continue;
        });
        EXPECT_EQ(seen, stop_at);
        EXPECT_EQ(wrong, 0u) << "stopped at " << stop_at;
    }
}

TEST_F(WalkAhead, ABusyWalkPoolLeavesTheWalkToTheCaller) {
    std::promise<void> release;
    auto done = release.get_future().share();
    // One job for each of the pool's four threads, so no helper can start before the release. The
    // walk has to finish on the calling thread alone, and it must not wait for helpers it asked
    // for.
    for (int i = 0; i < 4; ++i) boost::asio::post(runtime_.walk_executor(), [done] { done.wait(); });
    const std::vector<Seen> helped = visits_of(root_, ahead({}));
    release.set_value();
    EXPECT_EQ(helped, visits_of(root_, {}));
}

TEST_F(WalkAhead, ADeepTreeIsWalkedDownToTheDepthBound) {
    // Beside root_, not in it, so the ignore files of the prepared tree have no say here.
    const fs::path base = home_.root() / "deep";
    fs::path dir = base;
    for (std::size_t level = 0; level < kMaxDepth + 8; ++level) {
        put(dir, "f");
        dir /= "d";
    }
    const std::vector<Seen> seen = visits_of(base, ahead({}));
    EXPECT_EQ(seen, visits_of(base, {}));
    EXPECT_EQ(seen.size(), 2 * kMaxDepth);
}

// ---- Search ----

class WalkGrep : public WalkTree {
protected:
    void SetUp() override {
        WalkTree::SetUp();
        fs::create_directories(root_ / ".git");
        put(root_, ".gitignore", "*.log\n");
        put(root_, "src/a.rs", "fn main() {\n  let needle = 1;\n}\n");
        // Two edge cases in one file: a first line ending in "\r\n" and a last line without a line
        // feed.
        put(root_, "b.txt", "needle at start\r\nno\nend needle");
        // The length is given because a plain C string would end at the NUL: six bytes, the NUL
        // and four more make 11.
        put(root_, "bin.dat", std::string("needle\0rest", 11));
        put(root_, "x.log", "needle\n");
        put(root_, ".hidden", "needle\n");
        fd_ = process::UniqueFd(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    Result<std::string> grep(std::string_view pattern, GrepOptions options = {}) {
        return grep_tree(fd_.get(), root_, pattern, options);
    }
    void empty_root() {
        // Only the contents are removed. fd_ refers to the folder itself, so a root deleted and
        // made anew would leave it pointing at the old one. The .gitignore and the .git folder go
        // too, so "*.log" files are searched afterwards.
        for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path());
    }
    process::UniqueFd fd_;
};

TEST_F(WalkGrep, ReportsMatchingLinesSkippingBinaryIgnoredAndHiddenFiles) {
    EXPECT_EQ(grep("needle").value(),
              "b.txt:1:needle at start\nb.txt:3:end needle\nsrc/a.rs:2:  let needle = 1;\n");
    EXPECT_EQ(grep("^end").value(), "b.txt:3:end needle\n");
    EXPECT_EQ(grep("^no$").value(), "b.txt:2:no\n");
    EXPECT_EQ(grep("absent").value(), "");
}

TEST_F(WalkGrep, CapsTheReportAndLongLines) {
    GrepOptions options;
    options.max_matches = 2;
    EXPECT_EQ(grep("needle", options).value(),
              "b.txt:1:needle at start\nb.txt:3:end needle\n… 1 more matching lines; narrow the pattern.\n");
    put(root_, "long.txt", std::string(10, 'a') + "é" + std::string(10, 'b') + "\n");
    // Ten letters and the first byte of é make eleven, so the cut moves back to ten rather than
    // split the character. The match on "aé" shows that the line is searched whole and shortened
    // only for the report.
    options.max_line_bytes = 11;  // inside the two bytes of é
    EXPECT_EQ(grep("aé", options).value(), "long.txt:1:aaaaaaaaaa…\n");
}

TEST_F(WalkGrep, RefusesAnInvalidPattern) {
    auto bad = grep("(unclosed");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "config error: invalid regular expression: missing ): (unclosed");
}

TEST_F(WalkGrep, ReadsInChunksKeepingLineNumbersAcrossChunkEnds) {
    // Lines of 1000 bytes, so chunk ends fall inside lines; a long line spans several chunks.
    std::string text;
    for (int i = 1; i <= 3000; ++i) text += (i % 1000 == 0 ? "hit " : "    ") + std::string(995, 'x') + "\n";
    text += std::string(3 << 20, 'y') + " hit\nlast hit";
    put(root_, "big.txt", text);
    EXPECT_EQ(grep("hit").value(),
              fmt::format("big.txt:1000:hit {0}\nbig.txt:2000:hit {0}\nbig.txt:3000:hit {0}\n"
                          "big.txt:3001:{1}…\nbig.txt:3002:last hit\n",
                          std::string(396, 'x') + "…", std::string(400, 'y')));
    // A NUL byte far past the first chunk still makes the file binary.
    put(root_, "big.txt", std::string(2 << 20, 'a') + "\nhit\n" + std::string(1, '\0'));
    EXPECT_EQ(grep("hit").value(), "");
}

TEST_F(WalkGrep, FindsMatchesAcrossChunkAndPieceBordersInBoundedMemory) {
    constexpr std::size_t kMiB = 1 << 20;
    auto a = [](std::size_t n) { return std::string(n, 'a'); };
    struct Case {
        const char* name;
        std::string text;
        const char* pattern;
        std::string report;
    };
    // The lengths place the match on the edge. In "border", kMiB - 5 letters, a line feed and an x
    // fill kMiB - 3 bytes, so "nee" ends the first MiB and "dle" starts the next. In "long", the b
    // and 2 * kMiB - 3 letters leave two bytes, so "ne" lies before the second MiB's end and
    // "edle" after it.
    const Case cases[] = {
        // A short line whose match straddles a chunk's end (chunks divide a MiB).
        {"border", fmt::format("{}\nxneedlex\n", a(kMiB - 5)), "needle|zz", "f.txt:2:xneedlex\n"},
        // Lines longer than what is held whole: a match cut by a piece's end,
        // one at the very end of the file, and anchors that only hold at the
        // line's own ends, not where a piece is cut.
        {"long", fmt::format("b{}needle{}\nend", a(2 * kMiB - 3), a(kMiB)), "needle",
         fmt::format("f.txt:1:b{}…\n", a(399))},
        {"long tail", fmt::format("{}needle", a(3 * kMiB)), "needle$", fmt::format("f.txt:1:{}…\n", a(400))},
        {"long anchors", fmt::format("b{}b\n", a(3 * kMiB)), "^a|a$|^b.*b$", ""},
        {"long then short", fmt::format("{}\nneedle\n", a(3 * kMiB)), "^needle$", "f.txt:2:needle\n"},
    };
    for (const Case& c : cases) {
        // The files from SetUp contain "needle" too and would add lines to the reports.
        empty_root();
        put(root_, "f.txt", c.text);
        EXPECT_EQ(grep(c.pattern).value(), c.report) << c.name;
    }
}

TEST_F(WalkGrep, FilesOverTheCapAreNamedSparseFilesAndFifosSkipped) {
    const std::string found = "b.txt:1:needle at start\nb.txt:3:end needle\n";
    const std::string in_c = "c.txt:1:needle, in a file of more than forty bytes\n";
    const std::string in_rs = "src/a.rs:2:  let needle = 1;\n";
    put(root_, "c.txt", "needle, in a file of more than forty bytes\n");
    GrepOptions capped;
    // b.txt has 30 bytes and src/a.rs 32, so both are still searched; c.txt has 43 and is over.
    capped.max_file_bytes = 40;
    EXPECT_EQ(grep("needle", capped).value(), found + in_rs + "c.txt: not searched: larger than 40 bytes\n");
    capped.max_matches = 1;
    put(root_, "d.txt", "needle, in another file of more than forty bytes\n");
    // max_matches bounds the list of unsearched files as well: with a limit of one, c.txt is named
    // and d.txt only counted.
    EXPECT_EQ(grep("needle", capped).value(),
              "b.txt:1:needle at start\n… 2 more matching lines; narrow the pattern.\n"
              "c.txt: not searched: larger than 40 bytes\n"
              "… 1 more files not searched: larger than 40 bytes.\n");
    fs::remove(root_ / "d.txt");

    // A terabyte that reads as zeros, and a FIFO nobody writes. Over the cap
    // the terabyte is named unread; under it, its first chunk shows it binary.
    {
        process::UniqueFd sparse(::open((root_ / "huge.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        // Extending an empty file this way gives it a size of 1 TiB that reads as zeros, without
        // writing them.
        ASSERT_EQ(::ftruncate(sparse.get(), std::int64_t{1} << 40), 0);
    }
    ASSERT_EQ(::mkfifo((root_ / "pipe.txt").c_str(), 0600), 0);
    async::Runtime runtime(1, 3);
    struct Case {
        std::uint64_t cap;
        std::string report;
    };
    // The first cap is below the file's size, so it is named as too large. The second, 2 TiB, lets
    // it be opened, and then the test ends in reasonable time only if the reading stops early. The
    // FIFO appears in neither report.
    for (const Case& c :
         {Case{kMaxSearchedFileBytes, found + in_c + in_rs + "huge.bin: not searched: larger than 4 GiB\n"},
          Case{std::uint64_t{1} << 41, found + in_c + in_rs}}) {
        GrepOptions pooled;
        pooled.max_file_bytes = c.cap;
        pooled.runtime = &runtime;
        pooled.threads = 4;
        EXPECT_EQ(grep("needle", pooled).value(), c.report) << c.cap;
    }
}

TEST_F(WalkGrep, AMatchAtTheEndOfAFileOverSixtyFourMiBIsFound) {
    // This also removes the .gitignore, whose "*.log" would hide big.log.
    empty_root();
    std::string text;
    const std::string line = std::string(1023, 'a') + "\n";
    text.reserve((65 << 20) + 16);
    while (text.size() < (65u << 20)) text += line;
    text += "needle\n";
    put(root_, "big.log", text);
    EXPECT_EQ(grep("needle").value(), fmt::format("big.log:{}:needle\n", (65 << 20) / 1024 + 1));
}

TEST_F(WalkGrep, ManyHelpersKeepTheByteOrderOfPaths) {
    // More files than are ever held between the walk and the report, under
    // names where a folder's "/" decides the order.
    empty_root();
    std::vector<std::string> names;
    for (int i = 0; i < 700; ++i) {
        // Within a folder the order is a-c.txt, a.b/y.txt, a/x.txt, a0.txt, because "-", ".", "/"
        // and "0" are consecutive byte values. The folder a must therefore be taken as "a/" and
        // not as "a", which would come first.
        for (const char* name : {"a-c.txt", "a.b/y.txt", "a/x.txt", "a0.txt"})
            names.push_back(fmt::format("d{:03}/{}", i, name));
    }
    for (const std::string& name : names) put(root_, name, "needle\n");
    std::sort(names.begin(), names.end());
    std::string expected;
    for (const std::string& name : names) expected += name + ":1:needle\n";
    async::Runtime runtime(1, 8);
    GrepOptions pooled;
    pooled.runtime = &runtime;
    pooled.threads = 8;
    // Exactly as many as there are matches, so no line about further matches is added to the
    // report.
    pooled.max_matches = names.size();
    // Thread timing differs from run to run, so the same search is tried more than once.
    for (int round = 0; round < 3; ++round) EXPECT_EQ(grep("needle", pooled).value(), expected);
}

TEST_F(WalkGrep, ABusyWalkPoolLeavesTheWholeSearchToTheCaller) {
    // More files than are held in flight, and no helper ever starts.
    for (int i = 0; i < 600; ++i)
        put(root_, fmt::format("many/f{:03}.txt", i), fmt::format("needle {}\n", i));
    async::Runtime runtime(1, 1, 1);
    // Declared after the runtime and so destroyed before it: if the test is left early, the broken
    // promise wakes the waiting job while the runtime still exists.
    std::promise<void> release;
    boost::asio::post(runtime.walk_executor(), [done = release.get_future().share()] { done.wait(); });
    GrepOptions pooled;
    pooled.runtime = &runtime;
    pooled.threads = 4;
    pooled.max_matches = 1000;
    // Digits up to the line's end keep out the "needle" lines of the files from SetUp, which
    // leaves 600 matches, fewer than the limit of 1000.
    auto report = grep("needle [0-9]+$", pooled);
    release.set_value();
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("many/f000.txt:1:needle 0\nmany/f001.txt:1:needle 1\n"), std::string::npos);
    EXPECT_NE(report->find("many/f599.txt:1:needle 599\n"), std::string::npos);
}

TEST_F(WalkGrep, HelpersOnTheWalkPoolGiveTheSameReport) {
    for (int i = 0; i < 200; ++i)
        put(root_, fmt::format("many/f{:03}.txt", i), fmt::format("a\nneedle {}\n", i));
    async::Runtime runtime(1, 4);
    GrepOptions pooled;
    pooled.runtime = &runtime;
    pooled.threads = 8;
    pooled.max_matches = 1000;
    GrepOptions single;
    single.max_matches = 1000;
    std::string alone = grep("needle", single).value();
    EXPECT_EQ(grep("needle", pooled).value(), alone);
    // Two empty reports would be equal as well, so this makes sure that the last file's match, on
    // its second line, is in there.
    EXPECT_NE(alone.find("many/f199.txt:2:needle 199"), std::string::npos);
}

}  // namespace
}  // namespace trelvin::walk
