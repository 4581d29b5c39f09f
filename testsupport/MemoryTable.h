#pragma once
// Tables held in memory, for feeding input pins and collecting output rows
// without files, for the tests and the fuzz targets.

#include "host/ActionRun.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// A table of text cells; a missing optional is a null cell.
struct TextTable {
    QStringList columns;
    std::vector<std::vector<std::optional<QString>>> rows;

    // Convenience: every cell given as text ("" stays an empty text).
    static TextTable fromRows(const QStringList& columns, const QList<QStringList>& rows);
};

// The variable columns of generated KNN and DatasetReduction tables: x0,
// x1, ...
QStringList variableNames(int nVars);

// Hands the table's rows out one by one as text cells.
class TableSource : public RowSource {
public:
    explicit TableSource(TextTable table);
    OneRow* nextRow() override;
    int rowsRead() const { return next; }

private:
    TextTable table;
    OneRow row;
    RowBuffer buffer;
    int next = 0;
};

// Keeps every row it takes, as the cells' texts (null cells as a missing
// optional), with the layout of the first row.
class CollectingSink : public RowSink {
public:
    bool takeRow(const OneRow& row) override;

    QStringList columns;
    std::vector<MetaInfo> metaTypes;
    std::vector<std::vector<std::optional<QString>>> rows;
    // One cell's text; "<null>" for a null cell.
    QString cell(int row, int column) const;
    int columnIndex(const QString& name) const { return int(columns.indexOf(name)); }
};
