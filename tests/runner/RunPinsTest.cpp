// The command line's checks of pins and files, called directly: which
// outputs would replace an input or each other.
#include "runner/RunPins.h"
#include "runner/RunnerHarness.h"
#include "runner/RunnerOptions.h"

#include "host/ActionItem.h"

namespace {

// Puts the program name in front, as parseRunnerOptions expects a whole command line. A parse
// failure is recorded but does not end the test, so the options come back as far as they were
// filled.
RunnerOptions parsed(const QStringList& arguments, QString* error) {
    RunnerOptions options;
    EXPECT_TRUE(parseRunnerOptions(QStringList{"brixrun"} + arguments, &options, error)) << error->toStdString();
    return options;
}

} // namespace

// Files are compared as files: spellings and links of one file are one
// file; another table of the database an input reads is another place.
TEST(RunPins, PinChecksCompareFilesNotSpellings) {
    RunnerDir dir;
    dir.writeFile("in.csv", "id,x\na,1\n");
    // No table is ever created in it, so the database cases turn on the file and the table names
    // alone.
    dir.writeFile("d.db", "");
    // The folder has to exist for sub/../in.csv to lead back to in.csv.
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    ASSERT_TRUE(QFile::link(dir.path("in.csv"), dir.path("link.csv")));
    ActionItem action(XMLNode::emptyNode(), nullptr);
    struct Case {
        const char* name;
        QStringList arguments;
        // Otherwise a part of the expected message, not the whole of it.
        const char* refusal; // empty: accepted
    };
    const QString in = dir.path("in.csv");
    // Pins count from 0, so "1=" asks for a second output where the action has one. Tables a and A
    // are the same table because SQLite ignores case in table names, while a and b can share one
    // file.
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
        // An empty refusal starts with its terminating zero, so this demands acceptance exactly
        // when no message is expected.
        EXPECT_EQ(accepted, *c.refusal == 0) << error.toStdString();
        if (!accepted) {
            EXPECT_TRUE(error.contains(QLatin1String(c.refusal))) << error.toStdString();
        }
    }
}
