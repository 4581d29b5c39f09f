/*
 * Reads a CSV table row by row and writes one. Reading, feed() cuts the raw bytes into pieces of
 * at most one line and sends each to libcsv or to a faster splitter for lines without quotes. Both
 * store fields in cellBytes, cells and records, from which nextRow() fills the one row it lends
 * out. Writing, the header goes straight to the file and the rows go through a CsvWriteCrew, which
 * has to be finished or dropped before the file is committed or discarded. On both sides the first
 * failure is kept, and it stops further work.
 */
#include "CsvTable.h"

#include "RunControl.h"
#include "RunnerLog.h"

#include "host/OneRow.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t readBytes = 1 << 16;

// Blanks are data (RFC 4180); libcsv would trim them by default.
int noBlanks(unsigned char) {
    return 0;
}

} // namespace

// Makes room for the worst case, a text of nothing but quotes: each one doubled plus the two
// around it. The string is then cut back to what was written. The text a"b (3 bytes) gets 8 bytes
// of room and uses 6, as "a""b".
void appendCsvField(std::string& out, std::string_view text, bool isNull) {
    if (isNull) return;
    const std::size_t start = out.size();
    out.resize(start + 2 * text.size() + 2);
    out.resize(std::size_t(putCsvField(out.data() + start, text.data(), text.size()) - out.data()));
}

// ------------------------------------------------------------------ reading

CsvInput::CsvInput(QString path, long long maxLineBytes) : path(std::move(path)), maxLineBytes(maxLineBytes) {}

// Standard input is not this object's to close, and fd is still -1 when opening failed, so only
// descriptors above 0 are closed. The parser is freed only once csv_init has set it up.
CsvInput::~CsvInput() {
    if (parserReady) csv_free(&parser);
    if (fd > STDIN_FILENO) ::close(fd);
}

QString CsvInput::placeText(long long where) const {
    return QStringLiteral("%1 line %2").arg(displayName()).arg(where);
}

QString CsvInput::displayName() const {
    return path == QLatin1String("-") ? QStringLiteral("standard input") : path;
}

bool CsvInput::open(QString* error) {
    if (path == QLatin1String("-")) {
        // Checked before descriptor 0 is used: the system hands out the lowest free number, so a
        // closed descriptor 0 may by now belong to some other file.
        if (standardStreamClosed(STDIN_FILENO)) {
            *error = QStringLiteral("standard input is closed: give the table a file (--in PIN=FILE)");
            return false;
        }
        fd = STDIN_FILENO;
    } else {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = QStringLiteral("cannot open '%1': %2")
                         .arg(path, errno == ELOOP ? QStringLiteral("a loop of symbolic links")
                                                   : QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    // Size and time are noted before the first read, so that a change from then on shows in
    // checkUnchanged(). Pipes and terminals have no fixed size to compare; regularFile stays false
    // for them and the check passes.
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        regularFile = true;
        openedSize = info.st_size;
        openedChange = info.st_mtim;
    }
    // CSV_STRICT turns misplaced quotes into errors, CSV_STRICT_FINI does the same for a quoted
    // field still open at the end, and CSV_EMPTY_IS_NULL hands over a null pointer for an empty
    // field without quotes, which is how fieldDone() tells it from "".
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) != 0) {
        *error = QStringLiteral("cannot read '%1': out of memory").arg(displayName());
        return false;
    }
    parserReady = true;
    csv_set_space_func(&parser, noBlanks);
    readBuffer.resize(readBytes);

    while (!haveHeader && !atEnd && !failed() && !stopRequested()) feed();
    // The loop above also ends on a stop or a failure, so both are ruled out before a missing
    // header is taken to mean an empty file. A failure goes first, as it has the more exact
    // message.
    if (stopRequested() && !failed()) {
        *error = QStringLiteral("reading '%1' was stopped").arg(displayName());
        return false;
    }
    if (failed()) {
        *error = failure;
        return false;
    }
    if (!haveHeader) {
        *error = QStringLiteral("%1: the file is empty; a CSV table starts with a header row of column names")
                     .arg(displayName());
        return false;
    }
    // One column whose name holds the separator of another kind of table.
    if (header.size() == 1) {
        const QString& only = header.front();
        const QString separator = only.contains(QLatin1Char(';'))    ? QStringLiteral("';'")
                                  : only.contains(QLatin1Char('\t')) ? QStringLiteral("tabs")
                                                                      : QString();
        if (!separator.isEmpty())
            logWarning(QStringLiteral("%1 line 1: the header has one column, '%2': are the fields separated by %3? A "
                                      "CSV table separates them with commas")
                           .arg(displayName(), only.size() > 60 ? only.left(60) + QStringLiteral("...") : only,
                                separator));
    }
    // A repeated name is reported but does not fail the table; both columns stay in the row under
    // that name.
    QSet<QString> seen;
    for (const QString& name : header) {
        if (seen.contains(name))
            logWarning(QStringLiteral("%1 line 1: the column name '%2' appears more than once; the first is used")
                           .arg(displayName(), name));
        seen.insert(name);
    }
    // The row's layout is set once here; nextRow() changes just the cells. This relies on
    // recordDone() refusing any record whose field count differs from the header's.
    row.setNumberOfColumns(int(header.size()));
    for (int i = 0; i < header.size(); ++i) row.setColName(i, header[i]);
    return true;
}

