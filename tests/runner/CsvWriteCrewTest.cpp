// The CSV writer's rows formed on the crew's threads: the file must be the
// text of the rows one after the other, whatever batch or thread formed
// them, and a write that fails must stop the rows.
#include "runner/CsvTable.h"
#include "runner/CsvWriteCrew.h"
#include "runner/RunControl.h"
#include "runner/RunnerHarness.h"

#include "host/OneRow.h"

#include <cmath>
#include <limits>
#include <string>

namespace {

// Column layout: a text, a key, a double, a text, a double.
OneRow layoutRow() {
    OneRow row;
    row.setNumberOfColumns(5);
    const char* names[] = {"id", "n", "d", "t", "e"};
    for (int i = 0; i < 5; ++i) row.setColName(i, QString::fromLatin1(names[i]));
    row.setMetaType(1, MetaInfo(MetaInfo::Key, -1));
    row.setMetaType(2, MetaInfo(MetaInfo::Double, -1));
    row.setMetaType(4, MetaInfo(MetaInfo::Double, -1));
    return row;
}

} // namespace

// Cells whose text must come out exactly: doubles in their shortest form
// that reads back the same (fixed when not longer: an integer's every
// digit; signed zero, the smallest subnormal, the
// largest double, no finite value), keys at their limits, texts quoted only
// when they must be.
TEST(CsvWriteCrew, CellsComeOutAsTheirTablesText) {
    struct Case {
        double d;
        std::uint32_t n;
        const char* t; // null: a null cell
        const char* line;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {-0.0, 0, "plain", "k,0,-0,plain,-0"},
        {5e-324, 4294967295u, "a,b", "k,4294967295,5e-324,\"a,b\",5e-324"},
        {1e-300, 7, "", "k,7,1e-300,\"\",1e-300"},
        {std::numeric_limits<double>::max(), 1, nullptr, "k,1,1.7976931348623157e+308,,1.7976931348623157e+308"},
        {0.1, 2, "say \"hi\"", "k,2,0.1,\"say \"\"hi\"\"\",0.1"},
        {1.0 / 3, 3, "two\nlines", "k,3,0.3333333333333333,\"two\nlines\",0.3333333333333333"},
        {std::nan(""), 4, "cr\r", "k,4,nan,\"cr\r\",nan"},
        {-inf, 5, " blank ", "k,5,-inf, blank ,-inf"},
        {2.2250738585072014e-308, 6, "ünï", "k,6,2.2250738585072014e-308,ünï,2.2250738585072014e-308"},
        {123456789012345680000.0, 8, "x", "k,8,123456789012345683968,x,123456789012345683968"},
    };
    OneRow row = layoutRow();
    RowBuffer buffer;
    for (const Case& c : cases) {
        buffer.reset();
        row.setColAsString(0, buffer, QStringLiteral("k"));
        row.setColAsKey(1, buffer, c.n);
        row.setColAsDouble(2, buffer, c.d);
        if (c.t)
            row.setColAsUtf8(3, buffer, c.t, std::strlen(c.t));
        else
            row.setNull(3);
        row.setColAsDouble(4, buffer, c.d);
        RunnerDir dir;
        CsvOutput output(dir.path("one.csv"));
        QString error;
        ASSERT_TRUE(output.open(&error)) << error.toStdString();
        ASSERT_TRUE(output.takeRow(row));
        ASSERT_TRUE(output.finish(&row, &error)) << error.toStdString();
        EXPECT_EQ(dir.readFile("one.csv").toStdString(), std::string("id,n,d,t,e\n") + c.line + "\n") << c.line;
    }
}

// Enough rows for many batches on every thread, each row built in the same
// row buffer (its cells change as soon as the row is taken): the file is the
// rows in order, each as OneRow formats its cells.
TEST(CsvWriteCrew, ManyBatchesKeepTheRowsInOrder) {
    RunnerDir dir;
    CsvOutput output(dir.path("many.csv"));
    QString error;
    ASSERT_TRUE(output.open(&error)) << error.toStdString();
    OneRow row = layoutRow();
    RowBuffer buffer;
    std::string expected = "id,n,d,t,e\n";
    std::string text;
    const int nRows = 60000;
    for (int r = 0; r < nRows; ++r) {
        buffer.reset();
        const std::string key = "r" + std::to_string(r) + (r % 7 == 0 ? ",q" : "");
        row.setColAsUtf8(0, buffer, key.data(), key.size());
        row.setColAsKey(1, buffer, std::uint32_t(r * 2654435761u));
        row.setColAsDouble(2, buffer, std::ldexp(double(r) + 0.1, (r % 2100) - 1075));
        if (r % 5 == 0)
            row.setNull(3);
        else
            row.setColAsUtf8(3, buffer, key.data(), key.size() % 4);
        row.setColAsDouble(4, buffer, 1.0 / (r + 1));
        for (int i = 0; i < 5; ++i) {
            if (i) expected += ',';
            row.formatCellUtf8(i, text);
            appendCsvField(expected, text, row.isNull(i));
        }
        expected += '\n';
        ASSERT_TRUE(output.takeRow(row)) << r;
    }
    ASSERT_GT(expected.size(), 12 * CsvWriteCrew::batchBytes);
    ASSERT_TRUE(output.finish(&row, &error)) << error.toStdString();
    EXPECT_EQ(output.rowsWritten(), nRows);
    const QByteArray written = dir.readFile("many.csv");
    ASSERT_EQ(std::size_t(written.size()), expected.size());
    EXPECT_TRUE(written.toStdString() == expected);
}

// A full disk: the rows stop being taken, the reason names the file, and
// nothing is committed.
TEST(CsvWriteCrew, AFailedWriteStopsTheRows) {
    if (!QFileInfo::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    CsvOutput output(QStringLiteral("/dev/full"));
    QString error;
    ASSERT_TRUE(output.open(&error)) << error.toStdString();
    OneRow row = layoutRow();
    RowBuffer buffer;
    row.setColAsString(0, buffer, QStringLiteral("key"));
    row.setColAsKey(1, buffer, 1);
    row.setColAsDouble(2, buffer, 0.5);
    row.setColAsString(3, buffer, QStringLiteral("text"));
    row.setColAsDouble(4, buffer, 0.25);
    int taken = 0;
    while (taken < 10000000 && output.takeRow(row)) ++taken;
    EXPECT_LT(taken, 10000000);
    EXPECT_TRUE(output.failed());
    EXPECT_TRUE(output.failureText().contains("/dev/full")) << output.failureText().toStdString();
    EXPECT_TRUE(output.failureText().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << output.failureText().toStdString();
    EXPECT_FALSE(output.finish(&row, &error));
    clearStopRequest(); // the failure asked the run to stop
}
