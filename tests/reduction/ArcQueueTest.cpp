// The arc queue against the walk it replaces: one sorted array with room
// below its start, into which every fresh search's arcs were merged by
// bisection and by moving the arcs in between. Both take generated arc
// streams side by side; every arc taken, every position and every count of
// waiting arcs must agree.

#include "reduction/ArcQueue.h"

#include "host/Sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// The array walk as graph grouping did it, with its bisection mended below
// position 0.
class ShiftingWalk {
public:
    // The arcs must come in ascending length. Each array gets headroom spare slots in front, and
    // the three pointers skip them, so index 0 is the first initial arc and indexes down to
    // -headroom are valid. With 400 arcs and a headroom of 10 the arrays hold 410 slots. The
    // pointers lead into the vectors, which must therefore not be resized.
    ShiftingWalk(const std::vector<Arc>& initial, int headroom)
        : nArcs(int(initial.size())), headroom(headroom), lengths(initial.size() + std::size_t(headroom)),
          sources(lengths.size()), targets(lengths.size()) {
        length = lengths.data() + headroom;
        source = sources.data() + headroom;
        target = targets.data() + headroom;
        for (int i = 0; i < nArcs; ++i) {
            length[i] = initial[std::size_t(i)].length;
            source[i] = initial[std::size_t(i)].source;
            target[i] = initial[std::size_t(i)].target;
        }
    }
    bool hasNext() const { return p + 1 < nArcs; }
    Arc takeNext() {
        ++p;
        return Arc{length[p], source[p], target[p]};
    }
    int position() const { return p; }
    // Counts the waiting arcs no longer than len. With p = 2 and lengths 1, 1, 2 in slots 3 to 5,
    // a len of 1 finds slot 5 as the first longer one, and 5 - 1 - 2 gives 2 arcs.
    int waitingAtMost(float len) const {
        return int(std::upper_bound(length + p + 1, length + nArcs, len) - length) - 1 - p;
    }
    // Merges the fresh arcs into the waiting ones, longest first. Each insertion moves the arcs in
    // front of its place one slot down, so the end of the array stays put and p falls by one per
    // arc. The distances must be ascending and not below the length just taken. Returns how many
    // arcs were let in.
    int addFresh(int a, const int* rows, const double* distances, int n) {
        int nNew = n;
        // When the headroom runs short only the shortest arcs are let in. With p = -4, a headroom
        // of 10 and n = 10, nNew becomes 6 and p ends at -10; at p = -10 nothing more fits.
        if (p - nNew < -headroom) nNew = p + headroom;
        // i is the slot of the arc just taken, h the upper end of the search.
        int i = p, h = nArcs;
        for (int e = nNew - 1; e >= 0; --e) {
            const float len = float(distances[e]);
            int lo = i, hi = h;
            // (lo + hi) / 2 rounds towards 0, which below position 0 gave
            // mid == hi and a bisection that never ended; lo + (hi - lo) / 2
            // is the same at every position from 0 on.
            for (int mid = lo + (hi - lo) / 2; mid != lo; mid = lo + (hi - lo) / 2) {
                if (length[mid] > len)
                    hi = mid;
                else
                    lo = mid;
            }
            // After the bisection lo is the last slot not longer than len, or i. A longer arc goes
            // behind it, but an equal one goes in front of it, so it ends up just before the last
            // of its equals. The queue must reproduce this order of ties.
            int q = len > length[lo] ? lo + 1 : lo;
            // With lo still at i and an equal length, q would be i, which would put the fresh arc
            // before the one already taken and lose it. It has to go behind that arc.
            if (q <= i) q = i + 1;
            const std::size_t moved = std::size_t(q - i);
            // The moved range starts with the arc already taken, in slot i, and overlaps its
            // destination, so memmove is needed. All three arrays must move alike to keep each arc
            // together.
            std::memmove(length + i - 1, length + i, moved * sizeof(float));
            std::memmove(source + i - 1, source + i, moved * sizeof(int));
            std::memmove(target + i - 1, target + i, moved * sizeof(int));
            length[q - 1] = len;
            source[q - 1] = a;
            target[q - 1] = rows[e];
            // The next arc is no longer than this one, so its search can end here. If it is equal
            // it lands just in front, which keeps equal fresh arcs in their given order.
            h = q;
            --i;
        }
        p = i;
        return nNew;
    }

private:
    int nArcs, headroom;
    std::vector<float> lengths;
    std::vector<int> sources, targets;
    float* length;
    int* source;
    int* target;
    // Slot of the arc last taken, -1 before the first. It rises by one with each arc taken and
    // falls with each fresh one, but not below -headroom.
    int p = -1;
};

