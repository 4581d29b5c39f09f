// The settings tables: every entry makes sense on its own, and the checks
// of a value's text and the "did you mean" lookup behave as the runner
// relies on.
#include "settings/ActionSettingsTables.h"

#include <QSet>
#include <gtest/gtest.h>

TEST(SettingsTable, EveryEntryIsWellFormed) {
    // Another action's table must raise this count; the loop below then checks its entries without
    // further change.
    ASSERT_EQ(actionSettingsTables().size(), 3u);
    for (const ActionSettingsTable& table : actionSettingsTables()) {
        SCOPED_TRACE(std::string(table.action));
        // Addresses are compared, so the lookup must return the very element of
        // actionSettingsTables() and not an equal copy; two tables for one action would fail here,
        // as only one of them can be found.
        EXPECT_EQ(settingsTableOf(QString::fromLatin1(table.action.data(), qsizetype(table.action.size()))), &table);
        QSet<QString> names;
        for (const SettingDescriptor& s : table.settings) {
            SCOPED_TRACE(std::string(s.name));
            // Lower case, because findSetting ignores case (the test below finds k by "K"): two
            // names that differ only in case could not be told apart.
            EXPECT_FALSE(names.contains(s.qName().toLower())) << "named twice";
            names.insert(s.qName().toLower());
            EXPECT_FALSE(s.meaning.empty());
            EXPECT_FALSE(s.usedBy.empty());
            // The default is a value the setting accepts.
            EXPECT_EQ(settingValueProblem(s, s.defaultValue(), true), QString());
            // A named value has to pass the same check as a typed number, so narrowing a setting's
            // range without looking at its names fails here.
            for (const NamedSettingValue& v : s.namedValues) {
                EXPECT_EQ(settingValueProblem(s, QString::number(v.value)), QString());
                EXPECT_FALSE(v.name.empty());
            }
        }
    }
    EXPECT_EQ(settingsTableOf(u"Nothing"), nullptr);
}

TEST(SettingsTable, ValueTextsAreCheckedAgainstTypeAndRange) {
    const ActionSettingsTable& knn = *settingsTableOf(u"KNN");
    const ActionSettingsTable& reduction = *settingsTableOf(u"DatasetReduction");
    const ActionSettingsTable& assignment = *settingsTableOf(u"AssignmentSolver");
    struct Case {
        const ActionSettingsTable& table;
        const char* name;
        const char* text;
        bool expanded;
        const char* problem;
    };
    // Whole numbers are judged by their text, not their value: '1.0' and '1e0' are refused for
    // algo, while optimisticStop takes '1e-3'. With expanded false, '${D}' passes for minDist
    // although it is no number yet. A number too large for the setting, such as 99999999999 for
    // seed, is reported as out of range and not as malformed.
    const Case cases[] = {
        {knn, "k", "5", false, ""},
        {knn, "K", " 5 ", false, ""},
        {knn, "k", "300", false, "300 is outside its range: 1..255"},
        {knn, "k", "0", false, "0 is outside its range: 1..255"},
        {knn, "k", "3.5", false, "'3.5' is not a whole number"},
        {knn, "algo", "1.0", false, "'1.0' is not a whole number"},
        {knn, "algo", "1e0", false, "'1e0' is not a whole number"},
        {knn, "distanceDefinition", "1.5", false, "'1.5' is not a whole number"},
        {knn, "distanceDefinition", "7", false, ""},
        {knn, "distanceDefinition", "300", false, "300 is outside its range: -128..127"},
        {knn, "seed", "99999999999", false, "99999999999 is outside its range: any whole number"},
        {knn, "optimisticStop", "nan", false, "'nan' is not a finite number"},
        {knn, "optimisticStop", "1e-3", false, ""},
        {knn, "optimisticStop", "5000", false, "5000 is outside its range: 0..1000"},
        {knn, "minDist", "${D}", false, ""},
        {knn, "minDist", "abc", true, "'abc' is not a number"},
        {knn, "primaryKey", "anything", false, ""},
        {reduction, "algo", "256", false, "256 is outside its range: 0..3"},
        {reduction, "newSize", "100000001", false, "100000001 is outside its range: 1..100000000"},
        {reduction, "maxDistance", "inf", false, "'inf' is not a finite number"},
        {assignment, "nAds", "0", true, "0 is outside its range: at least 1"},
        {assignment, "intensification", "2", false, "2 is outside its range: 0 or 1"},
        {assignment, "tabuListSize", "-1", false, "-1 is outside its range: 0..1000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        // The lookup must succeed before the check, since the next step dereferences the result; a
        // renamed setting stops the test here with its name in the trace.
        const SettingDescriptor* s = findSetting(c.table, QString::fromLatin1(c.name));
        ASSERT_NE(s, nullptr);
        // The whole message is compared, so a changed wording or bound in a settings table needs
        // its row above changed too; an empty text means accepted.
        EXPECT_EQ(settingValueProblem(*s, QString::fromUtf8(c.text), c.expanded).toStdString(), c.problem);
    }
}

TEST(SettingsTable, ClosestNameIsAMisspellingOrNothing) {
    const ActionSettingsTable& knn = *settingsTableOf(u"KNN");
    const ActionSettingsTable& assignment = *settingsTableOf(u"AssignmentSolver");
    struct Case {
        const ActionSettingsTable& table;
        const char* given;
        const char* closest;
    };
    // An empty closest means that nothing is suggested. Closeness is not a plain count of edits:
    // 'kk' gives 'k', but 'x', also one edit from 'k', gives nothing. A difference in case alone
    // still finds the name (blocksize), and the setting's own spelling is stoppinCriteria..., so
    // the variant with the g is the misspelling here.
    const Case cases[] = {
        {knn, "kk", "k"},
        {knn, "maxNeighbor", "maxNeighbour"},
        {knn, "optimisticstp", "optimisticStop"},
        {knn, "blocksize", "blockSize"},
        {knn, "primarykey", "primaryKey"},
        {knn, "distanceDefinitoin", "distanceDefinition"},
        {knn, "colour", ""},
        {knn, "x", ""},
        {assignment, "nAd", "nAds"},
        {assignment, "stoppingCriteriaNIterWithoutImprovements", "stoppinCriteriaNIterWithoutImprovements"},
        {assignment, "tabuSize", "tabuListSize"},
        {assignment, "nothingLikeIt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(closestSettingName(c.table, QString::fromLatin1(c.given)).toStdString(), c.closest);
    }
}
