// The notes graph from an index the real indexing filled, with chosen
// vectors stored where a case needs exact scores.
#include "notes/graph.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

#include "async/runtime.hpp"
#include "notes/links.hpp"
#include "notes/sql_functions.hpp"
#include "notes/sync.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"

namespace trelvin::notes {
namespace {

namespace fs = std::filesystem;

NotesDb indexed(const testing::TestHome& home, const std::map<std::string, std::string>& files,
                const std::string& name = "vault") {
    const fs::path vault = home.root() / name;
    fs::create_directories(vault);
    for (const auto& [path, text] : files)
        EXPECT_TRUE(util::write_atomic_with_mode(vault / path, text, 0644));
    auto db = open_notes_db(vault);
    EXPECT_TRUE(db) << db.error().message();
    static testing::TempDir no_files("trelvin-graph-model");
    EmbeddingModel none(e5_small_source(), no_files.path());
    (void)sync_vault(*db, {&none, "http://127.0.0.1:9", {}, {}});
    return std::move(*db);
}

void store(NotesDb& db, const std::string& path, const std::string& bytes) {
    auto stmt = db.conn.prepare("UPDATE notes SET embedding = ? WHERE path = ?");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_blob(1, bytes) && stmt->bind(2, std::string_view(path)) && stmt->run());
}
void store(NotesDb& db, const std::string& path, const std::vector<float>& v) {
    store(db, path, vector_bytes(v));
}

// "a>b" for a link, "a~b" for a near edge.
std::vector<std::string> edges(const NoteGraph& g) {
    std::vector<std::string> out;
    for (const auto& e : g.edges) out.push_back(e.a + (e.kind == EdgeKind::Link ? ">" : "~") + e.b);
    return out;
}
std::vector<std::string> nodes(const NoteGraph& g) {
    std::vector<std::string> out;
    for (const auto& n : g.nodes) out.push_back(n.path);
    return out;
}

using Texts = std::vector<std::string>;

NoteGraph graph_of(NotesDb& db, std::optional<std::string> center = {}, std::uint64_t hops = kDefaultHops,
                   async::Runtime* runtime = nullptr) {
    auto g = note_graph(db, center, hops, runtime);
    EXPECT_TRUE(g) << g.error().message();
    return g.value_or(NoteGraph{});
}

// An edge list's order is fixed only for the near edges; the links come
// in SQLite's order, so the cases sort them.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(NoteGraph, EmptyAndLinkOnlyGraphs) {
    testing::TestHome home;
    auto empty = indexed(home, {}, "empty");
    auto g = graph_of(empty);
    EXPECT_TRUE(g.nodes.empty() && g.edges.empty());

    auto db = indexed(home, {{"a.md", "# Alpha\n[[b]] [[Nowhere]]"}, {"b.md", "[[a]]"}});
    g = graph_of(db);
    EXPECT_EQ(nodes(g), (Texts{"a.md", "b.md"}));
    EXPECT_EQ(g.nodes[0].title, "Alpha");
    EXPECT_EQ(sorted(edges(g)), (Texts{"a.md>b.md", "b.md>a.md"}));
    for (const auto& e : g.edges) EXPECT_EQ(e.w, 1.0);
}

