#include "notes/graph.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "async/runtime.hpp"
#include "error/try.hpp"
#include "notes/sql_functions.hpp"

namespace trelvin::notes {
namespace {

// Rows are compared against four others at a time, their floats
// interleaved so one load brings the same index of all four.
constexpr std::size_t kLanes = 4;
constexpr std::size_t kBlocksAtOnce = 4;

struct Candidate {
    std::size_t at = 0;  // position within the group
    double score = 0.0;
};

// Higher score first; equal scores in node order.
bool better(const Candidate& x, const Candidate& y) {
    return x.score > y.score || (x.score == y.score && x.at < y.at);
}

struct Best {
    std::array<Candidate, kNearPerNote> c{};
    std::size_t n = 0;
    void offer(Candidate x) {
        if (n == kNearPerNote && !better(x, c[n - 1])) return;
        std::size_t at = n < kNearPerNote ? n++ : n - 1;
        while (at > 0 && better(x, c[at - 1])) {
            c[at] = c[at - 1];
            --at;
        }
        c[at] = x;
    }
};

// The vectors of one length, grouped four rows to a block.
struct Group {
    std::size_t length = 0;
    std::vector<std::size_t> node;  // node position of each row
    std::vector<double> norm;       // sum of squares, index order
    std::vector<float> packed;      // [block][index][lane]

    std::size_t rows() const { return node.size(); }
    std::size_t blocks() const { return (rows() + kLanes - 1) / kLanes; }
    float at(std::size_t row, std::size_t k) const {
        return packed[(row / kLanes * length + k) * kLanes + row % kLanes];
    }
};

using Lanes = std::array<double, kLanes>;

// Dot products of `row` with every lane of the blocks from `first` (the
// first `count` kept; the rest read the zero blocks past the end); each lane sums in index order, as `cosine`
// does, so the bits agree whatever the instruction set. A float times a float is exact in 64 bits, so a fused
// multiply-add rounds the same as the two steps.
__attribute__((target_clones("avx2", "default"))) void dot_blocks(const Group& g, std::size_t row,
                                                                  std::size_t first, std::size_t count,
                                                                  Lanes* out) {
    typedef double v4d __attribute__((vector_size(32)));
    const std::size_t n = g.length;
    const std::size_t stride = n * kLanes;
    const float* base = g.packed.data() + first * stride;
    const float* mine = g.packed.data() + (row / kLanes) * stride + row % kLanes;
    v4d s[kBlocksAtOnce] = {};
    for (std::size_t k = 0; k < n; ++k) {
        const double x = mine[k * kLanes];
        const v4d xv = {x, x, x, x};
        for (std::size_t b = 0; b < kBlocksAtOnce; ++b) {
            const float* y = base + b * stride + k * kLanes;
            const v4d yv = {double(y[0]), double(y[1]), double(y[2]), double(y[3])};
            s[b] += xv * yv;
        }
    }
    for (std::size_t b = 0; b < count; ++b)
        for (std::size_t l = 0; l < kLanes; ++l) out[b][l] = s[b][l];
}

// Offers each pair of `row` with a later row to both rows' bests.
void compare_row(const Group& g, std::size_t row, std::vector<Best>& best) {
    const std::size_t rows = g.rows();
    Lanes dots[kBlocksAtOnce];
    for (std::size_t first = (row + 1) / kLanes; first < g.blocks(); first += kBlocksAtOnce) {
        const std::size_t count = std::min(kBlocksAtOnce, g.blocks() - first);
        dot_blocks(g, row, first, count, dots);
        for (std::size_t b = 0; b < count; ++b)
            for (std::size_t l = 0; l < kLanes; ++l) {
                const std::size_t other = (first + b) * kLanes + l;
                if (other <= row || other >= rows) continue;
                const double score = dots[b][l] / (std::sqrt(g.norm[row]) * std::sqrt(g.norm[other]));
                if (!(score >= kNearScore)) continue;
                best[row].offer({other, score});
                best[other].offer({row, score});
            }
    }
}

// Rows handed out one at a time to the caller and any helpers that start
// before the rows run out; each keeps its own bests, merged at the end.
struct Pass {
    explicit Pass(const Group& g) : group(g) {}
    const Group& group;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable idle;
    bool closed = false;
    std::size_t running = 0;
    std::vector<std::vector<Best>> results;  // under mutex

