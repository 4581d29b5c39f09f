// brixrun driving an action: layout only, settings saved and read back,
// settings and host variables from the command line, the log, and runs
// stopped by a signal.
#include "GeneratedTables.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <sys/resource.h>

namespace {

const CsvRows products = {{"ProductName", "Margin", "MaxQuantity"}, {"A", "2", "10"}, {"B", "1", "0"}, {"C", "1", "5"}};

} // namespace

TEST(BrixrunRun, LayoutOnlyPrintsColumnsAndMetaTypes) {
    RunnerDir dir;
    dir.writeCsv("points.csv", {{"id", "x"}, {"a", "1"}, {"b", "2"}});
    const RunResult knn =
        runBrixrun({"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=2", "--list", "x", "--layout",
                    "--in", "0=" + dir.path("points.csv"), "--out", "0=" + dir.path("out.csv")});
    ASSERT_EQ(knn.exitCode, 0) << knn.errText().toStdString();
    EXPECT_EQ(knn.outText(), QStringLiteral("pin,position,name,metaType,kind\n"
                                            "0,0,id,0,text\n"
                                            "0,1,This_Idx,75,key\n"
                                            "0,2,NN_Idx_1,75,key\n"
                                            "0,3,NN_Dist_1,70,double\n"
                                            "0,4,NN_Idx_2,75,key\n"
                                            "0,5,NN_Dist_2,70,double\n"));
    EXPECT_FALSE(dir.exists("out.csv"));

    // The assignment's layout comes from the product table alone: the
    // customer pin may be left out. Product B (quantity 0) is dropped and
    // placed last.
    dir.writeCsv("products.csv", products);
    const RunResult assignment =
        runBrixrun({"--action", "AssignmentSolver", "--setting", "primaryKey=Customer", "--setting",
                    "useNameFromList=0", "--setting", "nAds=1", "--layout", "--in", "1=" + dir.path("products.csv")});
    ASSERT_EQ(assignment.exitCode, 0) << assignment.errText().toStdString();
    EXPECT_EQ(assignment.outText(), QStringLiteral("pin,position,name,metaType,kind\n"
                                                   "0,0,Customer,0,text\n"
                                                   "0,1,A,0,text\n"
                                                   "0,2,C,0,text\n"
                                                   "0,3,ER_A,70,double\n"
                                                   "0,4,ER_C,70,double\n"
                                                   "0,5,ER,70,double\n"
                                                   "0,6,B,0,text\n"));
}

TEST(BrixrunRun, SettingsRoundTripThroughFiles) {
    RunnerDir dir;
    // Values that must be escaped in XML, and names that are not ASCII.
    const QStringList first = {"--action",        "KNN",
                               "--setting",       "k=5",
                               "--setting",       "primaryKey=it's <the> \"key\" & more",
                               "--list",          QString::fromUtf8("x,größe,a<b"),
                               "--save-settings", dir.path("a.xml")};
    const RunResult saved = runBrixrun(first);
    ASSERT_EQ(saved.exitCode, 0) << saved.errText().toStdString();
    const QString a = QString::fromUtf8(dir.readFile("a.xml"));
    EXPECT_TRUE(a.startsWith(QLatin1String("<KNN version='2.08'"))) << a.toStdString();
    EXPECT_TRUE(a.contains(QLatin1String("k='5'")));
    EXPECT_TRUE(a.contains(QLatin1String("primaryKey='it&apos;s &lt;the&gt; &quot;key&quot; &amp; more'")));

    // Read back unchanged, then changed by a setting on top of the file.
    ASSERT_EQ(runBrixrun({"--settings", dir.path("a.xml"), "--save-settings", dir.path("b.xml")}).exitCode, 0);
    EXPECT_EQ(dir.readFile("b.xml"), dir.readFile("a.xml"));
    ASSERT_EQ(runBrixrun({"--settings", dir.path("a.xml"), "--setting", "K=7", "--save-settings", dir.path("c.xml")})
                  .exitCode,
              0);
    const QString c = QString::fromUtf8(dir.readFile("c.xml"));
    EXPECT_TRUE(c.contains(QLatin1String("k='7'"))) << c.toStdString();
    EXPECT_FALSE(c.contains(QLatin1String("k='5'")));
    EXPECT_TRUE(c.contains(QString::fromUtf8("<S>größe</S><S>a&lt;b</S>"))) << c.toStdString();

    // The settings file and the action must agree.
    const RunResult mismatch = runBrixrun({"--settings", dir.path("a.xml"), "--action", "DatasetReduction"});
    EXPECT_EQ(mismatch.exitCode, 2);
    EXPECT_TRUE(mismatch.errText().contains(QLatin1String("holds the settings of a KNN, not of a DatasetReduction")));
}

