// Settings that plainly give a poor result are warned about once, before the
// run, and the opt-in standardise setting puts the variables on one scale.
#include "runner/RunnerHarness.h"

namespace {

// x spreads over thousands, y over units: x rules every distance.
QByteArray wideAndNarrow() {
    // i * 37 % 40 visits 0 to 39 once each, since 37 and 40 share no factor, so x is 0, 37000,
    // 34000, ... with no repeats and not in row order, while y cycles through 0 to 6. The
    // population standard deviations come to about 11543 and 1.965, a ratio near 5900, far above
    // the 100 that the warning names. Changing the row count or either multiplier changes the
    // figures quoted in the "reduction on scales apart" case.
    QByteArray text = "id,x,y\n";
    for (int i = 0; i < 40; ++i)
        text += "r" + QByteArray::number(i) + "," + QByteArray::number((i * 37 % 40) * 1000) + "," +
                QByteArray::number(i % 7) + "\n";
    return text;
}

// Four rows, so newSize=4 meets the row count and newSize=3 stays just under it. Both columns run
// from 0 to 3, which keeps the spread warning out of these cases.
const QByteArray fourPoints = "id,x,y\na,0,0\nb,1,0\nc,0,2\nd,3,3\n";

// One run and what its error output must and must not hold. The last two members have defaults, so
// a case that expects only a warning and success stops after the warning.
struct WarningCase {
    const char* name;
    QStringList arguments; // after --in and --out
    QByteArray input;
    const char* warning; // the warning (or info line) that must appear exactly once; "" for none
    // A fragment that must not appear in the log; null skips the check. A case that sets only the
    // status still has to pass nullptr here, because the members are filled in order.
    const char* absent = nullptr;
    int status = 0;
};

} // namespace

TEST(SettingWarnings, PoorResultsAreNamedOnceBeforeTheRun) {
    // Stops before the figures, so it fits any data where x is the wide column; the reduction case
    // spells out the whole line with its numbers.
    const char* spread = "the variables' spreads differ by more than 100 times: 'x' has a standard deviation of";
    const char* approximate = "info: KNN: algo 0 (the pivot index) gives approximate neighbour lists; --setting "
                              "algo=1 gives the exact ones";
    // The case that expects this line passes neither algo nor reductionFactor, so it also holds
    // the defaults at 0 and 1.
    const char* alone = "warning: DatasetReduction WARNING: reductionFactor=1 with graph grouping (algo 0) leaves "
                        "every row alone, so all rows share one segment";
    // Most conditions come as a pair: a run that must warn and a close neighbour that must stay
    // silent, such as newSize=4 against newSize=3 for four rows. In the Earth case the columns'
    // deviations are about 118 and 0.21, so a check that ignored the distance kind would warn
    // there.
    const WarningCase cases[] = {
        {"graph grouping at reductionFactor 1",
         {"--action", "DatasetReduction", "--setting", "primaryKey=id", "--list", "x,y"},
         fourPoints,
         alone},
        {"graph grouping at reductionFactor 2",
         {"--action", "DatasetReduction", "--setting", "primaryKey=id", "--setting", "reductionFactor=2", "--list",
          "x,y"},
         fourPoints,
         "",
         "reductionFactor=1"},
        {"k-means asked for as many centers as rows",
         {"--action", "DatasetReduction", "--setting", "primaryKey=id", "--setting", "algo=1", "--setting", "newSize=4",
          "--list", "x,y"},
         fourPoints,
         "warning: DatasetReduction WARNING: newSize=4 is at least the number of rows (4)"},
        {"k-means asked for fewer centers than rows",
         {"--action", "DatasetReduction", "--setting", "primaryKey=id", "--setting", "algo=2", "--setting", "newSize=3",
          "--list", "x,y"},
         fourPoints,
         "",
         "newSize="},
        {"KNN on scales apart",
         {"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=2", "--setting", "algo=1", "--list", "x,y"},
         wideAndNarrow(),
         spread},
        {"KNN on scales apart, standardised",
         {"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=2", "--setting", "algo=1", "--setting",
          "standardise=1", "--list", "x,y"},
         wideAndNarrow(),
         "",
         "spreads differ"},
        {"KNN on scales apart by the Earth kind: angles, not scales",
         {"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=2", "--setting", "distanceDefinition=4",
          "--list", "y,x"},
         "id,x,y\na,100,0\nb,101,0.5\nc,-150,0.2\n",
         "",
         "spreads differ"},
        {"reduction on scales apart",
         {"--action", "DatasetReduction", "--setting", "primaryKey=id", "--setting", "reductionFactor=3", "--list",
          "x,y"},
         wideAndNarrow(),
         "warning: DatasetReduction WARNING: the variables' spreads differ by more than 100 times: 'x' has a "
         "standard deviation of 1.154e+04, 'y' of 1.965, so distances are ruled by the widest; --setting "
         "standardise=1 puts every variable in z-scores first"},
        {"KNN by the pivot index says it is approximate",
         {"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=2", "--list", "x,y"},
         fourPoints,
         approximate},
        {"KNN exact lists say nothing of it",
         {"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=2", "--setting", "algo=1", "--list", "x,y"},
         fourPoints,
         "",
         "approximate"},
        {"standardise with the Earth kind is refused",
         {"--action", "KNN", "--setting", "primaryKey=id", "--setting", "distanceDefinition=4", "--setting",
          "standardise=1", "--list", "x,y"},
         fourPoints,
         "ERROR KNN: standardise=1 does not apply to the Earth distance",
         nullptr,
         1},
    };
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerDir dir;
        dir.writeFile("in.csv", c.input);
        // The case is const, so its arguments are copied before the input and output paths are
        // appended.
        const RunResult run =
            runBrixrun(QStringList(c.arguments) << "--in" << dir.path("in.csv") << "--out" << dir.path("out.csv"));
        const QString log = run.errText();
        EXPECT_EQ(run.exitCode, c.status) << log.toStdString();
        // Counting, rather than searching, also fails a warning that is printed twice.
        if (*c.warning) EXPECT_EQ(log.count(QString::fromUtf8(c.warning)), 1) << log.toStdString();
        if (c.absent) EXPECT_FALSE(log.contains(QString::fromUtf8(c.absent))) << log.toStdString();
    }
}

