// KNN through brixrun on CSV files, checked on the output file.
#include "runner/RunnerHarness.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// The rows of data/points.csv without the header: "id", "x", "y".
CsvRows samplePoints() {
    return sampleRows("points.csv", {"id", "x", "y"});
}

} // namespace

// Settings saved to a file and run from it (m is written "m" and read "M");
// with two axes and optimisticStop 1 the search is exact, so the file must
// hold the exhaustive search's distances rank by rank.
TEST(KnnEndToEnd, SamplePointsFromSavedSettingsMatchTheExhaustiveSearch) {
    RunnerDir dir;
    // This run gets no input table: it only turns the command line into a settings file.
    const RunResult save =
        runBrixrun({"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=4", "--setting", "m=2",
                    "--setting", "optimisticStop=1", "--list", "x,y", "--save-settings", dir.path("knn.xml")});
    ASSERT_EQ(save.exitCode, 0) << save.errText().toStdString();
    const QString xml = QString::fromUtf8(dir.readFile("knn.xml"));
    EXPECT_TRUE(xml.contains("m='2'")) << xml.toStdString();

    // The key, k, m and the variable list come from the file alone, so a setting lost in saving or
    // loading shows up in the header or the distances below.
    const RunResult run = runBrixrun({"--settings", dir.path("knn.xml"), "--in", "0=" + sampleDataPath("points.csv"),
                                      "--out", "0=" + dir.path("out.csv")});
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    EXPECT_TRUE(run.errText().contains("info: Starting Distance Computations")) << run.errText().toStdString();

    const CsvRows points = samplePoints();
    const int n = int(points.size());
    // Every point needs four others to fill the ranks, and exact[3] below must exist.
    ASSERT_GT(n, 5);
    const CsvRows out = dir.readCsv("out.csv");
    ASSERT_EQ(out.size(), n + 1);
    EXPECT_EQ(out[0], (QStringList{"id", "This_Idx", "NN_Idx_1", "NN_Dist_1", "NN_Idx_2", "NN_Dist_2", "NN_Idx_3",
                                   "NN_Dist_3", "NN_Idx_4", "NN_Dist_4"}));
    // Coordinates and sums of squares are float and only the root is taken in double, in the same
    // way for the exhaustive list and for the named neighbour, so the two reference values round
    // alike.
    std::vector<float> x(n), y(n);
    for (int r = 0; r < n; ++r) {
        x[r] = points[r][1].toFloat();
        y[r] = points[r][2].toFloat();
    }
    for (int r = 0; r < n; ++r) {
        SCOPED_TRACE(points[r][0].toStdString());
        const QStringList& row = out[r + 1];
        // Two leading columns and an index and a distance for each of the four ranks: 2 + 4 * 2 =
        // 10.
        ASSERT_EQ(row.size(), 10);
        EXPECT_EQ(row[0], points[r][0]);
        // Indexes count from 0 in input order, which lets the neighbour indexes below address x
        // and y directly.
        EXPECT_EQ(row[1], QString::number(r));
        std::vector<double> exact;
        // Only the point itself is left out, by position and not by distance, so another point at
        // the same place would count with distance 0.
        for (int o = 0; o < n; ++o) {
            const float dx = x[r] - x[o], dy = y[r] - y[o];
            if (o != r) exact.push_back(std::sqrt(double(dx * dx + dy * dy)));
        }
        std::sort(exact.begin(), exact.end());
        for (int j = 0; j < 4; ++j) {
            // Rank j = 1, the second neighbour, has its index in column 4 and its distance in
            // column 5.
            const int other = row[2 + 2 * j].toInt();
            const double written = row[3 + 2 * j].toDouble();
            EXPECT_NE(other, r);
            const float dx = x[r] - x[other], dy = y[r] - y[other];
            // The first check ties the distance to the neighbour named beside it, the second to
            // its rank. The index is not compared with an expected one, because equally distant
            // points may stand in either order.
            EXPECT_NEAR(written, std::sqrt(double(dx * dx + dy * dy)), 1e-6) << "pair " << j;
            EXPECT_NEAR(written, exact[std::size_t(j)], 1e-6) << "rank " << j;
        }
    }
}

