// The direction search tree: built once over a store, then asked for the first
// earlier point of the same direction, with the answer a linear scan would give.
#include "points/direction_index.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

#include "base/parallel.h"

namespace {

// Small leaves keep the tree shallow without making leaf scans long.
constexpr uint32_t kLeafSize = 8;
// Position-tree leaves; the work (nodes, spans and directions looked at) a
// search may spend in the tree asked first; and the searches of a window.
constexpr uint32_t kSpanLeafSize = 16;
constexpr int kTreeBudget = 256;
constexpr int kSpanBudget = 192;
constexpr uint32_t kWindow = 1024;
// More than a value moves, relative to its size, when rounded to float; and
// more than the smallest float, for values below the normal range.
constexpr double kFloatError = 1.0 / (1 << 23);
constexpr double kFloatTiny = 1e-40;
constexpr uint64_t kProbeAbove = 48;
// Fewer points are indexed on one thread: waking the others costs more.
constexpr size_t kParallelFrom = 65536;

}  // namespace

DirectionIndex::DirectionIndex(std::vector<Point*> points, double tolerance, const std::vector<size_t>& groupEnds)
    : points_(std::move(points)), tolerance_(tolerance)
{
    // A negative or NaN tolerance matches nothing, so the tree stays empty.
    if (!(tolerance >= 0)) return;
    // The directions in pieces on all threads, each piece's at its points'
    // place (the list's pages set up there too), then closed up in
    // position order where a piece had points without a direction.
    const size_t n = points_.size();
    const size_t pieces = n < kParallelFrom ? 1 : std::max<size_t>(1, 4 * threadCount());
    candidates_.resize(n);
    std::vector<size_t> found(pieces, 0);
    inPieces(n, pieces, [&](size_t k, size_t begin, size_t end) {
        size_t at = begin;
        for (size_t i = begin; i < end; ++i) {
            Point d = directionOf(*points_[i]);
            // A scaled vector is either finite or, from an infinite coordinate,
            // holds a NaN, which never matches.
            if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z)) continue;
            candidates_[at++] = {d.x, d.y, d.z, static_cast<uint32_t>(i)};
        }
        found[k] = at - begin;
    });
    size_t total = 0;
    for (size_t k = 0; k < pieces; ++k) {
        const size_t begin = k * n / pieces;
        if (total != begin)
            std::copy(candidates_.begin() + static_cast<ptrdiff_t>(begin),
                      candidates_.begin() + static_cast<ptrdiff_t>(begin + found[k]),
                      candidates_.begin() + static_cast<ptrdiff_t>(total));
        total += found[k];
    }
    candidates_.resize(total);
    if (candidates_.empty()) return;
    buildTree();
    size_t begin = 0;
    for (size_t i = 0; i <= groupEnds.size(); ++i) {
        const size_t end = i < groupEnds.size() ? std::min(groupEnds[i], points_.size()) : points_.size();
        if (end <= begin) continue;
        groups_.emplace_back();
        groups_.back().begin = static_cast<uint32_t>(begin);
        groups_.back().end = static_cast<uint32_t>(end);
        begin = end;
    }
}

uint32_t DirectionIndex::buildSpans(const Group& g, uint32_t begin, uint32_t end) const
{
    uint32_t id = static_cast<uint32_t>(g.spans.size());
    g.spans.emplace_back();
    Span span{};
    span.begin = begin;
    span.end = end;
    span.firstFinite = end;
    for (int a = 0; a < 3; ++a) {
        span.lo[a] = INFINITY;
        span.hi[a] = -INFINITY;
    }
    if (end - begin > kSpanLeafSize) {
        const uint32_t mid = begin + (end - begin) / 2;
        buildSpans(g, begin, mid);
        span.right = buildSpans(g, mid, end);
        const Span& left = g.spans[id + 1];
        const Span& right = g.spans[span.right];
        for (int a = 0; a < 3; ++a) {
            span.lo[a] = std::min(left.lo[a], right.lo[a]);
            span.hi[a] = std::max(left.hi[a], right.hi[a]);
        }
        span.firstFinite = std::min(left.firstFinite, right.firstFinite);
    } else {
        // Boxes widened by the float rounding still hold the exact
        // directions: a box outside the tolerance box or inside it is so too.
        for (uint32_t i = begin; i < end; ++i) {
            const Direction& q = g.directions[i - g.begin];
            if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) continue;
            const double v[3] = {q.x, q.y, q.z};
            for (int a = 0; a < 3; ++a) {
                const double error = std::fabs(v[a]) * kFloatError + kFloatTiny;
                span.lo[a] = std::min(span.lo[a], v[a] - error);
                span.hi[a] = std::max(span.hi[a], v[a] + error);
            }
            span.firstFinite = std::min(span.firstFinite, i);
        }
    }
    g.spans[id] = span;
    return id;
}

