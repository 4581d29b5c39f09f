/*
 * Checks that cells written into a row come back as the same bytes, text or numbers. A RowBuffer
 * supplies the storage and a OneRow finds the cells by column, so most tests make both, set the
 * number of columns, write cells and read them back. A typed column gets its meta type before its
 * value. Two tests need no row: one writes texts straight into the buffer, the other checks the
 * UTF-8 validation by itself.
 */
#include "host/OneRow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

TEST(OneRow, TextCellsAreTagByteThenNulTerminatedUtf8) {
    RowBuffer buffer;
    OneRow row;
    row.setNumberOfColumns(2);
    row.setColAsString(0, buffer, QStringLiteral("0"));
    row.setColAsString(1, buffer, QString::fromUtf8("\xC3\xA9t\xC3\xA9"));
    // The tag byte, the ASCII digit 0 and the ending NUL: getCell points at the tag, while col,
    // read below, starts at the text after it.
    const unsigned char zero[] = {0x82, 0x30, 0x00};
    EXPECT_EQ(std::memcmp(row.getCell(0), zero, 3), 0);
    EXPECT_STREQ(row.col(1), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(detach(row.col(1)), QString::fromUtf8("\xC3\xA9t\xC3\xA9"));
}

// A text stored from a QString holds its UTF-8 as QString gives it, for
// ASCII, other characters, a leading U+FEFF, a lone surrogate and DEL.
TEST(OneRow, TextCellsFromStringsHoldTheirUtf8) {
    const QString texts[] = {QString(),
                             QStringLiteral("r123"),
                             QStringLiteral("a \"b\",\nc\x7f"),
                             QString::fromUtf8("\xC3\xA9t\xC3\xA9"),
                             QString::fromUtf8("\xEF\xBB\xBFkey"),
                             QString(QChar(0xD800)) + QStringLiteral("x"),
                             QString::fromUtf8("ascii then \xF0\x9F\x98\x80")};
    RowBuffer buffer;
    for (const QString& text : texts) {
        // The expected bytes come from QString itself, so the lone surrogate is compared with
        // whatever toUtf8 makes of it.
        const QByteArray utf8 = text.toUtf8();
        const auto* cell = static_cast<const char*>(buffer.storeText(text));
        EXPECT_EQ(static_cast<unsigned char>(cell[0]), textCellTag);
        // Reading from cell + 1 up to the first NUL checks the terminator too; this works because
        // none of the texts contains a NUL.
        EXPECT_EQ(QByteArray(cell + 1), utf8) << utf8.toHex().toStdString();
    }
}

TEST(OneRow, ColAsDoubleAcceptsOnlyWholeFiniteNumbers) {
    // White space around a number is accepted, so " -1.5e2\t" gives -150, but the whole remaining
    // text must be the number. 1e999 is refused because it overflows a double.
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"42", true, 42},        {" -1.5e2\t", true, -150}, {"+0.25", true, 0.25}, {".5", true, 0.5},
        {"", false, 0},          {"   ", false, 0},         {"12abc", false, 0},   {"1,5", false, 0},
        {"nan", false, 0},       {"inf", false, 0},         {"-Infinity", false, 0}, {"1e999", false, 0},
        {"0x10", false, 0},      {"+-1", false, 0},         {"word", false, 0},
    };
    RowBuffer buffer;
    OneRow row;
    row.setNumberOfColumns(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        row.setColAsString(0, buffer, QString::fromLatin1(c.text));
        // Starts as the opposite of the expected answer, so a call that leaves ok untouched fails
        // the test.
        bool ok = !c.ok;
        const double value = row.colAsDouble(0, &ok);
        EXPECT_EQ(ok, c.ok);
        if (c.ok)
            EXPECT_DOUBLE_EQ(value, c.value);
        else
            EXPECT_TRUE(std::isnan(value));
    }
}

