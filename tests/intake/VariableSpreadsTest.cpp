// The variables' spreads over the rows read: their means and population
// deviations, z-scores in place, and the warning when one variable's spread
// rules every distance.

#include "intake/VariableSpreads.h"
#include "testsupport/QStringPrint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

// Rows of float values held row by row, with the row pointers the actions
// pass.
struct Rows {
    std::vector<std::vector<float>> values;
    std::vector<float*> pointers;
    explicit Rows(std::vector<std::vector<float>> v) : values(std::move(v)) {
        for (auto& row : values) pointers.push_back(row.data());
    }
    int nRows() const { return int(values.size()); }
};

VariableSpreads spreadsOf(std::vector<double> deviations) {
    VariableSpreads s;
    s.means.assign(deviations.size(), 0.0);
    s.deviations = std::move(deviations);
    return s;
}

} // namespace

TEST(VariableSpreads, MeansAndPopulationDeviationsPerVariable) {
    Rows rows({{1, -3, 7}, {2, 3, 7}, {3, -3, 7}, {4, 3, 7}});
    const VariableSpreads s = measureSpreads(rows.pointers.data(), rows.nRows(), 3);
    EXPECT_EQ(s.means, (std::vector<double>{2.5, 0.0, 7.0}));
    EXPECT_EQ(s.deviations, (std::vector<double>{std::sqrt(1.25), 3.0, 0.0}));

    const VariableSpreads none = measureSpreads(nullptr, 0, 2);
    EXPECT_EQ(none.means, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(none.deviations, (std::vector<double>{0.0, 0.0}));
}

// Far from 0, with a mean no double holds, the mean of the squares less the
// squared mean would be off by hundreds; the differences from the mean keep
// the deviation: sqrt(57344 / 9) for 1e9 + 0, 64, 192.
TEST(VariableSpreads, DeviationFarFromZeroIsKept) {
    Rows rows({{1e9f}, {1e9f + 64}, {1e9f + 192}});
    const VariableSpreads s = measureSpreads(rows.pointers.data(), rows.nRows(), 1);
    EXPECT_NEAR(s.means[0], 1e9 + 256.0 / 3.0, 1e-6);
    EXPECT_NEAR(s.deviations[0], std::sqrt(57344.0 / 9.0), 1e-6);
}

TEST(VariableSpreads, StandardisedRowsAreZScoresAndAConstantVariableIsZero) {
    Rows rows({{1, 5}, {2, 5}, {3, 5}, {4, 5}});
    const VariableSpreads s = measureSpreads(rows.pointers.data(), rows.nRows(), 2);
    standardiseRows(rows.pointers.data(), rows.nRows(), 2, s);
    for (int r = 0; r < rows.nRows(); ++r) {
        EXPECT_FLOAT_EQ(rows.values[std::size_t(r)][0], float((r + 1 - 2.5) / std::sqrt(1.25))) << "row " << r;
        EXPECT_EQ(rows.values[std::size_t(r)][1], 0.0f) << "row " << r;
    }
    const VariableSpreads after = measureSpreads(rows.pointers.data(), rows.nRows(), 2);
    EXPECT_NEAR(after.means[0], 0.0, 1e-7);
    EXPECT_NEAR(after.deviations[0], 1.0, 1e-6);
}

// Warned only beyond spreadRatioWarned, naming the widest and the narrowest
// of the variables that vary at all.
TEST(VariableSpreads, WarningNamesTheWidestAndNarrowestBeyondTheRatio) {
    const QStringList names{"income", "kids", "age"};
    struct Case {
        const char* name;
        std::vector<double> deviations;
        const char* warning; // empty: none
    };
    const Case cases[] = {
        {"exactly the ratio", {50.0, 0.5, 10.0}, ""},
        {"just beyond it",
         {50.5, 0.5, 10.0},
         "KNN WARNING: the variables' spreads differ by more than 100 times: 'income' has a standard deviation of "
         "50.5, 'kids' of 0.5, so distances are ruled by the widest; --setting standardise=1 puts every variable in "
         "z-scores first"},
        {"far beyond it, in four digits",
         {15000.0, 0.5, 10.0},
         "KNN WARNING: the variables' spreads differ by more than 100 times: 'income' has a standard deviation of "
         "1.5e+04, 'kids' of 0.5, so distances are ruled by the widest; --setting standardise=1 puts every variable "
         "in z-scores first"},
        {"a constant variable is not the narrowest",
         {0.0, 3.0, 301.0},
         "KNN WARNING: the variables' spreads differ by more than 100 times: 'age' has a standard deviation of 301, "
         "'kids' of 3, so distances are ruled by the widest; --setting standardise=1 puts every variable in z-scores "
         "first"},
        {"every variable constant", {0.0, 0.0, 0.0}, ""},
        {"one variable varies", {0.0, 1e9, 0.0}, ""},
        {"no variables", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spreadWarning("KNN", names, spreadsOf(c.deviations)), QString::fromUtf8(c.warning));
    }
}
