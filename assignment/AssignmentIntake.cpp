#include "AssignmentIntake.h"

#include "SearchSchedule.h"

#include "host/ActionItem.h"

#include "host/RunObserver.h"
#include "host/RunReport.h"

#include <QSet>

#include <climits>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The two constant text cells of the product columns ("0" and "1", padded).
alignas(4) const unsigned char textCellZero[4] = {0x82, 0x30, 0x00, 0x00};
alignas(4) const unsigned char textCellOne[4] = {0x82, 0x31, 0x00, 0x00};

enum class ProductState { Unseen, Seen, ZeroQuantity };

// The maximum quantity truncated toward zero; out-of-range values are held at
// the int limits (a quantity that large cannot bind anyway).
int truncatedQuantity(double value) {
    if (value >= double(INT_MAX)) return INT_MAX;
    if (value <= double(INT_MIN)) return INT_MIN;
    return int(value);
}

} // namespace

void AssignmentIntake::restart() {
    firstCall = true;
    rowsWritten = 0;
    solved = false;
    longCustomer = 0;
    longPosition = 0;
    longProducts.clear();
    nRows = 0;
    primaryKeyColumn = -1;
}

void AssignmentIntake::releaseRunMemory() {
    model.release();
    valueBuffer.clear();
    probabilityBuffer.clear();
    customerKeys.clear();
    probabilitiesAboveOne = 0;
    productColumns.clear();
    margin.clear();
}

bool AssignmentIntake::step() {
    if (firstCall) {
        firstCall = false;
        if (readProductTable()) return true;
        if (!action.mustComputeFull()) return writePlaceholderRow();
        OneRow* row = action.getNextRowFromInPin(0);
        if (!row) return true; // an empty customer table is no error
        if (findCustomerColumns(row)) return true;
        return bufferCustomerRow(row);
    }
    if (nRows == 0) {
        // Still reading customers.
        if (OneRow* row = action.getNextRowFromInPin(0)) return bufferCustomerRow(row);
        nRows = int(customerKeys.size());
        if (probabilitiesAboveOne > 0)
            warnRun(action, QStringLiteral("\nAssignment WARNING: %1 probability cells are above 1 (a purchase "
                                           "probability is at most 1); their expected revenues are used as they are")
                                .arg(probabilitiesAboveOne));
        if (nRows == 0) return true;
    }
    return writeResultRow();
}

namespace {

// A maximum quantity that is not a number cannot be truncated to an integer:
// it is refused like a bad margin. A fraction or a count beyond the integers
// the stock is kept in would silently become another count.
bool readQuantity(ActionItem& action, OneRow* row, int column, int* quantity) {
    bool ok = false;
    const double value = row->colAsDouble(column, &ok);
    if (!ok || std::isnan(value)) {
        failRun(action, QStringLiteral("\nERROR maximum quantity is not a number: '%1'").arg(cellForMessage(row->col(column))));
        return false;
    }
    if (value != std::trunc(value) || value < double(INT_MIN) || value > double(INT_MAX)) {
        failRun(action, QStringLiteral("\nERROR maximum quantity must be a whole number from %1 to %2: '%3'")
                            .arg(INT_MIN)
                            .arg(INT_MAX)
                            .arg(cellForMessage(row->col(column))));
        return false;
    }
    *quantity = truncatedQuantity(value);
    return true;
}

bool readMargin(ActionItem& action, OneRow* row, int column, double* value) {
    bool ok = false;
    *value = row->colAsDouble(column, &ok);
    if (!ok) {
        failRun(action, QStringLiteral("\nERROR margin is not a number: '%1'").arg(cellForMessage(row->col(column))));
        return false;
    }
    return true;
}

} // namespace

