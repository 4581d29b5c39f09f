/*
 * Feeds an action from text cells and turns the rows it puts out back into text cells. A missing
 * optional stands for null in both directions, so null and empty text stay distinct.
 */
#include "MemoryTable.h"

TextTable TextTable::fromRows(const QStringList& columns, const QList<QStringList>& rows) {
    TextTable table;
    table.columns = columns;
    for (const QStringList& r : rows) {
        std::vector<std::optional<QString>> cells;
        for (const QString& c : r) cells.emplace_back(c);
        table.rows.push_back(std::move(cells));
    }
    return table;
}

QStringList variableNames(int nVars) {
    QStringList names;
    for (int v = 0; v < nVars; ++v) names << QStringLiteral("x%1").arg(v);
    return names;
}

TableSource::TableSource(TextTable t) : table(std::move(t)) {
    row.setNumberOfColumns(int(table.columns.size()));
    for (int i = 0; i < table.columns.size(); ++i) row.setColName(i, table.columns[i]);
}

// Refills and returns the same row object, so a caller must finish with one row before asking for
// the next. The end of the table does not advance next, which therefore equals the rows handed
// out.
OneRow* TableSource::nextRow() {
    if (next >= int(table.rows.size())) return nullptr;
    buffer.reset();
    const auto& cells = table.rows[std::size_t(next++)];
    for (int i = 0; i < row.getNumberOfColumns(); ++i) {
        // A row shorter than the column list is padded with nulls: two cells under three columns
        // leave the third null.
        if (std::size_t(i) < cells.size() && cells[std::size_t(i)])
            row.setColAsString(i, buffer, *cells[std::size_t(i)]);
        else
            row.setNull(i);
    }
    return &row;
}

bool CollectingSink::takeRow(const OneRow& row) {
    if (rows.empty()) {
        columns = row.getColNames();
        metaTypes.clear();
        for (int i = 0; i < row.getNumberOfColumns(); ++i) metaTypes.push_back(row.getMetaType(i));
    }
    std::vector<std::optional<QString>> cells;
    for (int i = 0; i < row.getNumberOfColumns(); ++i) {
        if (row.isNull(i))
            cells.emplace_back(std::nullopt);
        else
            cells.emplace_back(row.formatCell(i));
    }
    rows.push_back(std::move(cells));
    return true;
}

QString CollectingSink::cell(int r, int c) const {
    // at() throws std::out_of_range for a bad index, a negative one included, since the cast makes
    // it huge.
    const auto& value = rows.at(std::size_t(r)).at(std::size_t(c));
    return value ? *value : QStringLiteral("<null>");
}
