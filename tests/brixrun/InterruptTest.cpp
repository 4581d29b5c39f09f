// Ctrl-C in the middle of an action's compute step: every action notices the
// stop within a moment, all its worker threads leave, and the run ends with
// 130 and the stop in the log, leaving neither the output file nor a
// temporary file.
#include "GeneratedTables.h"

#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <cstdio>

namespace {

struct InterruptCase {
    const char* name;
    const char* action;
    QStringList settings;
    // The log line that shows the compute step began, and one that shows it
    // ended (it must not have come before the signal).
    const char* begun;
    const char* ended;
};

} // namespace

TEST(Interrupt, CtrlCDuringTheComputeStepEndsTheRunAtOnce) {
    const QByteArray points8 = pointsCsv(60000, columnNames("v", 8), 1000, 1000, 11);
    const QByteArray points3 = pointsCsv(40000, columnNames("v", 3), 100000, 100000, 12);
    const AssignmentTables tables = assignmentCsv(20000, 40, 1000, false, 13);

    // Each compute step takes several seconds in an optimised build (the
    // exhaustive KNN search on 4 threads, the graph grouping's arc walk, a
    // k-means iteration over 10000 centers, the placing of 10000 smart
    // centers, the complex tabu search); the signal comes 200 ms into it.
    const InterruptCase cases[] = {
        {"AssignmentSolver",
         "AssignmentSolver",
         {"primaryKey=CustomerId", "useNameFromList=0", "highLevelIteration=3", "stopInnerLoop=1000"},
         "Starting complex tabu-search",
         "Free-up Tabu temporary working memory space"},
        {"KNN", "KNN", {"primaryKey=id", "optimisticStop=1", "ncpu=4"}, "Starting Distance Computations", "Potential="},
        {"graph grouping",
         "DatasetReduction",
         {"primaryKey=id", "reductionFactor=5", "ncpu=4"},
         "Potential=",
         "Mean Error"},
        {"k-means iterations",
         "DatasetReduction",
         {"primaryKey=id", "algo=1", "newSize=10000", "nIter=50", "ncpu=4"},
         "Starting k-Means",
         "Global Retry 0 complete"},
        {"smart centers",
         "DatasetReduction",
         {"primaryKey=id", "algo=2", "newSize=10000", "maxDistance=0", "ncpu=4"},
         "Starting Smart Centers",
         "Starting k-Means"},
        // Every center draws a million candidates: the stop is looked at
        // between the draws, not only between the centers.
        {"smart centers with a huge smartRetry",
         "DatasetReduction",
         {"primaryKey=id", "algo=2", "newSize=100", "smartRetry=1000000", "ncpu=4"},
         "Starting Smart Centers",
         "Center 100/"},
    };
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerDir dir;
        QStringList arguments = {"--action", c.action, "--verbose", "--out", "0=" + dir.path("out.csv")};
        for (const QString& setting : c.settings) arguments << "--setting" << setting;
        QStringList inputs;
        if (QLatin1String(c.action) == QLatin1String("AssignmentSolver")) {
            dir.writeFile("customers.csv", tables.customers);
            dir.writeFile("products.csv", tables.products);
            arguments << "--in"
                      << "0=" + dir.path("customers.csv") << "--in"
                      << "1=" + dir.path("products.csv");
            inputs << "customers.csv"
                   << "products.csv";
        } else {
            const bool eight = QLatin1String(c.action) == QLatin1String("KNN");
            dir.writeFile("points.csv", eight ? points8 : points3);
            arguments << "--list" << columnNames("v", eight ? 8 : 3).join(',') << "--in"
                      << "0=" + dir.path("points.csv");
            inputs << "points.csv";
        }

        std::unique_ptr<QProcess> process = startBrixrun(arguments);
        process->setReadChannel(QProcess::StandardError);
        QByteArray log;
        QElapsedTimer clock;
        clock.start();
        while (!log.contains(c.begun) && process->state() == QProcess::Running && clock.elapsed() < 120000) {
            process->waitForReadyRead(50);
            log += process->readAllStandardError();
        }
        ASSERT_TRUE(log.contains(c.begun)) << log.toStdString();
        QThread::msleep(200);
        log += process->readAllStandardError();
        ASSERT_FALSE(log.contains(c.ended)) << "the compute step ended before the signal; a larger input is needed\n"
                                            << log.toStdString();

        QElapsedTimer stopClock;
        stopClock.start();
        ::kill(pid_t(process->processId()), SIGINT);
        const RunResult run = finishBrixrun(*process, 120000);
        const double seconds = double(stopClock.nsecsElapsed()) * 1e-9;
        std::printf("[ stopped  ] %s: %.3f s from SIGINT to exit\n", c.name, seconds);
        RecordProperty(
            QStringLiteral("secondsToStop_%1").arg(QString::fromLatin1(c.name)).replace(' ', '_').toStdString(),
            QString::number(seconds, 'f', 3).toStdString());

        const QString all = QString::fromUtf8(log + run.err);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 130) << all.toStdString();
        EXPECT_TRUE(all.contains(QStringLiteral("error: the %1 was stopped by SIGINT (Ctrl-C); nothing was written")
                                     .arg(QLatin1String(c.action))))
            << all.toStdString();
        EXPECT_FALSE(all.contains(QLatin1String("finished in"))) << all.toStdString();
        // Generous: the machine is shared and the suite also runs under
        // AddressSanitizer.
        EXPECT_LT(seconds, 10.0);
        EXPECT_EQ(dir.entries(), inputs);
    }
}