TEST(BrixrunRun, BadSettingsFilesAreNamedWithTheirLine) {
    RunnerDir dir;
    dir.writeFile("broken.xml", "<KNN k='5'>\n<StringList><S>x</S>\n</KNN>\n");
    dir.writeFile("other.xml", "<Sorter version='1'/>\n");
    struct Case {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"broken.xml", "broken.xml line 3: not an action's settings"},
        {"other.xml", "other.xml: unknown action 'Sorter'"},
        {"missing.xml", "cannot read the settings file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult run = runBrixrun({"--settings", dir.path(c.file), "--save-settings", dir.path("out.xml")});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.errText().contains(QLatin1String(c.message))) << run.errText().toStdString();
    }
    EXPECT_FALSE(dir.exists("out.xml"));
}

TEST(BrixrunRun, SettingThatChangesNothingIsWarnedAbout) {
    RunnerDir dir;
    const RunResult run =
        runBrixrun({"--action", "KNN", "--setting", "kk=5", "--setting", "k=6", "--save-settings", dir.path("a.xml")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.errText().contains(QLatin1String("warning: --setting kk=5 changes nothing")))
        << run.errText().toStdString();
    EXPECT_FALSE(run.errText().contains(QLatin1String("k=6")));

    // A number setting given as text would be read as 0: refused before the
    // run, naming what it would have become.
    RunnerDir points;
    points.writeCsv("p.csv", {{"id", "x"}, {"a", "0"}, {"b", "1"}});
    const RunResult text = runBrixrun({"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=abc", "--list",
                                       "x", "--in", points.path("p.csv")});
    EXPECT_EQ(text.exitCode, 2);
    EXPECT_TRUE(text.errText().contains(QLatin1String(
        "error: --setting k=abc: the KNN reads k as a number, and 'abc' is not one it reads (it would be 0)")))
        << text.errText().toStdString();
    EXPECT_TRUE(text.out.isEmpty());
}

// minDist comes from a host variable: 0 keeps the duplicate of a out of its
// neighbours, -1 lets it in.
TEST(BrixrunRun, HostVariablesReachTheSettings) {
    RunnerDir dir;
    dir.writeCsv("p.csv", {{"id", "x"}, {"a", "0"}, {"twin", "0"}, {"far", "3"}});
    struct Case {
        const char* value;
        const char* nearestOfA;
    };
    for (const Case& c : {Case{"0", "2"}, Case{"-1", "1"}}) {
        SCOPED_TRACE(c.value);
        const RunResult run = runBrixrun({"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=1",
                                          "--setting", "minDist=${GAP}", "--set", QStringLiteral("GAP=") + c.value,
                                          "--list", "x", "--in", dir.path("p.csv")});
        ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
        const CsvRows out = parseCsv(run.out);
        ASSERT_EQ(out.size(), 4);
        EXPECT_EQ(out[1][2], QLatin1String(c.nearestOfA));
    }
}

TEST(BrixrunRun, LogLevelsAndVerbosity) {
    RunnerDir dir;
    dir.writeCsv("c.csv", {{"id", "A", "B"}, {"c1", "0.5", "0.2"}, {"c2", "0.1", "0.6"}, {"c3", "0.3", "0.3"}});
    dir.writeCsv("p.csv", {{"ProductName", "Margin", "MaxQuantity"}, {"A", "1", "1"}, {"B", "1", "1"}});
    const QStringList arguments = {"--action",  "AssignmentSolver",
                                   "--setting", "primaryKey=id",
                                   "--setting", "nAds=2",
                                   "--list",    "A,B",
                                   "--in",      "0=" + dir.path("c.csv"),
                                   "--in",      "1=" + dir.path("p.csv"),
                                   "--out",     dir.path("o.csv")};
    const RunResult normal = runBrixrun(arguments);
    ASSERT_EQ(normal.exitCode, 0) << normal.errText().toStdString();
    // The action's warning, one line, level first, without the leading line feed.
    EXPECT_TRUE(normal.errText().contains(
        QLatin1String("\nwarning: Assignment WARNING: There will be some customers without any products")))
        << normal.errText().toStdString();
    EXPECT_FALSE(normal.errText().contains(QLatin1String("running the AssignmentSolver")));
    // The action's summary lines, not its step lines.
    EXPECT_TRUE(normal.errText().contains(QLatin1String("\ninfo: Initial solution:")))
        << normal.errText().toStdString();
    EXPECT_FALSE(normal.errText().contains(QLatin1String("Tabu-swap round"))) << normal.errText().toStdString();

    const RunResult quiet = runBrixrun(QStringList(arguments) << "--quiet");
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.errText().toStdString();

    const RunResult verbose = runBrixrun(QStringList(arguments) << "--verbose");
    EXPECT_EQ(verbose.exitCode, 0);
    for (const char* line : {"info: running the AssignmentSolver\n", "info: input pin 0: 3 rows\n",
                             "info: output pin 0: 3 rows\n", "info:   Tabu-swap round"})
        EXPECT_TRUE(verbose.errText().contains(QLatin1String(line))) << line << "\n" << verbose.errText().toStdString();
}

TEST(BrixrunRun, AssignmentOnTheSampleData) {
    RunnerDir dir;
    const RunResult run =
        runBrixrun({"--settings", sampleDataPath("assignment.xml"), "--in", "0=" + sampleDataPath("customers.csv"),
                    "--in", "1=" + sampleDataPath("products.csv"), "--out", dir.path("out.csv"), "-q"});
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    const CsvRows out = dir.readCsv("out.csv");
    const CsvRows customers = parseCsv([] {
        QFile f(sampleDataPath("customers.csv"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }());
    ASSERT_EQ(out.size(), customers.size());
    // Certificate: every customer is shown exactly nAds (2) products or none.
    const qsizetype erColumn = out[0].indexOf("ER");
    ASSERT_GT(erColumn, 0);
    for (qsizetype r = 1; r < out.size(); ++r) {
        int shown = 0;
        for (qsizetype c = 1; c < erColumn; ++c)
            shown += !out[0][c].startsWith(QLatin1String("ER_")) && out[r][c] == "1";
        EXPECT_TRUE(shown == 0 || shown == 2) << r;
        EXPECT_EQ(out[r][0], customers[r][0]);
    }
}

// A run whose input never ends (a pipe kept open) is stopped by a signal,
// while it waits for the header or for more rows: exit status 128 + the
// signal, and neither the output file nor a temporary file is left.
TEST(BrixrunRun, SignalStopsTheRunAndLeavesNoOutput) {
    struct Case {
        int signal;
        QByteArray input;    // written to the pipe, which then stays open
        const char* waitFor; // the log line after which the signal is sent
        const char* message;
    };
    const Case cases[] = {
        {SIGINT, "id,x\na,1\nb,2\n", "running the KNN", "the KNN was stopped by SIGINT (Ctrl-C)"},
        {SIGTERM, "id,x\na,1\nb,2\n", "running the KNN", "the KNN was stopped by SIGTERM"},
        {SIGTERM, "", "reading input pin 0", "stopped by SIGTERM before the run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunnerDir dir;
        std::unique_ptr<QProcess> process =
            startBrixrun({"--action", "KNN", "--setting", "primaryKey=id", "--list", "x", "--in", "0=-", "--out",
                          "0=" + dir.path("out.csv"), "--verbose"});
        process->write(c.input);
        QByteArray log;
        QElapsedTimer clock;
        clock.start();
        while (!log.contains(c.waitFor) && clock.elapsed() < 60000) {
            process->waitForReadyRead(100);
            log += process->readAllStandardError();
        }
        ASSERT_TRUE(log.contains(c.waitFor)) << log.toStdString();
        QThread::msleep(100); // into the blocking read
        ::kill(pid_t(process->processId()), c.signal);
        const RunResult run = finishBrixrun(*process, 60000);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 128 + c.signal) << (log + run.err).toStdString();
        EXPECT_TRUE(run.errText().contains(QLatin1String(c.message))) << run.errText().toStdString();
        EXPECT_TRUE(dir.entries().isEmpty()) << dir.entries().join(' ').toStdString();
    }
}

// An allocation failure inside an action ends the process with 99 at once,
// with the action's message; the output's temporary file goes with it. The
// address-space limit leaves room for the program to start (libraries, two
// OpenMP threads) but not for the action's working memory: a pivot index of
// 256 axes over 200000 rows, the 10 million revenue cells of the assignment
// with its tables (some 250 MB). A thread that cannot be started (its stack
// beyond the limit) ends the run the same way, with the runner's message.
TEST(BrixrunRun, AllocationFailureEndsWith99AndLeavesNoFile) {
    BRIX_SKIP_UNDER_SANITIZER("an address-space limit leaves a sanitizer no room for its shadow memory");
    RunnerDir dir;
    dir.writeCsv("p.csv", {{"id", "x"}, {"a", "1"}, {"b", "2"}});
    dir.writeFile("line.csv", pointsCsv(200000, {"x"}, 0, 1, 0));
    const AssignmentTables tables = assignmentCsv(25000, 400, 300, true, 0);
    dir.writeFile("customers.csv", tables.customers);
    dir.writeFile("products.csv", tables.products);
    const QString rowsText = QStringLiteral("error: ERROR: Memory Allocation Error: Aborting...");
    const QString listsText = QStringLiteral(
        "error: Dataset Reduction: Memory Allocation Error: population size or number of variables Aborting...");
    struct Case {
        const char* name;
        QStringList arguments;
        rlim_t limitMB;
        QString message;
        QList<std::pair<QString, QString>> environment = {};
    };
    const Case cases[] = {
        {"KNN pivot index",
         {"--action", "KNN", "--setting", "primaryKey=id", "--setting", "m=256", "--list", "x", "--in",
          dir.path("line.csv")},
         512,
         listsText},
        {"assignment tables",
         {"--action", "AssignmentSolver", "--setting", "primaryKey=CustomerId", "--setting", "useNameFromList=0",
          "--in", "0=" + dir.path("customers.csv"), "--in", "1=" + dir.path("products.csv")},
         160,
         rowsText},
        {"a worker thread's stack",
         {"--action", "KNN", "--setting", "primaryKey=id", "--list", "x", "--in", dir.path("p.csv")},
         512,
         "error: a thread for the run could not be started (Resource temporarily unavailable): give the run fewer "
         "threads (--setting ncpu=N, or OMP_NUM_THREADS=N), or each thread a smaller stack than OMP_STACKSIZE=1G, "
         "or the process more room (ulimit -v, ulimit -u)",
         {{"OMP_STACKSIZE", "1G"}}},
        {"a worker thread's stack, k-means",
         {"--action", "DatasetReduction", "--setting", "primaryKey=id", "--setting", "algo=1", "--setting", "newSize=1",
          "--list", "x", "--in", dir.path("p.csv")},
         512,
         "error: a thread for the run could not be started",
         {{"OMP_STACKSIZE", "1G"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rlim_t bytes = c.limitMB << 20;
        std::unique_ptr<QProcess> process =
            startBrixrunWith(QStringList(c.arguments) << "--setting"
                                                      << "ncpu=2"
                                                      << "--out" << dir.path("out.csv"),
                             QList<std::pair<QString, QString>>{{"OMP_NUM_THREADS", "2"}} + c.environment, [bytes] {
                                 const rlimit limit{bytes, bytes};
                                 ::setrlimit(RLIMIT_AS, &limit);
                             });
        const RunResult run = finishBrixrun(*process, 60000);
        EXPECT_FALSE(run.crashed) << run.errText().toStdString();
        EXPECT_EQ(run.exitCode, 99) << run.errText().toStdString();
        EXPECT_TRUE(run.errText().contains(c.message)) << run.errText().toStdString();
        EXPECT_EQ(dir.entries(), (QStringList{"customers.csv", "line.csv", "p.csv", "products.csv"}));
    }
}

// A block of row vectors is one allocation that blockSize sets, the
// neighbour lists one that k sets, the k-means centers (one copy per
// thread) grow with newSize: one beyond the memory within reach (here an
// address-space limit) is refused with a message naming the setting, not
// left to fail with 99.
TEST(BrixrunRun, MemoryASettingSetsBeyondReachIsRefusedNamingIt) {
    BRIX_SKIP_UNDER_SANITIZER("an address-space limit leaves a sanitizer no room for its shadow memory");
    RunnerDir dir;
    dir.writeCsv("p.csv", {{"id", "x"}, {"a", "1"}, {"b", "2"}});
    // 200000 neighbour lists of 255 entries: 600 MB.
    dir.writeFile("line.csv", pointsCsv(200000, {"x"}, 0, 1, 0));
    // 20000 centers of 100 variables, 64 threads: 0.5 GB.
    const QStringList wide = columnNames("v", 100);
    dir.writeFile("wide.csv", pointsCsv(20000, wide, 10, 1, 3));
    struct Case {
        const char* name;
        QStringList arguments;
        rlim_t limitMB;
        const char* message;
        const char* threads = "2";
    };
    const Case cases[] = {
        {"KNN k",
         {"--action", "KNN", "--setting", "k=255", "--list", "x", "--in", dir.path("line.csv")},
         512,
         "ERROR KNN: k=255 for 200000 rows needs 0.6 GB of neighbour lists, more than the"},
        {"KNN blockSize",
         {"--action", "KNN", "--setting", "blockSize=100000000", "--list", "x", "--in", dir.path("p.csv")},
         1024,
         "blockSize=100000000 with 1 variable needs 1.5 GB for one block of rows, more than the"},
        {"DatasetReduction blockSize",
         {"--action", "DatasetReduction", "--setting", "blockSize=100000000", "--list", "x", "--in", dir.path("p.csv")},
         1024,
         "blockSize=100000000 with 1 variable needs 1.5 GB for one block of rows, more than the"},
        {"k-means newSize",
         {"--action", "DatasetReduction", "--setting", "algo=1", "--setting", "newSize=20000", "--list", wide.join(','),
          "--in", dir.path("wide.csv")},
         512,
         "ERROR DatasetReduction: newSize=20000 for 20000 rows on 64 threads needs 0.50 GB of centers, more than "
         "the",
         "64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rlim_t bytes = c.limitMB << 20;
        // Small stacks: the threads themselves must not be what fails.
        std::unique_ptr<QProcess> process =
            startBrixrunWith(QStringList{"--setting", "primaryKey=id", "--out", dir.path("out.csv")} + c.arguments,
                             {{"OMP_NUM_THREADS", c.threads}, {"OMP_STACKSIZE", "256K"}}, [bytes] {
                                 const rlimit limit{bytes, bytes};
                                 ::setrlimit(RLIMIT_AS, &limit);
                             });
        const RunResult run = finishBrixrun(*process, 60000);
        EXPECT_EQ(run.exitCode, 1) << run.errText().toStdString();
        EXPECT_TRUE(run.errText().contains(QLatin1String(c.message))) << run.errText().toStdString();
        EXPECT_EQ(dir.entries(), (QStringList{"line.csv", "p.csv", "wide.csv"}));
    }
}

// On a terminal (script(1) gives the run one) the progress line is drawn
// while the table goes to a file, and left out while the table goes to the
// same terminal, where it would mix with the rows.
TEST(BrixrunRun, ProgressLineOnlyWhenTheTableGoesElsewhere) {
    if (QStandardPaths::findExecutable("script").isEmpty()) GTEST_SKIP() << "no script(1) to make a terminal";
    RunnerDir dir;
    QByteArray points = "id,x,y\n";
    for (int i = 0; i < 500; ++i)
        points +=
            "r" + QByteArray::number(i) + "," + QByteArray::number(i % 37) + "," + QByteArray::number(i % 11) + "\n";
    dir.writeFile("in.csv", points);
    const QString run =
        "'" + brixrunPath() + "' --action KNN --setting primaryKey=id --list x,y --in '" + dir.path("in.csv") + "'";
    const auto onTerminal = [](const QString& command) {
        QProcess script;
        script.start("script", {"-qec", command, "/dev/null"});
        EXPECT_TRUE(script.waitForFinished(60000));
        EXPECT_EQ(script.exitCode(), 0);
        return script.readAllStandardOutput();
    };
    const QByteArray toFile = onTerminal(run + " --out '" + dir.path("out.csv") + "'");
    EXPECT_TRUE(toFile.contains("\r\033[Kbrixrun: ")) << toFile.toStdString();
    EXPECT_TRUE(toFile.contains(" rows read, ")) << toFile.toStdString();
    const QByteArray toTerminal = onTerminal(run);
    EXPECT_TRUE(toTerminal.contains("r499,")) << toTerminal.toStdString();
    EXPECT_FALSE(toTerminal.contains("brixrun: ")) << toTerminal.toStdString();
}
