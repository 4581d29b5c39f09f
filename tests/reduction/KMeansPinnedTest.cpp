// k-means's exact rows and log on small fixed tables: random and smart
// centers, global retries, candidate draws, early stops, rows with ties and
// repeats, and team sizes that do and do not divide the row count. The
// expected values were produced by the seeding that opened one parallel
// region per center pass and drew every center by one scan over all rows;
// any other seeding must place the same centers and so give the same bytes.

#include "ReductionRun.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

void fnv(std::uint64_t& h, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    for (char c : bytes) h = (h ^ std::uint8_t(c)) * 1099511628211ull;
    h = (h ^ std::uint8_t('\n')) * 1099511628211ull;
}

// FNV-1a over every output cell as written, then every progress line.
std::uint64_t runHash(const ReductionRun& run) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t r = 0; r < run.out.rows.size(); ++r)
        for (int c = 0; c < int(run.out.columns.size()); ++c) fnv(h, run.out.cell(int(r), c));
    for (const QString& line : run.progress) fnv(h, line);
    return h;
}

} // namespace

TEST(KMeansPinned, RowsAndLogAsBefore) {
    ThreadCountGuard guard;
    const auto blobs = gaussianRows(1003, 3, 9, 5);
    const auto repeated = gridRows(997, 2, 6, 8);
    struct Case {
        bool repeatedTable;
        int algo, newSize, nRetry, smartRetry, ncpu, distanceDefinition;
        double maxDistance;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {false, 2, 60, 1, 1, 1, 0, 0.01, 0x92cb810df69ae76dull},
        {false, 2, 60, 1, 1, 3, 0, 0.01, 0x55dbed12af3d4f07ull},
        {false, 2, 60, 1, 1, 8, 0, 0.01, 0xdfc6912553629a10ull},
        {false, 2, 60, 3, 2, 1, 0, 0.01, 0x658a43f152d1e54dull},
        {false, 2, 60, 3, 2, 5, 0, 0.01, 0x2d7b4d61d32b10f6ull},
        {false, 2, 150, 2, 3, 8, 0, 0.01, 0x5ed44e1c9f41fb12ull},
        {false, 2, 60, 1, 3, 4, 1, 0.01, 0xf19b287b54fd0847ull},
        {false, 2, 60, 2, 2, 3, 0, 15.0, 0x6c32405e65bf7c8dull},
        {true, 2, 50, 2, 1, 3, 0, 0.01, 0xf1947f7af6bba9ffull},
        {true, 2, 50, 1, 3, 8, 2, 0.01, 0xbf38b4e9d6ba0df4ull},
        {true, 2, 50, 3, 2, 2, 0, 0, 0x41d32032762382c4ull},
        {false, 2, 40, 1, 11, 3, 0, 0.01, 0x63ca00f19b7383fbull},
        {true, 2, 50, 2, 9, 5, 0, 0, 0x5102c7329023eff1ull},
        {false, 1, 60, 3, 1, 1, 0, 0.01, 0x369744fa9b76bb82ull},
        {false, 1, 60, 3, 1, 8, 0, 0.01, 0x5a1fa795d7c02706ull},
        {true, 1, 50, 2, 1, 3, 0, 0.01, 0x9aedcea71dd1a32eull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "table " << c.repeatedTable << ", algo " << c.algo << ", K " << c.newSize
                                        << ", nRetry " << c.nRetry << ", smartRetry " << c.smartRetry << ", ncpu "
                                        << c.ncpu << ", distance " << c.distanceDefinition << ", maxDistance "
                                        << c.maxDistance);
        const auto& rows = c.repeatedTable ? repeated : blobs;
        auto a = reductionAction(c.algo, variableNames(int(rows[0].size())));
        a->newSize = c.newSize;
        a->nRetry = c.nRetry;
        a->smartRetry = c.smartRetry;
        a->ncpu = c.ncpu;
        a->distanceDefinition = std::int8_t(c.distanceDefinition);
        a->maxDistance = c.maxDistance;
        a->seed = 11;
        const auto run = runReduction(*a, numberTable(rows));
        ASSERT_EQ(run->outcome, RunOutcome::Finished);
        ASSERT_EQ(run->out.rows.size(), rows.size());
        EXPECT_EQ(runHash(*run), c.hash);
    }
}

// The same on wider rows and more centers: every remainder of the variable
// count after its fours and eights, centers in many groups of sixteen, and
// grid tables where many rows are equally far from several centers.
TEST(KMeansPinned, WideRowsAndManyCentersAsBefore) {
    ThreadCountGuard guard;
    struct Case {
        int nVars;
        bool repeatedTable;
        int algo, newSize, nRetry, ncpu, distanceDefinition;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {1, false, 2, 37, 1, 3, 0, 0xe32538ca1de243b5ull},
        {5, false, 2, 200, 1, 4, 0, 0x7e9f6e8a41c7b4c0ull},
        {8, false, 1, 300, 2, 7, 0, 0xb2c709b7c31dd3f6ull},
        {12, false, 2, 70, 1, 1, 0, 0x52bc1c79401696d8ull},
        {16, false, 2, 333, 1, 5, 0, 0x120b3d58b4c38738ull},
        {16, false, 1, 17, 1, 3, 0, 0xe43c7ee54b4a1c11ull},
        {19, false, 1, 129, 1, 6, 0, 0x696449b0d5239e9full},
        {37, false, 2, 90, 2, 3, 0, 0xe367be8aede5cbdfull},
        {16, true, 2, 250, 1, 4, 0, 0x7b29250f8e75c274ull},
        {6, true, 1, 400, 1, 3, 0, 0xa2f47a561df5f6d2ull},
        {9, true, 2, 64, 2, 2, 0, 0x6fa7b69c4b315f03ull},
        {16, false, 2, 120, 1, 3, 1, 0x75755d0bbbf9b88eull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vars " << c.nVars << ", table " << c.repeatedTable << ", algo " << c.algo
                                        << ", K " << c.newSize << ", nRetry " << c.nRetry << ", ncpu " << c.ncpu
                                        << ", distance " << c.distanceDefinition);
        const auto rows =
            c.repeatedTable ? gridRows(1500, c.nVars, 3, 21) : gaussianRows(1500, c.nVars, 12, unsigned(c.nVars));
        auto a = reductionAction(c.algo, variableNames(c.nVars));
        a->newSize = c.newSize;
        a->nRetry = c.nRetry;
        a->ncpu = c.ncpu;
        a->distanceDefinition = std::int8_t(c.distanceDefinition);
        a->seed = 5;
        const auto run = runReduction(*a, numberTable(rows));
        ASSERT_EQ(run->outcome, RunOutcome::Finished);
        ASSERT_EQ(run->out.rows.size(), rows.size());
        EXPECT_EQ(runHash(*run), c.hash) << std::hex << "0x" << runHash(*run) << "ull";
    }
}
