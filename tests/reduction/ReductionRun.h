#pragma once
// Whole runs of the DatasetReduction action through the host's run loop, on
// tables held in memory, with the log captured.

#include "reduction/DatasetReduction.h"
#include "testsupport/MemoryRun.h"
#include "testsupport/RowGenerator.h"
#include "testsupport/ThreadCountGuard.h"

#include <QRegularExpression>
#include <memory>

using ReductionRun = MemoryRun;

inline std::unique_ptr<DatasetReduction> reductionAction(int algo, const QStringList& variables) {
    auto a = std::make_unique<DatasetReduction>(XMLNode::emptyNode(), nullptr);
    a->algo = std::uint8_t(algo);
    a->variables = variables;
    a->primaryKey = "id";
    return a;
}

inline std::unique_ptr<ReductionRun> runReduction(DatasetReduction& action, const TextTable& table) {
    return std::make_unique<ReductionRun>(runInMemory(action, {&table}));
}

// A table "id", "x0", "x1", ... of rows given as numbers.
inline TextTable numberTable(const std::vector<std::vector<double>>& rows) {
    TextTable t;
    t.columns << "id";
    const std::size_t nVars = rows.empty() ? 0 : rows[0].size();
    for (std::size_t j = 0; j < nVars; ++j) t.columns << QString("x%1").arg(j);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::optional<QString>> cells{QString("r%1").arg(r)};
        for (double v : rows[r]) cells.emplace_back(QString::number(v, 'g', 17));
        t.rows.push_back(std::move(cells));
    }
    return t;
}

// The number after "label" in the last log line that holds it (NaN if none).
inline double lastLoggedNumber(const QStringList& lines, const QString& label) {
    const QRegularExpression re(QRegularExpression::escape(label) + R"(([-+0-9.eE]+|inf|nan))");
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const auto m = re.match(lines[i]);
        if (m.hasMatch()) return m.captured(1).toDouble();
    }
    return std::nan("");
}
