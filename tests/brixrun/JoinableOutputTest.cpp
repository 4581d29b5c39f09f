// The opt-in output forms that join back to the input by key: each is
// checked against the default form of the same run, which stays as it was.
#include "runner/RunnerHarness.h"

#include <map>
#include <set>

namespace {

// An empty table gives an empty header row here, so it ends as a missing name does: a recorded
// failure that does not stop the test, and -1. The result is an index only for a name the header
// holds.
int column(const CsvRows& table, const QString& name) {
    const int c = int(table.value(0).indexOf(name));
    EXPECT_GE(c, 0) << name.toStdString() << " in " << table.value(0).join(",").toStdString();
    return c;
}

// Every call works in a directory object of its own, so two runs in one test cannot see each
// other's output, and the rows are parsed before that object goes out of scope. The caller passes
// neither --quiet nor --out. A bad exit status is recorded without ending the test, since a
// function that returns a value cannot use ASSERT.
CsvRows run(const QStringList& arguments) {
    RunnerDir dir;
    const RunResult result = runBrixrun(arguments + QStringList{"--quiet", "--out", "0=" + dir.path("out.csv")});
    EXPECT_EQ(result.exitCode, 0) << result.errText().toStdString();
    return dir.readCsv("out.csv");
}

// One neighbour of a row as the default form gives it.
struct Neighbour {
    // Both cells stay text, so the forms must agree to the last digit and not just within a
    // tolerance.
    QString key;
    QString distance;
};

} // namespace

// minDist 0 keeps the duplicates of a row out of its list, so that some rows
// have fewer than k neighbours: their missing neighbours are null cells in
// the wide forms and no rows in the long one.
TEST(JoinableOutput, KnnNeighbourKeysAndLongFormatNameTheDefaultsNeighbours) {
    RunnerDir dir;
    dir.writeCsv("points.csv", {{"id", "x", "y"},
                                {"a", "0", "0"},
                                {"b", "0", "0"},
                                {"c", "0", "0"},
                                {"d", "5", "1"},
                                {"e", "2", "2"},
                                {"f", "1", "3"},
                                {"g", "4", "0.5"}});
    // Row a has six other rows, but b and c lie at distance 0, which leaves d, e, f and g for five
    // places: a, b and c each lack a fifth neighbour.
    const QStringList knn{"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=5", "--setting",
                          "minDist=0", "--list", "x,y", "--in", "0=" + dir.path("points.csv")};
    // Must equal the k setting above, as the loops build the column names NN_Idx_1 to NN_Idx_5
    // from it.
    const int k = 5;
    const CsvRows plain = run(knn);
    ASSERT_GT(plain.size(), 1);
    EXPECT_EQ(plain[0].mid(0, 4), (QStringList{"id", "This_Idx", "NN_Idx_1", "NN_Dist_1"}));
    // Filled for the whole table before the first lookup, because a row can name a neighbour that
    // stands further down.
    std::map<QString, QString> keyOfIndex;
    for (int r = 1; r < plain.size(); ++r) keyOfIndex[plain[r][1]] = plain[r][0];
    // Sized with the header row included, so that r means the same row here and in the tables;
    // element 0 stays empty.
    std::vector<std::vector<Neighbour>> expected(std::size_t(plain.size()));
    int missing = 0;
    for (int r = 1; r < plain.size(); ++r)
        for (int i = 1; i <= k; ++i) {
            // Nulls are skipped, so the neighbour of rank i sits at position i - 1 only if the
            // nulls come last in a row. The checks of the keyed forms below hold the output to
            // that.
            const QString index = plain[r][column(plain, QStringLiteral("NN_Idx_%1").arg(i))];
            if (index == csvNull) {
                ++missing;
                continue;
            }
            // at() throws for an index that no row carries, which fails the test instead of adding
            // an empty key to the map.
            expected[std::size_t(r)].push_back(
                {keyOfIndex.at(index), plain[r][column(plain, QStringLiteral("NN_Dist_%1").arg(i))]});
        }
    ASSERT_GT(missing, 0) << "the case needs rows with fewer than k neighbours";

    // Form 1 puts the keys beside the index columns, form 2 puts them in place of This_Idx and
    // NN_Idx.
    for (const QString form : {"1", "2"}) {
        SCOPED_TRACE(form.toStdString());
        const CsvRows keyed = run(knn + QStringList{"--setting", "neighbourKeys=" + form});
        ASSERT_EQ(keyed.size(), plain.size());
        EXPECT_EQ(keyed[0].contains("This_Idx"), form == "1");
        EXPECT_EQ(keyed[0].contains("NN_Idx_1"), form == "1");
        for (int r = 1; r < keyed.size(); ++r) {
            EXPECT_EQ(keyed[r][0], plain[r][0]);
            for (int i = 1; i <= k; ++i) {
                const QString key = keyed[r][column(keyed, QStringLiteral("NN_Key_%1").arg(i))];
                const QString distance = keyed[r][column(keyed, QStringLiteral("NN_Dist_%1").arg(i))];
                const std::vector<Neighbour>& want = expected[std::size_t(r)];
                // Row a has four entries in want, so its rank 5 must be null in both columns.
                if (i > int(want.size())) {
                    EXPECT_EQ(key, csvNull);
                    EXPECT_EQ(distance, csvNull);
                    continue;
                }
                EXPECT_EQ(key, want[std::size_t(i - 1)].key);
                EXPECT_EQ(distance, want[std::size_t(i - 1)].distance);
                if (form == "1") {
                    EXPECT_EQ(keyed[r][column(keyed, QStringLiteral("NN_Idx_%1").arg(i))],
                              plain[r][column(plain, QStringLiteral("NN_Idx_%1").arg(i))]);
                }
            }
        }
    }

    const CsvRows longForm = run(knn + QStringList{"--setting", "longFormat=1"});
    EXPECT_EQ(longForm.value(0), (QStringList{"id", "Rank", "NN_Key", "NN_Dist"}));
    // The header was checked just above and is taken over as it is, so the final comparison is
    // about the data rows and their order.
    CsvRows want{longForm.value(0)};
    for (int r = 1; r < plain.size(); ++r)
        for (std::size_t j = 0; j < expected[std::size_t(r)].size(); ++j)
            want << QStringList{plain[r][0], QString::number(j + 1), expected[std::size_t(r)][j].key,
                                expected[std::size_t(r)][j].distance};
    EXPECT_EQ(longForm, want);
}

