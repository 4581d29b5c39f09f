// The CSV reader called directly: the places of its rows, and the lines it
// splits itself read as libcsv reads them.
#include "runner/CsvTable.h"
#include "runner/RunControl.h"
#include "runner/RunnerHarness.h"

#include "host/OneRow.h"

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

namespace {

// Every row as "cell|cell|..." (a null cell as <null>), or the failure.
QStringList readAll(const QString& path, bool plainLines) {
    clearStopRequest(); // a table that failed asked the run to stop
    CsvInput input(path);
    input.setPlainLineSplitting(plainLines);
    QString error;
    if (!input.open(&error)) return {"failed: " + error};
    QStringList rows{input.columns().join('|')};
    while (OneRow* row = input.nextRow()) {
        QStringList cells;
        for (int i = 0; i < row->getNumberOfColumns(); ++i)
            cells << (row->isNull(i) ? QStringLiteral("<null>") : detach(row->col(i)));
        rows << cells.join('|') + " @" + input.lastRowPlace().section(' ', -1);
    }
    if (input.failed()) rows << "failed: " + input.failureText();
    clearStopRequest();
    return rows;
}

} // namespace

// Lines without quotes are split by the reader itself, the others go
// through libcsv: both give the same cells, places and messages, whatever
// mix of line ends, blank lines, empty and blank fields, quoted lines and
// bad bytes a table holds.
TEST(CsvTable, PlainLinesReadAsLibcsvReadsThem) {
    struct Case {
        const char* name;
        QByteArray text;
        QStringList expected; // the rows as readAll gives them, the header first
    };
    const Case cases[] = {
        {"line ends", "id,x\na,1\r\nb,2\rc,3", {"id|x", "a|1 @2", "b|2 @3", "c|3 @4"}},
        {"blank lines and fields", "id,x\n\n ,\n\r\n,\n,y \n", {"id|x", " |<null> @3", "<null>|<null> @5", "<null>|y  @6"}},
        {"quoted lines between plain ones", "id,x\na,\"1\n2\"\nb,\"\"\nc,3\n",
         {"id|x", "a|1\n2 @2", "b| @4", "c|3 @5"}},
        {"a quote left open at the end", "id,x\na,1\nb,\"2\nc,3\n",
         {"id|x", "a|1 @2", "failed: %1 line 3: a quoted field is opened in the record that starts here and never "
                            "closed"}},
        {"too many fields", "id,x\na,1\nb,2,3\n", {"id|x", "a|1 @2", "failed: %1 line 3: the row has 3 fields, the header has 2"}},
        {"not UTF-8", "id,x,y\na,1,2\nb,\xC3\x28,2\n",
         {"id|x|y", "a|1|2 @2", "failed: %1 line 3: field 2 is not UTF-8 text (or holds a NUL byte)"}},
        {"not UTF-8 in a line's eight-byte words", "id,x\nabcdefgh,\xC3\x28zzzzzzzzzz\n",
         {"id|x", "failed: %1 line 2: field 2 is not UTF-8 text (or holds a NUL byte)"}},
        {"not UTF-8 after the last whole word", "id,x,y\nlongerfield1,2,\xFF\n",
         {"id|x|y", "failed: %1 line 2: field 3 is not UTF-8 text (or holds a NUL byte)"}},
        {"UTF-8 and a byte-order mark", "\xEF\xBB\xBFid,x\n\xC3\xA9t\xC3\xA9,1\n", {"id|x", "\xC3\xA9t\xC3\xA9|1 @2"}},
        {"a quote inside a plain field", "id,x\na,1\nb,2\"\n", {"id|x", "a|1 @2", "failed: %1 line 3: malformed quoting: a quote inside a field without quotes, or text after a closing quote (enclose such fields in quotes and double the inner quotes)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerDir dir;
        dir.writeFile("t.csv", c.text);
        QStringList expected;
        for (const QString& row : c.expected) expected << (row.contains("%1") ? row.arg(dir.path("t.csv")) : row);
        const QStringList split = readAll(dir.path("t.csv"), true);
        EXPECT_EQ(split, readAll(dir.path("t.csv"), false));
        EXPECT_EQ(split, expected);
    }
}