struct Stream {
    const char* name;
    int nInitial;
    int nLevels;        // distinct lengths: few levels, many ties
    double freshChance; // of a fresh search after an arc
    int maxFresh;       // arcs per fresh search
    unsigned seed;
};

// Adds the number of fresh searches to *nFresh; *lowest: the lowest
// position reached.
void compareWalks(const Stream& s, int* nFresh, int* lowest) {
    constexpr int headroom = 10;
    std::mt19937 gen(s.seed);
    // Multiples of 0.25 this small are exact as float, so equal levels are true ties. Four levels
    // give 0, 0.25, 0.5 and 0.75.
    auto level = [&] { return float(gen() % unsigned(s.nLevels)) * 0.25f; };
    std::vector<Arc> initial(std::size_t(s.nInitial));
    for (int i = 0; i < s.nInitial; ++i) {
        float len = level();
        if (len == 0 && gen() % 2) len = -0.0f; // the same length as 0
        initial[std::size_t(i)] = Arc{len, i, int(gen() % 1000)};
    }
    std::stable_sort(initial.begin(), initial.end(), [](const Arc& a, const Arc& b) { return a.length < b.length; });
    std::vector<float> lengths;
    std::vector<int> sources, targets;
    for (const Arc& a : initial) {
        lengths.push_back(a.length);
        sources.push_back(a.source);
        targets.push_back(a.target);
    }
    // The queue is given plain pointers, so the three lists stay alive and untouched until the end
    // of this function.
    ArcQueue queue(lengths.data(), sources.data(), targets.data(), s.nInitial, headroom);
    ShiftingWalk walk(initial, headroom);

    int nextSource = s.nInitial;
    int steps = 0;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    while (walk.hasNext()) {
        ASSERT_TRUE(queue.hasNext()) << steps;
        const Arc expected = walk.takeNext();
        const Arc got = queue.takeNext();
        // Comparing the bits tells -0 from 0, which an ordinary comparison would treat as equal,
        // so a swap of the two is noticed.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got.length), std::bit_cast<std::uint32_t>(expected.length)) << steps;
        ASSERT_EQ(got.source, expected.source) << steps;
        ASSERT_EQ(got.target, expected.target) << steps;
        ASSERT_EQ(queue.position(), walk.position()) << steps;
        *lowest = std::min(*lowest, walk.position());
        ++steps;
        // Fresh arcs stop after a fixed number of steps, so that the walk is sure to run dry. For
        // a single initial arc they can come only after the first three arcs taken.
        if (steps < 4 * s.nInitial && chance(gen) < s.freshChance) {
            // Distances at least the current length, ascending; some narrow
            // to the same length without being equal.
            const int n = int(gen() % unsigned(s.maxFresh + 1));
            std::vector<int> rows(static_cast<std::size_t>(n));
            std::vector<double> distances(static_cast<std::size_t>(n));
            // Starting from the length just taken keeps the rule that no fresh arc is shorter than
            // it. The steps below can only leave d equal or raise it.
            double d = double(expected.length);
            for (int e = 0; e < n; ++e) {
                const unsigned step = gen() % 4;
                if (step == 1) d += 0.25;
                if (step == 2) d += 1e-9 * double(gen() % 3);
                if (step == 3) d = std::max(d, double(level()));
                distances[std::size_t(e)] = d;
                rows[std::size_t(e)] = int(gen() % 1000);
            }
            // Every fresh search gets a source number not used before, so arcs of equal length
            // from different searches can be told apart.
            const int source = nextSource++;
            ASSERT_EQ(queue.addFresh(source, rows.data(), distances.data(), n),
                      walk.addFresh(source, rows.data(), distances.data(), n))
                << steps;
            ASSERT_EQ(queue.position(), walk.position()) << steps;
            *lowest = std::min(*lowest, walk.position());
            ++*nFresh;
        }
        // Counted after any fresh arcs have gone in, so the count covers both initial and fresh
        // arcs that tie with the one just taken.
        if (walk.hasNext()) {
            ASSERT_EQ(queue.waitingAtMost(expected.length), walk.waitingAtMost(expected.length)) << steps;
        }
    }
    EXPECT_FALSE(queue.hasNext());
    EXPECT_EQ(queue.pendingCount(), 0u);
}

} // namespace

