// Every example of brixrun --help, of README.md and of the pages in docs/
// runs as printed. The examples are read from the help text and the
// Markdown files when the test runs, so a changed, added or moved example is
// tried without touching this file.
#include "runner/RunnerHarness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

// The commands in text: lines whose first word is `program` (after the
// indentation), joined with the lines they continue onto ("\" at the end).
QStringList commandsIn(const QString& text, const QString& program) {
    QStringList commands;
    QString command;
    bool continuing = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!continuing && !line.startsWith(program + QLatin1Char(' '))) continue;
        command += line;
        continuing = command.endsWith(QLatin1Char('\\'));
        if (continuing) {
            command.chop(1);
            continue;
        }
        commands << command;
        command.clear();
    }
    return commands;
}

// The ```sh blocks of a Markdown text.
QString shellBlocks(const QString& markdown) {
    QString blocks;
    bool inBlock = false;
    for (const QString& line : markdown.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("```"))) {
            inBlock = !inBlock && line.trimmed() == QLatin1String("```sh");
            continue;
        }
        if (inBlock) blocks += line + QLatin1Char('\n');
    }
    return blocks;
}

void copySample(const QString& name, const QString& to) {
    ASSERT_TRUE(QFile::copy(sampleDataPath(name), to)) << name.toStdString();
}

// Runs each command with /bin/sh in folder, in order (a later one may read
// what an earlier one wrote), and expects each to succeed.
void runInOrder(const QStringList& commands, const QString& folder, const QString& program,
                const QString& replacement) {
    for (const QString& command : commands) {
        SCOPED_TRACE(command.toStdString());
        QString line = command;
        if (!replacement.isEmpty()) line.replace(0, program.size(), replacement);
        QProcess shell;
        shell.setWorkingDirectory(folder);
        shell.start("/bin/sh", {"-c", line});
        ASSERT_TRUE(shell.waitForFinished(120000));
        EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    }
}

} // namespace

TEST(Examples, EveryExampleOfTheHelpRuns) {
    ensureApplication();
    const RunResult help = runBrixrun({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    const QStringList commands = commandsIn(help.outText(), "brixrun");
    ASSERT_GE(commands.size(), 5) << help.outText().toStdString();

    // The files the examples name, made from the sample data.
    RunnerDir dir;
    copySample("customers.csv", dir.path("customers.csv"));
    copySample("products.csv", dir.path("products.csv"));
    copySample("points.csv", dir.path("points.csv"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "examples");
        db.setDatabaseName(dir.path("points.db"));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec("CREATE TABLE points (id TEXT, x REAL, y REAL)"));
        const CsvRows rows = sampleRows("points.csv", {"id", "x", "y"});
        for (const QStringList& row : rows) {
            query.prepare("INSERT INTO points VALUES (?, ?, ?)");
            for (const QString& cell : row) query.addBindValue(cell);
            ASSERT_TRUE(query.exec());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("examples");
    runInOrder(commands, dir.path(), "brixrun", "'" + brixrunPath() + "'");
}

// The Markdown files whose examples run: the README, then every page of
// docs/ in name order.
QStringList markdownFiles() {
    const QString top = QStringLiteral(BRIX_DATA_DIR "/..");
    QStringList files{top + "/README.md"};
    const QDir docs(top + "/docs");
    for (const QString& name : docs.entryList({"*.md"}, QDir::Files, QDir::Name))
        files << docs.filePath(name);
    return files;
}

// The examples run from the top of the source tree: build/bin/ and data/ as
// they are there. Each file's examples run in a fresh folder, so a page's
// examples may only rely on what that page's earlier examples wrote.
TEST(Examples, EveryBuildTreeExampleOfTheMarkdownFilesRuns) {
    ensureApplication();
    const QString program = "build/bin/brixrun";
    int total = 0;
    bool readmeHasExamples = false;
    for (const QString& file : markdownFiles()) {
        SCOPED_TRACE(file.toStdString());
        QFile markdown(file);
        ASSERT_TRUE(markdown.open(QIODevice::ReadOnly));
        const QStringList commands =
            commandsIn(shellBlocks(QString::fromUtf8(markdown.readAll())), program);
        if (commands.isEmpty()) continue;
        if (file.endsWith("/README.md")) readmeHasExamples = true;
        total += commands.size();

        RunnerDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkpath("build"));
        ASSERT_TRUE(QFile::link(QFileInfo(brixrunPath()).absolutePath(), dir.path("build/bin")));
        ASSERT_TRUE(QDir(dir.path()).mkpath("data"));
        for (const QString& name : QDir(QStringLiteral(BRIX_DATA_DIR)).entryList(QDir::Files))
            copySample(name, dir.path("data/" + name));
        runInOrder(commands, dir.path(), program, QString());
    }
    EXPECT_TRUE(readmeHasExamples);
    // One example per action at least, wherever they live.
    EXPECT_GE(total, 4);
}