// Flags and a host variable in minDist: "b" (from 0, to 0) is dropped, "d"
// (from 0) gets nulls, "e" (to 0) is nobody's neighbour, and the duplicate
// "a2" of "a" is within minDist = ${R} = 1 of it.
TEST(KnnEndToEnd, FlagsAndMinDistShapeTheOutputFile) {
    RunnerDir dir;
    dir.writeCsv("points.csv", {{"id", "x", "q", "t"},
                                {"a", "0", "1", "1"},
                                {"b", "10", "0", "0"},
                                {"a2", "0", "1", "1"},
                                {"c", "30", "1", "1"},
                                {"d", "70", "0", "1"},
                                {"e", "150", "1", "0"}});
    // The --set option gives R its value, which minDist then takes up as ${R}.
    const RunResult run = runBrixrun({"--action",  "KNN",
                                      "--setting", "primaryKey=id",
                                      "--setting", "k=2",
                                      "--setting", "from=q",
                                      "--setting", "to=t",
                                      "--setting", "minDist=${R}",
                                      "--set",     "R=1",
                                      "--list",    "x",
                                      "--in",      "0=" + dir.path("points.csv"),
                                      "--out",     "0=" + dir.path("out.csv")});
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    // The dropped b uses up no index, so a2 is 1, c is 2, d is 3 and e is 4. For a at 0, a2 is too
    // near and e is not allowed, leaving c at 30 and d at 70. For e at 150, d is 80 away and c
    // 120. For c at 30, both places go to a and a2 at 30, ahead of d at 40.
    const CsvRows want = {{"id", "This_Idx", "NN_Idx_1", "NN_Dist_1", "NN_Idx_2", "NN_Dist_2"},
                          {"a", "0", "2", "30", "3", "70"},
                          {"a2", "1", "2", "30", "3", "70"},
                          {"c", "2", "0", "30", "1", "30"},
                          {"d", "3", csvNull, csvNull, csvNull, csvNull},
                          {"e", "4", "3", "80", "2", "120"}};
    const CsvRows out = dir.readCsv("out.csv");
    // Stops the test here on a wrong row count, since the loop indexes out by the rows of want.
    ASSERT_EQ(out.size(), want.size());
    for (qsizetype r = 0; r < want.size(); ++r) {
        // Row 0 is the header, so row 3 is c.
        if (r == 3) {
            // "a" and "a2" are equally far from "c": either order.
            EXPECT_EQ(out[r].mid(0, 2), want[r].mid(0, 2));
            EXPECT_EQ(QStringList({out[r][3], out[r][5]}), QStringList({"30", "30"}));
            EXPECT_EQ(QSet<QString>({out[r][2], out[r][4]}), QSet<QString>({"0", "1"}));
        } else {
            EXPECT_EQ(out[r], want[r]) << r;
        }
    }
}

// The first data row is valid and the second is not, so the bad value is met after a good row. The
// run must end with status 1, quote the variable and the text, and leave nothing under the name
// given to --out.
TEST(KnnEndToEnd, TextInAVariableFailsWithoutAnOutputFile) {
    RunnerDir dir;
    dir.writeCsv("points.csv", {{"id", "x"}, {"a", "0"}, {"b", "abc"}});
    const RunResult run = runBrixrun({"--action", "KNN", "--setting", "primaryKey=id", "--list", "x", "--in",
                                      "0=" + dir.path("points.csv"), "--out", "0=" + dir.path("out.csv")});
    EXPECT_EQ(run.exitCode, 1) << run.errText().toStdString();
    EXPECT_TRUE(run.errText().contains("ERROR var x is not a number: 'abc'")) << run.errText().toStdString();
    EXPECT_FALSE(dir.exists("out.csv"));
}