bool DirectionIndex::walkSpans(const Group& g, uint32_t id, const double* d, uint32_t before, uint32_t& best,
                               int& budget) const
{
    const Span& span = g.spans[id];
    if (--budget < 0) return false;
    if (span.firstFinite >= before) return true;
    // The same face tests as the k-d tree's (an empty box fails them all).
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
        bool loFits = std::fabs(d[a] - span.lo[a]) <= tolerance_;
        bool hiFits = std::fabs(d[a] - span.hi[a]) <= tolerance_;
        if ((span.hi[a] < d[a] && !hiFits) || (span.lo[a] > d[a] && !loFits) || !(span.lo[a] <= span.hi[a]))
            return true;
        inside = inside && loFits && hiFits;
    }
    if (inside) {
        best = span.firstFinite;
        return true;
    }
    if (span.right == 0) {
        const Point q{d[0], d[1], d[2], 0};
        // The float directions pass every match (whose size on an axis is at
        // most that of p plus the tolerance) and a few more, which the exact
        // test then sorts out; a NaN passes neither.
        const double tolerance = tolerance_ * (1 + 1e-12);
        double slack[3];
        for (int a = 0; a < 3; ++a) slack[a] = tolerance + (std::fabs(d[a]) + tolerance) * kFloatError + kFloatTiny;
        for (uint32_t i = span.begin; i < span.end && i < before; ++i) {
            if (--budget < 0) return false;
            const Direction& c = g.directions[i - g.begin];
            if (std::fabs(d[0] - c.x) <= slack[0] && std::fabs(d[1] - c.y) <= slack[1] &&
                std::fabs(d[2] - c.z) <= slack[2] && sameDirection(q, directionOf(*points_[i]), tolerance_)) {
                best = i;
                return true;
            }
        }
        return true;
    }
    if (!walkSpans(g, id + 1, d, before, best, budget)) return false;
    if (best < before) return true;
    return walkSpans(g, span.right, d, before, best, budget);
}