// Standardised, a variable's scale changes nothing: x in thousands or in
// units gives the same neighbours, and they differ from the raw run's, which
// x rules. k-means centers are written in the input's units.
TEST(SettingWarnings, StandardisedVariablesAreScaleFree) {
    RunnerDir dir;
    QByteArray small = "id,x,y\n", large = "id,x,y\n";
    for (int i = 0; i < 60; ++i) {
        // 37 and 60 share no factor, so the 60 x values are all different and no two rows
        // coincide, which the one-center-per-row run below needs. The large x is exactly 1000
        // times the small one: row r1 has 9.25 and 9250, with y 5.5 in both files.
        const QByteArray x = QByteArray::number((i * 37 % 60) * 0.25);
        const QByteArray xLarge = QByteArray::number((i * 37 % 60) * 250);
        const QByteArray y = QByteArray::number((i * 11 % 13) * 0.5);
        small += "r" + QByteArray::number(i) + "," + x + "," + y + "\n";
        large += "r" + QByteArray::number(i) + "," + xLarge + "," + y + "\n";
    }
    dir.writeFile("small.csv", small);
    dir.writeFile("large.csv", large);
    // Returns one string per CSV line, header included, joined from columns 2, 4 and 6, one for
    // each of the k=3 neighbours. Exact lists (algo=1) keep approximation out of the comparison.
    // Every call overwrites out.csv but parses it before returning, so two calls may stand in one
    // assertion in either order.
    const auto neighbours = [&dir](const char* input, bool standardise) {
        QStringList arguments{"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=3", "--setting",
                              "algo=1", "--list", "x,y", "--in", dir.path(input), "--out", dir.path("out.csv")};
        if (standardise) arguments << "--setting" << "standardise=1";
        const RunResult run = runBrixrun(arguments);
        // An ASSERT would not compile here, because it returns without a value and the lambda
        // returns a list.
        EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
        QStringList indices;
        for (const QStringList& row : parseCsv(dir.readFile("out.csv")))
            indices << QStringList{row.value(2), row.value(4), row.value(6)}.join(' ');
        return indices;
    };
    const QStringList smallStandardised = neighbours("small.csv", true);
    EXPECT_EQ(smallStandardised, neighbours("large.csv", true));
    // Shows that the setting has an effect: in the raw large file one x step is 250 while y spans
    // only 6, so y can hardly alter a distance.
    EXPECT_NE(neighbours("large.csv", false), neighbours("large.csv", true));

    // Each row its own center: the centers are the rows, back in the input's units.
    const RunResult run =
        runBrixrun({"--action", "DatasetReduction", "--setting", "primaryKey=id", "--setting", "algo=1", "--setting",
                    "newSize=60", "--setting", "standardise=1", "--list", "x,y", "--in", dir.path("large.csv"), "--out",
                    dir.path("centers.csv")});
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    const CsvRows input = parseCsv(large);
    const CsvRows centers = parseCsv(dir.readFile("centers.csv"));
    // Both tables keep their header line, so equal sizes mean one output row per input row, and
    // the indexing below stays in range.
    ASSERT_EQ(centers.size(), input.size());
    for (qsizetype r = 1; r < centers.size(); ++r) {
        // Columns 4 and 5 hold the center's x and y, against columns 1 and 2 of the input. Centers
        // left in z-scores would fail at once: the largest x, 14750, would read about 1.7. The
        // tolerance is wider for x because its values are thousands of times larger and rounding
        // grows with them.
        EXPECT_NEAR(centers[r].value(4).toDouble(), input[r].value(1).toDouble(), 1e-2) << r;
        EXPECT_NEAR(centers[r].value(5).toDouble(), input[r].value(2).toDouble(), 1e-4) << r;
    }
}
