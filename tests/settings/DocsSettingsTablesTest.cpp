// The settings tables of the documentation are made from the actions'
// settings tables: each page holds its action's table between two marker
// lines, and this test fails when the two disagree. After a change of a
// settings table, BRIX_WRITE_DOCS_TABLES=1 writes the pages' tables anew.
#include "settings/ActionSettingsTables.h"
#include "settings/SettingsDescription.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString beginMarker = QStringLiteral(
    "<!-- settings table: made from the action's settings table (settings/ActionSettingsTables.cpp); "
    "tests/settings/DocsSettingsTablesTest.cpp checks it -->\n");
const QString endMarker = QStringLiteral("<!-- end of the settings table -->\n");

struct Page {
    const char* action;
    const char* path; // in the source tree
};
const Page pages[] = {
    {"AssignmentSolver", "docs/assignment.md"},
    {"KNN", "docs/knn.md"},
    {"DatasetReduction", "docs/reduction.md"},
};

} // namespace

TEST(DocsSettingsTables, EveryPageHoldsItsActionsTable) {
    for (const Page& page : pages) {
        SCOPED_TRACE(page.path);
        const ActionSettingsTable* table = settingsTableOf(QString::fromLatin1(page.action));
        ASSERT_NE(table, nullptr);
        QFile file(QStringLiteral(BRIX_SOURCE_DIR "/") + QLatin1String(page.path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(file.readAll());
        file.close();
        const qsizetype begin = text.indexOf(beginMarker);
        const qsizetype end = text.indexOf(endMarker);
        ASSERT_GE(begin, 0) << "no begin marker";
        ASSERT_GT(end, begin) << "no end marker after the begin marker";
        const qsizetype from = begin + beginMarker.size();
        const QString written = text.mid(from, end - from);
        const QString made = settingsMarkdownTable(*table);
        if (qEnvironmentVariableIsSet("BRIX_WRITE_DOCS_TABLES")) {
            text.replace(from, end - from, made);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text.toUtf8());
            continue;
        }
        EXPECT_EQ(written.toStdString(), made.toStdString())
            << "the page's settings table differs from the action's: run this test with BRIX_WRITE_DOCS_TABLES=1";
    }
}
