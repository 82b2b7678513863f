/*
 * Turns two texts into unified diff hunks in three stages. Both are split into lines, edit_script
 * trims the common start and end and has myers find a shortest script for the rest, and diff_texts
 * walks that script to group changes with their context. The lines are views into the Diff's own
 * strings, so nothing is copied until put_line writes the output.
 */
#include "util/diff.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trelvin::util {

namespace {

constexpr std::size_t kContext = 3;
constexpr std::size_t kDefaultMaxCost = 1000;

// Each line keeps its "\n"; only a last line may lack it.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(0, len));
        text.remove_prefix(len);
    }
    return lines;
}

enum class Op : unsigned char { Equal, Delete, Insert };

// Myers' greedy O(ND) search over a[0..n) and b[0..m); empty when the edit
// distance exceeds max_cost.
std::vector<Op> myers(const std::vector<int>& a, const std::vector<int>& b, std::size_t max_cost) {
    const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
    const long max_d = std::min<long>(n + m, static_cast<long>(max_cost));
    // Diagonals k = x - y run from -max_d to max_d and each looks at both neighbours, so the
    // offset leaves one spare slot at either end.
    const long offset = max_d + 1;
    std::vector<int> v(2 * offset + 1, 0);
    std::vector<std::vector<int>> trace;
    for (long d = 0; d <= max_d; ++d) {
        // Only the 2d + 1 diagonals that step d can have come from are kept, so memory grows with
        // the square of the distance, not with the text length.
        trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
        for (long k = -d; k <= d; k += 2) {
            // v holds the furthest x reached on each diagonal. Coming from k + 1 is an insert and
            // keeps x; coming from k - 1 is a delete and adds one. A tie goes to the delete.
            long x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1]
                                                                                    : v[offset + k - 1] + 1;
            long y = x - k;
            while (x < n && y < m && a[x] == b[y]) ++x, ++y;
            v[offset + k] = static_cast<int>(x);
            if (x >= n && y >= m) {
                std::vector<Op> ops;
                long cx = n, cy = m;
                // Walks back from (n, m), undoing in each step the equal run and then the one edit
                // before it. For a = {0, 1} and b = {1, 0} the end is reached at d = 2; the walk
                // yields Insert, Equal, Delete, which reversed reads Delete, Equal, Insert.
                for (long dd = d; dd > 0; --dd) {
                    const auto& pv = trace[dd];  // V before step dd, indices k in [-dd, dd]
                    auto at = [&](long kk) { return pv[kk + dd]; };
                    long kk = cx - cy;
                    long prev_k = (kk == -dd || (kk != dd && at(kk - 1) < at(kk + 1))) ? kk + 1 : kk - 1;
                    long px = at(prev_k), py = px - prev_k;
                    while (cx > px && cy > py) ops.push_back(Op::Equal), --cx, --cy;
                    ops.push_back(cx == px ? Op::Insert : Op::Delete);
                    cx = px;
                    cy = py;
                }
                while (cx > 0 && cy > 0) ops.push_back(Op::Equal), --cx, --cy;
                std::reverse(ops.begin(), ops.end());
                return ops;
            }
        }
    }
    return {};
}

std::vector<Op> edit_script(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                            std::size_t max_cost) {
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
    // Limited to what the prefix left, so no line counts twice: "x" once against "x" twice gives
    // prefix 1, suffix 0 and one insert.
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;

    // Equal lines get the same number on both sides, so the search compares integers instead of
    // text.
    std::unordered_map<std::string_view, int> ids;
    auto intern = [&](std::string_view line) {
        return ids.emplace(line, static_cast<int>(ids.size())).first->second;
    };
    std::vector<int> ma, mb;
    for (std::size_t i = prefix; i < a.size() - suffix; ++i) ma.push_back(intern(a[i]));
    for (std::size_t i = prefix; i < b.size() - suffix; ++i) mb.push_back(intern(b[i]));

    std::vector<Op> middle;
    if (!ma.empty() || !mb.empty()) {
        middle = myers(ma, mb, max_cost);
        // With a line left on either side a real script has at least one op, so empty here means
        // the cap was passed.
        if (middle.empty()) {
            middle.assign(ma.size(), Op::Delete);
            middle.insert(middle.end(), mb.size(), Op::Insert);
        }
    }
    std::vector<Op> ops(prefix, Op::Equal);
    ops.insert(ops.end(), middle.begin(), middle.end());
    ops.insert(ops.end(), suffix, Op::Equal);
    return ops;
}

