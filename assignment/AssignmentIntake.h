#pragma once
// The AssignmentSolver's run one compute call at a time: the intake of the
// product table (pin 1) and the customer rows (pin 0), then the search and
// the result rows, with the state kept between the calls.
//
// Each compute call (computeAssignment) does one step: the first reads all
// of pin 1 and lays out the output row (or writes the layout's placeholder
// row when the host only asks for the layout), the next ones buffer one
// customer row each, and once pin 0 is exhausted the call runs the search
// and every call from then on writes one result row. After the last row the
// run memory is released here; the row buffer of that row goes with the
// host's release.

#include "assignment/AssignmentModel.h"
#include "common/PagedArray.h"
#include "host/OneRow.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <cstddef>
#include <vector>

// A pair's cell of the search from its probability as read: rounded to
// single precision before and after the product, as the values have always
// been stored; the adCost added keeps every pair's cell above the zeros of
// the sentinel row, and ER takes it off again for every shown pair.
inline float searchValue(double probability, double margin) {
    return float(double(float(probability)) * margin + adCost);
}

class ActionItem;

// What the intake reads of the action's settings, bound to the action's own
// fields (read when a run reads them, not copied).
struct AssignmentIntakeSettings {
    const QString& primaryKey;  // pin-0 key column, also output column 0
    const QString& productName; // pin-1 columns of the product table
    const QString& productMargin;
    const QString& productMaxQuantity;
    const QStringList& productList; // the products, when useNameFromList
    const bool& useNameFromList;    // the products from productList (else every row of pin 1)
    const bool& longFormat;         // one output row per shown pair
};

class AssignmentIntake {
public:
    // The intake of the action's runs: reads its pins, logs and fails
    // through it, and fills model.
    AssignmentIntake(ActionItem& action, const AssignmentIntakeSettings& settings, AssignmentModel& model)
        : action(action), settings(settings), model(model) {}

    // One compute call: false = call again, true = finished or failed.
    bool step();
    // The run state as a new run starts (prepareCompute, after the release).
    void restart();
    // The model, the value and probability buffers, keys and per-product
    // vectors; not the row buffer, which may still hold the last row's cells.
    void releaseRunMemory();
    // The row buffer's cells as well (the host's release).
    void releaseRowBuffer() { rowBuffer.deepReset(0); }

private:
    // The pin-1 columns of the product table.
    struct ProductColumns {
        int name = -1;
        int margin = -1;
        int maxQuantity = -1;
    };
    bool readProductTable();
    bool readListedProducts(OneRow* row, const ProductColumns& columns, QStringList& keptProducts,
                            QStringList& droppedProducts);
    bool readTableProducts(OneRow* row, const ProductColumns& columns, QStringList& keptProducts,
                           QStringList& droppedProducts);
    void declareOutputRow(const QStringList& keptProducts, const QStringList& droppedProducts);
    void declareWideOutputRow(OneRow* out);
    bool findCustomerColumns(OneRow* row);
    bool bufferCustomerRow(OneRow* row);
    bool fillSearchValues();
    bool writeResultRow();
    bool writeLongRow();
    void reportResultFigures();
    double revenue(int customer, int product) const;
    bool writePlaceholderRow();

    ActionItem& action;
    const AssignmentIntakeSettings settings;
    AssignmentModel& model;
    bool firstCall = true;
    bool solved = false; // the search has run (or was stopped)
    int rowsWritten = 0;
    // The products of the run in output column order (kept ones), and the
    // dropped ones (maximum quantity 0).
    QStringList keptNames, droppedNames;
    // Long format: the customer being written, its products in column
    // order, and the next of them.
    int longCustomer = 0;
    std::vector<int> longProducts;
    std::size_t longPosition = 0;
    int nRows = 0;             // result rows of the run
    int primaryKeyColumn = -1; // on pin 0
    // The search's cells (see searchValue), made from probabilityBuffer when
    // the search starts and moved into the model's erMatrix by it.
    PagedArray<float> valueBuffer;
    // The probabilities as read, customer after customer: the result's
    // expected revenues are written from them in double precision, not from
    // the search's single-precision cells.
    PagedArray<double> probabilityBuffer;
    QVector<int> productColumns; // pin-0 column of each kept product
    QVector<double> margin;
    QStringList customerKeys;
    // Probability cells above 1: used as they are, warned about once.
    long long probabilitiesAboveOne = 0;
    RowBuffer rowBuffer{0};
};
