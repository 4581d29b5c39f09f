/*
 * Turns columns into rows for an action, and the action's rows back into columns. The source
 * refills the same row object on each call, with number cells given as pointers, so a row holds
 * good only until the next call; its counters are atomic so that another thread can follow the
 * progress. The sink fixes its columns and their kinds from the first row it takes, then appends
 * the cells of each row by those kinds.
 */
#include "ColumnTable.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

// widened takes its size from the member, as the parameter has been moved from by then; it is not
// resized later, so pointers into it stay good.
ColumnSource::ColumnSource(std::vector<InputColumn> c, int rowCount)
    : columns(std::move(c)), rows(rowCount), widened(columns.size(), 0.0) {
    row.setNumberOfColumns(int(columns.size()));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        row.setColName(int(i), columns[i].name);
        switch (columns[i].kind) {
        case InputColumn::Kind::Float64:
        case InputColumn::Kind::Float32: row.setMetaType(int(i), MetaInfo(MetaInfo::Double, -1)); break;
        case InputColumn::Kind::RowNumber: row.setMetaType(int(i), MetaInfo(MetaInfo::Key, -1)); break;
        case InputColumn::Kind::Text: break;
        }
    }
}

OneRow* ColumnSource::nextRow() {
    // Read and stored in two separate steps, so only one thread at a time may ask for rows.
    const int taken = next.load(std::memory_order_relaxed);
    if (taken >= rows) {
        // Asking again after the end keeps the first end time.
        if (!atEnd.load(std::memory_order_relaxed)) ended = std::chrono::steady_clock::now();
        atEnd.store(true, std::memory_order_release);
        return nullptr;
    }
    next.store(taken + 1, std::memory_order_relaxed);
    const std::ptrdiff_t r = taken;
    buffer.reset();
    rowNumber = std::uint32_t(r);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const InputColumn& c = columns[i];
        switch (c.kind) {
        case InputColumn::Kind::Float64: row.setCol(int(i), c.data + r * c.stride); break;
        case InputColumn::Kind::Float32: {
            float value;
            // Copied bytewise because a strided address need not be aligned for a float.
            std::memcpy(&value, c.data + r * c.stride, sizeof value);
            widened[i] = double(value);
            row.setCol(int(i), &widened[i]);
            break;
        }
        case InputColumn::Kind::RowNumber: row.setCol(int(i), &rowNumber); break;
        case InputColumn::Kind::Text:
            if (c.isNull[std::size_t(r)])
                row.setNull(int(i));
            else
                row.setColAsUtf8(int(i), buffer, c.texts[std::size_t(r)].data(), c.texts[std::size_t(r)].size());
            break;
        }
    }
    return &row;
}

bool ColumnSink::takeRow(const OneRow& row) {
    // Without a single row the columns stay empty, names included.
    if (rowCount == 0) {
        columns.resize(std::size_t(row.getNumberOfColumns()));
        for (int i = 0; i < row.getNumberOfColumns(); ++i) {
            Column& c = columns[std::size_t(i)];
            c.name = row.getColName(i);
            c.metaType = row.getMetaType(i).type;
            c.rowNumbers = i == rowNumberColumn && c.metaType == MetaInfo::None;
            if (c.metaType == MetaInfo::Double)
                c.doubles.reserve(std::size_t(expectedRows));
            else if (c.metaType == MetaInfo::Key || c.rowNumbers)
                c.keys.reserve(std::size_t(expectedRows));
        }
    }
    for (int i = 0; i < row.getNumberOfColumns() && std::size_t(i) < columns.size(); ++i) {
        Column& c = columns[std::size_t(i)];
        const void* cell = row.getCell(i);
        if (c.metaType == MetaInfo::Double) {
            c.doubles.push_back(cell ? *static_cast<const double*>(cell) : std::numeric_limits<double>::quiet_NaN());
        } else if (c.metaType == MetaInfo::Key) {
            // Widened to 64 bits, so -1 cannot collide with a 32-bit key.
            c.keys.push_back(cell ? std::int64_t(*static_cast<const std::uint32_t*>(cell)) : -1);
        } else if (c.rowNumbers) {
            c.keys.push_back(cell ? std::strtoll(row.col(i), nullptr, 10) : -1);
        } else {
            c.isNull.push_back(cell == nullptr);
            c.texts.push_back(cell ? std::string(row.col(i)) : std::string());
        }
    }
    ++rowCount;
    return true;
}
