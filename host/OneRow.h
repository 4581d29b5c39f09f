#pragma once
// Rows as the host hands them to actions and takes them back.
//
// Cell encoding. A row is an array of cell pointers, one per column; what a
// cell points at depends on its column's meta type:
//   - meta type 70: a double;
//   - meta type 75: a 32-bit unsigned key;
//   - no meta type (text column): a text cell, the tag byte 0x82 followed by
//     NUL-terminated UTF-8 ("0" is the four bytes 82 30 00 00 when padded);
//   - a null pointer is a null cell, whatever the type.
// Cells are never owned by the row: they live in a RowBuffer, in the host's
// input buffers, or in storage of the action that stays valid until the host
// has taken the row (it takes it when the compute call returns).

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr unsigned char textCellTag = 0x82;

struct MetaInfo {
    enum : int { None = 0, Double = 70, Key = 75 };
    MetaInfo() = default;
    MetaInfo(int type, int detail) : type(type), detail(detail) {}
    int type = None;
    int detail = -1;
};

// Storage for the cells an action writes into its output rows. reset() makes
// the space reusable for the next row; cells handed out before stay readable
// until then. Chunks never move, so earlier cells stay valid as it grows.
class RowBuffer {
public:
    explicit RowBuffer(int initialBytes = 0);
    ~RowBuffer();
    RowBuffer(const RowBuffer&) = delete;
    RowBuffer& operator=(const RowBuffer&) = delete;

    void reset();
    // Frees every chunk; keepBytes is accepted for the host's interface and
    // must be 0 (nothing is kept).
    void deepReset(int keepBytes);

    void* allocate(std::size_t bytes, std::size_t alignment);
    const void* storeText(const char* utf8, std::size_t length);
    const void* storeText(const QString& text);
    const void* storeDouble(double value);
    const void* storeKey(std::uint32_t value);

private:
    struct Chunk {
        std::unique_ptr<char[]> data;
        std::size_t size;
    };
    std::vector<Chunk> chunks;
    std::size_t current = 0; // chunk being filled
    std::size_t used = 0;    // bytes used in it
};

class OneRow {
public:
    OneRow() = default;

    // --- column layout -----------------------------------------------------
    int getNumberOfColumns() const { return int(cells.size()); }
    void setNumberOfColumns(int n);
    void setColName(int i, const QString& name);
    QString getColName(int i) const { return names.value(i); }
    const QStringList& getColNames() const { return names; }
    void setMetaType(int i, const MetaInfo& meta);
    MetaInfo getMetaType(int i) const { return metas[std::size_t(i)]; }
    // Position of the first column with this exact name, or -1.
    int getIndexOfColumn(const QString& name) const;

    // --- reading cells -----------------------------------------------------
    // The cell as text, NUL-terminated UTF-8: a text cell's own bytes (they
    // may point into the row: copy with detach to keep them), a number
    // formatted, "" for a null cell. Valid until the cell changes.
    const char* col(int i) const;
    // The cell as a finite number. Typed cells are read directly; a text cell
    // must be one whole number in the C locale, blanks around it allowed.
    // Anything else (empty, null, trailing text, nan, inf, overflow) gives
    // *ok false and NaN.
    double colAsDouble(int i, bool* ok) const;
    const void* getCell(int i) const { return cells[std::size_t(i)]; }
    bool isNull(int i) const { return cells[std::size_t(i)] == nullptr; }

    // --- writing cells -----------------------------------------------------
    void setColAsString(int i, RowBuffer& buffer, const QString& text);
    void setColAsUtf8(int i, RowBuffer& buffer, const char* utf8, std::size_t length);
    void setColAsDouble(int i, RowBuffer& buffer, double value);
    void setColAsKey(int i, RowBuffer& buffer, std::uint32_t value);
    void setNull(int i) { cells[std::size_t(i)] = nullptr; }
    // Places a caller-owned cell; it must stay valid until the row is taken.
    void setCol(int i, const void* cell) { cells[std::size_t(i)] = cell; }
    // The row's cell pointers, for placing many caller-owned cells at once.
    const void** getAllColForWrite() { return cells.data(); }

    // The cell's text for a table file: null gives an empty text, a double its
    // shortest exact decimal form, a key its decimal value.
    QString formatCell(int i) const;
    void formatCellUtf8(int i, std::string& out) const;

private:
    QStringList names;
    std::vector<MetaInfo> metas;
    std::vector<const void*> cells;
    mutable std::vector<std::string> formatted; // backing of col() for typed cells
};

// An own copy of a cell's text (for example of OneRow::col), safe to keep
// after the row has moved on.
QString detach(const char* text);
// detach for a message that quotes the cell: a text beyond 60 characters is
// cut there and its length given ("1111... (30000000 characters)"), so that
// a huge cell does not become a huge log line.
QString cellForMessage(const char* text);

// The text of UTF-8 bytes with every character kept, a leading U+FEFF
// included (it is no byte-order mark inside a table). Bytes that are not
// UTF-8 become U+FFFD.
QString textFromUtf8(const char* utf8, std::size_t length);

// True for well-formed UTF-8 without NUL bytes, overlong forms or
// surrogates: the text the tables' readers accept.
bool isCleanUtf8(const char* text, std::size_t length);

// Reads a number the way colAsDouble reads a text cell.
double parseFiniteNumber(const char* text, std::size_t length, bool* ok);