// Rebuilds the long table from the wide one: a "1" in the column of product P becomes the row
// customer, P and the value of column ER_P.
TEST(JoinableOutput, AssignmentLongFormatHoldsTheShownPairs) {
    const QStringList assignment{"--settings", sampleDataPath("assignment.xml"), "--in",
                                 "0=" + sampleDataPath("customers.csv"), "--in",
                                 "1=" + sampleDataPath("products.csv")};
    // The wide table is made anew for each algo, so pairs are compared only within the same algo.
    for (const QString algo : {"0", "1"}) {
        SCOPED_TRACE(algo.toStdString());
        const CsvRows wide = run(assignment + QStringList{"--setting", "algo=" + algo});
        const CsvRows longForm = run(assignment + QStringList{"--setting", "algo=" + algo, "--setting", "longFormat=1"});
        EXPECT_EQ(longForm.value(0), (QStringList{"CustomerId", "Product", "ER"}));
        // In column order of the wide table, customer by customer.
        CsvRows want{longForm.value(0)};
        // The ER column bounds the search for products: they are looked for from column 1, after
        // the key, up to the column before ER, and ER_ columns in that range are passed over.
        const int er = column(wide, "ER");
        for (int r = 1; r < wide.size(); ++r)
            for (int c = 1; c < er; ++c)
                if (!wide[0][c].startsWith("ER_") && wide[r][c] == "1")
                    want << QStringList{wide[r][0], wide[0][c], wide[r][column(wide, "ER_" + wide[0][c])]};
        // With a header alone on both sides the comparison below would hold without showing
        // anything.
        EXPECT_GT(want.size(), 1);
        EXPECT_EQ(longForm, want);
    }
}

// The two runs differ only in centerPrefix, so the segments, weights, distances and centers must
// come out the same in both.
TEST(JoinableOutput, CenterPrefixNamesTheCenterColumnsOnly) {
    const QStringList kmeans{"--action", "DatasetReduction", "--setting", "primaryKey=id", "--setting", "algo=2",
                             "--setting", "newSize=4", "--list", "x,y", "--in", "0=" + sampleDataPath("points.csv")};
    const CsvRows plain = run(kmeans);
    CsvRows prefixed = run(kmeans + QStringList{"--setting", "centerPrefix=center_"});
    ASSERT_EQ(prefixed.size(), plain.size());
    EXPECT_EQ(plain.value(0), (QStringList{"id", "Segment", "Segment_Weight", "DistanceToClosestCenter", "x", "y"}));
    EXPECT_EQ(prefixed.value(0),
              (QStringList{"id", "Segment", "Segment_Weight", "DistanceToClosestCenter", "center_x", "center_y"}));
    // Once both headers are checked, the plain one replaces the prefixed one, and a single
    // comparison then covers all the data rows.
    prefixed[0] = plain[0];
    EXPECT_EQ(prefixed, plain);
}

// The defaults save nothing new: a saved element of each action holds none
// of the new attributes unless they were set.
TEST(JoinableOutput, DefaultsSaveNoNewAttribute) {
    // The name - sends the saved settings to standard output, where the loop below searches them
    // as text.
    for (const QString action : {"KNN", "DatasetReduction", "AssignmentSolver"}) {
        const RunResult saved = runBrixrun({"--action", action, "--setting", "primaryKey=id", "--save-settings", "-"});
        // A failed run might print nothing, and the checks for absent names would then pass for
        // the wrong reason.
        ASSERT_EQ(saved.exitCode, 0) << saved.errText().toStdString();
        for (const char* name : {"neighbourKeys", "longFormat", "centerPrefix"})
            EXPECT_FALSE(saved.outText().contains(name)) << action.toStdString() << " " << name;
    }
}
