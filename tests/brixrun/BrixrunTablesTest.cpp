// Tables in and out of brixrun: CSV quoting and nulls, SQLite tables, and
// the inputs it must refuse (with the file and line named, exit status 2,
// nothing written).
#include "runner/RunnerHarness.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

// KNN copies the key column's text to its output: the key texts make the
// round trip through the reader, the action and the writer.
QStringList knnArguments(const QString& input, const QString& output, int k = 1) {
    // The "0=" put before both names binds them to pin 0, so callers pass a bare CSV path or
    // "sqlite:PATH:TABLE", never a pin number. With k = 2 the list holds "k=2" and the run gives
    // each row two pairs of neighbour columns.
    return {"--action", "KNN", "--setting", "primaryKey=key", "--setting", QStringLiteral("k=%1").arg(k),
            "--list",   "x",   "--in",      "0=" + input,     "--out",     "0=" + output,
            "--quiet"};
}

// A connection of the test's own, to set up and check databases.
class Database {
public:
    // The connection name is built from the object's own address, so two Database objects alive at
    // once never share one. QtSql would replace an existing connection of the same name. The
    // application object has to exist before QtSql loads its driver.
    explicit Database(const QString& path) : name(QStringLiteral("test-%1").arg(quintptr(this))) {
        ensureApplication();
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // EXPECT and not ASSERT, because an ASSERT macro returns from its function and cannot be
        // used in a constructor. SQLite creates a missing file on opening, so the path need not
        // exist yet.
        EXPECT_TRUE(db.open());
    }
    ~Database() {
        { QSqlDatabase::database(name).close(); }
        // No QSqlDatabase or QSqlQuery of this connection may be alive here, or QtSql warns that
        // it is still in use. That is why the handle above is a temporary and why exec and rows
        // keep their queries local.
        QSqlDatabase::removeDatabase(name);
    }
    // The values fill the "?" marks in order; a default-made QVariant binds NULL. A failed ASSERT
    // leaves only this method: the test is marked as failed but goes on with its next statement.
    void exec(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery query(QSqlDatabase::database(name));
        ASSERT_TRUE(query.prepare(sql)) << sql.toStdString();
        for (const QVariant& v : values) query.addBindValue(v);
        ASSERT_TRUE(query.exec()) << sql.toStdString();
    }
    // Every row as texts; NULL as "<null>".
    QList<QStringList> rows(const QString& sql) {
        QList<QStringList> out;
        QSqlQuery query(QSqlDatabase::database(name));
        // EXPECT, since ASSERT needs a void function. After a failed query next() returns false at
        // once, so the caller gets an empty list.
        EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
        while (query.next()) {
            QStringList row;
            for (int i = 0; i < query.record().count(); ++i)
                row << (query.value(i).isNull() ? QStringLiteral("<null>") : query.value(i).toString());
            out << row;
        }
        return out;
    }

private:
    // Only the name is kept, not a QSqlDatabase member: such a member would still be alive when
    // the destructor removes the connection.
    QString name;
};

} // namespace

TEST(BrixrunCsv, QuotingAndUtf8SurviveTheRoundTrip) {
    RunnerDir dir;
    // Each key holds something that a careless reader or writer would change: separators, quotes,
    // both kinds of line break, outer blanks, nothing at all, and characters of several bytes. The
    // x values only have to be numbers.
    const CsvRows input = {
        {"key", "x"},
        {"plain", "1"},
        {"with, comma", "2"},
        {"with \"quotes\"", "3"},
        {"two\nlines", "4"},
        {"crlf\r\ninside", "5"},
        {"  blanks kept  ", "6"},
        {"", "7"}, // an empty text, not a null
        {QString::fromUtf8("Zürich – 東京 🚀"), "8"},
    };
    dir.writeCsv("in.csv", input);
    const RunResult run = runBrixrun(knnArguments(dir.path("in.csv"), dir.path("out.csv")));
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    const CsvRows out = dir.readCsv("out.csv");
    // KNN writes one row per input row below the header, so the sizes agree. ASSERT, because the
    // loop below indexes out by the input's rows.
    ASSERT_EQ(out.size(), input.size());
    EXPECT_EQ(out[0], (QStringList{"key", "This_Idx", "NN_Idx_1", "NN_Dist_1"}));
    for (qsizetype r = 1; r < input.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(out[r][0], input[r][0]);
        // r counts the header as row 0, while This_Idx counts data rows from 0: "with, comma" is r
        // = 2 and has This_Idx 1.
        EXPECT_EQ(out[r][1], QString::number(r - 1));
    }
    // The writer quotes exactly what needs it.
    const QByteArray text = dir.readFile("out.csv");
    // readCsv undoes the quoting, so only the raw bytes show how a key was written. The "\n" in
    // front ties each match to the start of a record.
    EXPECT_TRUE(text.contains("\nplain,0,")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n\"with, comma\",1,"));
    EXPECT_TRUE(text.contains("\n\"with \"\"quotes\"\"\",2,"));
    // The empty key is written as two quotes and not as nothing, since an unquoted empty field
    // stands for null.
    EXPECT_TRUE(text.contains("\n\"\",6,"));
}

