// brixrun --describe ACTION is made from the action's settings table: every
// setting with its type, default and range, and the names its values have,
// which --setting takes in place of the numbers.
#include "runner/RunnerHarness.h"

#include "settings/ActionSettingsTables.h"

#include <QRegularExpression>

TEST(Describe, EverySettingOfTheTableIsDescribed) {
    // The expected texts come from the same tables that the settings are declared in, so a new
    // setting is covered without a change here.
    for (const ActionSettingsTable& table : actionSettingsTables()) {
        // The name is passed with its length, so nothing depends on a terminating zero.
        const QString action = QString::fromLatin1(table.action.data(), qsizetype(table.action.size()));
        SCOPED_TRACE(action.toStdString());
        const RunResult run = runBrixrun({"--describe", action});
        ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
        const QStringList lines = run.outText().split('\n');
        for (const SettingDescriptor& s : table.settings) {
            SCOPED_TRACE(std::string(s.name));
            // indexOf with a regular expression matches whole lines only. The setting's name must
            // open the line and be followed by two blanks, so "k" does not find the line of a
            // longer name that starts with k.
            const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral("%1  .*").arg(s.qName())));
            // ASSERT, because indexOf gives -1 for a setting that is not described and lines[at]
            // would then be out of range.
            ASSERT_GE(at, 0) << run.outText().toStdString();
            const QString head = lines[at];
            EXPECT_TRUE(head.contains(settingTypeName(s.type) + QStringLiteral(", default ") +
                                      (s.defaultText.empty() ? QStringLiteral("(empty)") : s.defaultValue())))
                << head.toStdString();
            EXPECT_TRUE(head.contains(settingRangeText(s))) << head.toStdString();
            // The note stands on the line after the head. Neither wording contains the other, so a
            // wrong one cannot pass; value() gives an empty text if the head was the last line.
            EXPECT_TRUE(lines.value(at + 1).contains(s.defaultRunUses ? "a default run reads it"
                                                                      : "a default run does not read it"));
        }
    }
    // By factory index as --action takes it; an unknown action is named.
    EXPECT_EQ(runBrixrun({"--describe", "1"}).out, runBrixrun({"--describe", "KNN"}).out);
    const RunResult unknown = runBrixrun({"--describe", "KNNN"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.errText().contains("unknown action 'KNNN'")) << unknown.errText().toStdString();
    // An empty name gets a message of its own instead of "unknown action ''".
    const RunResult empty = runBrixrun({"--describe", ""});
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_TRUE(empty.errText().contains("--describe needs the name of an action")) << empty.errText().toStdString();
}

TEST(Describe, NamedValuesStandForTheirNumbers) {
    // With --save-settings the run succeeds although no input table is given, and "-" sends the
    // settings to standard output. There the names appear as numbers: exact, Manhattan and on are
    // each saved as '1'.
    const RunResult named = runBrixrun({"--action", "KNN", "--setting", "algo=exact", "--setting",
                                        "distanceDefinition=Manhattan", "--setting", "standardise=on",
                                        "--save-settings", "-"});
    ASSERT_EQ(named.exitCode, 0) << named.errText().toStdString();
    EXPECT_TRUE(named.outText().contains("distanceDefinition='1'")) << named.outText().toStdString();
    EXPECT_TRUE(named.outText().contains("algo='1'")) << named.outText().toStdString();
    EXPECT_TRUE(named.outText().contains("standardise='1'")) << named.outText().toStdString();
    // A name that is none of the values is still no number.
    const RunResult unnamed = runBrixrun({"--action", "KNN", "--setting", "algo=fast", "--save-settings", "-"});
    // An unknown name must be refused and not read as 0, which would silently choose another
    // value.
    EXPECT_EQ(unnamed.exitCode, 2);
    EXPECT_TRUE(unnamed.errText().contains("--setting algo=fast: the KNN reads algo as a number"))
        << unnamed.errText().toStdString();
}
