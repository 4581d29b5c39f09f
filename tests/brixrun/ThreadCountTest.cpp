// The thread count changes nothing in a result file: KNN and the graph
// grouping write the same bytes on one thread, two threads and every thread
// (by their ncpu setting or by OMP_NUM_THREADS when the plug-in is loaded);
// k-means, whose sums are merged per thread, reaches the same potential up
// to single-precision rounding.
#include "GeneratedTables.h"

#include <QRegularExpression>

namespace {

// One way to fix the number of threads: settings are appended to the command line, and environment
// holds variables for the started process.
struct ThreadChoice {
    const char* name;
    QStringList settings;
    QList<std::pair<QString, QString>> environment;
};

// The first entry is the baseline that the others are compared with, and a failure message names
// ncpu=1, so it has to stay first. "every thread" sets nothing at all.
const ThreadChoice threadChoices[] = {
    {"ncpu=1", {"--setting", "ncpu=1"}, {}},
    {"ncpu=2", {"--setting", "ncpu=2"}, {}},
    {"every thread", {}, {}},
    {"OMP_NUM_THREADS=3", {}, {{"OMP_NUM_THREADS", "3"}}},
};

// The arguments are copied before the settings are added, so the caller's list can serve the next
// choice unchanged.
RunResult runWithThreads(const QStringList& arguments, const ThreadChoice& threads) {
    std::unique_ptr<QProcess> process =
        startBrixrunWith(QStringList(arguments) << threads.settings, threads.environment);
    return finishBrixrun(*process, 120000);
}

// Later matches overwrite earlier ones: "BestPotential=9.5" followed by "BestPotential=8.25" gives
// 8.25. Without a match the result is -1, and text that is no number gives 0; the caller's check
// for a positive potential rejects both.
double lastNumberAfter(const QString& log, const QString& label) {
    // The label is escaped so that its characters are matched literally. The character class also
    // takes a full stop directly after the number.
    const QRegularExpression re(QRegularExpression::escape(label) + QStringLiteral("([-+0-9.eE]+)"));
    double value = -1;
    for (QRegularExpressionMatchIterator it = re.globalMatch(log); it.hasNext();)
        value = it.next().captured(1).toDouble();
    return value;
}

} // namespace

TEST(ThreadCount, KnnAndGraphGroupingWriteTheSameBytesOnAnyThreadCount) {
    RunnerDir dir;
    // An integer grid: many equal distances, whose order must not follow
    // the threads.
    dir.writeFile("grid.csv", pointsCsv(4000, {"x", "y", "z"}, 31, 1, 21));
    // Both argument lists read the same grid and leave out --out and the thread settings, which
    // are added for each run.
    const QStringList knn = {"--action",  "KNN", "--setting", "primaryKey=id", "--setting", "k=6",
                             "--setting", "m=2", "--list",    "x,y,z",         "--in",      dir.path("grid.csv")};
    const QStringList graph = {"--action",  "DatasetReduction",  "--setting", "primaryKey=id",
                               "--setting", "reductionFactor=4", "--list",    "x,y,z",
                               "--in",      dir.path("grid.csv")};
    for (const auto& [name, arguments] : {std::pair{"KNN", knn}, std::pair{"graph grouping", graph}}) {
        SCOPED_TRACE(name);
        // Reset for each action, because the KNN table and the grouping table are not comparable
        // with each other.
        QByteArray first;
        for (const ThreadChoice& threads : threadChoices) {
            SCOPED_TRACE(threads.name);
            const RunResult run = runWithThreads(QStringList(arguments) << "--out" << dir.path("out.csv"), threads);
            ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
            const QByteArray bytes = dir.readFile("out.csv");
            // 4000 points and the header. Being fatal, this check also keeps an empty or cut-off
            // file from becoming the baseline.
            ASSERT_EQ(parseCsv(bytes).size(), 4001);
            // The byte arrays are compared inside EXPECT_TRUE so that a difference prints the
            // short message and not two whole tables.
            if (first.isEmpty())
                first = bytes;
            else
                EXPECT_TRUE(bytes == first) << "the output differs from the one of ncpu=1";
        }
    }
}

TEST(ThreadCount, KMeansPotentialAgreesToSinglePrecisionOnAnyThreadCount) {
    RunnerDir dir;
    dir.writeFile("points.csv", pointsCsv(4000, {"x", "y", "z"}, 100000, 1000, 22));
    for (const char* algo : {"algo=1", "algo=2"}) {
        SCOPED_TRACE(algo);
        // The seed is fixed, so the thread choice is the only thing that differs between the runs
        // compared.
        const QStringList arguments = {"--action",
                                       "DatasetReduction",
                                       "--setting",
                                       "primaryKey=id",
                                       "--setting",
                                       algo,
                                       "--setting",
                                       "newSize=30",
                                       "--setting",
                                       "nIter=20",
                                       "--setting",
                                       "nRetry=2",
                                       "--setting",
                                       "seed=5",
                                       "--list",
                                       "x,y,z",
                                       "--verbose",
                                       "--in",
                                       dir.path("points.csv"),
                                       "--out",
                                       dir.path("out.csv")};
        // A negative value marks that no baseline exists yet. Potentials are checked to be
        // positive before they are stored, so a real one cannot be mistaken for it.
        double first = -1;
        for (const ThreadChoice& threads : threadChoices) {
            SCOPED_TRACE(threads.name);
            const RunResult run = runWithThreads(arguments, threads);
            ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
            EXPECT_EQ(dir.readCsv("out.csv").size(), 4001);
            const double potential = lastNumberAfter(run.errText(), QStringLiteral("BestPotential="));
            ASSERT_GT(potential, 0) << run.errText().toStdString();
            // The tolerance is relative to the baseline: a potential of 2000000 may differ by 20.
            // Each algorithm has its own baseline.
            if (first < 0)
                first = potential;
            else
                EXPECT_NEAR(potential, first, 1e-5 * first);
        }
    }
}