void DirectionIndex::buildTree()
{
    const auto n = static_cast<uint32_t>(candidates_.size());
    if (n < kParallelFrom || threadCount() <= 1) {
        nodes_.reserve(2 * (n / kLeafSize + 1));
        build(nodes_, 0, n);
        return;
    }
    // Six levels leave up to 64 subtrees, a few for each thread. The top
    // levels are split one level at a time, each level's nodes on all
    // threads: the first levels' nodes hold most of the candidates.
    struct Made {
        Node node;
        int32_t children[2] = {-1, -1};
        bool stub = false;
    };
    struct Open {
        uint32_t begin, end;
        int32_t parent;
        int side;
    };
    std::vector<Made> made;
    std::vector<Open> level{{0, n, -1, 0}};
    for (int depth = 0; !level.empty(); ++depth) {
        const bool last = depth == 6;
        std::vector<Made> nodes(level.size());
        std::vector<uint32_t> mids(level.size(), 0);
        if (!last && level.size() >= threadCount()) {
            runTasks(level.size(), [&](size_t k) { mids[k] = split(nodes[k].node, level[k].begin, level[k].end); });
        } else if (!last) {
            // The first levels have fewer nodes than threads: their ranges are
            // scanned in blocks, all side by side, then split a node a task.
            std::vector<size_t> firstBlock(level.size() + 1, 0);
            for (size_t k = 0; k < level.size(); ++k)
                firstBlock[k + 1] = firstBlock[k] + (level[k].end - level[k].begin + scanBlock - 1) / scanBlock;
            std::vector<Scan> scans(firstBlock.back());
            runTasks(scans.size(), [&](size_t b) {
                const size_t k = static_cast<size_t>(std::upper_bound(firstBlock.begin(), firstBlock.end(), b) -
                                                     firstBlock.begin()) - 1;
                const uint32_t at = level[k].begin + static_cast<uint32_t>(b - firstBlock[k]) * scanBlock;
                scans[b] = scanOf(at, blockEnd(at, level[k].end));
            });
            runTasks(level.size(), [&](size_t k) {
                Scan scan = scans[firstBlock[k]];
                for (size_t b = firstBlock[k] + 1; b < firstBlock[k + 1]; ++b) addScan(scan, scans[b]);
                mids[k] = split(nodes[k].node, level[k].begin, level[k].end, scan);
            });
        }
        std::vector<Open> next;
        for (size_t k = 0; k < level.size(); ++k) {
            const auto id = static_cast<int32_t>(made.size());
            if (last) {
                nodes[k].stub = true;
                nodes[k].node.begin = level[k].begin;
                nodes[k].node.end = level[k].end;
            } else if (mids[k] != 0) {
                next.push_back({level[k].begin, mids[k], id, 0});
                next.push_back({mids[k], level[k].end, id, 1});
            }
            made.push_back(nodes[k]);
            if (level[k].parent >= 0) made[static_cast<size_t>(level[k].parent)].children[level[k].side] = id;
        }
        level.swap(next);
    }
    // Where each top node and each subtree lands in preorder (a left child
    // follows its parent): the subtrees, built on all threads, are copied
    // there on all threads, their links moved by where they land.
    std::vector<uint32_t> stubs;
    std::vector<std::vector<Node>> below;
    for (size_t k = 0; k < made.size(); ++k)
        if (made[k].stub) stubs.push_back(static_cast<uint32_t>(k));
    below.resize(stubs.size());
    std::vector<int32_t> stubOf(made.size(), -1);
    for (size_t k = 0; k < stubs.size(); ++k) stubOf[stubs[k]] = static_cast<int32_t>(k);
    runTasks(stubs.size(), [&](size_t k) {
        const Node& range = made[stubs[k]].node;
        build(below[k], range.begin, range.end);
    });
    std::vector<uint32_t> landsAt(made.size(), 0);
    uint32_t count = 0;
    auto order = [&](auto& self, int32_t m) -> void {
        const auto k = static_cast<size_t>(m);
        landsAt[k] = count;
        if (made[k].stub) {
            count += static_cast<uint32_t>(below[static_cast<size_t>(stubOf[k])].size());
            return;
        }
        ++count;
        if (made[k].children[0] < 0) return;
        self(self, made[k].children[0]);
        made[k].node.right = landsAt[static_cast<size_t>(made[k].children[1])] = count;
        self(self, made[k].children[1]);
    };
    order(order, 0);
    nodes_.resize(count);
    for (size_t k = 0; k < made.size(); ++k)
        if (!made[k].stub) nodes_[landsAt[k]] = made[k].node;
    runTasks(stubs.size(), [&](size_t k) {
        const uint32_t at = landsAt[stubs[k]];
        std::vector<Node>& sub = below[k];
        for (size_t i = 0; i < sub.size(); ++i) {
            Node node = sub[i];
            if (node.right != 0) node.right += at;
            nodes_[at + i] = node;
        }
        std::vector<Node>().swap(sub);
    });
}

template <typename List>
uint32_t DirectionIndex::build(List& out, uint32_t begin, uint32_t end)
{
    const auto id = static_cast<uint32_t>(out.size());
    out.emplace_back();
    Node node;
    const uint32_t mid = split(node, begin, end);
    if (mid != 0) {
        build(out, begin, mid);
        node.right = build(out, mid, end);
    }
    out[id] = node;
    return id;
}

DirectionIndex::Scan DirectionIndex::scanOf(uint32_t begin, uint32_t end) const
{
    assert(begin < end && end - begin <= scanBlock);
    Scan scan;
    const Candidate& first = candidates_[begin];
    scan.minPosition = scan.maxPosition = first.position;
    scan.lo[0] = scan.hi[0] = first.x;
    scan.lo[1] = scan.hi[1] = first.y;
    scan.lo[2] = scan.hi[2] = first.z;
    for (uint32_t i = begin; i < end; ++i) {
        const Candidate& c = candidates_[i];
        const double v[3] = {c.x, c.y, c.z};
        for (int a = 0; a < 3; ++a) {
            scan.lo[a] = std::min(scan.lo[a], v[a]);
            scan.hi[a] = std::max(scan.hi[a], v[a]);
            scan.sum[a] += v[a];
            scan.squares[a] += v[a] * v[a];
        }
        scan.minPosition = std::min(scan.minPosition, c.position);
        scan.maxPosition = std::max(scan.maxPosition, c.position);
    }
    return scan;
}

void DirectionIndex::addScan(Scan& into, const Scan& later)
{
    for (int a = 0; a < 3; ++a) {
        into.lo[a] = std::min(into.lo[a], later.lo[a]);
        into.hi[a] = std::max(into.hi[a], later.hi[a]);
        into.sum[a] += later.sum[a];
        into.squares[a] += later.squares[a];
    }
    into.minPosition = std::min(into.minPosition, later.minPosition);
    into.maxPosition = std::max(into.maxPosition, later.maxPosition);
}

