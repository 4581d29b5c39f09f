#include "GraphGrouping.h"

#include "ArcQueue.h"

#include "common/Allocation.h"
#include "host/MainUI.h"
#include "kernels/NeighbourLists.h"
#include "kernels/PivotIndex.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {

constexpr int neighboursPerRow = 10;
constexpr int freshSearchSize = neighboursPerRow + 1;
// Arcs walked, and fresh searches made, between two looks at the clock: a
// report goes out when a quarter second has passed since the last.
constexpr int progressArcs = 1 << 12;
constexpr int progressSearches = 16;
constexpr std::chrono::milliseconds progressPeriod{250};
// One fresh search in this many is timed, for the share of the walk's time
// that goes into them.
constexpr int timedSearchEvery = 8;
// The arcs waiting may outnumber the initial arcs by this many (ArcQueue.h).
constexpr int headroom = neighboursPerRow;

// parent[x] == x at a root; path halving on the way up.
inline int findRoot(int* parent, int x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// The largest distance that an arc stores as a length of at most length
// (arcs hold distances narrowed to single precision, rounded to nearest): a
// search beyond it finds only arcs longer than length as stored.
inline double longestDistanceStoredAtMost(float length) {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    if (!(length < infinity)) return double(length); // nothing is longer
    const float next = std::nextafter(length, infinity);
    // Past the largest float, rounding goes on as if 2^128 came next.
    const double nextValue = next < infinity ? double(next) : std::ldexp(1.0, 128);
    const double halfway = (double(length) + nextValue) * 0.5; // exact
    // A distance exactly halfway is stored as the neighbour with an even
    // last bit.
    const bool halfwayRoundsUp = (std::bit_cast<std::uint32_t>(next) & 1u) == 0;
    return halfwayRoundsUp ? std::nextafter(halfway, -std::numeric_limits<double>::infinity()) : halfway;
}

// The walk's state besides the arcs: one allocation for the per-row arrays.
class ArcWalk {
public:
    ArcWalk(const GraphGroupingSettings& settings, int nRows, PivotIndex& index, PivotSearch& search,
            const RunSignal& signal)
        : nRows(nRows), reductionFactor(settings.reductionFactor),
          squared(isSquaredEuclidean(selectDistanceFunction(settings.distanceDefinition))), index(index),
          search(search), signal(signal) {}

    // Takes the arcs over from the lists, which it empties.
    void start(NeighbourLists& lists);
    // Walks the arcs until none is left, the index holds at most
    // reductionFactor rows or the run is ended; then logs the potential.
    void walk();
    // Every row's segment; the walk's state is spent.
    MallocHandle<std::int32_t> segments();

private:
    // Inlined: as a call of its own, without side effects to see, it would
    // be dropped.
    __attribute__((always_inline)) void fetchAhead() const;
    // The walk's own copy of which rows are in the index, a bit per row: it
    // stays in the cache where the index's positions would not.
    bool inIndex(int row) const { return inIndexBits[std::size_t(row) >> 6] >> (row & 63) & 1; }
    void leave(int row);
    void join(const Arc& arc);
    void refuse(const Arc& arc);
    // Counts and, one in timedSearchEvery, times the fresh search of
    // findFresh.
    void searchAfresh(int a, float length);
    void findFresh(int a, float length);
    // Reports the phase that took most of the time since the last report, if
    // a quarter second has passed: the arcs (taken of the initial ones) or
    // the fresh searches (how many so far).
    void reportIfDue();
    int stateNow() const { return joins + (nRows - index.nAlive); }

    const int nRows;
    const int reductionFactor;
    const bool squared;
    PivotIndex& index;
    PivotSearch& search;
    const RunSignal& signal;

    MallocHandle<char> block;
    std::uint64_t* inIndexBits = nullptr;
    int nArcs = 0;
    float* arcLength = nullptr;
    int* arcSource = nullptr;
    int* arcTarget = nullptr;
    int* parent = nullptr;
    // Each row's latest fresh search: the length beyond which it looked (NaN:
    // none yet) and the state it looked in (see stateNow).
    float* searchedBeyond = nullptr;
    int* searchedIn = nullptr;
    std::uint8_t* size = nullptr;      // size[r] is the group's row count at a root and 0 elsewhere
    std::uint8_t* remaining = nullptr; // arcs of each source row not yet refused
    ArcQueue arcs{nullptr, nullptr, nullptr, 0, headroom};

    double potential = 0;
    int closedGroups = 0;
    // A fresh search accepts distances above the widened length of the
    // refused arc, so a row whose distances lie just above their stored
    // lengths finds the same rows again, as arcs of that same length. While
    // no group changes and no row leaves the index, a search gives the same
    // rows and an arc refused once is refused again. The state counts the
    // joins and the removed rows, so it grows with every change.
    int joins = 0;
    // The waiting arcs of the refused length that may still join: those that
    // were waiting when that length or the state was last new, and those
    // added by a row's first search at that length in that state. The last
    // of them is mayJoinAhead arcs after the current one. The other arcs of
    // that length come from searches repeated at an unchanged length and
    // state, and are refused again.
    // Progress: when the last report went out, the fresh searches so far,
    // and the time the timed ones took since the last report.
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastReport = Clock::now();
    long long freshSearches = 0;
    Clock::duration timedSearches{};
    int untilLook = progressArcs;
    float pendingLength = std::numeric_limits<float>::quiet_NaN();
    int pendingState = -1;
    int mayJoinAhead = 0;
};

void ArcWalk::start(NeighbourLists& lists) {
    const std::size_t nListed = std::size_t(neighboursPerRow) * std::size_t(nRows);
    const std::size_t nWords = (std::size_t(nRows) + 63) / 64;
    const std::size_t bytes = nWords * sizeof(std::uint64_t) + nListed * (sizeof(float) + 2 * sizeof(int)) +
                              std::size_t(nRows) * (2 * sizeof(int) + sizeof(float) + 2 * sizeof(std::uint8_t));
    block.reset(static_cast<char*>(std::malloc(bytes)));
    checkAllocation(block.get());
    inIndexBits = reinterpret_cast<std::uint64_t*>(block.get());
    std::fill_n(inIndexBits, nWords, ~std::uint64_t(0)); // the walk starts with every row in
    arcLength = reinterpret_cast<float*>(inIndexBits + nWords);
    arcSource = reinterpret_cast<int*>(arcLength + nListed);
    arcTarget = arcSource + nListed;
    parent = arcTarget + nListed;
    searchedBeyond = reinterpret_cast<float*>(parent + nRows);
    searchedIn = reinterpret_cast<int*>(searchedBeyond + nRows);
    size = reinterpret_cast<std::uint8_t*>(searchedIn + nRows);
    remaining = size + nRows;

    for (int i = nRows - 1; i >= 0; --i) {
        const int count = lists.counts ? lists.counts[i] : 0;
        for (int j = count - 1; j >= 0; --j) {
            arcLength[nArcs] = float(lists.distances[i][j]);
            arcSource[nArcs] = i;
            arcTarget[nArcs] = lists.neighbourRows[i][j];
            ++nArcs;
        }
        remaining[i] = std::uint8_t(count);
        parent[i] = i;
        searchedBeyond[i] = std::numeric_limits<float>::quiet_NaN();
        searchedIn[i] = -1;
        size[i] = 1;
    }
    // The arcs hold all the lists say.
    lists.clear();
    sortArcsByLength(arcLength, arcSource, arcTarget, nArcs);
    arcs = ArcQueue(arcLength, arcSource, arcTarget, nArcs, headroom);
}

void ArcWalk::walk() {
    // With groups of one row no arc can join anything: every row stays alone
    // whatever the arcs, so they are not walked (the fresh searches would
    // visit every pair of rows).
    signal.progress(RunPhase::grouping, 0, nArcs);
    lastReport = Clock::now();
    while (reductionFactor > 1 && arcs.hasNext()) {
        signal.markBusy();
        if (!signal.isRunning()) break;
        if (--untilLook == 0) reportIfDue();
        fetchAhead();
        const Arc arc = arcs.takeNext();
        const int joinsBefore = joins;
        if (inIndex(arc.source) && inIndex(arc.target)) join(arc);
        if (joins == joinsBefore && inIndex(arc.source)) refuse(arc);
        if (index.nAlive <= reductionFactor) break;
        if (mayJoinAhead > 0) --mayJoinAhead;
    }
    MainUI::addLog(LogLevel::progress,
                   QStringLiteral("Potential=%1 - Mean Error=%2").arg(potential).arg(potential / nRows));
    reportFigure(signal.observer, "potential", potential);
}

// Each arc reads both rows' bits, parents and roots and the source's count,
// scattered over arrays of nRows entries: fetch them for the initial arcs
// some way ahead (most arcs are initial ones), the roots once the parents
// are in the cache.
inline void ArcWalk::fetchAhead() const {
    constexpr int farAhead = 24, nearAhead = 8;
    const int far = arcs.initialAhead(farAhead);
    if (far >= 0) {
        const int a = arcSource[far], b = arcTarget[far];
        __builtin_prefetch(inIndexBits + (a >> 6));
        __builtin_prefetch(inIndexBits + (b >> 6));
        __builtin_prefetch(parent + a);
        __builtin_prefetch(parent + b);
        __builtin_prefetch(remaining + a);
    }
    const int near = arcs.initialAhead(nearAhead);
    if (near >= 0) {
        const int ra = parent[arcSource[near]], rb = parent[arcTarget[near]];
        __builtin_prefetch(parent + ra);
        __builtin_prefetch(parent + rb);
        __builtin_prefetch(size + ra);
        __builtin_prefetch(size + rb);
    }
}

void ArcWalk::leave(int row) {
    inIndexBits[std::size_t(row) >> 6] &= ~(std::uint64_t(1) << (row & 63));
    removeRowFromIndex(&index, row);
}

// Both ends are in the index.
void ArcWalk::join(const Arc& arc) {
    const int a = arc.source, b = arc.target;
    const int ra = findRoot(parent, a);
    const int rb = findRoot(parent, b);
    const int s = int(size[ra]) + int(size[rb]);
    bool removed = false;
    if (!inIndex(ra)) { // a's group is closed
        leave(a);
        removed = true;
    }
    if (!inIndex(rb)) {
        leave(b);
        removed = true;
    }
    // Two rows of one group: joining would count the group twice.
    if (removed || ra == rb || s > reductionFactor) return;
    parent[rb] = ra;
    size[ra] = std::uint8_t(s);
    size[rb] = 0;
    ++joins;
    potential += squared ? double(std::sqrt(arc.length)) : double(arc.length);
    if (s < reductionFactor) return;
    ++closedGroups;
    if (closedGroups % 10000 == 0)
        MainUI::addLog(LogLevel::progress,
                       QStringLiteral("   Groups %1/%2 created - Potential: %3 - Processed Arcs: %4 %")
                           .arg(closedGroups)
                           .arg(nRows / reductionFactor)
                           .arg(potential)
                           .arg(double(arcs.position()) / double(nArcs) * 100.0, 5, 'g', 2));
    leave(a);
    if (ra != a) leave(ra);
    leave(b);
    if (rb != b) leave(rb);
}

// The arc did not join and its source row is in the index.
void ArcWalk::refuse(const Arc& arc) {
    const int a = arc.source;
    if (!inIndex(findRoot(parent, a)))
        leave(a);
    else if (--remaining[a] == 0)
        searchAfresh(a, arc.length);
}

void ArcWalk::reportIfDue() {
    untilLook = progressArcs;
    const Clock::time_point now = Clock::now();
    const Clock::duration since = now - lastReport;
    if (since < progressPeriod) return;
    if (timedSearches * timedSearchEvery * 2 > since)
        signal.progress(RunPhase::freshSearches, freshSearches, 0);
    else
        signal.progress(RunPhase::grouping, std::max(arcs.position() + 1, 0), nArcs);
    lastReport = now;
    timedSearches = {};
}

// Every arc of row a has been refused, the last at length.
void ArcWalk::searchAfresh(int a, float length) {
    const bool timed = ++freshSearches % timedSearchEvery == 0;
    const Clock::time_point start = timed ? Clock::now() : Clock::time_point{};
    findFresh(a, length);
    if (timed) timedSearches += Clock::now() - start;
    if (freshSearches % progressSearches == 0) reportIfDue();
}

void ArcWalk::findFresh(int a, float length) {
    const int state = stateNow();
    if (!(length == pendingLength) || state != pendingState) {
        pendingLength = length;
        pendingState = state;
        mayJoinAhead = arcs.waitingAtMost(length);
    }
    const bool repeated = searchedBeyond[a] == length && searchedIn[a] == state;
    // Repeated, with no arc ahead that may join: nothing changes any more,
    // and this row and the rows ahead would find the same rows and have them
    // refused for ever. The search looks beyond every distance stored as
    // this length instead.
    const double beyond = repeated && mayJoinAhead <= 0 ? longestDistanceStoredAtMost(length) : double(length);
    searchedBeyond[a] = length;
    searchedIn[a] = state;
    int foundRows[freshSearchSize];
    double foundDistances[freshSearchSize];
    const int nFound = findNeighbours(&search, a, freshSearchSize, foundRows, foundDistances, beyond, true);
    remaining[a] = std::uint8_t(nFound - 1);
    // The nearest row found lies at the refused length or just beyond it;
    // the others become arcs.
    if (nFound > 1) arcs.addFresh(a, foundRows + 1, foundDistances + 1, nFound - 1);
    if (!repeated) mayJoinAhead = arcs.waitingAtMost(length);
}

MallocHandle<std::int32_t> ArcWalk::segments() {
    // Rows left alone form one common group.
    int first = -1;
    for (int j = 0; j < nRows; ++j) {
        if (parent[j] != j || size[j] != 1) continue;
        if (first < 0)
            first = j;
        else
            parent[j] = first;
    }
    MallocHandle<std::int32_t> segment(
        static_cast<std::int32_t*>(std::malloc(std::size_t(nRows) * sizeof(std::int32_t))));
    checkAllocation(segment.get());
    // Roots get the labels -1, -2, ... in row order; every row then finds its
    // root's label (halving the path on the way).
    int label = 0;
    for (int j = 0; j < nRows; ++j)
        if (parent[j] == j) parent[j] = --label;
    for (int j = nRows - 1; j >= 0; --j) {
        int x = j, v;
        for (;;) {
            const int px = parent[x];
            if (px < 0) {
                v = px;
                break;
            }
            const int gx = parent[px];
            if (gx < 0) {
                v = gx;
                break;
            }
            parent[x] = gx;
            x = gx;
        }
        segment[j] = -1 - v;
    }
    return segment;
}

} // namespace

MallocHandle<std::int32_t> runGraphGrouping(const float* const* rows, int nRows, const GraphGroupingSettings& settings,
                                            const RunSignal& signal) {
    const DistanceFunction distance = selectDistanceFunction(settings.distanceDefinition);
    PivotIndexHandle index =
        buildPivotIndex(settings.nVars, nRows, rows, settings.nAxes, settings.maxNeighbour, distance, 0.9, signal);
    if (!signal.isRunning()) return nullptr;
    NeighbourListOptions options;
    options.k = neighboursPerRow;
    options.seed = settings.seed;
    options.forwardOnly = true;
    NeighbourLists lists = computeNeighbourLists(*index, options, signal);
    if (!signal.isRunning()) return nullptr;

    PivotSearchHandle search = createPivotSearch(index.get());
    ArcWalk walk(settings, nRows, *index, *search, signal);
    walk.start(lists);
    walk.walk();
    if (!signal.isRunning()) return nullptr;
    // The index is not needed any more; free it before the segments come.
    search.reset();
    index.reset();
    return walk.segments();
}
