#pragma once
// End-to-end harness: runs the built brixrun program on real files.
//
// For the whole-program tests of tests/brixrun/ (e.g. KnnEndToEndTest.cpp) and
// the module tests of this folder: test_brixrun and test_runner know the
// paths of brixrun, of the plug-in library and of the sample data folder
// data/.
//
//   #include "runner/RunnerHarness.h"
//
//   TEST(KnnEndToEnd, NearestOfThree) {
//       RunnerDir dir;                         // a fresh temporary folder, removed after the test
//       dir.writeCsv("points.csv", {{"id", "x"}, {"a", "0"}, {"b", "1"}, {"c", "3"}});
//       const RunResult run = runBrixrun({"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=1",
//                                         "--list", "x", "--in", "0=" + dir.path("points.csv"),
//                                         "--out", "0=" + dir.path("out.csv")});
//       ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();  // errText(): the log (stderr)
//       const CsvRows out = dir.readCsv("out.csv");   // row 0 is the header
//       EXPECT_EQ(out[1][2], "1");
//   }
//
// CSV cells are QStrings. A null cell (an empty field without quotes) reads
// as csvNull ("<null>", as CollectingSink::cell shows it); a quoted empty
// field "" reads as an empty text. writeCsv writes them the same way back,
// and quotes fields with commas, quotes or line breaks. readCsv is a parser
// of its own, independent of the runner's, so the runner's files are
// checked by a second reader.
//
// runBrixrun waits for the program (default timeout 5 minutes); startBrixrun
// and finishBrixrun give the running process in between, for tests that
// talk to it or signal it. sampleDataPath("points.csv") is a file of data/.
// Exit statuses: 0 success, 1 the action reported an error, 2 bad usage or
// an unreadable input, 99 out of memory or no thread to be had, 128 +
// signal when stopped.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#ifndef BRIXRUN_PATH
#error "BRIXRUN_PATH must name the built brixrun program"
#endif

using CsvRows = QList<QStringList>;

// The text that stands for a null cell in CsvRows.
inline const QString csvNull = QStringLiteral("<null>");

inline QString brixrunPath() {
    return QStringLiteral(BRIXRUN_PATH);
}
inline QString pluginPath() {
    return QStringLiteral(BRIX_PLUGIN_PATH);
}
inline QString sampleDataPath(const QString& name) {
    return QStringLiteral(BRIX_DATA_DIR "/") + name;
}
// In the sanitizer builds brixrun and the plug-in are instrumented too.
#ifdef BRIX_SANITIZED
#define BRIX_SKIP_UNDER_SANITIZER(why) GTEST_SKIP() << "sanitizer build: " << (why)
#else
#define BRIX_SKIP_UNDER_SANITIZER(why) static_cast<void>(0)
#endif

struct RunResult {
    int exitCode = -1;
    bool crashed = false; // ended by a signal it did not handle, or timed out
    QByteArray out;
    QByteArray err;
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
};

// QProcess wants an application object for its bookkeeping.
inline void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "test_runner";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

inline std::unique_ptr<QProcess> startBrixrun(const QStringList& arguments) {
    ensureApplication();
    auto process = std::make_unique<QProcess>();
    process->setProgram(brixrunPath());
    process->setArguments(arguments);
    process->start();
    process->waitForStarted();
    return process;
}

// Waits for the end and collects what is left of the output.
inline RunResult finishBrixrun(QProcess& process, int timeoutMs = 300000) {
    RunResult result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.crashed = true;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::CrashExit) result.crashed = true;
    result.exitCode = process.exitCode();
    return result;
}

inline RunResult runBrixrun(const QStringList& arguments, const QByteArray& input = {}, int timeoutMs = 300000) {
    std::unique_ptr<QProcess> process = startBrixrun(arguments);
    if (!input.isEmpty()) process->write(input);
    process->closeWriteChannel();
    return finishBrixrun(*process, timeoutMs);
}

// ------------------------------------------------------------------- CSV

inline QByteArray csvText(const CsvRows& rows) {
    QByteArray text;
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i) text += ',';
            const QString& cell = row[i];
            if (cell == csvNull) continue;
            const bool quote = cell.isEmpty() || cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
                               cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r'));
            QByteArray bytes = cell.toUtf8();
            if (quote) bytes = '"' + bytes.replace("\"", "\"\"") + '"';
            text += bytes;
        }
        text += '\n';
    }
    return text;
}

// Parses RFC 4180 text (LF or CR LF line ends). A malformed text fails the
// current test and gives what was read up to there.
inline CsvRows parseCsv(const QByteArray& bytes) {
    CsvRows rows;
    QStringList row;
    QByteArray field;
    bool quoted = false, inQuotes = false, fieldStarted = false;
    const auto endField = [&] {
        row << (quoted || !field.isEmpty() ? QString::fromUtf8(field) : csvNull);
        field.clear();
        quoted = fieldStarted = false;
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inQuotes) {
            if (c == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                field += c;
            }
        } else if (c == '"' && !fieldStarted) {
            inQuotes = quoted = fieldStarted = true;
        } else if (c == ',') {
            endField();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            endField();
            rows << row;
            row.clear();
        } else {
            if (quoted) {
                ADD_FAILURE() << "text after a closing quote at byte " << i;
                return rows;
            }
            field += c;
            fieldStarted = true;
        }
    }
    EXPECT_FALSE(inQuotes) << "the text ends inside a quoted field";
    if (fieldStarted || !row.isEmpty()) {
        endField();
        rows << row;
    }
    return rows;
}

// The rows of a sample table of data/ without its header row, which must
// be `header`.
inline CsvRows sampleRows(const QString& name, const QStringList& header) {
    QFile file(sampleDataPath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    CsvRows rows = parseCsv(file.readAll());
    EXPECT_EQ(rows.value(0), header);
    if (!rows.isEmpty()) rows.removeFirst();
    return rows;
}

// ------------------------------------------------------------- the folder

class RunnerDir {
public:
    RunnerDir() { EXPECT_TRUE(dir.isValid()); }
    QString path(const QString& name = QString()) const { return name.isEmpty() ? dir.path() : dir.filePath(name); }

    void writeFile(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
        file.write(bytes);
    }
    QByteArray readFile(const QString& name) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "cannot read " << name.toStdString();
        return file.readAll();
    }
    bool exists(const QString& name) const { return QFileInfo::exists(path(name)); }
    // Every entry of the folder, hidden ones included, sorted.
    QStringList entries() const {
        return QDir(path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    void writeCsv(const QString& name, const CsvRows& rows) const { writeFile(name, csvText(rows)); }
    CsvRows readCsv(const QString& name) const { return parseCsv(readFile(name)); }

private:
    QTemporaryDir dir;
};
