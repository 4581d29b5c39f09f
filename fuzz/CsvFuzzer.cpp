// The runner's CSV reader over the fuzz bytes as a file: it must either fail
// with a message naming the file or give rows of the header's width, every
// cell a text cell of clean UTF-8 or a null cell, and the same rows or
// message as when libcsv reads every line. A table that reads is then
// written by the runner's CSV writer and read back: the header and every
// cell must come back the same.

#include "FuzzSupport.h"

#include "host/OneRow.h"

#include "runner/CsvTable.h"
#include "runner/RunControl.h"
#include "runner/RunnerLog.h"

#include <QByteArray>
#include <QFile>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

struct Table {
    QStringList header;
    std::vector<std::vector<std::optional<std::string>>> rows;
};

// One in-memory file reused by every execution; the reader opens it by path
// (/proc/self/fd/N), which gives it its own offset from 0.
class MemoryFile {
public:
    MemoryFile() {
        fd = memfd_create("fuzz.csv", MFD_CLOEXEC);
        if (fd < 0) fuzz::failCheck("memfd_create");
        path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    }
    void fill(const char* bytes, std::size_t size) {
        if (ftruncate(fd, 0) != 0) fuzz::failCheck("ftruncate");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, bytes + done, size - done, off_t(done));
            if (n <= 0) fuzz::failCheck("pwrite");
            done += std::size_t(n);
        }
    }
    QString path;

private:
    int fd = -1;
};

MemoryFile& memoryFile() {
    static MemoryFile* file = new MemoryFile;
    return *file;
}

// True with the table, or false with the reader's message. plainLines
// false: every line through libcsv.
bool readTable(const char* bytes, std::size_t size, Table* table, QString* error, bool plainLines = true) {
    clearStopRequest(); // a table that failed asked the run to stop
    MemoryFile& file = memoryFile();
    file.fill(bytes, size);
    CsvInput input(file.path);
    input.setPlainLineSplitting(plainLines);
    if (!input.open(error)) {
        FUZZ_CHECK(!error->isEmpty(), QStringLiteral("open failed without a message"));
        FUZZ_CHECK(error->contains(file.path), *error);
        return false;
    }
    table->header = input.columns();
    FUZZ_CHECK(!table->header.isEmpty(), QStringLiteral("a header without columns"));
    const int nColumns = int(table->header.size());
    while (OneRow* row = input.nextRow()) {
        FUZZ_CHECK(row->getNumberOfColumns() == nColumns, QString::number(row->getNumberOfColumns()));
        std::vector<std::optional<std::string>> cells;
        for (int i = 0; i < nColumns; ++i) {
            if (row->isNull(i)) {
                cells.emplace_back(std::nullopt);
                continue;
            }
            const auto* cell = static_cast<const unsigned char*>(row->getCell(i));
            FUZZ_CHECK(cell[0] == textCellTag, QStringLiteral("an input cell that is not a text cell"));
            const char* text = row->col(i);
            const std::size_t length = std::strlen(text);
            FUZZ_CHECK(isCleanUtf8(text, length), QStringLiteral("a cell that is not clean UTF-8"));
            cells.emplace_back(std::string(text, length));
        }
        table->rows.push_back(std::move(cells));
    }
    if (input.failed()) {
        *error = input.failureText();
        FUZZ_CHECK(!error->isEmpty(), QStringLiteral("a failure without a message"));
        FUZZ_CHECK(error->contains(file.path), *error);
        return false;
    }
    FUZZ_CHECK(std::size_t(input.rowsRead()) == table->rows.size(), QString::number(input.rowsRead()));
    return true;
}

// The table written by the runner's CSV writer (CsvOutput) into a file in
// memory-backed /dev/shm (its commit syncs and renames), read back as bytes.
std::string writeTable(const Table& table) {
    static const QString path = QStringLiteral("/dev/shm/brix-fuzz-csv-%1.csv").arg(getpid());
    OneRow row;
    RowBuffer buffer;
    row.setNumberOfColumns(int(table.header.size()));
    for (int i = 0; i < table.header.size(); ++i) row.setColName(i, table.header[i]);
    CsvOutput output(path);
    QString error;
    FUZZ_CHECK(output.open(&error), error);
    for (const auto& cells : table.rows) {
        buffer.reset();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (cells[i])
                row.setColAsUtf8(int(i), buffer, cells[i]->data(), cells[i]->size());
            else
                row.setNull(int(i));
        }
        FUZZ_CHECK(output.takeRow(row), output.failureText());
    }
    FUZZ_CHECK(output.finish(&row, &error), error);
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly), path);
    const QByteArray bytes = file.readAll();
    file.remove();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    installRunnerLog(Verbosity::Quiet);
    fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Table table;
    QString error;
    const bool read = readTable(reinterpret_cast<const char*>(data), size, &table, &error);
    // The lines the reader splits itself give the fields, rows and messages
    // libcsv gives.
    Table throughLibcsv;
    QString libcsvError;
    const bool readByLibcsv =
        readTable(reinterpret_cast<const char*>(data), size, &throughLibcsv, &libcsvError, false);
    FUZZ_CHECK(read == readByLibcsv, read ? libcsvError : error);
    FUZZ_CHECK(error == libcsvError, error + QStringLiteral(" vs libcsv: ") + libcsvError);
    FUZZ_CHECK(table.header == throughLibcsv.header, table.header.join(QLatin1Char('|')));
    FUZZ_CHECK(table.rows == throughLibcsv.rows,
               QStringLiteral("%1 rows, libcsv %2").arg(table.rows.size()).arg(throughLibcsv.rows.size()));
    if (!read) return 0;

    const std::string written = writeTable(table);
    Table reread;
    FUZZ_CHECK(readTable(written.data(), written.size(), &reread, &error),
               QStringLiteral("the written table does not read: ") + error);
    FUZZ_CHECK(reread.header == table.header,
               reread.header.join(QLatin1Char('|')) + QStringLiteral(" vs ") + table.header.join(QLatin1Char('|')));
    FUZZ_CHECK(reread.rows.size() == table.rows.size(),
               QStringLiteral("%1 rows, then %2").arg(table.rows.size()).arg(reread.rows.size()));
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        FUZZ_CHECK(reread.rows[r] == table.rows[r], QStringLiteral("row %1 changed").arg(r));
    return 0;
}
