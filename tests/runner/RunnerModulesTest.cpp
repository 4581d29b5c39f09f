// The runner's modules called directly, without a process: the command
// line's checks of pins and files, the CSV reader's places of rows, and the
// output file's handling of what already exists.
#include "runner/CsvTable.h"
#include "runner/OutputFile.h"
#include "runner/RunPins.h"
#include "runner/RunnerHarness.h"
#include "runner/RunnerOptions.h"

#include "host/ActionItem.h"

#include <sys/stat.h>

namespace {

RunnerOptions parsed(const QStringList& arguments, QString* error) {
    RunnerOptions options;
    EXPECT_TRUE(parseRunnerOptions(QStringList{"brixrun"} + arguments, &options, error)) << error->toStdString();
    return options;
}

} // namespace

// Files are compared as files: spellings and links of one file are one
// file; another table of the database an input reads is another place.
TEST(RunnerModules, PinChecksCompareFilesNotSpellings) {
    RunnerDir dir;
    dir.writeFile("in.csv", "id,x\na,1\n");
    dir.writeFile("d.db", "");
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    ASSERT_TRUE(QFile::link(dir.path("in.csv"), dir.path("link.csv")));
    ActionItem action(XMLNode::emptyNode(), nullptr);
    struct Case {
        const char* name;
        QStringList arguments;
        const char* refusal; // empty: accepted
    };
    const QString in = dir.path("in.csv");
    const Case cases[] = {
        {"output elsewhere", {"--in", in, "--out", dir.path("out.csv")}, ""},
        {"output onto the input", {"--in", in, "--out", in}, "would replace input pin 0"},
        {"through a link", {"--in", in, "--out", dir.path("link.csv")}, "would replace input pin 0"},
        {"through ..", {"--in", in, "--out", dir.path("sub/../in.csv")}, "would replace input pin 0"},
        {"another table of the database read",
         {"--in", "sqlite:" + dir.path("d.db") + ":a", "--out", "sqlite:" + dir.path("d.db") + ":b"},
         ""},
        {"the table read",
         {"--in", "sqlite:" + dir.path("d.db") + ":a", "--out", "sqlite:" + dir.path("d.db") + ":A"},
         "would replace input pin 0"},
        {"a CSV output onto the database read",
         {"--in", "sqlite:" + dir.path("d.db") + ":a", "--out", dir.path("d.db")},
         "would replace input pin 0"},
        {"settings onto the input", {"--in", in, "--save-settings", dir.path("link.csv")}, "--save-settings"},
        {"settings onto a new output",
         {"--in", in, "--out", dir.path("new.csv"), "--save-settings", dir.path("./new.csv")},
         "is the file of output pin 0"},
        {"settings alone", {"--save-settings", dir.path("s.xml")}, ""},
        {"a second output pin", {"--in", in, "--out", "1=" + dir.path("o.csv")}, "has 1 output pin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const RunnerOptions options = parsed(c.arguments, &error);
        const bool accepted = checkPins(options, action, "KNN", {}, &error);
        EXPECT_EQ(accepted, *c.refusal == 0) << error.toStdString();
        if (!accepted) {
            EXPECT_TRUE(error.contains(QLatin1String(c.refusal))) << error.toStdString();
        }
    }
}

TEST(RunnerModules, ListNamesAreTrimmedAndGivenOnce) {
    QString error;
    EXPECT_EQ(parsed({"--list", " a , b"}, &error).list, QStringList({"a", "b"}));
    EXPECT_EQ(parsed({"--list", ""}, &error).list, QStringList());
    RunnerOptions options;
    EXPECT_FALSE(parseRunnerOptions({"brixrun", "--list", "a,b,a"}, &options, &error));
    EXPECT_EQ(error, QStringLiteral("--list 'a,b,a': 'a' is listed twice"));
    EXPECT_FALSE(parseRunnerOptions({"brixrun", "--list", "a,,b"}, &options, &error));
    EXPECT_EQ(error, QStringLiteral("--list 'a,,b': name 2 is empty"));
}

// Each row's place is the line its record starts on, whatever ends the
// lines; a line break inside a quoted field counts as a line.
TEST(RunnerModules, CsvRowsKnowTheirLines) {
    for (const char* end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(QByteArray(end).toStdString() == "\n" ? "LF" : QByteArray(end) == "\r" ? "CR" : "CR LF");
        RunnerDir dir;
        const QByteArray e(end);
        dir.writeFile("t.csv", "id,x" + e + "a,1" + e + "\"b" + e + "c\",2" + e + "d,3" + e);
        CsvInput input(dir.path("t.csv"));
        QString error;
        ASSERT_TRUE(input.open(&error)) << error.toStdString();
        QStringList places;
        while (input.nextRow()) places << input.lastRowPlace().mid(dir.path().size() + 1);
        EXPECT_EQ(places, (QStringList{"t.csv line 2", "t.csv line 3", "t.csv line 5"}));
        EXPECT_TRUE(input.lastRowPlace().isEmpty());
    }
}

// What the last resort of a second stop signal does: every temporary file
// not yet committed goes, the final names stay as they were.
TEST(RunnerModules, PendingTemporaryFilesAreRemovedAtOnce) {
    RunnerDir dir;
    dir.writeFile("old.csv", "kept");
    OutputFile a, b;
    QString error;
    ASSERT_TRUE(a.open(dir.path("old.csv"), &error));
    ASSERT_TRUE(b.open(dir.path("new.csv"), &error));
    a.write("x");
    EXPECT_EQ(dir.entries().size(), 3);
    removePendingOutputFiles();
    EXPECT_EQ(dir.entries(), QStringList{"old.csv"});
    EXPECT_EQ(dir.readFile("old.csv"), QByteArray("kept"));
}

// A symbolic link stays a link, its target replaced with the file's mode.
TEST(RunnerModules, OutputThroughALinkReplacesItsTarget) {
    RunnerDir dir;
    dir.writeFile("target.csv", "old");
    ASSERT_TRUE(QFile::setPermissions(dir.path("target.csv"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(QFile::link("target.csv", dir.path("link.csv")));
    OutputFile out;
    QString error;
    ASSERT_TRUE(out.open(dir.path("link.csv"), &error)) << error.toStdString();
    out.write("new");
    ASSERT_TRUE(out.commit(&error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(dir.path("link.csv")).isSymLink());
    EXPECT_EQ(dir.readFile("target.csv"), QByteArray("new"));
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(dir.path("target.csv")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
