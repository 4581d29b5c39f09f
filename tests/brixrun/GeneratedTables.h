#pragma once
// Generated input tables for the runner tests that need volume: runs long
// enough to be stopped in their compute step, inputs whose working memory
// does not fit an address-space limit, runs repeated on other thread counts.
// Every table follows from its arguments alone (the portable engine of
// testsupport/RowGenerator.h, no clock), so a failure can be replayed.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "runner/RunnerHarness.h"
#include "testsupport/RowGenerator.h"

// "id,<names...>" and nRows rows "r<i>" with nVars values: i / scale for i
// drawn below range (range 0: the row number itself in every column).
inline QByteArray pointsCsv(int nRows, const QStringList& names, unsigned range, int scale, std::uint64_t seed) {
    GridRows<PortableEngine, unsigned> grid(int(names.size()), range, seed);
    std::vector<unsigned> values(static_cast<std::size_t>(names.size()));
    QByteArray text = "id," + names.join(',').toUtf8() + '\n';
    text.reserve(qsizetype(nRows) * (8 + 7 * names.size()));
    for (int r = 0; r < nRows; ++r) {
        text += 'r' + QByteArray::number(r);
        if (range) grid.next(values.data());
        for (qsizetype v = 0; v < names.size(); ++v) {
            text += ',';
            const unsigned value = range ? values[std::size_t(v)] : unsigned(r);
            text += scale == 1 ? QByteArray::number(value) : QByteArray::number(double(value) / scale, 'g', 8);
        }
        text += '\n';
    }
    return text;
}

inline QStringList columnNames(const char* prefix, int n) {
    QStringList names;
    for (int i = 0; i < n; ++i) names << QString::fromLatin1(prefix) + QString::number(i);
    return names;
}

// The assignment's two tables: products "P<i>" with margins 1 .. 7 and the
// given maximum quantity; customers "C<i>" with one probability per product,
// 0.000 .. 0.999 (digits 0: every probability "0").
struct AssignmentTables {
    QByteArray products;
    QByteArray customers;
};

inline AssignmentTables assignmentCsv(int nCustomers, int nProducts, int maxQuantity, bool zeros, std::uint64_t seed) {
    AssignmentTables t;
    t.products = "ProductName,Margin,MaxQuantity\n";
    for (int p = 0; p < nProducts; ++p)
        t.products += 'P' + QByteArray::number(p) + ',' + QByteArray::number(1 + p % 7) + ',' +
                      QByteArray::number(maxQuantity) + '\n';
    GridRows<PortableEngine, unsigned> thousandths(nProducts, 1000, seed);
    std::vector<unsigned> values(static_cast<std::size_t>(nProducts));
    t.customers = "CustomerId";
    for (int p = 0; p < nProducts; ++p) t.customers += ",P" + QByteArray::number(p);
    t.customers += '\n';
    t.customers.reserve(qsizetype(nCustomers) * (8 + (zeros ? 2 : 6) * nProducts));
    for (int c = 0; c < nCustomers; ++c) {
        t.customers += 'C' + QByteArray::number(c);
        if (!zeros) thousandths.next(values.data());
        for (int p = 0; p < nProducts; ++p) {
            if (zeros) {
                t.customers += ",0";
                continue;
            }
            const unsigned value = values[std::size_t(p)];
            char digits[7] = {
                ',', '0', '.', char('0' + value / 100), char('0' + value / 10 % 10), char('0' + value % 10), 0};
            t.customers += digits;
        }
        t.customers += '\n';
    }
    return t;
}

// Starts brixrun with extra environment variables and a hook that runs in
// the child before it executes the program (setrlimit and the like).
inline std::unique_ptr<QProcess> startBrixrunWith(const QStringList& arguments,
                                                  const QList<std::pair<QString, QString>>& environment,
                                                  std::function<void()> inChild = {}) {
    ensureApplication();
    auto process = std::make_unique<QProcess>();
    process->setProgram(brixrunPath());
    process->setArguments(arguments);
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment) variables.insert(name, value);
    process->setProcessEnvironment(variables);
    if (inChild) process->setChildProcessModifier(std::move(inChild));
    process->start();
    process->waitForStarted();
    process->closeWriteChannel();
    return process;
}