// Reads the whole of pin 1, settles the kept and dropped products and lays out
// the output row. True: the run ends (failed).
bool AssignmentIntake::readProductTable() {
    OneRow* row = action.getNextRowFromInPin(1);
    if (!row) {
        failRun(action, QStringLiteral("\nERROR: No table with problem definition on pin 1?"));
        return true;
    }
    ProductColumns columns;
    columns.name = row->getIndexOfColumn(settings.productName);
    columns.margin = row->getIndexOfColumn(settings.productMargin);
    columns.maxQuantity = row->getIndexOfColumn(settings.productMaxQuantity);
    if (columns.name < 0) failRun(action, missingColumnText(settings.productName, 1));
    if (columns.margin < 0) failRun(action, missingColumnText(settings.productMargin, 1));
    if (columns.maxQuantity < 0) failRun(action, missingColumnText(settings.productMaxQuantity, 1));
    if (columns.name < 0 || columns.margin < 0 || columns.maxQuantity < 0) return true;

    QStringList keptProducts;
    QStringList droppedProducts;
    model.maxQuantity.clear();
    model.minQuantity.clear();
    margin.clear();
    const bool failed = settings.useNameFromList ? readListedProducts(row, columns, keptProducts, droppedProducts)
                                                 : readTableProducts(row, columns, keptProducts, droppedProducts);
    if (failed) return true;
    declareOutputRow(keptProducts, droppedProducts);
    return false;
}

// The products of productList, in its order, from the rows of pin 1 that
// name them (other rows are passed over); every listed product needs a row.
bool AssignmentIntake::readListedProducts(OneRow* row, const ProductColumns& columns, QStringList& keptProducts,
                                          QStringList& droppedProducts) {
    std::vector<int>& maxQuantity = model.maxQuantity;
    std::vector<int>& minQuantity = model.minQuantity;
    const int n = int(settings.productList.size());
    // A name listed twice would take one column of pin 0 twice, and its
    // second place would never find its row.
    for (int p = 1; p < n; ++p) {
        if (settings.productList.indexOf(settings.productList[p]) < p) {
            failRun(action, QStringLiteral("\nERROR product '%1' appears more than once in the product list")
                                .arg(settings.productList[p]));
            return true;
        }
    }
    margin.fill(0.0, n);
    maxQuantity.assign(std::size_t(n), 0);
    minQuantity.assign(std::size_t(n), 0);
    std::vector<ProductState> state(std::size_t(n), ProductState::Unseen);
    for (; row; row = action.getNextRowFromInPin(1)) {
        const int p = int(settings.productList.indexOf(detach(row->col(columns.name))));
        if (p < 0) continue;
        // A second row would silently take the place of the first.
        if (state[std::size_t(p)] != ProductState::Unseen) {
            failRun(action, QStringLiteral("\nERROR product '%1' is on more than one row of the table on pin 1")
                                .arg(settings.productList[p]));
            return true;
        }
        state[std::size_t(p)] = ProductState::Seen;
        if (!readMargin(action, row, columns.margin, &margin[p])) return true;
        minQuantity[std::size_t(p)] = 0;
        int quantity = 0;
        if (!readQuantity(action, row, columns.maxQuantity, &quantity)) return true;
        maxQuantity[std::size_t(p)] = quantity;
        if (quantity == 0) state[std::size_t(p)] = ProductState::ZeroQuantity;
    }
    bool missing = false;
    QVector<bool> dropped(n, false);
    for (int p = n - 1; p >= 0; --p) {
        if (state[std::size_t(p)] == ProductState::Unseen) {
            failRun(action, QStringLiteral("\nERROR cannot find Margin, MinQuantity, MaxQuantity for product '") +
                                settings.productList[p] + QStringLiteral("' in table on pin 1"));
            missing = true;
        } else if (state[std::size_t(p)] == ProductState::ZeroQuantity) {
            dropped[p] = true;
            droppedProducts.append(settings.productList[p]);
        }
    }
    if (missing) return true;
    // Keep the list order of the products that take part.
    QVector<double> keptMargin;
    std::vector<int> keptMax;
    for (int p = 0; p < n; ++p) {
        if (dropped[p]) continue;
        keptProducts.append(settings.productList[p]);
        keptMargin.append(margin[p]);
        keptMax.push_back(maxQuantity[std::size_t(p)]);
    }
    margin = keptMargin;
    maxQuantity = keptMax;
    minQuantity.assign(keptMax.size(), 0);
    return false;
}