TEST(BrixrunCsv, NullCellsAreEmptyFieldsAndCrLfInputIsRead) {
    RunnerDir dir;
    // Byte-order mark, CR LF line ends, no line end after the last record.
    dir.writeFile("in.csv", "\xEF\xBB\xBFkey,x\r\na,0\r\nb,1");
    const RunResult run = runBrixrun(knnArguments(dir.path("in.csv"), dir.path("out.csv"), 2));
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    // Each row has one neighbour; the second pair of neighbour cells is null.
    EXPECT_EQ(dir.readFile("out.csv"), QByteArray("key,This_Idx,NN_Idx_1,NN_Dist_1,NN_Idx_2,NN_Dist_2\n"
                                                  "a,0,1,1,,\n"
                                                  "b,1,0,1,,\n"));
    // Read back, an unquoted empty field is csvNull, which keeps it apart from the empty text of
    // the round-trip test.
    EXPECT_EQ(dir.readCsv("out.csv")[1], (QStringList{"a", "0", "1", "1", csvNull, csvNull}));
}

TEST(BrixrunCsv, StandardInputAndOutput) {
    RunnerDir dir;
    // The second argument is fed to the child's standard input. "-" is given without a pin number,
    // and with no --out the table goes to standard output.
    const RunResult run =
        runBrixrun({"--action", "KNN", "--setting", "primaryKey=key", "--setting", "k=1", "--list", "x", "--in", "-"},
                   "key,x\na,0\nb,5\nc,1\n");
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    // With x = 0, 5 and 1, a is nearest to c (index 2, distance 1), b to c (5 - 1 = 4) and c to a
    // (index 0, distance 1). The whole output is compared, so any further text on standard output
    // would fail the test.
    EXPECT_EQ(run.outText(), QStringLiteral("key,This_Idx,NN_Idx_1,NN_Dist_1\na,0,2,1\nb,1,2,4\nc,2,0,1\n"));
}

// Every case: exit status 2, a message naming the file (and the line where
// there is one), and the old output file left exactly as it was.
TEST(BrixrunCsv, UnreadableInputsAreNamedAndWriteNothing) {
    struct Case {
        const char* name;
        QByteArray text; // empty name: the file is not created
        const char* message;
    };
    const Case cases[] = {
        {"missing file", QByteArray(), "cannot open '"},
        {"empty file", "", "the file is empty"},
        {"byte-order mark only", "\xEF\xBB\xBF", "the file is empty"},
        {"ragged row", "key,x\na,1\nb,2,3\nc,4\n", "in.csv line 3: the row has 3 fields, the header has 2"},
        {"short row", "key,x\na,1\nb\n", "in.csv line 3: the row has 1 fields, the header has 2"},
        {"ragged row after a field with a line break", "key,x\n\"a\nb\",1\nc,2,3\n",
         "in.csv line 4: the row has 3 fields"},
        {"ragged row spanning lines", "key,x\na,1\n\"b\nc\",2,3\n", "in.csv line 3: the row has 3 fields"},
        {"quote inside a field", "key,x\na,1\nb\"c,2\n", "in.csv line 3: malformed quoting"},
        {"text after a closing quote", "key,x\n\"a\"b,1\n", "in.csv line 2: malformed quoting"},
        {"quoted field never closed", "key,x\na,1\n\"b,2\nc,3\n", "in.csv line 3: a quoted field is opened"},
        {"not UTF-8", "key,x\na,1\nb\xE9,2\n", "in.csv line 3: field 1 is not UTF-8 text"},
        {"NUL byte", QByteArray("key,x\na\0b,1\n", 12), "in.csv line 2: a NUL byte: a CSV table is text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerDir dir;
        // The case's name decides whether the file is created. Its text cannot, since "missing
        // file" and "empty file" both have an empty one.
        const bool missing = QByteArray(c.name) == "missing file";
        if (!missing) dir.writeFile("in.csv", c.text);
        // An output from an earlier run lies ready, so that opening or truncating it before the
        // input has been checked would show.
        dir.writeFile("out.csv", "old result\n");
        const RunResult run = runBrixrun(knnArguments(dir.path("in.csv"), dir.path("out.csv")));
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.errText().contains(QLatin1String(c.message))) << run.errText().toStdString();
        EXPECT_TRUE(run.errText().contains(dir.path("in.csv"))) << run.errText().toStdString();
        EXPECT_EQ(dir.readFile("out.csv"), QByteArray("old result\n"));
        // The lists are compared in order, so in.csv has to stand before out.csv.
        QStringList expected{"out.csv"};
        if (!missing) expected.prepend("in.csv");
        EXPECT_EQ(dir.entries(), expected); // no temporary file left behind
    }
}