TEST(NoteGraph, NearEdgesByThresholdLengthAndPair) {
    testing::TestHome home;
    auto db = indexed(home, {{"a.md", "[[b]]"},
                             {"b.md", "[[a]]"},
                             {"c.md", "x"},
                             {"d.md", "x"},
                             {"e.md", "x"},
                             {"f.md", "x"},
                             {"g.md", "x"},
                             {"h.md", "x"},
                             {"i.md", "x"}});
    // a and b identical; c at 37/50 = 0.74 exactly from e, d a hair below
    // it from i; f of another length; g empty; h three stray bytes.
    store(db, "a.md", std::vector<float>{3, 4, 0, 0, 0});
    store(db, "b.md", std::vector<float>{3, 4, 0, 0, 0});
    store(db, "e.md", std::vector<float>{0, 0, 1, 0, 0, 0});
    store(db, "c.md", std::vector<float>{0, 0, 37, 31, 13, 1});
    store(db, "i.md", std::vector<float>{0, 0, 1, 0, 0, 0, 0, 0});
    store(db, "d.md", std::vector<float>{0, 0, std::nextafter(37.0f, 0.0f), 31, 13, 1, 0, 0});
    store(db, "f.md", std::vector<float>{3, 4, 0, 0, 0, 0, 0});
    store(db, "g.md", std::string());
    store(db, "h.md", vector_bytes(std::vector<float>{3, 4, 0, 0, 0}) + "xyz");
    ASSERT_EQ(*vector_cosine(vector_bytes(std::vector<float>{0, 0, 37, 31, 13, 1}),
                             vector_bytes(std::vector<float>{0, 0, 1, 0, 0, 0})),
              0.74);
    const auto below =
        *vector_cosine(vector_bytes(std::vector<float>{0, 0, std::nextafter(37.0f, 0.0f), 31, 13, 1}),
                       vector_bytes(std::vector<float>{0, 0, 1, 0, 0, 0}));
    ASSERT_LT(below, 0.74);
    ASSERT_GT(below, 0.7399999);
    const auto g = graph_of(db);
    EXPECT_EQ(nodes(g).size(), 9u);
    const Texts all = edges(g);
    const Texts near(all.begin() + 2, all.end());
    // h's stray bytes are dropped: it is a and b's twin.
    EXPECT_EQ(near, (Texts{"a.md~b.md", "a.md~h.md", "b.md~h.md", "c.md~e.md"}));
    EXPECT_EQ(g.edges[2].w, 1.0);
    EXPECT_EQ(g.edges[5].w, 0.74);
}

TEST(NoteGraph, ThreeBestCandidatesEachPairOnce) {
    testing::TestHome home;
    std::map<std::string, std::string> files;
    for (char c = 'a'; c <= 'f'; ++c) files[std::string(1, c) + ".md"] = "x";
    auto db = indexed(home, files);
    // a is close to all; b and c to a only, b best. Then d, e, f get a
    // as their best too. a's three best are b, c, d.
    store(db, "a.md", std::vector<float>{1, 0, 0, 0, 0, 0});
    store(db, "b.md", std::vector<float>{1, 0.1f, 0, 0, 0, 0});
    store(db, "c.md", std::vector<float>{1, 0, 0.2f, 0, 0, 0});
    store(db, "d.md", std::vector<float>{1, 0, 0, 0.3f, 0, 0});
    store(db, "e.md", std::vector<float>{1, 0, 0, 0, 0.4f, 0});
    store(db, "f.md", std::vector<float>{1, 0, 0, 0, 0, 0.5f});
    const auto g = graph_of(db);
    // Each of b..f also sees the others above 0.74; every node takes its
    // three best, so e's and f's choices repeat pairs already joined.
    std::vector<std::string> by_a;
    for (const auto& e : g.edges)
        if (e.a == "a.md") by_a.push_back(e.b);
    EXPECT_EQ(by_a, (Texts{"b.md", "c.md", "d.md"}));
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& e : g.edges) EXPECT_TRUE(pairs.insert(std::minmax(e.a, e.b)).second) << e.a << e.b;
    // The edges of one `a` come best first.
    for (std::size_t i = 1; i < g.edges.size(); ++i)
        if (g.edges[i].a == g.edges[i - 1].a) {
            EXPECT_GE(g.edges[i - 1].w, g.edges[i].w);
        }
}

TEST(NoteGraph, OfFiveCandidatesThreeCountAndPairsAlreadyJoinedAddNothing) {
    // k (last by path) is near c0..c4, best first; each c's own best is k,
    // except c2, whose three twins h0..h2 are nearer to it than k and are
    // not near k. So when k's turn comes, its three are c0, c1, c2, and only
    // the pair with c2 is new.
    auto tan_for = [](double cos) { return float(std::sqrt(1.0 / (cos * cos) - 1.0)); };
    const double cos_of[] = {0.95, 0.9, 0.75, 0.745, 0.742};
    std::vector<GraphNode> nodes;
    std::vector<std::optional<std::vector<float>>> v;
    auto add = [&](std::string path, std::vector<float> vec) {
        nodes.push_back({std::move(path), ""});
        v.emplace_back(std::move(vec));
    };
    for (int i = 0; i < 5; ++i) {
        std::vector<float> c(9, 0.0f);
        c[0] = 1;
        c[1 + i] = tan_for(cos_of[i]);
        add(fmt::format("c{}", i), c);
    }
    for (int i = 0; i < 3; ++i) {
        std::vector<float> h(9, 0.0f);
        h[0] = 1;
        h[3] = tan_for(0.75);
        h[6 + i] = 0.3f;
        add(fmt::format("h{}", i), h);
    }
    std::vector<float> k(9, 0.0f);
    k[0] = 1;
    add("k", k);
    const auto got = near_edges(nodes, v);
    Texts by_k, all;
    for (const auto& e : got) {
        all.push_back(e.a + "~" + e.b);
        if (e.a == "k") by_k.push_back(e.b);
    }
    EXPECT_EQ(by_k, Texts{"c2"}) << ::testing::PrintToString(all);
    for (const char* c : {"c0", "c1", "c3", "c4"})
        EXPECT_NE(std::find(all.begin(), all.end(), std::string(c) + "~k"), all.end()) << c;
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(), [](const std::string& e) { return e.starts_with("c2~"); }), 3);
}