TEST(ArcQueue, TakesTheArcsInTheOrderOfTheShiftingWalk) {
    const Stream streams[] = {
        {.name = "few lengths, some fresh arcs",
         .nInitial = 400,
         .nLevels = 4,
         .freshChance = 0.1,
         .maxFresh = 10,
         .seed = 1},
        {.name = "few lengths, many fresh arcs",
         .nInitial = 300,
         .nLevels = 3,
         .freshChance = 0.5,
         .maxFresh = 10,
         .seed = 2},
        {.name = "many lengths", .nInitial = 2000, .nLevels = 1000, .freshChance = 0.2, .maxFresh = 10, .seed = 3},
        {.name = "one length", .nInitial = 200, .nLevels = 1, .freshChance = 0.3, .maxFresh = 4, .seed = 4},
        {.name = "fresh arcs after nearly every arc: the headroom runs out",
         .nInitial = 50,
         .nLevels = 6,
         .freshChance = 0.95,
         .maxFresh = 10,
         .seed = 5},
        {.name = "a single initial arc", .nInitial = 1, .nLevels = 2, .freshChance = 0.9, .maxFresh = 10, .seed = 6},
        // Lengths are looked up through every 256th initial one: whole
        // blocks of them, lengths spread over many.
        {.name = "whole blocks", .nInitial = 768, .nLevels = 300, .freshChance = 0.3, .maxFresh = 10, .seed = 7},
    };
    for (const Stream& s : streams) {
        int nFresh = 0, lowest = 0;
        for (unsigned round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(s.name) + ", round " + std::to_string(round));
            Stream one = s;
            // Each round gets its own seed: stream 1 uses 1000 to 1019 and stream 2 starts at
            // 2000, so no two rounds share one.
            one.seed = s.seed * 1000 + round;
            compareWalks(one, &nFresh, &lowest);
            // A fatal assertion leaves only compareWalks, not this test, so the failure has to be
            // looked up here to stop the remaining rounds.
            if (HasFatalFailure()) return;
        }
        // Guards against a stream that passes without having tested any merging.
        EXPECT_GT(nFresh, 20) << s.name;
        if (s.freshChance > 0.9) {
            // Reaching -10 shows that the headroom was used up. The limit above is strict, so the
            // stream with a chance of exactly 0.9 is not held to this.
            EXPECT_EQ(lowest, -10) << s.name;
        }
    }
}

TEST(ArcQueue, SortsArcsAsTheHostSort) {
    // Ties on few levels, -0 beside 0, infinities, tiny and negative
    // lengths; a NaN sends the sort to the host's.
    struct Case {
        int n;
        int nLevels;
        bool withNan;
    };
    const Case cases[] = {{0, 1, false},     {1, 1, false},           {2, 1, false}, {700, 3, false},
                          {5000, 40, false}, {100000, 100000, false}, {300, 5, true}};
    const float specials[] = {-0.0f,
                              0.0f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::denorm_min(),
                              -1.5f,
                              3e38f};
    std::mt19937 gen(17);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " levels " << c.nLevels);
        std::vector<float> lengths(std::size_t(c.n));
        std::vector<int> sources(std::size_t(c.n)), targets(std::size_t(c.n));
        for (int i = 0; i < c.n; ++i) {
            const unsigned pick = gen() % 10;
            lengths[std::size_t(i)] = pick < 7 ? float(gen() % unsigned(c.nLevels)) * 0.37f : specials[pick % 7];
            // Numbering the arcs by their first position makes the order of ties visible after
            // sorting.
            sources[std::size_t(i)] = i;
            targets[std::size_t(i)] = int(gen());
        }
        // Set after the filling, so that the list holds exactly one NaN, in its middle.
        if (c.withNan) lengths[std::size_t(c.n / 2)] = std::numeric_limits<float>::quiet_NaN();
        std::vector<float> wantLengths = lengths;
        std::vector<int> wantSources = sources, wantTargets = targets;
        sortFloatIntInt(wantLengths.data(), wantSources.data(), wantTargets.data(), 0, c.n);
        sortArcsByLength(lengths.data(), sources.data(), targets.data(), c.n);
        for (int i = 0; i < c.n; ++i) {
            // Bits are compared because a NaN does not equal itself, and because -0 and 0 must
            // come out in the same places.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(lengths[std::size_t(i)]),
                      std::bit_cast<std::uint32_t>(wantLengths[std::size_t(i)]))
                << i;
            ASSERT_EQ(sources[std::size_t(i)], wantSources[std::size_t(i)]) << i;
            ASSERT_EQ(targets[std::size_t(i)], wantTargets[std::size_t(i)]) << i;
        }
    }
}