// Every row of pin 1 is a product, in row order.
bool AssignmentIntake::readTableProducts(OneRow* row, const ProductColumns& columns, QStringList& keptProducts,
                                         QStringList& droppedProducts) {
    // Two rows of one name would make two products of one pin-0 column,
    // which a customer could be shown twice.
    QSet<QString> names;
    for (; row; row = action.getNextRowFromInPin(1)) {
        const QString name = detach(row->col(columns.name));
        if (names.contains(name)) {
            failRun(action,
                    QStringLiteral("\nERROR product '%1' is on more than one row of the table on pin 1").arg(name));
            return true;
        }
        names.insert(name);
        int quantity = 0;
        if (!readQuantity(action, row, columns.maxQuantity, &quantity)) return true;
        if (quantity == 0) {
            droppedProducts.append(name);
            continue;
        }
        model.maxQuantity.push_back(quantity);
        keptProducts.append(name);
        double value = 0.0;
        if (!readMargin(action, row, columns.margin, &value)) return true;
        margin.append(value);
        model.minQuantity.push_back(0);
    }
    return false;
}

// The output layout: key, product flags, values, total, dropped products.
void AssignmentIntake::declareOutputRow(const QStringList& keptProducts, const QStringList& droppedProducts) {
    const int n = int(keptProducts.size());
    keptNames = keptProducts;
    droppedNames = droppedProducts;
    model.nProducts = n;
    OneRow* out = action.getOutputRowForOutputPin(0);
    if (settings.longFormat) {
        out->setNumberOfColumns(3);
        out->setColName(0, settings.primaryKey);
        out->setColName(1, QStringLiteral("Product"));
        out->setColName(2, QStringLiteral("ER"));
        out->setMetaType(2, MetaInfo(MetaInfo::Double, -1));
    } else {
        declareWideOutputRow(out);
    }
    if (n == 0) {
        // Nothing to solve: the result rows carry only the keys, an ER of 0
        // and the dropped products.
        warnRun(action, QStringLiteral("Assignment WARNING: every product has a maximum quantity of 0: no "
                                       "product can be shown to any customer"));
    }
}

void AssignmentIntake::declareWideOutputRow(OneRow* out) {
    const QStringList& keptProducts = keptNames;
    const QStringList& droppedProducts = droppedNames;
    const int n = int(keptProducts.size());
    const int d = int(droppedProducts.size());
    out->setNumberOfColumns(d + 2 * n + 2);
    out->setColName(0, settings.primaryKey);
    for (int p = 0; p < n; ++p) {
        out->setColName(p + 1, keptProducts[p]);
        out->setColName(n + 1 + p, QStringLiteral("ER_") + keptProducts[p]);
        out->setMetaType(n + 1 + p, MetaInfo(MetaInfo::Double, -1));
    }
    out->setColName(2 * n + 1, QStringLiteral("ER"));
    out->setMetaType(2 * n + 1, MetaInfo(MetaInfo::Double, -1));
    const void** cells = out->getAllColForWrite();
    for (int i = 0; i < d; ++i) {
        out->setColName(2 * n + 2 + i, droppedProducts[i]);
        cells[2 * n + 2 + i] = textCellZero;
    }
}

bool AssignmentIntake::writePlaceholderRow() {
    const int n = model.nProducts;
    OneRow* out = action.getOutputRowForOutputPin(0);
    rowBuffer.reset();
    out->setColAsString(0, rowBuffer, QStringLiteral("a"));
    if (settings.longFormat) {
        out->setColAsString(1, rowBuffer, QStringLiteral("a"));
        out->setColAsDouble(2, rowBuffer, 0.0);
        action.setRowReadyForOutput(0);
        return true;
    }
    for (int p = 0; p < n; ++p) {
        out->setCol(p + 1, textCellZero);
        out->setColAsDouble(n + 1 + p, rowBuffer, 0.0);
    }
    out->setColAsDouble(2 * n + 1, rowBuffer, 0.0);
    action.setRowReadyForOutput(0);
    return true;
}

