#pragma once
// A vault as a graph: its notes, the wiki links between them and "near"
// edges between notes whose stored vectors are close, for the whole vault
// or the notes within some steps of one of them. Reads only.
//
// All nodes and their vectors are held for one call, about 1.6 KB a note
// for 384-float vectors (twice that while the vectors are regrouped for the
// comparison).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "notes/notes_db.hpp"

namespace trelvin::async {
class Runtime;
}

namespace trelvin::notes {

// The lowest cosine that makes two notes near.
inline constexpr double kNearScore = 0.74;
// How many of its nearest notes each note joins to.
inline constexpr std::size_t kNearPerNote = 3;
inline constexpr std::uint64_t kDefaultHops = 2;

struct GraphNode {
    std::string path;
    std::string title;
    bool operator==(const GraphNode&) const = default;
};

enum class EdgeKind { Link, Near };

struct GraphEdge {
    std::string a;  // a link's source; the note whose neighbours were sought
    std::string b;
    EdgeKind kind = EdgeKind::Link;
    double w = 1.0;
    bool operator==(const GraphEdge&) const = default;
};

struct NoteGraph {
    std::vector<GraphNode> nodes;  // by path
    std::vector<GraphEdge> edges;  // link edges, then near edges
};

// The near edges of `vectors` (one per node, in node order; none where the
// note has no vector). Each node takes its three best candidates of equal,
// non-zero length scoring at least 0.74, highest first and ties in node
// order; an unordered pair is joined once, by the first of its nodes to
// choose it. Scores are 64-bit sums in index order, as `cosine` computes
// them, so both give the same bits for a pair. With a runtime the rows
// spread over its walk pool; without, they run on the calling thread.
std::vector<GraphEdge> near_edges(const std::vector<GraphNode>& nodes,
                                  std::vector<std::optional<std::vector<float>>> vectors,
                                  async::Runtime* runtime = nullptr);

// Keeps the nodes within `hops` steps of `center` over edges taken either
// way, and the edges between two of them, both in their order.
void keep_around(NoteGraph& graph, std::string_view center, std::uint64_t hops);

// The whole graph, or with a centre the part around it. Database errors of
// the two reads fail the call. Blocks: run it on the blocking pool.
Result<NoteGraph> note_graph(NotesDb& db, const std::optional<std::string>& center, std::uint64_t hops,
                             async::Runtime* runtime = nullptr);

}  // namespace trelvin::notes