TEST(BrixrunCsv, ActionErrorExitsWithOneAndWritesNothing) {
    RunnerDir dir;
    // 'lots' is a well-formed CSV field, so the reader accepts the table and the failure comes
    // from the action, when it reads x as a number. That is what separates exit status 1 here from
    // the 2 of a refused input.
    dir.writeCsv("in.csv", {{"key", "x"}, {"a", "1"}, {"b", "lots"}});
    const RunResult run = runBrixrun(knnArguments(dir.path("in.csv"), dir.path("out.csv")));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errText().contains(QLatin1String("error: ERROR var x is not a number: 'lots'")))
        << run.errText().toStdString();
    EXPECT_EQ(dir.entries(), QStringList{"in.csv"});
}

TEST(BrixrunSqlite, TablesInAndOutWithNullsAndOddNames) {
    RunnerDir dir;
    const QString path = dir.path("points.db");
    // This is the bare name, as brixrun receives it. The SQL below needs it in double quotes with
    // the inner ones doubled. If it were put into a statement unquoted, the part after the
    // semicolon would drop table x.
    const QString table = QStringLiteral("my \"odd\" table; DROP TABLE x");
    {
        Database db(path);
        db.exec("CREATE TABLE x (a)");
        // Column x has no declared type, so SQLite stores the values as they are bound: an
        // integer, a real and a text in one column.
        db.exec("CREATE TABLE \"my \"\"odd\"\" table; DROP TABLE x\" (key TEXT, x)");
        db.exec("INSERT INTO \"my \"\"odd\"\" table; DROP TABLE x\" VALUES (?, ?)", {"a", 0});
        db.exec("INSERT INTO \"my \"\"odd\"\" table; DROP TABLE x\" VALUES (?, ?)", {"b", 2.5});
        db.exec("INSERT INTO \"my \"\"odd\"\" table; DROP TABLE x\" VALUES (?, ?)", {QVariant(), "4"});
    }
    const RunResult run =
        runBrixrun({"--action", "KNN", "--setting", "primaryKey=key", "--setting", "k=2", "--list", "x", "--in",
                    "0=sqlite:" + path + ":" + table, "--out", "0=sqlite:" + path + ":result 'one'"});
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    Database db(path);
    // Table x is empty but must still exist; had it been dropped, the query would fail and return
    // no row instead of "0".
    EXPECT_EQ(db.rows("SELECT count(*) FROM x"), (QList<QStringList>{{"0"}}));
    EXPECT_EQ(db.rows("SELECT type FROM pragma_table_info('result ''one''') ORDER BY cid"),
              (QList<QStringList>{{"TEXT"}, {"INTEGER"}, {"INTEGER"}, {"REAL"}, {"INTEGER"}, {"REAL"}}));
    // The NULL key comes back as an empty text: KNN copies the key's text.
    EXPECT_EQ(db.rows("SELECT * FROM \"result 'one'\" ORDER BY This_Idx"),
              (QList<QStringList>{{"a", "0", "1", "2.5", "2", "4"},
                                  {"b", "1", "2", "1.5", "0", "2.5"},
                                  {"", "2", "1", "1.5", "0", "4"}}));
}