// Looks up the key and product columns on the first customer row. True: the
// run ends (failed).
bool AssignmentIntake::findCustomerColumns(OneRow* row) {
    bool missing = false;
    primaryKeyColumn = row->getIndexOfColumn(settings.primaryKey);
    if (primaryKeyColumn < 0) {
        failRun(action, missingColumnText(settings.primaryKey, 0));
        missing = true;
    }
    action.busyMark = BusyMark::Computing;
    productColumns.clear();
    for (int p = 0; p < model.nProducts; ++p) {
        const QString& name = keptNames[p];
        const int column = row->getIndexOfColumn(name);
        productColumns.append(column);
        if (column < 0) {
            failRun(action, missingColumnText(name, 0));
            missing = true;
        }
    }
    return missing;
}

bool AssignmentIntake::bufferCustomerRow(OneRow* row) {
    customerKeys.append(detach(row->col(primaryKeyColumn)));
    const int n = model.nProducts;
    const std::size_t first = probabilityBuffer.size();
    probabilityBuffer.grow(std::size_t(n));
    for (int p = n - 1; p >= 0; --p) {
        bool ok = false;
        const double probability = row->colAsDouble(productColumns[p], &ok);
        // Only the probability is kept; the search's cell is worked out
        // again from it when the search starts (fillSearchValues), and here
        // for the range check.
        const float value = searchValue(probability, margin[p]);
        probabilityBuffer[first + std::size_t(p)] = probability;
        if (probability > 1.0) ++probabilitiesAboveOne;
        if (!ok) {
            failRun(action, QStringLiteral("\nERROR probability is not a number: '%1'")
                                .arg(cellForMessage(row->col(productColumns[p]))));
            return true;
        }
        // An infinite value would be written as the pair's revenue and win
        // every comparison of the search.
        if (!std::isfinite(value)) {
            failRun(action,
                    QStringLiteral("\nERROR the expected revenue of customer '%1' for product '%2' is beyond the "
                                   "single-precision range (3.40282e+38): probability '%3' times margin %4")
                        .arg(customerKeys.back(), keptNames[p], cellForMessage(row->col(productColumns[p])))
                        .arg(margin[p]));
            return true;
        }
    }
    return false;
}

// The search's single-precision cells, from the probabilities as read, one
// customer after another: the intake keeps one double per cell instead of a
// float beside it. False when the run was stopped meanwhile.
bool AssignmentIntake::fillSearchValues() {
    const int n = model.nProducts;
    const std::size_t customers = probabilityBuffer.size() / std::size_t(n);
    valueBuffer.clear();
    valueBuffer.grow(probabilityBuffer.size());
    std::size_t i = 0;
    for (std::size_t c = 0; c < customers; ++c) {
        if ((c & 16383) == 0 && !model.isRunning()) return false;
        for (int p = 0; p < n; ++p, ++i) valueBuffer[i] = searchValue(probabilityBuffer[i], margin[p]);
    }
    return true;
}

// The expected revenue the user reads: the probability as read times the
// margin, in double precision (a zero margin gives 0, 0.201 times 12 gives
// 2.412), not the search's single-precision cell less its adCost.
double AssignmentIntake::revenue(int customer, int product) const {
    return probabilityBuffer[std::size_t(customer) * std::size_t(model.nProducts) + std::size_t(product)] *
           margin[product];
}