// Takes a zero-based start and writes it one-based, except that an empty range names the line
// before it: start 5 gives "5,0", "6" or "6,3" for counts 0, 1 and 3.
std::string range(std::size_t first0, std::size_t count) {
    if (count == 0) return fmt::format("{},0", first0);
    if (count == 1) return fmt::format("{}", first0 + 1);
    return fmt::format("{},{}", first0 + 1, count);
}

void put_line(std::string& out, char mark, std::string_view line) {
    out += mark;
    out += line;
    if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string diff_texts(const Diff& diff) { return diff_texts(diff, kDefaultMaxCost); }

std::string diff_texts(const Diff& diff, std::size_t max_cost) {
    auto a = split_lines(diff.old_text);
    auto b = split_lines(diff.new_text);
    std::vector<Op> ops = edit_script(a, b, max_cost);

    // Positions in `ops` of every change, and the old/new line index before each op.
    std::vector<std::size_t> ai(ops.size() + 1), bi(ops.size() + 1);
    // An insert does not advance the old index, nor a delete the new one. The extra last slot lets
    // a hunk's line counts be taken as differences even when it ends at the last op.
    for (std::size_t i = 0; i < ops.size(); ++i) {
        ai[i + 1] = ai[i] + (ops[i] != Op::Insert);
        bi[i + 1] = bi[i] + (ops[i] != Op::Delete);
    }

    std::string out;
    std::size_t i = 0;
    while (i < ops.size()) {
        while (i < ops.size() && ops[i] == Op::Equal) ++i;
        if (i == ops.size()) break;
        // A hunk: from kContext equal lines before the first change to kContext after the
        // last one, joining changes separated by at most 2 * kContext equal lines.
        std::size_t begin = i >= kContext ? i - kContext : 0;
        while (begin < i && ops[begin] != Op::Equal) ++begin;
        std::size_t end = i;
        for (;;) {
            while (end < ops.size() && ops[end] != Op::Equal) ++end;
            std::size_t run = end;
            while (run < ops.size() && ops[run] == Op::Equal) ++run;
            // Six equal lines between changes join them; seven split them, leaving three for each
            // hunk and one unshown, so hunks never overlap.
            if (run < ops.size() && run - end <= 2 * kContext) {
                end = run;
                continue;
            }
            end = std::min(end + kContext, ops.size());
            break;
        }
        // Written with the first hunk only, so equal texts leave the output empty.
        if (out.empty()) out = fmt::format("--- {}\n+++ {}\n", diff.path, diff.path);
        out += fmt::format("@@ -{} +{} @@\n", range(ai[begin], ai[end] - ai[begin]),
                           range(bi[begin], bi[end] - bi[begin]));
        for (std::size_t j = begin; j < end;) {
            if (ops[j] == Op::Equal) {
                put_line(out, ' ', a[ai[j]]);
                ++j;
                continue;
            }
            // The script may mix deletes and inserts within one run of changes; all removed lines
            // are printed before the added ones, each kind in its own order.
            std::size_t k = j;
            while (k < end && ops[k] != Op::Equal) ++k;
            for (std::size_t x = j; x < k; ++x)
                if (ops[x] == Op::Delete) put_line(out, '-', a[ai[x]]);
            for (std::size_t x = j; x < k; ++x)
                if (ops[x] == Op::Insert) put_line(out, '+', b[bi[x]]);
            j = k;
        }
        i = end;
    }
    return out;
}

}  // namespace trelvin::util