TEST(OneRow, TypedAndNullCells) {
    RowBuffer buffer;
    OneRow row;
    row.setNumberOfColumns(4);
    row.setMetaType(0, MetaInfo(MetaInfo::Double, -1));
    row.setMetaType(1, MetaInfo(MetaInfo::Key, -1));
    row.setMetaType(3, MetaInfo(MetaInfo::Double, -1));
    row.setColAsDouble(0, buffer, 0.1);
    // Above 2147483647, the largest signed 32-bit value, so a key read back as signed would not
    // give 4000000000.
    row.setColAsKey(1, buffer, 4000000000u);
    row.setNull(2);
    const double infinity = INFINITY;
    // setCol takes the address of a double and no buffer; the local variable lives until the end
    // of the test, past the last read of column 3.
    row.setCol(3, &infinity);

    bool ok = false;
    EXPECT_DOUBLE_EQ(row.colAsDouble(0, &ok), 0.1);
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(row.colAsDouble(1, &ok), 4000000000.0);
    EXPECT_TRUE(ok);
    // ok is still true from the read before, so the check below shows that a null cell clears it.
    row.colAsDouble(2, &ok);
    EXPECT_FALSE(ok);
    row.colAsDouble(3, &ok); // an infinity in a typed cell is no number either
    EXPECT_FALSE(ok);

    // Shortest text that reads back to the same double.
    EXPECT_EQ(row.formatCell(0), QStringLiteral("0.1"));
    EXPECT_EQ(row.formatCell(1), QStringLiteral("4000000000"));
    EXPECT_EQ(row.formatCell(2), QString());
    EXPECT_STREQ(row.col(1), "4000000000");
    EXPECT_STREQ(row.col(2), "");
}

TEST(OneRow, CellsStayValidWhileTheBufferGrowsAndLayoutHolds) {
    RowBuffer buffer;
    OneRow row;
    row.setNumberOfColumns(3);
    row.setColName(0, QStringLiteral("key"));
    row.setColName(2, QStringLiteral("x"));
    row.setColAsString(0, buffer, QStringLiteral("first"));
    // Kept to show that growth leaves stored cells where they are: the row would point at stale
    // memory if the buffer moved them.
    const void* first = row.getCell(0);
    const QString longText(10000, QLatin1Char('y')); // forces a new chunk
    row.setColAsString(1, buffer, longText);
    EXPECT_EQ(row.getCell(0), first);
    EXPECT_STREQ(row.col(0), "first");
    EXPECT_EQ(detach(row.col(1)), longText);

    // Names match by exact case, and -1 means not found; column 1 was given no name.
    EXPECT_EQ(row.getIndexOfColumn(QStringLiteral("x")), 2);
    EXPECT_EQ(row.getIndexOfColumn(QStringLiteral("X")), -1);
    EXPECT_EQ(row.getIndexOfColumn(QStringLiteral("missing")), -1);

    // Column 0 is written again before it is read, and column 1, stored before the reset, is not
    // read any more.
    buffer.reset();
    row.setColAsString(0, buffer, QStringLiteral("again"));
    EXPECT_STREQ(row.col(0), "again");
    buffer.deepReset(0);
}

// A U+FEFF at the start of a cell is data, not a byte-order mark: a key or a
// name that starts with it must come out as it went in.
TEST(OneRow, TextKeepsALeadingZeroWidthNoBreakSpace) {
    // Two marks in a row show a reader that drops just one; the mark alone must not become an
    // empty text.
    const char* const texts[] = {"\xEF\xBB\xBF!", "\xEF\xBB\xBF\xEF\xBB\xBF!", "\xEF\xBB\xBF", "!\xEF\xBB\xBF"};
    for (const char* text : texts) {
        RowBuffer buffer;
        OneRow row;
        row.setNumberOfColumns(1);
        row.setColAsUtf8(0, buffer, text, std::strlen(text));
        EXPECT_EQ(detach(row.col(0)).toUtf8(), QByteArray(text)) << text;
        EXPECT_EQ(row.formatCell(0).toUtf8(), QByteArray(text)) << text;
        EXPECT_EQ(textFromUtf8(text, std::strlen(text)).toUtf8(), QByteArray(text)) << text;
    }
}

// The readers refuse a table whose text is not clean UTF-8: each form of
// malformed input on its own, next to the well-formed edges it is close to.
TEST(TextHelpers, CleanUtf8IsWellFormedWithoutNulOverlongFormsOrSurrogates) {
    // bytes is a std::string because it keeps its length: as a C string, the three bytes of "a\0b"
    // would end after the a.
    struct Case {
        const char* name;
        std::string bytes;
        bool clean;
    };
    // Neighbours across a limit: ED 9F BF is U+D7FF and passes, ED A0 80 would be U+D800, a
    // surrogate; F4 8F BF BF is U+10FFFF, F4 90 80 80 one beyond it.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII", "abc, 1.5", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"largest code point", "\xF4\x8F\xBF\xBF", true},
        {"last before the surrogates", "\xED\x9F\xBF", true},
        {"NUL byte", std::string("a\0b", 3), false},
        {"lone continuation byte", "\x80", false},
        {"truncated sequence", "\xE2\x82", false},
        {"continuation missing", "\xC3" "a", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isCleanUtf8(c.bytes.data(), c.bytes.size()), c.clean) << c.name;
}
