#pragma once
// Tables of the Python package held as columns: an input pin's rows read
// straight from numpy arrays (and lists of texts), and an output pin's rows
// gathered into one array per column.
//
// Input cells are typed, so an action reads every number as the double it
// is (what brixrun reads from the shortest decimal form of that double):
// float64 cells point into the caller's array itself, float32 values are
// widened into one row's worth of doubles.

#include "host/ActionRun.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct InputColumn {
    enum class Kind {
        Float64,   // data + r * stride is row r's double
        Float32,   // data + r * stride is row r's float
        RowNumber, // the row's number, a key (75) cell
        Text,      // texts[r], or a null cell where isNull[r]
    };
    QString name;
    Kind kind = Kind::Float64;
    const char* data = nullptr;
    std::ptrdiff_t stride = 0;
    std::vector<std::string> texts;
    std::vector<char> isNull;
};

// Hands rowCount rows out one by one; the arrays must outlive the run.
class ColumnSource : public RowSource {
public:
    ColumnSource(std::vector<InputColumn> columns, int rowCount);
    OneRow* nextRow() override;
    // May be read from another thread while the run goes on.
    int rowsRead() const { return next.load(std::memory_order_relaxed); }
    int rowCount() const { return rows; }
    // True once nextRow has answered null: the action read the whole table.
    bool exhausted() const { return atEnd.load(std::memory_order_relaxed); }
    // When nextRow first answered null (once exhausted).
    std::chrono::steady_clock::time_point endTime() const { return ended; }

private:
    std::vector<InputColumn> columns;
    int rows;
    std::atomic<int> next{0};
    std::atomic<bool> atEnd{false};
    std::chrono::steady_clock::time_point ended{};
    OneRow row;
    RowBuffer buffer;
    std::vector<double> widened; // one per column, for Float32 cells
    std::uint32_t rowNumber = 0;
};

// Every row an action writes, one vector per column by its meta type:
// doubles (null: NaN), keys (null: -1), texts (null: a missing entry in
// isNull).
class ColumnSink : public RowSink {
public:
    struct Column {
        QString name;
        int metaType = MetaInfo::None;
        std::vector<double> doubles;
        std::vector<std::int64_t> keys;
        std::vector<std::string> texts;
        std::vector<char> isNull; // texts only
        bool rowNumbers = false;  // a text column gathered into keys
    };

    // rowNumberColumn: the place of a text column that holds row numbers
    // (a row-number key the action copied as text), gathered as keys.
    explicit ColumnSink(int expectedRows = 0, int rowNumberColumn = -1)
        : expectedRows(expectedRows), rowNumberColumn(rowNumberColumn) {}
    bool takeRow(const OneRow& row) override;

    std::vector<Column> columns;
    int rowCount = 0;

private:
    int expectedRows;
    int rowNumberColumn;
};
