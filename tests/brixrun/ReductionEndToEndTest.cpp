// DatasetReduction through brixrun on the sample table data/points.csv
// (60 points "id", "x", "y"): every algorithm, checked on the output file.
#include "runner/RunnerHarness.h"

#include <QMap>
#include <cmath>

namespace {

QStringList reductionArguments(const QString& output, const QStringList& settings) {
    QStringList arguments{"--action", "DatasetReduction", "--setting", "primaryKey=id", "--list", "x,y"};
    for (const QString& s : settings) arguments << "--setting" << s;
    arguments << "--in"
              << "0=" + sampleDataPath("points.csv") << "--out"
              << "0=" + output;
    return arguments;
}

// The rows of data/points.csv without the header: "id", "x", "y".
CsvRows samplePoints() {
    return sampleRows("points.csv", {"id", "x", "y"});
}

} // namespace

TEST(ReductionEndToEnd, GraphGroupingWritesGroupsOfAtMostTheFactor) {
    // algo 0 (the walk) and algo 3 (exact neighbour lists in rounds), with
    // the summary's figures asked for, as a host that observes the run.
    for (const char* algo : {"algo=0", "algo=3"}) {
        SCOPED_TRACE(algo);
        RunnerDir dir;
        const RunResult run = runBrixrun(reductionArguments(dir.path("out.csv"), {algo, "reductionFactor=3"})
                                         << "--summary" << dir.path("summary.json"));
        ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
        EXPECT_TRUE(run.errText().contains("Potential=")) << run.errText().toStdString();
        const CsvRows points = samplePoints();
        const CsvRows out = dir.readCsv("out.csv");
        ASSERT_EQ(out.size(), points.size() + 1);
        EXPECT_EQ(out[0], (QStringList{"id", "Segment"}));
        QMap<int, int> sizes;
        for (qsizetype r = 1; r < out.size(); ++r) {
            ASSERT_EQ(out[r].size(), 2);
            EXPECT_EQ(out[r][0], points[r - 1][0]); // input order
            bool ok = false;
            ++sizes[out[r][1].toInt(&ok)];
            EXPECT_TRUE(ok) << out[r][1].toStdString();
        }
        // Numbered 0, 1, ... without a gap; only algo 0's common group of
        // lone rows may hold more than 3 rows.
        EXPECT_EQ(sizes.firstKey(), 0);
        EXPECT_EQ(sizes.lastKey(), sizes.size() - 1);
        int oversized = 0;
        for (int n : sizes) oversized += n > 3;
        EXPECT_LE(oversized, QString(algo) == "algo=0" ? 1 : 0);
        EXPECT_GE(sizes.size(), 60 / 3);
    }
}

TEST(ReductionEndToEnd, KMeansWritesSegmentsWithTheirCentersAndDistances) {
    const CsvRows points = samplePoints();
    for (const char* algo : {"algo=1", "algo=2"}) {
        SCOPED_TRACE(algo);
        RunnerDir dir;
        // The retries' step lines are shown with --verbose.
        const RunResult run =
            runBrixrun(reductionArguments(dir.path("out.csv"), {algo, "newSize=4", "nRetry=3"}) << "--verbose");
        ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
        EXPECT_TRUE(run.errText().contains("Global Retry 2 complete")) << run.errText().toStdString();
        const CsvRows out = dir.readCsv("out.csv");
        ASSERT_EQ(out.size(), points.size() + 1);
        EXPECT_EQ(out[0], (QStringList{"id", "Segment", "Segment_Weight", "DistanceToClosestCenter", "x", "y"}));
        QMap<QString, int> counts;
        QMap<QString, QStringList> centers;
        for (qsizetype r = 1; r < out.size(); ++r) ++counts[out[r][1]];
        EXPECT_LE(counts.size(), 4);
        for (qsizetype r = 1; r < out.size(); ++r) {
            const QStringList& row = out[r];
            ASSERT_EQ(row.size(), 6);
            EXPECT_EQ(row[0], points[r - 1][0]);
            EXPECT_EQ(row[2].toInt(), counts[row[1]]) << r;
            // One center per segment, and the distance is the Euclidean
            // distance from the point to it.
            const QStringList center{row[4], row[5]};
            if (!centers.contains(row[1])) centers[row[1]] = center;
            EXPECT_EQ(centers[row[1]], center) << r;
            const double dx = double(float(points[r - 1][1].toDouble())) - row[4].toDouble();
            const double dy = double(float(points[r - 1][2].toDouble())) - row[5].toDouble();
            EXPECT_NEAR(row[3].toDouble(), std::sqrt(dx * dx + dy * dy), 1e-5) << r;
        }

        // The same seed gives the same file.
        const RunResult again = runBrixrun(reductionArguments(dir.path("again.csv"), {algo, "newSize=4", "nRetry=3"}));
        ASSERT_EQ(again.exitCode, 0);
        EXPECT_EQ(dir.readFile("again.csv"), dir.readFile("out.csv"));
    }
}

TEST(ReductionEndToEnd, MissingColumnAndRefusedSettingEndWithAnError) {
    RunnerDir dir;
    QStringList arguments = reductionArguments(dir.path("out.csv"), {"algo=1"});
    arguments[arguments.indexOf("x,y")] = "x,z";
    const RunResult missing = runBrixrun(arguments);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.errText().contains("ERROR cannot find column 'z' on pin 0")) << missing.errText().toStdString();

    const RunResult refused = runBrixrun(reductionArguments(dir.path("out2.csv"), {"algo=0", "reductionFactor=300"}));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.errText().contains("reductionFactor=300 is above the maximum of 255"))
        << refused.errText().toStdString();
}

// With the Earth distance a k-means center is the mean on the sphere: points
// either side of the date line get a center beside them, not the mean of
// their longitudes (0), half the Earth away. Both algorithms that run
// k-means iterations.
TEST(ReductionEndToEnd, EarthCentersAreMeansOnTheSphere) {
    RunnerDir dir;
    dir.writeFile("places.csv", "id,lat,lon\n"
                                "a,10,179.9\nb,10,-179.9\nc,11,179.8\n" // across the date line
                                "d,-20,0\ne,-21,1\n");                  // far from it
    for (const char* algo : {"algo=1", "algo=2"}) {
        SCOPED_TRACE(algo);
        const RunResult run =
            runBrixrun({"--action", "DatasetReduction", "--setting", "primaryKey=id", "--setting", algo, "--setting",
                        "newSize=2", "--setting", "distanceDefinition=4", "--list", "lat,lon", "--in",
                        "0=" + dir.path("places.csv"), "--out", "0=" + dir.path("out.csv")});
        ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
        const CsvRows out = dir.readCsv("out.csv");
        ASSERT_EQ(out.size(), 6);
        ASSERT_EQ(out[0], (QStringList{"id", "Segment", "Segment_Weight", "DistanceToClosestCenter", "lat", "lon"}));
        for (int r = 1; r <= 3; ++r) {
            SCOPED_TRACE(r);
            EXPECT_LT(out[r][3].toDouble(), 20.0); // km to the center
            EXPECT_NEAR(out[r][4].toDouble(), 10.33, 0.01);
            EXPECT_GT(std::fabs(out[r][5].toDouble()), 179.9);
        }
        for (int r = 4; r <= 5; ++r) {
            EXPECT_NEAR(out[r][4].toDouble(), -20.5, 0.01);
            EXPECT_NEAR(out[r][5].toDouble(), 0.5, 0.01);
        }
    }
}
