// brixrun's command line and the loading of the plug-in.
#include "runner/RunnerHarness.h"

TEST(BrixrunUsage, HelpShowsAnExamplePerAction) {
    const RunResult run = runBrixrun({"--help"});
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    const QString help = run.outText();
    // The last text belongs to an action with two input pins: it checks that the help shows --in
    // repeated with pin numbers.
    for (const char* example : {"brixrun --action AssignmentSolver", "brixrun --action KNN",
                                "brixrun --action DatasetReduction", "--in 0=customers.csv --in 1=products.csv"})
        EXPECT_TRUE(help.contains(QLatin1String(example))) << example;
    for (const char* option : {"--setting", "--list", "--set", "--layout", "--save-settings", "--plugin", "--quiet",
                               "--verbose", "sqlite:PATH:TABLE"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

// Each of these is refused before anything is loaded or read.
TEST(BrixrunUsage, BadCommandLinesExitWithTwo) {
    struct Case {
        const char* name;
        QStringList arguments;
        const char* message;
    };
    // The files named here do not exist, so a message about the option itself shows that it was
    // checked before any file was opened. "k k=5" and "k'=5" have a value but a bad name, while
    // "=1" has a value and no name. "sqlite:x.db" lacks the table part and "sqlite:x.db:" has an
    // empty one; both get the same hint about the form.
    const Case cases[] = {
        {"unknown option", {"--frobnicate"}, "frobnicate"},
        {"stray argument", {"points.csv"}, "unexpected argument 'points.csv'"},
        {"setting without value", {"--action", "KNN", "--setting", "k"}, "NAME=VALUE"},
        {"setting name not an attribute", {"--action", "KNN", "--setting", "k k=5"}, "is not a setting name"},
        {"setting name with a quote", {"--action", "KNN", "--setting", "k'=5"}, "is not a setting name"},
        {"host variable without name", {"--action", "KNN", "--set", "=1"}, "NAME=VALUE"},
        {"pin given twice", {"--action", "KNN", "--in", "0=a.csv", "--in", "0=b.csv"}, "pin 0 is given twice"},
        {"sqlite without table", {"--action", "KNN", "--in", "0=sqlite:x.db"}, "sqlite:PATH:TABLE"},
        {"sqlite with empty table", {"--action", "KNN", "--in", "0=sqlite:x.db:"}, "sqlite:PATH:TABLE"},
        {"quiet and verbose", {"--quiet", "--verbose"}, "exclude each other"},
        {"two actions", {"--action", "KNN", "--action", "DatasetReduction"}, "more than once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = runBrixrun(c.arguments);
        // A crash is checked apart from the exit status, so that a child that died is not taken
        // for one that refused its arguments.
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.errText().contains(QLatin1String(c.message))) << run.errText().toStdString();
        // The message goes to standard error only, so a program reading brixrun's output through a
        // pipe gets nothing it could take for a table.
        EXPECT_TRUE(run.out.isEmpty());
    }
}

TEST(BrixrunUsage, MissingPluginIsNamed) {
    RunnerDir dir;
    // The path lies in a fresh folder, so the file cannot exist. The message must repeat the full
    // path as it was given.
    const RunResult run = runBrixrun({"--plugin", dir.path("nothing.so"), "--action", "KNN"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.errText().contains(dir.path("nothing.so"))) << run.errText().toStdString();
}

TEST(BrixrunUsage, FileThatIsNoPluginIsRefused) {
    RunnerDir dir;
    // Here the file exists, so the failure comes from loading it and not from looking for it. The
    // two tests together cover both ways in which --plugin can fail.
    dir.writeFile("fake.so", "not a library");
    const RunResult run = runBrixrun({"--plugin", dir.path("fake.so"), "--action", "KNN"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.errText().contains(QLatin1String("cannot load the plug-in library")))
        << run.errText().toStdString();
}

TEST(BrixrunUsage, ListsThePluginsActions) {
    const RunResult run = runBrixrun({"--list-actions"});
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    // The number is the action's factory index, which --action and --describe take in place of the
    // name. The order is therefore part of what callers rely on: a reordered or added action
    // changes this text.
    EXPECT_EQ(run.outText(), QStringLiteral("0 AssignmentSolver\n1 KNN\n2 DatasetReduction\n"));
    const RunResult version = runBrixrun({"--version", "--plugin", pluginPath()});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.outText().contains(QLatin1String("version 3.39"))) << version.outText().toStdString();
}

TEST(BrixrunUsage, UnknownActionOrMissingPinExitsWithTwo) {
    RunnerDir dir;
    // One valid row is enough, as every case below must stop before the action runs.
    dir.writeCsv("p.csv", {{"id", "x"}, {"a", "1"}});
    struct Case {
        const char* name;
        QStringList arguments;
        const char* message;
    };
    // Action names are compared with their case, so "Knn" is unknown, and "3" is one past the last
    // index, 2. A path without "0=", as in the last case, means pin 0. That case names one file
    // for two outputs, and the complaint must be about the pin that does not exist.
    const Case cases[] = {
        {"unknown type",
         {"--action", "Knn"},
         "unknown action 'Knn' (the plug-in makes: AssignmentSolver, KNN, DatasetReduction)"},
        {"index out of range", {"--action", "3"}, "unknown action '3'"},
        {"no action at all", {"--in", "0=" + dir.path("p.csv")}, "no action given"},
        {"pin the action does not have",
         {"--action", "KNN", "--in", "0=" + dir.path("p.csv"), "--in", "1=" + dir.path("p.csv")},
         "--in 1: the KNN has 1 input pin (pin 0)"},
        {"second pin of the assignment missing",
         {"--action", "0", "--in", "0=" + dir.path("p.csv")},
         "no table for input pin 1 of the AssignmentSolver"},
        {"no input", {"--action", "KNN"}, "no table for input pin 0"},
        {"two outputs to one file, one of them a pin the action does not have",
         {"--action", "KNN", "--in", dir.path("p.csv"), "--out", "0=" + dir.path("o.csv"), "--out",
          "1=" + dir.path("o.csv")},
         "--out 1: the KNN has 1 output pin (pin 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = runBrixrun(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.errText().contains(QLatin1String(c.message))) << run.errText().toStdString();
    }
    // o.csv is named as an output above and must not have been created.
    EXPECT_EQ(dir.entries(), QStringList{"p.csv"});
}
