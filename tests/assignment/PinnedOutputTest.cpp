// Whole runs on small generated problems whose result rows and log lines are
// pinned as a fingerprint of their bytes. The searches' bookkeeping is tuned
// for speed; any change to what they decide or log, in any setting the
// table names, shows up here as a changed fingerprint.

#include "AssignmentRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

// A problem of nCustomers x nProducts with probabilities in steps of 1e-4
// from a fixed generator (its raw output is the same on every platform) and
// maximum quantities at capacityPercent of an even share of the ads.
struct Problem {
    int nCustomers;
    int nProducts;
    int nAds;
    int capacityPercent;
    unsigned seed;
};

TextTable customerTable(const Problem& p) {
    std::mt19937 draw(p.seed);
    QStringList columns{"id"};
    for (int q = 0; q < p.nProducts; ++q) columns << QStringLiteral("P%1").arg(q);
    QList<QStringList> rows;
    for (int c = 0; c < p.nCustomers; ++c) {
        QStringList row{QStringLiteral("c%1").arg(c)};
        // A per-customer propensity makes some customers worth more overall.
        const unsigned propensity = 1 + draw() % 4;
        for (int q = 0; q < p.nProducts; ++q)
            row << QString::number(double((draw() % 10000) * propensity / 4) / 10000.0, 'f', 4);
        rows << row;
    }
    return TextTable::fromRows(columns, rows);
}

TextTable productRows(const Problem& p) {
    std::mt19937 draw(p.seed + 1);
    QList<QStringList> rows;
    const int share = p.nCustomers * p.nAds / p.nProducts;
    for (int q = 0; q < p.nProducts; ++q) {
        const int margin = 1 + int(draw() % 40);
        // Products alternate between the capacity asked for and half of it.
        const int quantity = std::max(1, share * p.capacityPercent / (q % 2 ? 200 : 100));
        rows << QStringList{QStringLiteral("P%1").arg(q), QString::number(margin), QString::number(quantity)};
    }
    return productTable(rows);
}

// FNV-1a over the result rows (cells separated, rows ended) and the log
// lines with their levels.
std::uint64_t fingerprint(const MemoryRun& r) {
    std::uint64_t h = 1469598103934665603ull;
    const auto add = [&h](const QString& text) {
        for (const char byte : text.toUtf8()) {
            h ^= std::uint8_t(byte);
            h *= 1099511628211ull;
        }
        h ^= 0xff;
        h *= 1099511628211ull;
    };
    for (std::size_t row = 0; row < r.out.rows.size(); ++row)
        for (int column = 0; column < int(r.out.columns.size()); ++column) add(r.out.cell(int(row), column));
    for (const LogCapture::Line& line : r.log) add(QString::number(line.level) + line.text);
    return h;
}

struct PinnedCase {
    const char* name;
    Problem problem;
    const char* settings; // attributes of the element
    std::uint64_t expected;
    int logLines;
};

const Problem tight{240, 8, 2, 60, 11};
const Problem loose{240, 8, 3, 180, 12};
const Problem wide{160, 14, 3, 90, 13};

const PinnedCase pinnedCases[] = {
    {"default tight", tight, "", 0x36716af3f0054792ull, 8},
    {"default loose", loose, "", 0x2c94fccb9642fcdaull, 6},
    {"H2 intensification tight", tight, "highLevelIteration='2' intensification='1' stopInnerLoop='40'",
     0x46370b86439575edull, 251},
    {"H2 intensification loose", loose, "highLevelIteration='2' intensification='1' stopInnerLoop='40'",
     0x3e310ca900358829ull, 223},
    {"H1 wide, short tenure", wide, "highLevelIteration='1' tabuListSize='3' stopInnerLoop='30'", 0x762b310cd1dce1c4ull,
     77},
    {"H3 nIter 2, diversification 4", tight,
     "highLevelIteration='3' nIter='2' nIterDiversification='4' stoppinCriteriaNIterWithoutImprovements='5' "
     "stopInnerLoop='60'",
     0x764b5dac02e05a84ull, 276},
    {"H2 intensification, low rho, no tenure", wide,
     "highLevelIteration='2' intensification='1' rhoStartPercentile='0.1' tabuListSize='0' stopInnerLoop='25'",
     0x5d2dcb43308dbb19ull, 172},
    {"H1 intensification, high rho, nIter 5", loose,
     "highLevelIteration='1' intensification='1' rhoStartPercentile='0.9' nIter='5' "
     "stoppinCriteriaNIterWithoutImprovements='8' stopInnerLoop='50'",
     0xe388dec9c993162dull, 124},
};

} // namespace

TEST(PinnedOutput, ResultRowsAndLogAreUnchanged) {
    for (const PinnedCase& c : pinnedCases) {
        SCOPED_TRACE(c.name);
        auto solver = tableSolver(c.problem.nAds, "id", c.settings);
        const MemoryRun r = runSolver(*solver, customerTable(c.problem), productRows(c.problem), true, 30.0);
        ASSERT_EQ(r.outcome, RunOutcome::Finished);
        ASSERT_EQ(int(r.out.rows.size()), c.problem.nCustomers);
        EXPECT_EQ(int(r.log.size()), c.logLines);
        EXPECT_EQ(fingerprint(r), c.expected) << std::hex << "0x" << fingerprint(r) << "ull";
    }
}
