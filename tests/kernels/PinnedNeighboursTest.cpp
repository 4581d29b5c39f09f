// The pivot search's exact results pinned on small fixed tables: every
// distance kind, variable counts around the vector widths, m from 1 to 10,
// from/to flags, minDist, forward-only lists, early stops (maxNeighbour,
// optimisticStop), searches after removals, ties and duplicate rows. Each
// group's rows, distances (bit patterns), counts and log lines are folded
// into one digest; the expected digests were taken from the scalar search
// that every faster search must reproduce bit for bit.

#include "kernels/NeighbourLists.h"

#include "TestRows.h"
#include "common/Random.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// FNV-1a over the bytes fed to it.
class Digest {
public:
    void add(const void* data, std::size_t bytes) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) value = (value ^ p[i]) * 0x100000001b3ull;
    }
    void add(int x) { add(&x, sizeof x); }
    void add(double x) { add(&x, sizeof x); }
    void add(const QString& text) { add(text.utf16(), std::size_t(text.size()) * 2); }
    std::uint64_t value = 0xcbf29ce484222325ull;
};

// A generator of its own, so the tables do not depend on the standard
// library's distributions.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    double unit() { return double(next() >> 11) * 0x1.0p-53; } // [0, 1)

private:
    std::uint64_t state;
};

// Clustered rows on a grid of eighths (ties), every 13th row a copy of an
// earlier one (duplicates); Earth rows are latitude and longitude in
// degrees, some at the antimeridian.
void fillTable(TestRows& t, std::uint64_t seed, bool earth) {
    Draw draw(seed);
    const int nClusters = 7;
    std::vector<double> centres(std::size_t(nClusters) * std::size_t(t.nVars()));
    for (double& c : centres) c = draw.unit() * 40.0 - 20.0;
    for (int r = 0; r < t.nRows(); ++r) {
        if (r > 20 && r % 13 == 0) {
            const int copy = int(draw.next() % std::uint64_t(r));
            for (int v = 0; v < t.nVars(); ++v) t[r][v] = t[copy][v];
            continue;
        }
        if (earth) {
            t[r][0] = float(draw.unit() * 178.0 - 89.0);
            t[r][1] = r % 5 == 0 ? float(179.5 + draw.unit()) - (r % 10 == 0 ? 359.5f : 0.0f)
                                 : float(draw.unit() * 360.0 - 180.0);
            continue;
        }
        const int c = int(draw.next() % nClusters);
        for (int v = 0; v < t.nVars(); ++v) {
            const double spread = (draw.unit() + draw.unit() + draw.unit() - 1.5) * 4.0;
            t[r][v] = float(std::round((centres[std::size_t(c * t.nVars() + v)] + spread) * 8.0) / 8.0);
        }
    }
}

void addLists(Digest& digest, const NeighbourLists& lists, int nRows, const LogCapture& log) {
    for (int r = 0; r < nRows; ++r) {
        const int count = lists.counts[r];
        digest.add(count);
        for (int j = 0; j < count; ++j) {
            digest.add(lists.neighbourRows[r][j]);
            digest.add(lists.distances[r][j]);
        }
    }
    for (const QString& line : log.texts(3)) digest.add(line);
}

// The walk's forward searches of 11 from every row still in index, beyond
// beyond for odd rows and beyond nothing for even ones.
void addSearchesAfterRemovals(Digest& digest, const PivotIndex& index, double beyond) {
    const PivotSearchHandle search = createPivotSearch(&index);
    int rows[11];
    double distances[11];
    for (int r = 0; r < index.nRows; ++r) {
        if (!isRowInIndex(&index, r)) continue;
        const int found = findNeighbours(search.get(), r, 11, rows, distances, r % 2 ? beyond : -1.0, true);
        digest.add(found);
        for (int j = 0; j < found; ++j) {
            digest.add(rows[j]);
            digest.add(distances[j]);
        }
    }
}

struct Group {
    int kind;
    int nVars;
    std::uint64_t expected;
};

// Every variation of one kind and variable count over one table.
std::uint64_t digestOf(int kind, int nVars) {
    const bool earth = kind == earthDefinition;
    const int nRows = 540;
    TestRows t(nRows, nVars);
    fillTable(t, std::uint64_t(kind * 100 + nVars), earth);
    PagedArray<unsigned char> from, to;
    from.grow(std::size_t(nRows));
    to.grow(std::size_t(nRows));
    for (int r = 0; r < nRows; ++r) {
        from[std::size_t(r)] = r % 3 != 1;
        to[std::size_t(r)] = r % 4 != 2;
    }
    Digest digest;
    for (int m : {1, 2, 5, 10}) {
        // (maxNeighbour, optimisticStop): KNN's defaults, and an early stop
        // that ends searches within a batch.
        const struct {
            int maxNeighbour;
            double optimisticStop;
        } searches[] = {{30000, 0.9}, {40, 0.5}};
        for (const auto& s : searches) {
            seedRandom(m);
            const PivotIndexHandle index = buildPivotIndex(nVars, nRows, t.rows(), m, s.maxNeighbour,
                                                           selectDistanceFunction(kind), s.optimisticStop);
            const double minDist = earth ? 20.0 : 1.5;
            const NeighbourListOptions options[] = {
                {.k = 7, .minDist = 0.0, .seed = 1, .fromFlags = &from, .toFlags = &to},
                {.k = 3, .minDist = minDist, .seed = 2, .toFlags = &to},
                {.k = 10, .seed = 3, .forwardOnly = true},
            };
            for (const NeighbourListOptions& o : options) {
                LogCapture log;
                const NeighbourLists lists = computeNeighbourLists(*index, o, RunSignal{});
                addLists(digest, lists, nRows, log);
            }
        }
    }
    // Searches after removals, as graph grouping makes them: every fifth row
    // out, then forward-only searches of 11 beyond a distance.
    for (int m : {1, 4}) {
        seedRandom(9);
        const PivotIndexHandle index =
            buildPivotIndex(nVars, nRows, t.rows(), m, 300, selectDistanceFunction(kind), 0.9);
        for (int r = 0; r < nRows; r += 5) removeRowFromIndex(index.get(), (r * 7) % nRows);
        addSearchesAfterRemovals(digest, *index, 0.5);
    }
    return digest.value;
}

