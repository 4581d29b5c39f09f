// What a run does to files around it when the target or the process is not
// ordinary: a FIFO as the output, a second stop signal in the middle of the
// clean-up, a file-size limit, a database another program holds locked.
#include "GeneratedTables.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

QStringList knnArguments(const RunnerDir& dir, const QString& out) {
    return {"--action", "KNN", "--setting", "primaryKey=id",           "--setting", "k=2",
            "--list",   "x,y", "--in",      "0=" + dir.path("in.csv"), "--out",     "0=" + out};
}

} // namespace

// The table goes into the FIFO its reader waits on; the FIFO stays a FIFO.
TEST(OutputSafety, FifoIsWrittenIntoNotReplaced) {
    RunnerDir dir;
    dir.writeFile("in.csv", "id,x,y\na,0,0\nb,1,0\nc,0,2\n");
    const QString fifo = dir.path("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QByteArray received;
    std::thread reader([&] {
        QFile file(fifo);
        if (file.open(QIODevice::ReadOnly)) received = file.readAll();
    });
    const RunResult run = runBrixrun(knnArguments(dir, fifo), {}, 60000);
    reader.join();
    EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
    const CsvRows rows = parseCsv(received);
    ASSERT_EQ(rows.size(), 4) << received.toStdString();
    EXPECT_EQ(rows[0].value(0), QLatin1String("id"));
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // entries() lists files and folders, not the FIFO: no temporary file.
    EXPECT_EQ(dir.entries(), (QStringList{"in.csv"}));
}

// A stop while the table goes into a FIFO whose reader stalls: the blocked
// write ends, and the log says the rows already read stay with the reader
// instead of "nothing was written".
TEST(OutputSafety, StopWhileAFifoReaderStallsEndsTheWrite) {
    RunnerDir dir;
    dir.writeFile("in.csv", pointsCsv(20000, {"x", "y"}, 1000, 1000, 27));
    const QString fifo = dir.path("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::atomic<bool> started{false}, release{false};
    std::thread reader([&] {
        QFile file(fifo);
        if (!file.open(QIODevice::ReadOnly)) return;
        file.read(100);
        started = true;
        while (!release) QThread::msleep(10);
        file.readAll();
    });
    std::unique_ptr<QProcess> process = startBrixrun(knnArguments(dir, fifo));
    QElapsedTimer clock;
    clock.start();
    while (!started && clock.elapsed() < 60000) QThread::msleep(10);
    ASSERT_TRUE(started);
    QThread::msleep(100); // the writer is blocked on the full FIFO by now
    ::kill(pid_t(process->processId()), SIGTERM);
    const RunResult run = finishBrixrun(*process, 60000);
    release = true;
    reader.join();
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.errText().toStdString();
    EXPECT_TRUE(run.errText().contains("the rows that had already gone to " + fifo + " stay there, no file was written"))
        << run.errText().toStdString();
}

// A second SIGINT or SIGTERM ends the process at once, and the temporary
// output file goes with it.
TEST(OutputSafety, SecondStopSignalLeavesNoTemporaryFile) {
    BRIX_SKIP_UNDER_SANITIZER("the compute step must outlast the two signals");
    const QByteArray points = pointsCsv(60000, columnNames("v", 8), 1000, 1000, 21);
    for (const int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(number);
        RunnerDir dir;
        dir.writeFile("in.csv", points);
        std::unique_ptr<QProcess> process =
            startBrixrun({"--action", "KNN", "--setting", "primaryKey=id", "--setting", "optimisticStop=1", "--setting",
                          "ncpu=2", "--list", columnNames("v", 8).join(','), "--in", "0=" + dir.path("in.csv"), "--out",
                          "0=" + dir.path("out.csv")});
        process->setReadChannel(QProcess::StandardError);
        QByteArray log;
        QElapsedTimer clock;
        clock.start();
        while (!log.contains("Starting Distance Computations") && process->state() == QProcess::Running &&
               clock.elapsed() < 60000) {
            process->waitForReadyRead(50);
            log += process->readAllStandardError();
        }
        ASSERT_TRUE(log.contains("Starting Distance Computations")) << log.toStdString();
        // The temporary file is there while the action computes.
        EXPECT_EQ(dir.entries().size(), 2) << dir.entries().join(' ').toStdString();
        ::kill(pid_t(process->processId()), number);
        ::kill(pid_t(process->processId()), number);
        const RunResult run = finishBrixrun(*process, 60000);
        EXPECT_EQ(dir.entries(), QStringList{"in.csv"}) << (log + run.err).toStdString();
    }
}

// Every signal whose default would end the process asks the run to stop
// instead: the exit status is 128 + its number, the log names it, and the
// temporary output file is gone; the real-time signals too. The signals of
// a fault, whoever sends them, end the process as they would, but not
// before the temporary file is gone. The run is stuck in placing its second
// center (a huge smartRetry) until the signal comes.
TEST(OutputSafety, EveryEndingSignalStopsTheRunWithoutTemporaryFiles) {
    const QByteArray points = pointsCsv(2000, {"x", "y"}, 1000, 1000, 23);
    const struct {
        int number;
        const char* name; // null: a fault, the process ends by the signal
    } endings[] = {{SIGINT, "SIGINT (Ctrl-C)"},
                   {SIGTERM, "SIGTERM"},
                   {SIGHUP, "SIGHUP"},
                   {SIGQUIT, "SIGQUIT"},
                   {SIGUSR1, "SIGUSR1"},
                   {SIGUSR2, "SIGUSR2"},
                   {SIGALRM, "SIGALRM"},
                   {SIGXCPU, "SIGXCPU (the CPU-time limit)"},
                   {SIGVTALRM, "SIGVTALRM"},
                   {SIGPROF, "SIGPROF"},
                   {SIGIO, "SIGPOLL"},
                   {SIGPWR, "SIGPWR"},
                   {SIGSTKFLT, "SIGSTKFLT"},
                   {SIGRTMIN, "SIGRTMIN"},
                   {SIGRTMIN + 5, "SIGRTMIN+5"},
                   {SIGSEGV, nullptr},
                   {SIGABRT, nullptr}};
    for (const auto& s : endings) {
        SCOPED_TRACE(s.name ? s.name : strsignal(s.number));
#ifdef BRIX_SANITIZED
        if (!s.name) continue; // a sanitizer's runtime takes the faults
#endif
        RunnerDir dir;
        dir.writeFile("in.csv", points);
        // No core file from the faults.
        std::unique_ptr<QProcess> process = startBrixrunWith(
            {"--action", "DatasetReduction", "--verbose", "--setting", "primaryKey=id", "--setting", "algo=2",
             "--setting", "newSize=50", "--setting", "smartRetry=100000000", "--setting", "ncpu=2", "--list", "x,y",
             "--in", "0=" + dir.path("in.csv"), "--out", "0=" + dir.path("out.csv")},
            {}, [] {
                const rlimit none{0, 0};
                ::setrlimit(RLIMIT_CORE, &none);
            });
        process->setReadChannel(QProcess::StandardError);
        QByteArray log;
        QElapsedTimer clock;
        clock.start();
        while (!log.contains("Starting Smart Centers") && process->state() == QProcess::Running &&
               clock.elapsed() < 60000) {
            process->waitForReadyRead(50);
            log += process->readAllStandardError();
        }
        ASSERT_TRUE(log.contains("Starting Smart Centers")) << log.toStdString();
        EXPECT_EQ(dir.entries().size(), 2) << dir.entries().join(' ').toStdString();
        ::kill(pid_t(process->processId()), s.number);
        const RunResult run = finishBrixrun(*process, 60000);
        const std::string all = (log + run.err).toStdString();
        if (!s.name) {
            EXPECT_TRUE(run.crashed) << all;
            EXPECT_EQ(dir.entries(), QStringList{"in.csv"}) << all;
            continue;
        }
        EXPECT_FALSE(run.crashed) << all;
        EXPECT_EQ(run.exitCode, 128 + s.number) << all;
        EXPECT_TRUE(run.errText().contains(QStringLiteral("the DatasetReduction was stopped by %1; nothing was written")
                                               .arg(QLatin1String(s.name))))
            << all;
        EXPECT_EQ(dir.entries(), QStringList{"in.csv"}) << all;
    }
}

// A CSV input that another program changes while the run uses it: rows read
// from a file half rewritten (a last line cut anywhere, even inside a
// number) are not trusted. The change comes while the action computes, after
// the reader reached the end, so it is found when the run ends.
TEST(OutputSafety, InputChangedDuringTheRunIsRefused) {
    const QByteArray points = pointsCsv(2000, {"x", "y"}, 1000, 1000, 24);
    const struct {
        const char* name;
        std::function<void(QFile&)> change;
        const char* message;
    } cases[] = {
        {"appended", [](QFile& f) { f.open(QIODevice::Append) && f.write("z,1,1\n"); }, "in.csv grew while it was read"},
        {"cut short", [](QFile& f) { f.resize(f.size() / 3); }, "in.csv shrank while it was read"},
        {"rewritten in place",
         [](QFile& f) { f.open(QIODevice::ReadWrite) && f.seek(20) && f.write("9"); },
         "in.csv was rewritten while it was read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerDir dir;
        dir.writeFile("in.csv", points);
        std::unique_ptr<QProcess> process = startBrixrun(
            {"--action", "DatasetReduction", "--verbose", "--setting", "primaryKey=id", "--setting", "algo=2",
             "--setting", "newSize=20", "--setting", "nRetry=1", "--setting", "smartRetry=5000", "--setting",
             "ncpu=2", "--list", "x,y", "--in", "0=" + dir.path("in.csv"), "--out", "0=" + dir.path("out.csv")});
        process->setReadChannel(QProcess::StandardError);
        QByteArray log;
        QElapsedTimer clock;
        clock.start();
        while (!log.contains("Starting Smart Centers") && process->state() == QProcess::Running &&
               clock.elapsed() < 60000) {
            process->waitForReadyRead(50);
            log += process->readAllStandardError();
        }
        ASSERT_TRUE(log.contains("Starting Smart Centers")) << log.toStdString();
        QThread::msleep(20); // a file time of its own for the change
        QFile file(dir.path("in.csv"));
        c.change(file);
        file.close();
        log += process->readAllStandardError();
        ASSERT_FALSE(log.contains("Starting k-Means")) << "the seeding ended before the change\n" << log.toStdString();
        const RunResult run = finishBrixrun(*process, 60000);
        const std::string all = (log + run.err).toStdString();
        EXPECT_EQ(run.exitCode, 2) << all;
        EXPECT_TRUE(run.errText().contains(c.message)) << all;
        EXPECT_EQ(dir.entries(), QStringList{"in.csv"}) << all;
    }
}

// The program and the plug-in it runs are files like any other to a typo:
// neither an output nor the saved settings may replace them (a copy of both
// is run, so that a failure cannot break the build).
TEST(OutputSafety, ProgramFilesAreNeverReplaced) {
    RunnerDir dir;
    ASSERT_TRUE(QFile::copy(brixrunPath(), dir.path("brixrun")));
    ASSERT_TRUE(QFile::copy(pluginPath(), dir.path("plugin.so")));
    dir.writeFile("in.csv", "id,x,y\na,0,0\nb,1,0\nc,0,2\n");
    const QByteArray program = dir.readFile("brixrun"), plugin = dir.readFile("plugin.so");
    const struct {
        const char* name;
        QStringList more;
        const char* message;
    } cases[] = {
        {"output onto the program", {"--out", "0=" + dir.path("brixrun")}, "would replace the brixrun program"},
        {"output onto the plug-in", {"--out", "0=" + dir.path("plugin.so")}, "would replace the plug-in"},
        {"SQLite output onto the plug-in", {"--out", "0=sqlite:" + dir.path("plugin.so") + ":t"},
         "would replace the plug-in"},
        {"settings saved onto the plug-in", {"--save-settings", dir.path("plugin.so")}, "would replace the plug-in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        process.setProgram(dir.path("brixrun"));
        process.setArguments(QStringList{"--plugin", dir.path("plugin.so")} + knnArguments(dir, "-").mid(0, 10) +
                             c.more);
        process.start();
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString log = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 2) << log.toStdString();
        EXPECT_TRUE(log.contains(c.message)) << log.toStdString();
        EXPECT_EQ(dir.readFile("brixrun"), program);
        EXPECT_EQ(dir.readFile("plugin.so"), plugin);
        EXPECT_EQ(dir.entries(), (QStringList{"brixrun", "in.csv", "plugin.so"}));
    }
}

// Standard input and output that are not there: a pipe whose reader went
// away ends the run quietly with 141 (what a process killed by SIGPIPE
// gives, as the other programs of the pipeline end); a stream closed from
// the start is named as closed.
TEST(OutputSafety, ClosedStandardStreams) {
    RunnerDir dir;
    dir.writeFile("in.csv", pointsCsv(5000, {"x", "y"}, 1000, 1000, 25));
    const QString run = "'" + brixrunPath() + "' --action KNN --setting primaryKey=id --setting k=2 --list x,y ";
    const QString in = "--in '" + dir.path("in.csv") + "'";
    const struct {
        const char* name;
        QString command;
        const char* out;     // a part of standard output
        const char* message; // a part of the log; empty: the log has no error line
    } cases[] = {
        {"a pipe closed by its reader", run + in + " | head -c 100 >/dev/null; echo status ${PIPESTATUS[0]}",
         "status 141", ""},
        {"standard output closed", run + in + " >&-; echo status $?", "status 2",
         "standard output is closed: give the table a file (--out PIN=FILE)"},
        {"standard input closed", run + "--in - --out '" + dir.path("out.csv") + "' <&-; echo status $?",
         "status 2", "standard input is closed: give the table a file (--in PIN=FILE)"},
        {"settings saved to a closed standard output", run + "--save-settings - >&-; echo status $? >&2", "",
         "--save-settings: standard output is closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess shell;
        shell.start("/bin/bash", {"-c", c.command});
        ASSERT_TRUE(shell.waitForFinished(60000));
        const QString out = QString::fromUtf8(shell.readAllStandardOutput());
        const QString log = QString::fromUtf8(shell.readAllStandardError());
        EXPECT_TRUE(out.contains(QLatin1String(c.out))) << out.toStdString() << log.toStdString();
        if (*c.message)
            EXPECT_TRUE(log.contains(QLatin1String(c.message))) << log.toStdString();
        else
            EXPECT_FALSE(log.contains("error")) << log.toStdString();
        EXPECT_EQ(dir.entries(), QStringList{"in.csv"});
    }
}

// Beyond the file-size limit the write fails with a message; no file is
// left, and the process is not killed by SIGXFSZ.
TEST(OutputSafety, FileSizeLimitIsAnErrorThatLeavesNoFile) {
    RunnerDir dir;
    dir.writeFile("in.csv", pointsCsv(2000, {"x", "y"}, 1000, 1000, 22));
    QStringList arguments = knnArguments(dir, dir.path("out.csv"));
    for (QString& argument : arguments) argument = "'" + argument + "'";
    // 100 blocks of 512 bytes: the input fits, the output (2000 rows of 2
    // neighbours) does not.
    QProcess shell;
    shell.start("/bin/sh", {"-c", "ulimit -f 100 && exec '" + brixrunPath() + "' " + arguments.join(' ')});
    ASSERT_TRUE(shell.waitForFinished(60000));
    const QString log = QString::fromUtf8(shell.readAllStandardError());
    EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(shell.exitCode(), 2) << log.toStdString();
    EXPECT_TRUE(log.contains("the file would grow beyond the file-size limit of this process (ulimit -f)"))
        << log.toStdString();
    EXPECT_EQ(dir.entries(), QStringList{"in.csv"});
}

namespace {

// Starts a DatasetReduction into `out` that stays in its seeding for as long
// as smartRetry makes it, and waits until the seeding began.
std::unique_ptr<QProcess> startSeeding(const RunnerDir& dir, const QString& out, const char* smartRetry,
                                       QByteArray* log) {
    std::unique_ptr<QProcess> process = startBrixrun(
        {"--action", "DatasetReduction", "--verbose", "--setting", "primaryKey=id", "--setting", "algo=2",
         "--setting", "newSize=20", "--setting", "nRetry=1", "--setting", QStringLiteral("smartRetry=%1").arg(smartRetry),
         "--setting", "ncpu=2", "--list", "x,y", "--in", "0=" + dir.path("in.csv"), "--out", "0=" + out});
    process->setReadChannel(QProcess::StandardError);
    QElapsedTimer clock;
    clock.start();
    while (!log->contains("Starting Smart Centers") && process->state() == QProcess::Running &&
           clock.elapsed() < 60000) {
        process->waitForReadyRead(50);
        *log += process->readAllStandardError();
    }
    return process;
}

QStringList tablesOf(const QString& path) {
    QStringList names;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "tables");
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        QSqlQuery query(db);
        EXPECT_TRUE(query.exec("SELECT name FROM sqlite_master ORDER BY name"));
        while (query.next()) names << query.value(0).toString();
        db.close();
    }
    QSqlDatabase::removeDatabase("tables");
    return names;
}

} // namespace

// Two runs writing one database (each its own table) never lose it: the run
// that holds the write lock goes on, the other fails cleanly, and a run that
// fails removes only a database file it made itself.
TEST(OutputSafety, TwoRunsWritingOneDatabase) {
    ensureApplication();
    const QByteArray points = pointsCsv(2000, {"x", "y"}, 1000, 1000, 26);
    const QStringList quick = {"--action", "KNN", "--setting", "primaryKey=id", "--list", "x,y"};
    {
        SCOPED_TRACE("an existing database: the second run waits for the lock, then fails");
        RunnerDir dir;
        dir.writeFile("in.csv", points);
        const QString db = dir.path("d.db");
        {
            QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "make");
            c.setDatabaseName(db);
            ASSERT_TRUE(c.open());
            QSqlQuery(c).exec("CREATE TABLE kept (v TEXT)");
            c.close();
        }
        QSqlDatabase::removeDatabase("make");
        QByteArray log;
        std::unique_ptr<QProcess> slow = startSeeding(dir, "sqlite:" + db + ":a", "100000000", &log);
        ASSERT_TRUE(log.contains("Starting Smart Centers")) << log.toStdString();
        const RunResult second = runBrixrun(quick + QStringList{"--in", dir.path("in.csv"), "--out", "sqlite:" + db + ":b"});
        EXPECT_EQ(second.exitCode, 2) << second.errText().toStdString();
        EXPECT_TRUE(second.errText().contains("database is locked")) << second.errText().toStdString();
        // A stop while it waits for the lock ends it as stopped, nothing written.
        std::unique_ptr<QProcess> waiting =
            startBrixrun(quick + QStringList{"--in", dir.path("in.csv"), "--out", "sqlite:" + db + ":c"});
        QThread::msleep(200);
        ::kill(pid_t(waiting->processId()), SIGTERM);
        const RunResult stopped = finishBrixrun(*waiting, 60000);
        EXPECT_EQ(stopped.exitCode, 128 + SIGTERM) << stopped.errText().toStdString();
        EXPECT_TRUE(stopped.errText().contains("stopped by SIGTERM")) << stopped.errText().toStdString();
        ::kill(pid_t(slow->processId()), SIGTERM);
        EXPECT_EQ(finishBrixrun(*slow, 60000).exitCode, 128 + SIGTERM);
        EXPECT_EQ(tablesOf(db), QStringList{"kept"});
        EXPECT_EQ(dir.entries(), (QStringList{"d.db", "in.csv"}));
    }
    {
        SCOPED_TRACE("a new database: a stopped run removes its own file, not the one made meanwhile");
        RunnerDir dir;
        dir.writeFile("in.csv", points);
        const QString db = dir.path("d.db");
        QByteArray log;
        std::unique_ptr<QProcess> slow = startSeeding(dir, "sqlite:" + db + ":a", "100000000", &log);
        ASSERT_TRUE(log.contains("Starting Smart Centers")) << log.toStdString();
        const RunResult second = runBrixrun(quick + QStringList{"--in", dir.path("in.csv"), "--out", "sqlite:" + db + ":b"});
        EXPECT_EQ(second.exitCode, 0) << second.errText().toStdString();
        ::kill(pid_t(slow->processId()), SIGTERM);
        EXPECT_EQ(finishBrixrun(*slow, 60000).exitCode, 128 + SIGTERM);
        EXPECT_EQ(tablesOf(db), QStringList{"b"});
        EXPECT_EQ(dir.entries(), (QStringList{"d.db", "in.csv"}));
    }
    {
        SCOPED_TRACE("a new database: another made one meanwhile, which the finished run does not replace");
        RunnerDir dir;
        dir.writeFile("in.csv", points);
        const QString db = dir.path("d.db");
        QByteArray log;
        std::unique_ptr<QProcess> slow = startSeeding(dir, "sqlite:" + db + ":a", "20000", &log);
        ASSERT_TRUE(log.contains("Starting Smart Centers")) << log.toStdString();
        const RunResult second = runBrixrun(quick + QStringList{"--in", dir.path("in.csv"), "--out", "sqlite:" + db + ":b"});
        EXPECT_EQ(second.exitCode, 0) << second.errText().toStdString();
        log += slow->readAllStandardError();
        ASSERT_FALSE(log.contains("Starting k-Means")) << "the seeding ended too soon\n" << log.toStdString();
        const RunResult first = finishBrixrun(*slow, 60000);
        EXPECT_EQ(first.exitCode, 2) << first.errText().toStdString();
        EXPECT_TRUE(first.errText().contains("cannot create the database '" + db +
                                             "': another program made one there while this run wrote its own"))
            << first.errText().toStdString();
        EXPECT_EQ(tablesOf(db), QStringList{"b"});
        EXPECT_EQ(dir.entries(), (QStringList{"d.db", "in.csv"}));
    }
}

// Another program holding the database: its name, not "not an SQLite
// database", after a short wait.
TEST(OutputSafety, LockedDatabaseIsNamedSo) {
    ensureApplication();
    RunnerDir dir;
    const QString path = dir.path("d.db");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "locker");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec("CREATE TABLE points (id TEXT, x TEXT, y TEXT)"));
        ASSERT_TRUE(query.exec("INSERT INTO points VALUES ('a', '0', '0'), ('b', 'many', '1')"));
        ASSERT_TRUE(query.exec("BEGIN EXCLUSIVE"));
        QElapsedTimer clock;
        clock.start();
        const RunResult run = runBrixrun(
            {"--action", "KNN", "--setting", "primaryKey=id", "--list", "x,y", "--in", "0=sqlite:" + path + ":points"},
            {}, 60000);
        EXPECT_EQ(run.exitCode, 2) << run.errText().toStdString();
        EXPECT_TRUE(run.errText().contains("database is locked (another program is writing it; waited 2 s)"))
            << run.errText().toStdString();
        EXPECT_GE(clock.elapsed(), 1500);
        ASSERT_TRUE(query.exec("ROLLBACK"));
        // Unlocked, a value error names the row.
        const RunResult bad = runBrixrun(
            {"--action", "KNN", "--setting", "primaryKey=id", "--list", "x,y", "--in", "0=sqlite:" + path + ":points"},
            {}, 60000);
        EXPECT_EQ(bad.exitCode, 1) << bad.errText().toStdString();
        EXPECT_TRUE(bad.errText().contains("ERROR var x is not a number: 'many' (while reading table 'points' of '" +
                                           path + "', row 2)"))
            << bad.errText().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase("locker");
}
