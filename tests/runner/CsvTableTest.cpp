// The CSV reader called directly: the places of its rows.
#include "runner/CsvTable.h"
#include "runner/RunnerHarness.h"

// Each row's place is the line its record starts on, whatever ends the
// lines; a line break inside a quoted field counts as a line.
TEST(CsvTable, CsvRowsKnowTheirLines) {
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