uint32_t DirectionIndex::split(Node& node, uint32_t begin, uint32_t end)
{
    Scan scan = scanOf(begin, blockEnd(begin, end));
    for (uint32_t at = blockEnd(begin, end); at < end; at = blockEnd(at, end))
        addScan(scan, scanOf(at, blockEnd(at, end)));
    return split(node, begin, end, scan);
}

uint32_t DirectionIndex::split(Node& node, uint32_t begin, uint32_t end, const Scan& scan)
{
    node = Node{};
    node.begin = begin;
    node.end = end;
    node.minPosition = scan.minPosition;
    node.maxPosition = scan.maxPosition;
    // The sums and sums of squares came in the same pass as the box: the
    // variance they give only chooses the split axis, so its rounding cannot
    // change an answer.
    const double* sum = scan.sum;
    const double* squares = scan.squares;
    for (int a = 0; a < 3; ++a) {
        node.lo[a] = scan.lo[a];
        node.hi[a] = scan.hi[a];
    }
    if (end - begin > kLeafSize) {
        // Split across the axis of widest variance rather than widest extent: a
        // few outlying directions must not waste levels on splits that separate
        // nothing. A box of one single direction is always settled whole, so it
        // stays a leaf whatever its size.
        double spread[3];
        for (int a = 0; a < 3; ++a) spread[a] = squares[a] - sum[a] * sum[a] / (end - begin);
        int axis = -1;
        for (int a = 0; a < 3; ++a)
            if (node.hi[a] > node.lo[a] && (axis < 0 || spread[a] > spread[axis])) axis = a;
        if (axis >= 0) {
            // Split at the mean in one pass; a split that leaves either side
            // less than an eighth is made at the median instead, which keeps
            // the depth logarithmic whatever the directions.
            auto valueOf = [axis](const Candidate& c) { return axis == 0 ? c.x : axis == 1 ? c.y : c.z; };
            const double mean = sum[axis] / (end - begin);
            auto from = candidates_.begin() + begin, to = candidates_.begin() + end;
            uint32_t mid = begin + static_cast<uint32_t>(
                std::partition(from, to, [&](const Candidate& c) { return valueOf(c) < mean; }) - from);
            const uint32_t least = (end - begin) / 8;
            if (mid - begin < least || end - mid < least || mid == begin || mid == end) {
                mid = begin + (end - begin) / 2;
                std::nth_element(from, candidates_.begin() + mid, to,
                                 [&](const Candidate& a, const Candidate& b) { return valueOf(a) < valueOf(b); });
            }
            return mid;
        }
    }
    return 0;
}

uint64_t DirectionIndex::work() const
{
    return otherWork_ + (own_ ? own_->work : 0);
}

void DirectionIndex::countIn(const Searcher& searcher) const
{
    otherWork_ += searcher.work;
}

Point* DirectionIndex::firstMatch(const Point& p, size_t before) const
{
    if (!own_) own_ = std::make_unique<Searcher>(*this);
    return firstMatch(p, before, *own_);
}

Point* DirectionIndex::firstMatch(const Point& p, size_t before, Searcher& searcher) const
{
    if (nodes_.empty()) return nullptr;
    Point direction = directionOf(p);
    const double d[3] = {direction.x, direction.y, direction.z};
    if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2])) return nullptr;
    const auto limit = static_cast<uint32_t>(std::min(before, points_.size()));
    size_t first = 0;  // the first group not yet asked
    for (size_t i = 0; i < groups_.size() && groups_[i].begin < limit; ++i) {
        const Group& g = groups_[i];
        Choice& choice = searcher.choices[i];
        const bool last = i + 1 == groups_.size() || groups_[i + 1].begin >= limit;
        // A group asking the k-d tree first joins the next one that does.
        if (!last && !spansFirst(choice) && !spansFirst(searcher.choices[i + 1])) continue;
        const uint32_t below = std::min(limit, g.end);
        uint64_t joint = 0;
        if (first < i) {
            // One search of the k-d tree for all of them, within its budget.
            uint32_t best = below;
            int budget = kTreeBudget;
            const bool done = search(0, d, groups_[first].begin, best, budget);
            joint = static_cast<uint64_t>(kTreeBudget - std::max(budget, 0));
            searcher.work += joint;
            if (done) {
                account(choice, choice.spansFirst, joint);
                if (best < below) return points_[best];
                first = i + 1;
                continue;
            }
            // Else each on its own, with the position tree where it is there.
            for (; first < i; ++first) {
                const uint32_t end = groups_[first].end;
                const uint32_t found = firstIn(first, d, end, 0, searcher);
                if (found < end) return points_[found];
            }
        }
        const uint32_t best = firstIn(i, d, below, joint, searcher);
        if (best < below) return points_[best];
        first = i + 1;
    }
    return nullptr;
}