    void work() {
        std::vector<Best> best(group.rows());
        for (std::size_t row; (row = next.fetch_add(1)) < group.rows();) compare_row(group, row, best);
        std::lock_guard lock(mutex);
        results.push_back(std::move(best));
    }
};

std::vector<Best> compare_group(const Group& g, async::Runtime* runtime) {
    auto pass = std::make_shared<Pass>(g);
    unsigned helpers = 0;
    // Below a few hundred rows the helpers would cost more than they save.
    if (runtime && g.rows() >= 256) helpers = std::max(1u, std::thread::hardware_concurrency()) - 1;
    for (unsigned i = 0; i < helpers; ++i)
        boost::asio::post(runtime->walk_executor(), [pass] {
            {
                std::lock_guard lock(pass->mutex);
                if (pass->closed) return;
                ++pass->running;
            }
            try {
                pass->work();
            } catch (...) {
            }
            std::lock_guard lock(pass->mutex);
            --pass->running;
            pass->idle.notify_all();
        });
    pass->work();
    std::unique_lock lock(pass->mutex);
    // Every row is taken; a helper still comparing finishes its row.
    pass->closed = true;
    pass->idle.wait(lock, [&] { return pass->running == 0; });
    std::vector<Best> merged(g.rows());
    for (const auto& part : pass->results)
        for (std::size_t r = 0; r < g.rows(); ++r)
            for (std::size_t i = 0; i < part[r].n; ++i) merged[r].offer(part[r].c[i]);
    return merged;
}

std::vector<Group> grouped(std::vector<std::optional<std::vector<float>>>& vectors) {
    std::map<std::size_t, Group> by_length;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        if (!vectors[i] || vectors[i]->empty()) continue;
        double norm = 0.0;
        for (float f : *vectors[i]) norm += double(f) * double(f);
        // A zero vector is near nothing.
        if (norm == 0.0) continue;
        Group& g = by_length[vectors[i]->size()];
        g.length = vectors[i]->size();
        g.node.push_back(i);
        g.norm.push_back(norm);
    }
    std::vector<Group> out;
    for (auto& [length, g] : by_length) {
        // Zero blocks past the end let every comparison read four blocks.
        g.packed.assign((g.blocks() + kBlocksAtOnce - 1) * kLanes * length, 0.0f);
        for (std::size_t r = 0; r < g.rows(); ++r) {
            auto& v = vectors[g.node[r]];
            for (std::size_t k = 0; k < length; ++k)
                g.packed[(r / kLanes * length + k) * kLanes + r % kLanes] = (*v)[k];
            v.reset();
        }
        out.push_back(std::move(g));
    }
    return out;
}

}  // namespace

std::vector<GraphEdge> near_edges(const std::vector<GraphNode>& nodes,
                                  std::vector<std::optional<std::vector<float>>> vectors,
                                  async::Runtime* runtime) {
    // Each node's chosen neighbours, as node positions with scores.
    std::vector<std::vector<std::pair<std::size_t, double>>> chosen(nodes.size());
    for (const Group& g : grouped(vectors)) {
        const auto best = compare_group(g, runtime);
        for (std::size_t r = 0; r < g.rows(); ++r)
            for (std::size_t i = 0; i < best[r].n; ++i)
                chosen[g.node[r]].emplace_back(g.node[best[r].c[i].at], best[r].c[i].score);
    }
    std::vector<GraphEdge> edges;
    std::unordered_set<std::uint64_t> pairs;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        for (const auto& [j, score] : chosen[i]) {
            const std::uint64_t lo = std::min(i, j), hi = std::max(i, j);
            if (!pairs.insert(lo << 32 | hi).second) continue;
            edges.push_back({nodes[i].path, nodes[j].path, EdgeKind::Near, score});
        }
    return edges;
}

void keep_around(NoteGraph& graph, std::string_view center, std::uint64_t hops) {
    std::unordered_set<std::string> reached{std::string(center)};
    std::unordered_set<std::string> frontier{std::string(center)};
    for (std::uint64_t pass = 0; pass < hops && !frontier.empty(); ++pass) {
        std::unordered_set<std::string> next;
        for (const GraphEdge& e : graph.edges) {
            if (frontier.contains(e.a) && reached.insert(e.b).second) next.insert(e.b);
            if (frontier.contains(e.b) && reached.insert(e.a).second) next.insert(e.a);
        }
        frontier = std::move(next);
    }
    std::erase_if(graph.nodes, [&](const GraphNode& n) { return !reached.contains(n.path); });
    std::erase_if(graph.edges,
                  [&](const GraphEdge& e) { return !reached.contains(e.a) || !reached.contains(e.b); });
}

Result<NoteGraph> note_graph(NotesDb& db, const std::optional<std::string>& center, std::uint64_t hops,
                             async::Runtime* runtime) {
    NoteGraph graph;
    std::vector<std::optional<std::vector<float>>> vectors;
    {
        auto stmt = TRY(db.conn.prepare("SELECT path, title, embedding FROM notes ORDER BY path"));
        while (TRY(stmt.step())) {
            graph.nodes.push_back({std::string(stmt.column_text(0)), std::string(stmt.column_text(1))});
            if (stmt.is_null(2))
                vectors.emplace_back();
            else
                vectors.emplace_back(vector_floats(stmt.column_blob(2)));
        }
    }
    {
        std::unordered_set<std::string_view> paths;
        for (const GraphNode& n : graph.nodes) paths.insert(n.path);
        auto stmt = TRY(db.conn.prepare("SELECT src, dst FROM links"));
        std::vector<GraphEdge> links;
        while (TRY(stmt.step()))
            if (paths.contains(stmt.column_text(1)))
                links.push_back({std::string(stmt.column_text(0)), std::string(stmt.column_text(1))});
        graph.edges = std::move(links);
    }
    auto near = near_edges(graph.nodes, std::move(vectors), runtime);
    graph.edges.insert(graph.edges.end(), std::make_move_iterator(near.begin()),
                       std::make_move_iterator(near.end()));
    if (center) keep_around(graph, *center, hops);
    return graph;
}

}  // namespace trelvin::notes