TEST(NoteGraph, TheWalkAroundACentre) {
    testing::TestHome home;
    // a-b-c-d a chain of links; s links itself; x is near a; y alone.
    auto db = indexed(home, {{"a.md", "[[b]]"},
                             {"b.md", "[[c]]"},
                             {"c.md", "[[d]]"},
                             {"d.md", "x"},
                             {"s.md", "[[s]]"},
                             {"x.md", "x"},
                             {"y.md", "x"}});
    store(db, "a.md", std::vector<float>{1, 2, 3});
    store(db, "x.md", std::vector<float>{1, 2, 3});
    struct Case {
        std::optional<std::string> center;
        std::uint64_t hops;
        Texts nodes, edges;
    };
    const std::vector<Case> cases = {
        {"a.md", 2, {"a.md", "b.md", "c.md", "x.md"}, {"a.md>b.md", "a.md~x.md", "b.md>c.md"}},
        {"b.md", 1, {"a.md", "b.md", "c.md"}, {"a.md>b.md", "b.md>c.md"}},
        {"c.md", 0, {"c.md"}, {}},
        {"s.md", 0, {"s.md"}, {"s.md>s.md"}},
        {"x.md",
         1000000,
         {"a.md", "b.md", "c.md", "d.md", "x.md"},
         {"a.md>b.md", "a.md~x.md", "b.md>c.md", "c.md>d.md"}},
        {"gone.md", 3, {}, {}},
        {"", 3, {}, {}},
        {std::nullopt,
         5,
         {"a.md", "b.md", "c.md", "d.md", "s.md", "x.md", "y.md"},
         {"a.md>b.md", "a.md~x.md", "b.md>c.md", "c.md>d.md", "s.md>s.md"}},
    };
    for (const auto& c : cases) {
        const auto g = graph_of(db, c.center, c.hops);
        EXPECT_EQ(nodes(g), c.nodes) << c.center.value_or("none") << " " << c.hops;
        EXPECT_EQ(sorted(edges(g)), c.edges) << c.center.value_or("none") << " " << c.hops;
    }
}

TEST(NoteGraph, ScoresMatchTheSqlCosineBitForBitAndThePoolChangesNothing) {
    testing::TestHome home;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 300; ++i) files.emplace(fmt::format("n{:03}.md", i), "x");
    auto db = indexed(home, files);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.15f);
    ASSERT_TRUE(db.conn.exec("BEGIN"));
    std::vector<float> base(384);
    for (auto& f : base) f = noise(rng);
    for (int i = 0; i < 300; ++i) {
        std::vector<float> v = base;
        for (auto& f : v) f += noise(rng) * 0.6f;
        store(db, fmt::format("n{:03}.md", i), v);
    }
    ASSERT_TRUE(db.conn.exec("COMMIT"));
    async::Runtime runtime(2);
    const auto alone = graph_of(db);
    const auto spread = graph_of(db, {}, 0, &runtime);
    ASSERT_GT(alone.edges.size(), 100u);
    EXPECT_EQ(alone.edges, spread.edges);
    for (std::size_t i = 0; i < alone.edges.size(); i += 37) {
        const auto& e = alone.edges[i];
        auto links = note_links(db, e.a);
        ASSERT_TRUE(links);
        bool found = false;
        for (const auto& s : links->similar)
            if (s.path == e.b) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(s.score), std::bit_cast<std::uint64_t>(e.w)) << e.a;
                found = true;
            }
        EXPECT_TRUE(found) << e.a << " " << e.b;
    }
}

}  // namespace
}  // namespace trelvin::notes