uint32_t DirectionIndex::firstIn(size_t i, const double* d, uint32_t below, uint64_t spent,
                                 Searcher& searcher) const
{
    const Group& g = groups_[i];
    Choice& choice = searcher.choices[i];
    uint32_t best = below;
    // A probe asks the other tree first, so that the two can be compared.
    const bool spans = spansFirst(choice);
    if (spans && !g.hasSpans()) {
        // Built by the first searcher that wants it; the others wait for it.
        std::call_once(*g.once, [&] {
            g.directions.reserve(g.end - g.begin);
            for (uint32_t k = g.begin; k < g.end; ++k) {
                const Point q = directionOf(*points_[k]);
                g.directions.push_back({static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)});
            }
            g.spans.reserve(2 * ((g.end - g.begin) / kSpanLeafSize + 1));
            buildSpans(g, g.begin, g.end);
            g.built->store(true, std::memory_order_release);
        });
    }
    const uint64_t workBefore = searcher.work;
    auto walk = [&](bool inSpans) {
        const int most = inSpans ? kSpanBudget : kTreeBudget;
        int budget = most;
        best = below;
        const bool done = inSpans ? walkSpans(g, 0, d, below, best, budget) : search(0, d, g.begin, best, budget);
        searcher.work += static_cast<uint64_t>(most - std::max(budget, 0));
        return done;
    };
    // The k-d tree with its budget, then the position tree if it is there;
    // or the position tree with its budget.
    const bool done = walk(spans) || (!spans && g.hasSpans() && walk(true));
    if (!done) {
        // The k-d tree, without a budget, from the start.
        best = below;
        int budget = std::numeric_limits<int>::max();
        search(0, d, g.begin, best, budget);
        searcher.work += static_cast<uint64_t>(std::numeric_limits<int>::max() - budget);
    }
    account(choice, spans != choice.spansFirst, spent + searcher.work - workBefore);
    return best;
}

void DirectionIndex::account(Choice& g, bool probe, uint64_t work)
{
    (probe ? g.probeWork : g.ownWork) += work;
    if (++g.windowSearches < kWindow) return;
    if (g.probing) {
        // The average work a search cost each way decides the next window.
        const uint64_t own = g.ownWork * kProbe, other = g.probeWork * (kWindow - kProbe);
        if (other < own) g.spansFirst = !g.spansFirst;
    }
    // One window in four probes. The position tree is worth a probe only when
    // searches cost more than a walk down to a few leaves, or when it is the
    // tree in use.
    const bool costly = g.ownWork > kProbeAbove * (kWindow - (g.probing ? kProbe : 0));
    g.probing = ++g.windows % 4 == 1 && (g.spansFirst || costly);
    g.windowSearches = 0;
    g.ownWork = g.probeWork = 0;
}

bool DirectionIndex::search(uint32_t id, const double* d, uint32_t from, uint32_t& best, int& budget) const
{
    if (--budget < 0) return false;
    const Node& node = nodes_[id];
    if (node.minPosition >= best || node.maxPosition < from) return true;
    // |d - q| as the scan computes it only grows as q moves away from d, so the
    // two faces of the box bound every point inside it on that axis.
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
        bool loFits = std::fabs(d[a] - node.lo[a]) <= tolerance_;
        bool hiFits = std::fabs(d[a] - node.hi[a]) <= tolerance_;
        if ((node.hi[a] < d[a] && !hiFits) || (node.lo[a] > d[a] && !loFits)) return true;
        inside = inside && loFits && hiFits;
    }
    // Every point inside matches, so none lies below `from`.
    if (inside) {
        best = node.minPosition;
        return true;
    }
    if (node.right == 0) {
        const Point q{d[0], d[1], d[2], 0};
        for (uint32_t i = node.begin; i < node.end; ++i) {
            const Candidate& c = candidates_[i];
            if (c.position < best && sameDirection(q, Point{c.x, c.y, c.z, 0}, tolerance_)) best = c.position;
        }
        return true;
    }
    // The side holding the earlier points first: its answer prunes the other.
    uint32_t left = id + 1;
    uint32_t right = node.right;
    if (nodes_[right].minPosition < nodes_[left].minPosition) std::swap(left, right);
    return search(left, d, from, best, budget) && search(right, d, from, best, budget);
}