// Refills the buffer, which feed() must have used up, since its contents are overwritten. False
// means end of file, a failed read or a stop during a read, and the caller tells them apart with
// failed() and stopRequested().
bool CsvInput::readMore() {
    for (;;) {
        const ssize_t n = ::read(fd, readBuffer.data(), readBuffer.size());
        if (n >= 0) {
            readPos = 0;
            readEnd = std::size_t(n);
            if (firstRead && readEnd >= 3 && std::memcmp(readBuffer.data(), "\xEF\xBB\xBF", 3) == 0) readPos = 3;
            firstRead = false;
            return n > 0;
        }
        // A signal that interrupts the read is no error: the read is repeated, unless the signal
        // came with a request to stop.
        if (errno == EINTR && !stopRequested()) continue;
        if (errno != EINTR)
            fail(QStringLiteral("cannot read '%1': %2")
                     .arg(displayName(), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
}

// Feeds the parser up to the next line end (or what was read), so that a
// record handed over is known to end on the current line. A line ends with
// LF, CR LF or a lone CR, as libcsv reads records.
void CsvInput::feed() {
    // A first read of nothing but the byte-order mark leaves nothing to feed:
    // read on until there is a byte or the file ends.
    while (readPos == readEnd) {
        if (readMore()) continue;
        if (failed() || stopRequested()) return;
        // Comes before csv_fini, which would otherwise turn a line cut short by a changing file
        // into a last, whole-looking record.
        if (!checkUnchanged()) return;
        // Ends a last record that has no line end, through the same callbacks as any other. It
        // fails when a quoted field is still open; the message then names the line after the last
        // complete record, not the end of the file, where the parser stands.
        if (csv_fini(&parser, onField, onRecord, this) != 0 && !failed())
            parseFailure(lastRecordEndLine + 1,
                         QStringLiteral("a quoted field is opened in the record that starts here and never closed"));
        atEnd = true;
        return;
    }
    const char* begin = readBuffer.data() + readPos;
    const std::size_t available = readEnd - readPos;
    std::size_t length = available;
    bool endsLine = false;
    if (afterCarriageReturn && begin[0] == '\n') {
        // The LF of a CR LF whose CR ended the last read.
        length = 1;
    } else {
        // The first LF or CR: two vectorised searches beat a loop over bytes.
        const char* lineFeed = static_cast<const char*>(std::memchr(begin, '\n', available));
        // The search for a CR stops at the LF found, so a CR it finds comes first and ends the
        // line.
        const std::size_t beforeFeed = lineFeed ? std::size_t(lineFeed - begin) : available;
        const char* carriageReturn = static_cast<const char*>(std::memchr(begin, '\r', beforeFeed));
        const char* end = carriageReturn ? carriageReturn : lineFeed ? lineFeed : begin + available;
        if (end != begin + available) {
            length = std::size_t(end - begin) + 1;
            // A CR LF is taken as one line end. In "ab\r\ncd" the CR is at index 2, which gives a
            // length of 3, and the LF after it makes it 4.
            if (*end == '\r' && length < available && end[1] == '\n') ++length;
            endsLine = true;
        }
    }
    // Remembered for a CR LF split between two reads: the LF then goes in as a piece of its own
    // with endsLine false, so the line is not counted twice.
    afterCarriageReturn = begin[length - 1] == '\r';
    readPos += length;
    // Cells are stored with a NUL at their end, so one inside a field would cut the text short.
    if (std::memchr(begin, '\0', length)) {
        parseFailure(line, QStringLiteral("a NUL byte: a CSV table is text (is this a binary file?)"));
        return;
    }
    // Adds up over the pieces of one record, because a quoted field may span many lines and a long
    // line many reads. It returns to 0 below once a record has ended.
    recordBytes += (long long)length;
    if (recordBytes > maxLineBytes) {
        parseFailure(lastRecordEndLine + 1,
                     QStringLiteral("the record that starts here is longer than %1 bytes (give --max-line-bytes to "
                                    "allow more)")
                         .arg(maxLineBytes));
        return;
    }
    recordEnded = false;
    // A whole line without quotes, at the start of a record, is split at its
    // commas here: libcsv would give the same fields one call at a time.
    if (plainLines && endsLine && parser.pstate == 0 && parser.entry_pos == 0 && !std::memchr(begin, '"', length))
        splitPlainLine(begin, length);
    else
        parseSegment(begin, length, endsLine);
    if (recordEnded) recordBytes = 0;
}

// The line's fields as libcsv reads a line without quotes: split at every
// comma, an empty field a null cell, blanks kept; a line with nothing before
// its end is no record.
void CsvInput::splitPlainLine(const char* data, std::size_t length) {
    // Takes off the line end. "a,,b\r\n" has length 6, so end starts at 5 and drops to 4, leaving
    // a, a null cell and b. For "\r\n" alone end becomes 0, and no record is made.
    std::size_t end = length - 1;
    if (end > 0 && data[end] == '\n' && data[end - 1] == '\r') --end;
    if (end > 0) {
        // Eight bytes at a time: a byte at or above 0x80 leaves its top bit.
        std::uint64_t bits = 0;
        std::size_t i = 0;
        for (; i + 8 <= end; i += 8) {
            std::uint64_t word;
            // Copied rather than read through a cast pointer, as a line may start at any address.
            std::memcpy(&word, data + i, 8);
            bits |= word;
        }
        for (; i < end; ++i) bits |= static_cast<unsigned char>(data[i]);
        // One test for the whole line spares each field its own UTF-8 check, since plain ASCII is
        // valid UTF-8.
        const bool ascii = (bits & 0x8080808080808080ULL) == 0; // NUL bytes were refused before
        const char* field = data;
        const char* const stop = data + end;
        // The end is tested after the field is stored, so a comma at the end of the line still
        // gives one more, empty field: "a," becomes a and a null cell.
        for (;;) {
            const char* comma = static_cast<const char*>(std::memchr(field, ',', std::size_t(stop - field)));
            const char* fieldEnd = comma ? comma : stop;
            plainFieldDone(field, std::size_t(fieldEnd - field), ascii);
            if (!comma || failed()) break;
            field = comma + 1;
        }
        recordDone();
    }
    // Counted after recordDone(), which takes the current line as the one the record ends on.
    ++line;
}

// Stores the field in the same form as fieldDone(): tag byte, text, NUL, hence the length plus 2.
// It has no line ends to count, as the splitter gets single lines without quotes.
void CsvInput::plainFieldDone(const char* data, std::size_t length, bool ascii) {
    if (failed()) return;
    if (length == 0) {
        cells.push_back({cellBytes.size(), true});
        return;
    }
    if (!ascii && !isCleanUtf8(data, length)) {
        fieldNotUtf8();
        return;
    }
    // The cell holds an offset, not a pointer, because cellBytes may move in memory as it grows.
    cells.push_back({cellBytes.size(), false});
    const std::size_t at = cellBytes.size();
    cellBytes.resize(at + length + 2);
    char* cell = cellBytes.data() + at;
    cell[0] = char(textCellTag);
    std::memcpy(cell + 1, data, length);
    cell[length + 1] = '\0';
}

// Must be called before the bad field is added to cells, as the field's number is the count of
// this record's cells so far plus one. With 12 cells stored and the last record ending at 10, the
// message names field 3.
void CsvInput::fieldNotUtf8() {
    fail(QStringLiteral("%1 line %2: field %3 is not UTF-8 text (or holds a NUL byte)")
             .arg(displayName())
             .arg(line)
             .arg(cells.size() - (records.empty() ? 0 : records.back().cellEnd) + 1));
}

// A regular file that changed while it was read ends with whatever its last
// read gave: a line cut anywhere, even inside a number, that looks whole.
// Looked at when the reading reaches the end, and again after the run (a
// writer still appending may have been behind the reader at its end).
bool CsvInput::checkUnchanged() {
    if (!regularFile || fd < 0) return true;
    if (failed()) return false;
    struct stat info;
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    // When the file's state cannot be found out, the table is accepted as unchanged.
    if (::fstat(fd, &info) != 0 || offset < 0) return true;
    QString what;
    // The read position counts too: a file opened at 1000 bytes, read up to 1200 and then cut to
    // 1100 is larger than at the start, yet it shrank below what was read.
    if (info.st_size < offset || info.st_size < openedSize)
        what = QStringLiteral("shrank");
    else if (info.st_size != openedSize)
        what = QStringLiteral("grew");
    else if (info.st_mtim.tv_sec != openedChange.tv_sec || info.st_mtim.tv_nsec != openedChange.tv_nsec)
        what = QStringLiteral("was rewritten");
    if (what.isEmpty()) return true;
    fail(QStringLiteral("%1 %2 while it was read (%3 bytes when opened, %4 now): its rows cannot be trusted; "
                        "read it once nothing writes it any more")
             .arg(displayName(), what)
             .arg(openedSize)
             .arg(info.st_size));
    return false;
}

void CsvInput::parseSegment(const char* data, std::size_t length, bool endsLine) {
    // libcsv takes fewer bytes than it was given when it meets an error. A failure already set by
    // a callback during this call is kept.
    if (csv_parse(&parser, data, length, onField, onRecord, this) != length && !failed()) {
        if (csv_error(&parser) == CSV_EPARSE)
            parseFailure(line,
                         QStringLiteral("malformed quoting: a quote inside a field without quotes, or text after a "
                                        "closing quote (enclose such fields in quotes and double the inner quotes)"));
        else
            fail(QStringLiteral("%1 line %2: %3")
                     .arg(displayName())
                     .arg(line)
                     .arg(QString::fromLatin1(csv_strerror(csv_error(&parser)))));
    }
    if (endsLine) ++line;
}

void CsvInput::parseFailure(long long where, const QString& what) {
    fail(QStringLiteral("%1 line %2: %3").arg(displayName()).arg(where).arg(what));
}

// libcsv calls back through plain function pointers; the object comes along as the last argument
// of csv_parse and csv_fini. The callbacks return nothing and so cannot stop the parser, which is
// why fieldDone() and recordDone() do nothing after a failure.
void CsvInput::onField(void* data, std::size_t length, void* self) {
    static_cast<CsvInput*>(self)->fieldDone(static_cast<const char*>(data), length);
}

void CsvInput::onRecord(int, void* self) {
    static_cast<CsvInput*>(self)->recordDone();
}

void CsvInput::fieldDone(const char* data, std::size_t length) {
    if (failed()) return;
    if (!data) {
        cells.push_back({cellBytes.size(), true});
        return;
    }
    if (!isCleanUtf8(data, length)) {
        fieldNotUtf8();
        return;
    }
    // Counts line ends inside a quoted field, with CR LF as one: "a\r\nb\nc" adds 2. recordDone()
    // needs the sum to find the record's first line.
    for (std::size_t i = 0; i < length; ++i)
        recordLineFeeds += data[i] == '\r' || (data[i] == '\n' && (i == 0 || data[i - 1] != '\r'));
    cells.push_back({cellBytes.size(), false});
    cellBytes.push_back(char(textCellTag));
    cellBytes.insert(cellBytes.end(), data, data + length);
    cellBytes.push_back('\0');
}

void CsvInput::recordDone() {
    if (failed()) return;
    recordEnded = true;
    const long long firstLine = line - recordLineFeeds;
    recordLineFeeds = 0;
    lastRecordEndLine = line;
    const std::size_t begin = records.empty() ? 0 : records.back().cellEnd;
    const std::size_t nFields = cells.size() - begin;
    if (!haveHeader) {
        // The offset plus 1 steps over the tag byte. The header's cells are then cleared, so the
        // first data record starts at cell 0.
        for (const Cell& cell : cells) header << (cell.isNull ? QString() : detach(cellBytes.data() + cell.offset + 1));
        cells.clear();
        cellBytes.clear();
        haveHeader = true;
        return;
    }
    if (qsizetype(nFields) != header.size()) {
        fail(QStringLiteral("%1 line %2: the row has %3 fields, the header has %4")
                 .arg(displayName())
                 .arg(firstLine)
                 .arg(nFields)
                 .arg(header.size()));
        return;
    }
    records.push_back({cells.size(), firstLine});
}

// Forgets the records handed out; the cells of a record still being parsed
// move to the front.
void CsvInput::dropDeliveredRecords() {
    const std::size_t begin = records.empty() ? 0 : records.back().cellEnd;
    if (begin > 0) {
        const std::size_t byteBegin = begin < cells.size() ? cells[begin].offset : cellBytes.size();
        cellBytes.erase(cellBytes.begin(), cellBytes.begin() + std::ptrdiff_t(byteBegin));
        cells.erase(cells.begin(), cells.begin() + std::ptrdiff_t(begin));
        for (Cell& cell : cells) cell.offset -= byteBegin;
    }
    records.clear();
    nextRecord = 0;
}

OneRow* CsvInput::nextRow() {
    // More is read only after every stored record has been handed out, so cellBytes does not move
    // while the row still points into it.
    if (nextRecord == records.size()) {
        dropDeliveredRecords();
        while (records.empty() && !atEnd && !failed() && !stopRequested()) feed();
        // After a failure or a stop, a record that is already parsed is held back too.
        if (records.empty() || failed() || stopRequested()) {
            noMoreRows();
            return nullptr;
        }
    }
    const Record& record = records[nextRecord];
    // Records store just where their cells end, so a record starts where the one before it ends.
    // With ends 3 and 6, the second record has cells 3 to 5.
    const std::size_t first = nextRecord == 0 ? 0 : records[nextRecord - 1].cellEnd;
    for (std::size_t i = first; i < record.cellEnd; ++i) {
        const Cell& cell = cells[i];
        row.setCol(int(i - first), cell.isNull ? nullptr : cellBytes.data() + cell.offset);
    }
    ++nextRecord;
    ++nRowsRead;
    handedOut(record.firstLine);
    tickProgress();
    return &row;
}

// ------------------------------------------------------------------ writing

CsvOutput::CsvOutput(QString path) : path(std::move(path)) {}

bool CsvOutput::open(QString* error) {
    return file.open(path, error);
}

// Fixes the number of columns that every later row must match. It writes to the file directly,
// which is sound because the crew does not exist yet.
void CsvOutput::writeHeader(const OneRow& layout) {
    nColumns = layout.getNumberOfColumns();
    line.clear();
    for (int i = 0; i < nColumns; ++i) {
        if (i) line += ',';
        const QByteArray name = layout.getColName(i).toUtf8();
        if (i == 0 && name.startsWith("\xEF\xBB\xBF")) {
            // Unquoted, a U+FEFF starting the file would be read back as its
            // byte-order mark and dropped from the name.
            const std::size_t start = line.size();
            line.resize(start + 2 * std::size_t(name.size()) + 2);
            line.resize(start + csv_write(line.data() + start, line.size() - start, name.constData(),
                                          std::size_t(name.size())));
            continue;
        }
        appendCsvField(line, std::string_view(name.constData(), std::size_t(name.size())), false);
    }
    line += '\n';
    file.write(line);
    headerWritten = true;
}

bool CsvOutput::takeRow(const OneRow& row) {
    if (failed()) return false;
    if (!headerWritten) writeHeader(row);
    if (row.getNumberOfColumns() != nColumns) {
        fail(QStringLiteral("%1: the action changed its output columns during the run (%2 columns, then %3)")
                 .arg(displayName())
                 .arg(nColumns)
                 .arg(row.getNumberOfColumns()));
        return false;
    }
    // Created after the header is out; from here on the rows reach the file through the crew.
    if (!crew) crew = std::make_unique<CsvWriteCrew>(file, nColumns);
    if (!crew->add(row)) {
        // Ends the crew's threads first, so that none of them is still using the file when its
        // failure text is read.
        crew->cancel();
        fail(file.failureText());
        return false;
    }
    // Counts rows the crew has accepted; they may still be waiting in memory. A write that fails
    // later shows up in a following call or in finish().
    ++nRowsWritten;
    tickProgress();
    return true;
}

// Waits for the crew's last rows before committing, and discards the file on any failure. A table
// without rows still gets its header when the caller passes a layout with columns.
bool CsvOutput::finish(const OneRow* layout, QString* error) {
    if (crew && !crew->drain() && !failed()) {
        // A write that failed at the end fails the commit, as when the last
        // rows are flushed.
        crew.reset();
        *error = file.failureText();
        file.discard();
        return false;
    }
    crew.reset();
    if (failed()) {
        *error = failure;
        file.discard();
        return false;
    }
    if (!headerWritten && layout && layout->getNumberOfColumns() > 0) writeHeader(*layout);
    return file.commit(error);
}

void CsvOutput::discard() {
    // The crew goes first, as its threads may be writing to the file.
    crew.reset();
    file.discard();
}

QString CsvOutput::streamedTo() const {
    const long long bytes = crew ? crew->bytesFlushed() : file.bytesFlushed();
    return file.writesStraight() && bytes > 0 ? file.displayName() : QString();
}

bool CsvOutput::readerGone() const {
    return crew ? crew->readerGone() : file.readerGone();
}
