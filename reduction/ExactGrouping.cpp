#include "ExactGrouping.h"

#include "common/PagedArray.h"
#include "host/MainUI.h"
#include "kernels/DistanceFunction.h"
#include "kernels/ExactNeighbours.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

struct RoundArc {
    double length;
    int low;
    int high;
};

// parent[x] == x at a root; path halving on the way up.
int findRoot(int* parent, int x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// n entries of T from std::malloc, the failure logged and the process ended
// as every allocation of the run.
template <class T> MallocHandle<T> allocateEntries(std::size_t n) {
    MallocHandle<T> block(static_cast<T*>(std::malloc((n > 0 ? n : 1) * sizeof(T))));
    checkAllocation(block.get());
    return block;
}

// A copy of the open rows' vectors, with a pointer per row: the exact search
// moves the candidates' vectors among their slots, and the next round needs
// them again. Rows not open point at a zero vector that the search does not
// read (their flags are 0).
class RoundVectors {
public:
    RoundVectors(const float* const* rows, int nRows, int nVars, const PagedArray<unsigned char>& open, int nOpen)
        : pointers(allocateEntries<float*>(std::size_t(nRows))) {
        const std::size_t stride = (std::size_t(nVars > 2 ? nVars : 2) + 3) / 4 * 4;
        storage = static_cast<float*>(allocateAligned16((std::size_t(nOpen) + 1) * stride * sizeof(float)));
        checkAllocation(storage);
        std::memset(storage, 0, stride * sizeof(float));
        std::size_t slot = 1;
        for (int r = 0; r < nRows; ++r) {
            if (!open[std::size_t(r)]) {
                pointers.get()[r] = storage;
                continue;
            }
            float* v = storage + slot++ * stride;
            std::memcpy(v, rows[r], std::size_t(nVars) * sizeof(float));
            pointers.get()[r] = v;
        }
    }
    ~RoundVectors() { freeAligned16(storage); }
    RoundVectors(const RoundVectors&) = delete;
    RoundVectors& operator=(const RoundVectors&) = delete;
    float* const* table() const { return pointers.get(); }

private:
    float* storage = nullptr;
    MallocHandle<float*> pointers;
};

} // namespace

MallocHandle<std::int32_t> runExactGrouping(const float* const* rows, int nRows, const ExactGroupingSettings& settings,
                                            const RunSignal& signal) {
    const int factor = settings.reductionFactor;
    const MallocHandle<int> parentBlock = allocateEntries<int>(std::size_t(nRows));
    const MallocHandle<int> sizeBlock = allocateEntries<int>(std::size_t(nRows));
    const MallocHandle<char> closedBlock = allocateEntries<char>(std::size_t(nRows)); // at a root
    int* parent = parentBlock.get();
    int* size = sizeBlock.get();
    char* closed = closedBlock.get();
    for (int r = 0; r < nRows; ++r) {
        parent[r] = r;
        size[r] = 1;
        closed[r] = 0;
    }
    PagedArray<unsigned char> open;
    open.grow(std::size_t(nRows));
    for (int r = 0; r < nRows; ++r) open[std::size_t(r)] = 1;
    int nOpen = nRows;
    double potential = 0;

    NeighbourListOptions options;
    options.k = std::min(255, 9 + factor);
    options.minDist = -1.0; // repeated rows are neighbours at distance 0
    options.seed = settings.seed;
    options.fromFlags = &open;
    options.toFlags = &open;
    // Rows of the open groups of at most factor / 2 rows: any two such
    // groups may join. Once a round of all open rows joins nothing, the
    // next rounds look among these rows only.
    PagedArray<unsigned char> small;
    small.grow(std::size_t(nRows));
    bool amongSmall = false;
    for (int round = 0; factor > 1 && round < maxExactRounds && nOpen > 1; ++round) {
        NeighbourLists lists;
        int nCandidates = nOpen;
        if (amongSmall) {
            nCandidates = 0;
            for (int r = 0; r < nRows; ++r) {
                const bool isSmall = open[std::size_t(r)] && size[findRoot(parent, r)] * 2 <= factor;
                small[std::size_t(r)] = isSmall ? 1 : 0;
                nCandidates += isSmall;
            }
            if (nCandidates == 0) break;
            options.toFlags = &small;
        }
        {
            const RoundVectors vectors(rows, nRows, settings.nVars, open, nOpen);
            lists = computeExactNeighbourLists(nRows, settings.nVars, vectors.table(), settings.distanceDefinition,
                                               options, signal);
        }
        if (!signal.isRunning()) return nullptr;
        std::size_t nArcs = 0;
        for (int r = 0; r < nRows; ++r)
            if (open[std::size_t(r)]) nArcs += lists.counts[r];
        const MallocHandle<RoundArc> arcBlock = allocateEntries<RoundArc>(nArcs);
        RoundArc* arcs = arcBlock.get();
        std::size_t at = 0;
        for (int r = 0; r < nRows; ++r) {
            if (!open[std::size_t(r)]) continue;
            for (int j = 0; j < int(lists.counts[r]); ++j) {
                const int t = lists.neighbourRows[r][j];
                arcs[at++] = {lists.distances[r][j], std::min(r, t), std::max(r, t)};
            }
        }
        lists.clear();
        std::sort(arcs, arcs + nArcs, [](const RoundArc& a, const RoundArc& b) {
            if (a.length != b.length) return a.length < b.length;
            if (a.low != b.low) return a.low < b.low;
            return a.high < b.high;
        });
        int joined = 0;
        for (std::size_t i = 0; i < nArcs; ++i) {
            const RoundArc& arc = arcs[i];
            const int ra = findRoot(parent, arc.low), rb = findRoot(parent, arc.high);
            if (ra == rb || closed[ra] || closed[rb]) continue;
            const int s = size[ra] + size[rb];
            if (s > factor) continue;
            // The lower root stays the root: a group's root is its lowest row.
            const int root = std::min(ra, rb), other = std::max(ra, rb);
            parent[other] = root;
            size[root] = s;
            ++joined;
            potential += arc.length;
            if (s == factor) closed[root] = 1;
        }
        nOpen = 0;
        for (int r = 0; r < nRows; ++r) {
            const bool stays = open[std::size_t(r)] && !closed[findRoot(parent, r)];
            open[std::size_t(r)] = stays ? 1 : 0;
            nOpen += stays;
        }
        MainUI::addLog(
            LogLevel::progress,
            QStringLiteral("   Round %1: %2 rows in open groups, %3 joined").arg(round + 1).arg(nOpen).arg(joined));
        signal.progress(RunPhase::grouping, nRows - nOpen, nRows);
        if (joined == 0) {
            if (amongSmall) break;
            amongSmall = true;
        }
    }
    MainUI::addLog(LogLevel::progress,
                   QStringLiteral("Potential=%1 - Mean Error=%2").arg(potential).arg(potential / nRows));
    reportFigure(signal.observer, "potential", potential);

    MallocHandle<std::int32_t> segment(
        static_cast<std::int32_t*>(std::malloc(std::size_t(nRows) * sizeof(std::int32_t))));
    checkAllocation(segment.get());
    // Roots are the groups' lowest rows: numbered in row order, every root
    // before the rows that hang from it.
    const MallocHandle<int> labelBlock = allocateEntries<int>(std::size_t(nRows));
    int* label = labelBlock.get();
    for (int r = 0; r < nRows; ++r) label[r] = -1;
    int next = 0;
    for (int r = 0; r < nRows; ++r) {
        const int root = findRoot(parent, r);
        if (label[root] < 0) label[root] = next++;
        segment[r] = label[root];
    }
    return segment;
}
