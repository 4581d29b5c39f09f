/*
 * Stores the cells of rows and turns them into text or numbers and back. RowBuffer hands out space
 * from a list of chunks, and its store methods write cells in the encoding that OneRow reads.
 * OneRow keeps bare pointers to cells and picks the decoding from the column's meta type, so the
 * type set for a column has to match the store method used for it. The free functions at the end
 * decode, check and parse UTF-8 text for cells and messages.
 */
#include "OneRow.h"

#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t minimumChunkBytes = 4096;

// Rounds up to a multiple of alignment, which must not be zero: 5 with alignment 8 gives 12 / 8 *
// 8 = 8.
std::size_t alignUp(std::size_t value, std::size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

// ---------------------------------------------------------------- RowBuffer

RowBuffer::RowBuffer(int initialBytes) {
    if (initialBytes > 0) chunks.push_back({std::make_unique<char[]>(std::size_t(initialBytes)), std::size_t(initialBytes)});
}

RowBuffer::~RowBuffer() = default;

// Keeps the chunks and starts again at the first, so the next cells overwrite the earlier ones;
// pointers handed out before must no longer be used for their old contents.
void RowBuffer::reset() {
    current = 0;
    used = 0;
}

void RowBuffer::deepReset(int) {
    chunks.clear();
    current = 0;
    used = 0;
}

// Takes the next aligned space in the current chunk, moving on when it does not fit; the tail left
// behind stays unused until reset. In a 100-byte chunk with 97 used, a double would start at 104
// and end at 112, so it goes to the next chunk.
void* RowBuffer::allocate(std::size_t bytes, std::size_t alignment) {
    while (current < chunks.size()) {
        Chunk& chunk = chunks[current];
        // Chunks come from new[], aligned for any fundamental type.
        const std::size_t start = alignUp(used, alignment);
        if (start + bytes <= chunk.size) {
            used = start + bytes;
            return chunk.data.get() + start;
        }
        ++current;
        used = 0;
    }
    // Twice the request leaves room for further cells: 5000 bytes round to 5008 and give a chunk
    // of 10016. Growing the vector moves the owning pointers, not the bytes they own, so earlier
    // cells keep their addresses.
    const std::size_t size = std::max(minimumChunkBytes, alignUp(bytes, 16) * 2);
    chunks.push_back({std::make_unique<char[]>(size), size});
    current = chunks.size() - 1;
    used = bytes;
    return chunks.back().data.get();
}

const void* RowBuffer::storeText(const char* utf8, std::size_t length) {
    // Two bytes more than the text, for the tag in front and the NUL behind. No alignment is
    // needed, as text cells are read bytewise.
    char* cell = static_cast<char*>(allocate(length + 2, 1));
    cell[0] = char(textCellTag);
    if (length) std::memcpy(cell + 1, utf8, length);
    cell[length + 1] = '\0';
    return cell;
}

const void* RowBuffer::storeText(const QString& text) {
    // Keys and names are mostly ASCII: their UTF-8 is their characters, put
    // straight into the cell without a converted copy.
    const std::size_t length = std::size_t(text.size());
    const char16_t* characters = reinterpret_cast<const char16_t*>(text.constData());
    // Also true for an empty text, which becomes a tag and a NUL: an empty cell, distinct from a
    // null one.
    if (std::all_of(characters, characters + length, [](char16_t c) { return c < 0x80; })) {
        char* cell = static_cast<char*>(allocate(length + 2, 1));
        cell[0] = char(textCellTag);
        for (std::size_t i = 0; i < length; ++i) cell[i + 1] = char(characters[i]);
        cell[length + 1] = '\0';
        return cell;
    }
    const QByteArray utf8 = text.toUtf8();
    return storeText(utf8.constData(), std::size_t(utf8.size()));
}

const void* RowBuffer::storeDouble(double value) {
    double* cell = static_cast<double*>(allocate(sizeof(double), alignof(double)));
    *cell = value;
    return cell;
}

const void* RowBuffer::storeKey(std::uint32_t value) {
    std::uint32_t* cell = static_cast<std::uint32_t*>(allocate(sizeof(std::uint32_t), alignof(std::uint32_t)));
    *cell = value;
    return cell;
}

// ---------------------------------------------------------------- OneRow

void OneRow::setNumberOfColumns(int n) {
    n = std::max(n, 0);
    while (names.size() < n) names.append(QString());
    while (names.size() > n) names.removeLast();
    // Names of remaining columns survive a resize, but types and cells are reset, so meta types
    // must be set again after this call.
    metas.assign(std::size_t(n), MetaInfo());
    cells.assign(std::size_t(n), nullptr);
    formatted.assign(std::size_t(n), std::string());
}

void OneRow::setColName(int i, const QString& name) { names[i] = name; }

void OneRow::setMetaType(int i, const MetaInfo& meta) { metas[std::size_t(i)] = meta; }

int OneRow::getIndexOfColumn(const QString& name) const { return int(names.indexOf(name)); }

// Text cells are returned in place, just past the tag. Other cells are formatted into a string
// kept per column, so the texts of two columns can be held together, while a second call for the
// same typed column rewrites the first result.
const char* OneRow::col(int i) const {
    const void* cell = cells[std::size_t(i)];
    if (!cell) return "";
    if (metas[std::size_t(i)].type == MetaInfo::None) return static_cast<const char*>(cell) + 1;
    formatCellUtf8(i, formatted[std::size_t(i)]);
    return formatted[std::size_t(i)].c_str();
}

double OneRow::colAsDouble(int i, bool* ok) const {
    const void* cell = cells[std::size_t(i)];
    double value = std::numeric_limits<double>::quiet_NaN();
    bool valid = false;
    if (cell) {
        switch (metas[std::size_t(i)].type) {
        case MetaInfo::Double:
            value = *static_cast<const double*>(cell);
            valid = std::isfinite(value);
            // A stored infinity is reported as NaN too, so a caller that ignores ok does not
            // calculate with it.
            if (!valid) value = std::numeric_limits<double>::quiet_NaN();
            break;
        case MetaInfo::Key:
            value = double(*static_cast<const std::uint32_t*>(cell));
            valid = true;
            break;
        default: {
            const char* text = static_cast<const char*>(cell) + 1;
            value = parseFiniteNumber(text, std::strlen(text), &valid);
        }
        }
    }
    if (ok) *ok = valid;
    return value;
}

void OneRow::setColAsString(int i, RowBuffer& buffer, const QString& text) { cells[std::size_t(i)] = buffer.storeText(text); }

void OneRow::setColAsUtf8(int i, RowBuffer& buffer, const char* utf8, std::size_t length) {
    cells[std::size_t(i)] = buffer.storeText(utf8, length);
}

void OneRow::setColAsDouble(int i, RowBuffer& buffer, double value) { cells[std::size_t(i)] = buffer.storeDouble(value); }

void OneRow::setColAsKey(int i, RowBuffer& buffer, std::uint32_t value) { cells[std::size_t(i)] = buffer.storeKey(value); }

void OneRow::formatCellUtf8(int i, std::string& out) const {
    out.clear();
    const void* cell = cells[std::size_t(i)];
    if (!cell) return;
    char digits[64];
    switch (metas[std::size_t(i)].type) {
    case MetaInfo::Double: {
        const double value = *static_cast<const double*>(cell);
        // NaN and infinities are spelled here, so the sign of a NaN does not reach the text.
        if (std::isnan(value)) {
            out = "nan";
        } else if (std::isinf(value)) {
            out = value > 0 ? "inf" : "-inf";
        } else {
            // Without a precision, to_chars writes the fewest digits that read back as the same
            // double, whatever the locale; 64 characters are ample for that.
            const auto result = std::to_chars(digits, digits + sizeof digits, value);
            out.assign(digits, result.ptr);
        }
        break;
    }
    case MetaInfo::Key: {
        const auto result = std::to_chars(digits, digits + sizeof digits, *static_cast<const std::uint32_t*>(cell));
        out.assign(digits, result.ptr);
        break;
    }
    default:
        out = static_cast<const char*>(cell) + 1;
    }
}

QString OneRow::formatCell(int i) const {
    std::string text;
    formatCellUtf8(i, text);
    return textFromUtf8(text.data(), text.size());
}

QString detach(const char* text) {
    if (!text) text = "";
    return textFromUtf8(text, std::strlen(text));
}

QString cellForMessage(const char* text) {
    constexpr qsizetype shown = 60;
    if (!text) return QString();
    const std::size_t length = std::strlen(text);
    // Only the start is decoded: a cell of many megabytes is not copied.
    if (length <= std::size_t(shown) * 4) {
        const QString whole = textFromUtf8(text, length);
        if (whole.size() <= shown) return whole;
    }
    // The cut at 240 bytes may split a character, but in well-formed text at least 60 whole ones
    // come before it, so the split one is not shown.
    const QString start = textFromUtf8(text, std::min<std::size_t>(length, std::size_t(shown) * 4));
    // The characters counted are the bytes that start one.
    const auto characters =
        std::count_if(text, text + length, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    return start.left(shown) + QStringLiteral("... (%1 characters)").arg(characters);
}

QString textFromUtf8(const char* utf8, std::size_t length) {
    // QString::fromUtf8 drops a leading U+FEFF as a byte-order mark; in a
    // cell or a column name it is a character like any other.
    if (length >= 3 && std::memcmp(utf8, "\xEF\xBB\xBF", 3) == 0) {
        // This flag makes the decoder keep the initial mark as a character instead of skipping it.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        return decoder(QByteArrayView(utf8, qsizetype(length)));
    }
    return QString::fromUtf8(utf8, qsizetype(length));
}

// Decodes sequence by sequence. The lead byte fixes the length n, the first value bits and the
// smallest value that needs n bytes; the following bytes add six bits each. C3 A9 gives 3 * 64 +
// 0x29 = 0xE9, which is at least 0x80 and passes.
bool isCleanUtf8(const char* text, std::size_t length) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length) {
        const unsigned c = s[i];
        if (c < 0x80) {
            if (c == 0) return false;
            ++i;
            continue;
        }
        std::size_t n;
        char32_t smallest;
        char32_t value;
        if ((c & 0xE0) == 0xC0) {
            n = 2, smallest = 0x80, value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3, smallest = 0x800, value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4, smallest = 0x10000, value = c & 0x07;
        } else {
            return false;
        }
        // Checked before the following bytes are read, so a sequence cut off at the end is refused
        // without reading past length.
        if (length - i < n) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            value = (value << 6) | (s[i + k] & 0x3F);
        }
        // C0 AF decodes to 0x2F, below 0x80, and is refused as overlong.
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

double parseFiniteNumber(const char* text, std::size_t length, bool* ok) {
    const char* begin = text;
    const char* end = text + length;
    while (begin < end && isBlank(*begin)) ++begin;
    while (end > begin && isBlank(end[-1])) --end;
    // from_chars accepts no leading plus, so one is stepped over. "+-5" keeps its plus and fails,
    // as does a lone "+".
    if (begin < end && *begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
    double value = 0;
    const auto result = std::from_chars(begin, end, value);
    // Reaching end refuses trailing text such as "12abc"; isfinite refuses "inf" and "nan", which
    // from_chars itself accepts.
    const bool valid = begin < end && result.ec == std::errc() && result.ptr == end && std::isfinite(value);
    if (ok) *ok = valid;
    return valid ? value : std::numeric_limits<double>::quiet_NaN();
}
