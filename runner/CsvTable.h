#pragma once
// CSV tables (RFC 4180) for the runner's pins, read and written through
// libcsv.
//
// Format: the first record is the header (the column names); fields are
// separated by commas; a field holding a comma, a quote or a line break is
// enclosed in double quotes, with inner quotes doubled; text is UTF-8 (a
// byte-order mark before the header is skipped). Lines end with a line feed
// when written; CR LF and a lone CR are read as well (and counted as
// one line each in messages). Blanks belong to the field.
//
// Cells: every input cell is a text cell (the actions read numbers from
// text). An empty field without quotes is a null cell, a quoted empty field
// ("") an empty text; the writer keeps that difference, so tables round-trip.
//
// Errors name the file and the line: a record whose field count differs
// from the header's, malformed quoting, a quoted field that never ends,
// bytes that are not UTF-8, a NUL byte (refused as soon as it is read, so
// that /dev/zero ends at once), a record longer than the line limit (so that
// memory stays bounded on a file without line ends), and a regular file that
// shrinks, grows or is rewritten while it is read (its last line could be
// cut anywhere, even inside a number, and still look complete).

#include "CsvWriteCrew.h"
#include "OutputFile.h"
#include "TableStreams.h"

#include <QStringList>
#include <csv.h>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The longest record an input takes in by default, and the most that
// --max-line-bytes may allow.
inline constexpr long long defaultMaxCsvLineBytes = 16LL << 20;
inline constexpr long long maxCsvLineBytes = 1LL << 40;

class CsvInput : public TableInput {
public:
    // path "-": standard input.
    explicit CsvInput(QString path, long long maxLineBytes = defaultMaxCsvLineBytes);
    ~CsvInput() override;
    CsvInput(const CsvInput&) = delete;
    CsvInput& operator=(const CsvInput&) = delete;

    // Opens the file and reads its header.
    bool open(QString* error) override;
    // The next record as a row (valid until the next call), or null at the
    // end of the table, after a failure, or once a stop was requested.
    OneRow* nextRow() override;

    bool checkUnchanged() override;
    // false: every line goes through libcsv, also those the reader splits
    // itself (lines without quotes); for checking that both read alike.
    void setPlainLineSplitting(bool on) { plainLines = on; }
    const QStringList& columns() const { return header; }
    QStringList columnNames() const override { return header; }
    QString displayName() const;

private:
    QString placeText(long long where) const override;
    struct Cell {
        std::size_t offset; // of the text cell (tag byte, UTF-8, NUL) in cellBytes
        bool isNull;
    };
    struct Record {
        std::size_t cellEnd; // one past its last cell in cells
        long long firstLine;
    };

    void feed();
    bool readMore();
    void parseSegment(const char* data, std::size_t length, bool endsLine);
    void dropDeliveredRecords();
    void splitPlainLine(const char* data, std::size_t length);
    void plainFieldDone(const char* data, std::size_t length, bool ascii);
    void fieldDone(const char* data, std::size_t length);
    void fieldNotUtf8();
    void recordDone();
    void parseFailure(long long where, const QString& what);
    static void onField(void* data, std::size_t length, void* self);
    static void onRecord(int terminator, void* self);

    QString path;
    long long maxLineBytes;
    int fd = -1;
    // A regular file as it was when opened: at its end it must still be so.
    bool regularFile = false;
    long long openedSize = 0;
    timespec openedChange{};
    long long recordBytes = 0; // fed since the last record ended
    bool recordEnded = false;  // a record ended in the segment just parsed
    csv_parser parser;
    bool parserReady = false;
    bool atEnd = false;               // the whole file was parsed
    bool firstRead = true;            // the byte-order mark may come next
    bool afterCarriageReturn = false; // the last segment fed ended with CR
    bool plainLines = true;

    std::vector<char> readBuffer;
    std::size_t readPos = 0;
    std::size_t readEnd = 0;
    long long line = 1;              // line the parser is on
    long long lastRecordEndLine = 0; // line of the last record's end
    long long recordLineFeeds = 0;   // line ends inside the fields of the record being parsed

    std::vector<char> cellBytes;
    std::vector<Cell> cells;
    std::vector<Record> records;
    std::size_t nextRecord = 0;

    bool haveHeader = false;
    QStringList header;
    OneRow row;
};

class CsvOutput : public TableOutput {
public:
    // path "-": standard output.
    explicit CsvOutput(QString path);

    bool open(QString* error) override;
    bool takeRow(const OneRow& row) override;
    bool finish(const OneRow* layout, QString* error) override;
    void discard() override;
    QString displayName() const { return file.displayName(); }
    bool isStandardOutput() const { return path == QLatin1String("-"); }
    QString streamedTo() const override;
    bool readerGone() const override;

private:
    void writeHeader(const OneRow& row);

    QString path;
    OutputFile file;
    bool headerWritten = false;
    int nColumns = 0;
    std::string line;
    // Turns the rows into text and writes them, from the first row until
    // finish() or discard().
    std::unique_ptr<CsvWriteCrew> crew;
};

// Appends one field as the writer writes it: nothing for a null cell, the
// text as it is, or enclosed in quotes (inner quotes doubled) when it is
// empty or holds a comma, a quote or a line break.
void appendCsvField(std::string& out, std::string_view text, bool isNull);