TEST(BrixrunSqlite, FailedRunRollsBackAndMissingTablesAreNamed) {
    RunnerDir dir;
    const QString path = dir.path("d.db");
    {
        Database db(path);
        db.exec("CREATE TABLE points (key TEXT, x TEXT)");
        // 'many' is no number, so the run fails in the action, after the input has been read.
        db.exec("INSERT INTO points VALUES ('a', '1'), ('b', 'many')");
        db.exec("CREATE TABLE result (old TEXT)");
        db.exec("INSERT INTO result VALUES ('kept')");
    }
    const QString in = "0=sqlite:" + path + ":points";
    const QString out = "0=sqlite:" + path + ":result";
    // knnArguments adds "0=" itself, so mid(2) takes it off again.
    const RunResult failed = runBrixrun(knnArguments(in.mid(2), out.mid(2)));
    EXPECT_EQ(failed.exitCode, 1) << failed.errText().toStdString();
    {
        Database db(path);
        // The output table existed before with another column. Both its layout and its row must
        // survive the failed run.
        EXPECT_EQ(db.rows("SELECT * FROM result"), (QList<QStringList>{{"kept"}}));
    }

    struct Case {
        const char* name;
        QString input;
        QString output;
        const char* message;
    };
    // SQLite compares table names without regard to case, so "POINTS" is the input table itself
    // and writing it would destroy what is being read. Only paths are put together here; text.db
    // is written below, before the loop.
    const Case cases[] = {
        {"no such table", "sqlite:" + path + ":pionts", "sqlite:" + path + ":r2", "there is no table 'pionts' in"},
        {"no such database", "sqlite:" + dir.path("none.db") + ":points", dir.path("o.csv"),
         "cannot find the database"},
        {"not a database", "sqlite:" + dir.path("text.db") + ":points", dir.path("o.csv"), "is not an SQLite database"},
        {"reads and writes one table", "sqlite:" + path + ":points", "sqlite:" + path + ":POINTS",
         "would replace input pin 0 (table 'points' of '"},
    };
    dir.writeFile("text.db", "key,x\na,1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = runBrixrun(knnArguments(c.input, c.output));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.errText().contains(QLatin1String(c.message))) << run.errText().toStdString();
    }
    // Opening a missing SQLite file normally creates it, so a mistyped input path must not leave
    // an empty database behind.
    EXPECT_FALSE(dir.exists("none.db"));
    EXPECT_FALSE(dir.exists("o.csv"));
    Database db(path);
    // Neither r2 nor a helper table was added by the refused runs.
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_master ORDER BY name"), (QList<QStringList>{{"points"}, {"result"}}));
}

TEST(BrixrunSqlite, DatabaseCreatedByAFailedRunIsRemoved) {
    RunnerDir dir;
    dir.writeCsv("in.csv", {{"key", "x"}, {"a", "1"}, {"b", "?"}});
    // new.db does not exist before the run. As "?" is no number the action fails, and afterwards
    // the folder must hold neither the database nor a journal file of it.
    const RunResult run = runBrixrun(knnArguments(dir.path("in.csv"), "sqlite:" + dir.path("new.db") + ":r"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(dir.entries(), QStringList{"in.csv"});
}

// SQLite text cells are checked as CSV fields are: bytes that are not UTF-8
// and a NUL byte are refused with the row and the column (QtSql would make
// the first into U+FFFD and cut the text at the second).
TEST(BrixrunSqlite, TextCellsThatAreNotUtf8AreNamedByRowAndColumn) {
    // The bad bytes are written as hex literals because a QString cannot carry them. CAST ... AS
    // TEXT relabels a blob without checking it: x'62ff' becomes "b" and a byte that UTF-8 never
    // uses, x'3200' becomes "2" and a NUL. Without the cast x'ff00' stays a blob.
    const struct {
        const char* name;
        const char* secondRow; // SQL values of the second row (key, x)
        const char* message;   // empty: read as the text it is
    } cases[] = {
        {"not UTF-8", "(CAST(x'62ff' AS TEXT), '2')", "row 2: column 'key' holds a text that is not UTF-8"},
        {"a NUL byte", "('b', CAST(x'3200' AS TEXT))", "row 2: column 'x' holds a text that is not UTF-8 (or holds a NUL"},
        {"binary data", "('b', x'ff00')", "row 2: column 'x' holds binary data, not UTF-8 text"},
        {"UTF-8 text", "('b\xC3\xA9', '2')", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerDir dir;
        const QString path = dir.path("d.db");
        {
            Database db(path);
            db.exec("CREATE TABLE points (key TEXT, x)");
            db.exec(QStringLiteral("INSERT INTO points VALUES ('a', '1'), %1").arg(QString::fromUtf8(c.secondRow)));
        }
        const RunResult run = runBrixrun(knnArguments("sqlite:" + path + ":points", dir.path("out.csv")));
        if (!*c.message) {
            EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
            // Row 0 is the header and row 1 is 'a', so the second table row is at 2. value() gives
            // an empty result where a row is missing, so a short output fails the comparison
            // instead of stopping the program.
            EXPECT_EQ(dir.readCsv("out.csv").value(2).value(0), QString::fromUtf8("b\xC3\xA9"));
            continue;
        }
        EXPECT_EQ(run.exitCode, 2) << run.errText().toStdString();
        EXPECT_TRUE(run.errText().contains(QLatin1String(c.message))) << run.errText().toStdString();
        EXPECT_EQ(dir.entries(), QStringList{"d.db"});
    }
}