// Writes the result row of customer rowsWritten; the first one runs the solver.
// The figures of the result for the host: the total expected revenue, the
// customers shown, and per product (kept, then dropped) how often it is
// shown, its maximum quantity and what it earns.
void AssignmentIntake::reportResultFigures() {
    RunObserver* observer = model.signal.observer;
    if (!observer) return;
    const int n = model.nProducts;
    const int dropped = int(droppedNames.size());
    const QStringList names = keptNames + droppedNames;
    std::vector<double> shown(std::size_t(n + dropped), 0.0), earned(std::size_t(n + dropped), 0.0),
        quantity(std::size_t(n + dropped), 0.0);
    for (int p = 0; p < n; ++p) quantity[std::size_t(p)] = model.maxQuantity[std::size_t(p)];
    double total = 0.0;
    long long customersShown = 0;
    for (int c = 0; c < nRows && std::size_t(c) < model.bestAssignment.size(); ++c) {
        const CustomerList& list = model.bestAssignment[std::size_t(c)];
        if (!list.empty()) ++customersShown;
        // The customer's sum as its ER cell holds it, so that the total is
        // the sum of the ER column.
        double sum = 0.0;
        for (int i = int(list.size()) - 1; i >= 0; --i) {
            const int p = list[std::size_t(i)];
            const double value = revenue(c, p);
            shown[std::size_t(p)] += 1.0;
            earned[std::size_t(p)] += value;
            sum += value;
        }
        total += sum;
    }
    reportFigure(observer, "customers", nRows);
    reportFigure(observer, "customersShown", double(customersShown));
    reportFigure(observer, "totalExpectedRevenue", total);
    reportNames(observer, "products", names);
    reportSeries(observer, "productShown", shown.data(), shown.size());
    reportSeries(observer, "productMaxQuantity", quantity.data(), quantity.size());
    reportSeries(observer, "productRevenue", earned.data(), earned.size());
}

bool AssignmentIntake::writeResultRow() {
    const int n = model.nProducts;
    if (!solved) {
        solved = true;
        model.signal.observer = runObserverOf(action);
        if (n > 0) {
            if (fillSearchValues()) runAssignmentSolver(model, valueBuffer);
        } else
            model.nCustomers = nRows;
        // A search the host stopped has no result: no row of it goes out.
        if (!model.isRunning()) return true;
        reportResultFigures();
    }
    if (settings.longFormat) return writeLongRow();
    if (rowsWritten % 4096 == 0) reportProgress(model.signal.observer, RunPhase::writing, rowsWritten, nRows);
    const int c = rowsWritten;
    OneRow* out = action.getOutputRowForOutputPin(0);
    rowBuffer.reset();
    out->setColAsString(0, rowBuffer, customerKeys[c]);
    for (int p = 0; p < n; ++p) out->setCol(p + 1, textCellZero);
    double sum = 0.0;
    if (std::size_t(c) < model.bestAssignment.size()) {
        const CustomerList& shown = model.bestAssignment[std::size_t(c)];
        for (int i = int(shown.size()) - 1; i >= 0; --i) {
            const int p = shown[std::size_t(i)];
            out->setCol(p + 1, textCellOne);
            sum += revenue(c, p);
        }
    }
    for (int p = n - 1; p >= 0; --p) out->setColAsDouble(n + 1 + p, rowBuffer, revenue(c, p));
    out->setColAsDouble(2 * n + 1, rowBuffer, sum);
    action.setRowReadyForOutput(0);
    ++rowsWritten;
    if (rowsWritten >= model.nCustomers) {
        // The last row's cells live in rowBuffer until the host has taken the
        // row, after this call: the buffer is freed by the host's own release.
        releaseRunMemory();
        return true;
    }
    return false;
}

// The long format's next row: the next product shown to the current
// customer, in output column order, or to the next customer shown any. True
// once every shown pair is written.
bool AssignmentIntake::writeLongRow() {
    while (longCustomer < nRows) {
        const int c = longCustomer;
        if (longPosition == 0) {
            longProducts.clear();
            if (std::size_t(c) < model.bestAssignment.size()) longProducts = model.bestAssignment[std::size_t(c)];
            std::sort(longProducts.begin(), longProducts.end());
        }
        if (longPosition >= longProducts.size()) {
            ++longCustomer;
            longPosition = 0;
            if (longCustomer % 4096 == 0) reportProgress(model.signal.observer, RunPhase::writing, longCustomer, nRows);
            continue;
        }
        const int p = longProducts[longPosition++];
        OneRow* out = action.getOutputRowForOutputPin(0);
        rowBuffer.reset();
        out->setColAsString(0, rowBuffer, customerKeys[c]);
        out->setColAsString(1, rowBuffer, keptNames[p]);
        out->setColAsDouble(2, rowBuffer, revenue(c, p));
        action.setRowReadyForOutput(0);
        return false;
    }
    releaseRunMemory();
    return true;
}
