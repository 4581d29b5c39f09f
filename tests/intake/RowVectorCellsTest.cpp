// Reading a row's variable cells into its row vector: what is stored, and
// the error line of the first cell (last variable first) that cannot be.

#include "intake/RowVectorCells.h"
#include "kernels/DistanceFunction.h"

#include "host/OneRow.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// A row of text cells, in the order given.
struct TextRow {
    RowBuffer buffer;
    OneRow row;
    explicit TextRow(const QStringList& cells) {
        row.setNumberOfColumns(int(cells.size()));
        for (int i = 0; i < int(cells.size()); ++i) row.setColAsString(i, buffer, cells[i]);
    }
};

QString big(double magnitude) {
    return QString::number(magnitude * 1.5, 'g', 17);
}

} // namespace

// The variables' columns may come in any order; every cell is stored as a
// float, and the vector is left alone where no cell was read.
TEST(RowVectorCells, StoresEveryCellByItsColumn) {
    TextRow r({QStringLiteral("id7"), QStringLiteral("2.5"), QStringLiteral(" -1e3 "), QStringLiteral("0.1")});
    float vector[3] = {-7.0f, -7.0f, -7.0f};
    const QString refusal = readRowVector(r.row, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                                          {3, 1, 2}, manhattanDefinition, vector);
    EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
    EXPECT_EQ(vector[0], 0.1f);
    EXPECT_EQ(vector[1], 2.5f);
    EXPECT_EQ(vector[2], -1000.0f);
}

// One bad cell per case, with the error line it gives; the distance kind
// and `averaged` set the limits.
TEST(RowVectorCells, RefusesTheFirstCellThatCannotBeStored) {
    const double floatMax = double(std::numeric_limits<float>::max());
    struct Case {
        const char* name;
        QString cell;
        int distance;
        bool averaged;
        const char* expected; // the start of the error line
    };
    const Case cases[] = {
        {"text", QStringLiteral("abc"), manhattanDefinition, false, "\nERROR var y is not a number: 'abc'"},
        {"empty", QString(), earthDefinition, false, "\nERROR var y is not a number: ''"},
        {"beyond float", big(floatMax), earthDefinition, false,
         "\nERROR var y is beyond the single-precision range (3.40282e+38)"},
        {"squared Euclidean sums", big(largestSquaredEuclideanInput(2)), squaredEuclideanDefinition, false,
         "\nERROR var y is too large for the squared Euclidean distance of 2 variables"},
        {"Manhattan sums", big(largestDifferenceInput()), manhattanDefinition, false,
         "\nERROR var y is too large for the Manhattan distance (largest"},
        {"blended maximum", big(largestDifferenceInput()), blendedMax95Definition, false,
         "\nERROR var y is too large for the blended maximum distance (largest"},
        {"centers' means", big(std::min(largestDifferenceInput(), largestAveragedInput())), manhattanDefinition, true,
         "\nERROR var y is too large for the Manhattan distance and the centers' means"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextRow r({QStringLiteral("10"), c.cell});
        float vector[2] = {0.0f, 0.0f};
        const QString refusal =
            readRowVector(r.row, {QStringLiteral("x"), QStringLiteral("y")}, {0, 1}, c.distance, vector, c.averaged);
        EXPECT_TRUE(refusal.startsWith(QString::fromUtf8(c.expected))) << refusal.toStdString();
    }
}

// The limits hold only where they must: the same large value is stored for
// the Earth distance as a longitude, and below each limit.
TEST(RowVectorCells, StoresValuesWithinTheLimits) {
    const double limit = largestSquaredEuclideanInput(2);
    TextRow r({QString::number(limit * 0.5, 'g', 17), QString::number(limit * 0.5, 'g', 17)});
    float vector[2] = {0.0f, 0.0f};
    EXPECT_TRUE(
        readRowVector(r.row, {QStringLiteral("x"), QStringLiteral("y")}, {0, 1}, squaredEuclideanDefinition, vector)
            .isEmpty());
    EXPECT_EQ(vector[1], float(limit * 0.5));
    TextRow far({QStringLiteral("45"), QStringLiteral("1e30")});
    EXPECT_TRUE(readRowVector(far.row, {QStringLiteral("lat"), QStringLiteral("lon")}, {0, 1}, earthDefinition, vector)
                    .isEmpty());
    EXPECT_EQ(vector[1], 1e30f);
}

// Only the first variable is a latitude; beyond a pole it is refused, and a
// longitude goes round as it is.
TEST(RowVectorCells, EarthLatitudeWithinThePoles) {
    float vector[2] = {0.0f, 0.0f};
    for (const char* latitude : {"90", "-90", "90.5", "-91"}) {
        SCOPED_TRACE(latitude);
        TextRow r({QString::fromLatin1(latitude), QStringLiteral("540")});
        const QString refusal =
            readRowVector(r.row, {QStringLiteral("lat"), QStringLiteral("lon")}, {0, 1}, earthDefinition, vector);
        const bool beyond = std::fabs(QString::fromLatin1(latitude).toDouble()) > 90.0;
        EXPECT_EQ(refusal.startsWith(QStringLiteral("\nERROR var lat is a latitude beyond 90 degrees")), beyond)
            << refusal.toStdString();
        if (!beyond) {
            EXPECT_EQ(vector[1], 540.0f);
        }
    }
}

// The last variable is read first: of two bad cells, its error is given.
TEST(RowVectorCells, LastVariableIsCheckedFirst) {
    TextRow r({QStringLiteral("bad"), QStringLiteral("worse")});
    float vector[2] = {0.0f, 0.0f};
    const QString refusal =
        readRowVector(r.row, {QStringLiteral("x"), QStringLiteral("y")}, {0, 1}, manhattanDefinition, vector);
    EXPECT_EQ(refusal, QStringLiteral("\nERROR var y is not a number: 'worse'"));
}