class PinnedNeighbours : public testing::TestWithParam<Group> {};

} // namespace

TEST_P(PinnedNeighbours, SameRowsDistancesAndLogsAsTheScalarSearch) {
    const Group g = GetParam();
    const ThreadCountGuard threads(3);
    const std::uint64_t got = digestOf(g.kind, g.nVars);
    EXPECT_EQ(got, g.expected) << std::hex << "0x" << got;
}

// Squared Euclidean sums four-float lanes in 16-, 8- and 4-float steps and
// a scalar tail: the variable counts take each of those paths.
INSTANTIATE_TEST_SUITE_P(Kinds, PinnedNeighbours,
                         testing::Values(Group{0, 1, 0xf3789271a20485f0ull}, Group{0, 3, 0xc71f4ee54d3693e2ull},
                                         Group{0, 4, 0x6fcbb80a8e78d65dull}, Group{0, 5, 0x717009dc11902fd9ull},
                                         Group{0, 8, 0xca93d723ea3516f9ull}, Group{0, 9, 0x56022ef12963becbull},
                                         Group{0, 16, 0x1284bb1b490d1010ull}, Group{0, 19, 0x332e07bbf36939ffull},
                                         Group{1, 1, 0x812898dc810a3e83ull}, Group{1, 3, 0x6af6d79a9d7fa4eaull},
                                         Group{1, 5, 0x4a8a0c2bd6bdaec8ull}, Group{1, 8, 0xc86dd8809c46856aull},
                                         Group{1, 16, 0xbb663aaeb48bc54cull}, Group{1, 19, 0x3df069bef9674280ull},
                                         Group{2, 1, 0x180969296cc2a26cull}, Group{2, 3, 0x4fb9d5da22489f1aull},
                                         Group{2, 5, 0x8384315eb46af129ull}, Group{2, 8, 0x747d0bd43e8867c1ull},
                                         Group{2, 16, 0x9cb34d116fa11397ull}, Group{2, 19, 0xb9e8ade8e00a923bull},
                                         Group{3, 2, 0xeeabe80da329261cull}, Group{3, 5, 0x7f1ee3c42326fa2aull},
                                         Group{3, 16, 0x2be1cea5380c2fa9ull}, Group{4, 2, 0x45e53e8a17d51c17ull}),
                         [](const testing::TestParamInfo<Group>& info) {
                             return "kind" + std::to_string(info.param.kind) + "_vars" +
                                    std::to_string(info.param.nVars);
                         });

// Graph grouping's own searches on a table large enough for many batches of
// 500 positions on every axis: the forward lists of 10 (m 10, maxNeighbour
// 300), then, with every third row removed, forward searches of 11 beyond
// a distance, as the walk makes them. Ties and duplicates as above.
TEST(PinnedNeighbours, GraphGroupingListsAndSearchesAfterRemovals) {
    const ThreadCountGuard threads(3);
    const struct {
        int kind;
        std::uint64_t expected;
    } cases[] = {{0, 0xef9ff64013e0c610ull}, {1, 0x0d4acd86d7f893a1ull}, {2, 0xd620f67cd8d60262ull}};
    for (const auto& c : cases) {
        const int nRows = 3000, nVars = 8;
        TestRows t(nRows, nVars);
        fillTable(t, std::uint64_t(700 + c.kind), false);
        seedRandom(11);
        const PivotIndexHandle index =
            buildPivotIndex(nVars, nRows, t.rows(), 10, 300, selectDistanceFunction(c.kind), 0.9);
        Digest digest;
        {
            LogCapture log;
            const NeighbourLists lists =
                computeNeighbourLists(*index, {.k = 10, .seed = 4, .forwardOnly = true}, RunSignal{});
            addLists(digest, lists, nRows, log);
        }
        for (int r = 0; r < nRows; r += 3) removeRowFromIndex(index.get(), (r * 11) % nRows);
        addSearchesAfterRemovals(digest, *index, 2.0);
        EXPECT_EQ(digest.value, c.expected) << "kind " << c.kind << std::hex << " 0x" << digest.value;
    }
}
