// DatasetReduction intake: a small table decoded from the fuzz bytes with
// bounded settings (graph grouping or k-means, few iterations and centers;
// now and then a setting the action must refuse), run through the host's run
// loop. The run must end: finished, or refused or failed with an error
// logged. A finished run's rows are checked: one per input row in input
// order, segments in range; for k-means every weight is its segment's row
// count, distances finite and non-negative, and rows of one segment share
// its center.

#include "FuzzSupport.h"

#include "reduction/DatasetReduction.h"

#include <cmath>
#include <map>
#include <memory>

namespace {

struct Decoded {
    TextTable table;
    std::unique_ptr<DatasetReduction> action;
    bool computeFull = true;
};

Decoded decode(fuzz::ByteReader& in) {
    Decoded d;
    d.action = std::make_unique<DatasetReduction>(XMLNode::emptyNode(), nullptr);
    DatasetReduction& a = *d.action;

    const int nVars = in.range(1, 3);
    d.table.columns << QStringLiteral("id") << variableNames(nVars);
    a.primaryKey = QStringLiteral("id");
    a.variables = variableNames(nVars);

    a.algo = std::uint8_t(in.range(0, 3));
    a.distanceDefinition = std::int8_t(in.range(squaredEuclideanDefinition, earthDefinition));
    a.newSize = in.range(1, 12);
    a.nIter = in.range(1, 6);
    a.nRetry = in.range(1, 3);
    a.smartRetry = in.range(1, 4);
    static const double distances[] = {
        DatasetReduction::Defaults::maxDistance, 0.0, 1.0, 100.0, -1.0, 1e300, std::nan("")};
    a.maxDistance = distances[in.byte() % 7];
    a.reductionFactor = in.range(1, 6);
    a.m = in.range(1, 4);
    a.maxNeighbour = in.range(1, 60);
    a.ncpu = in.range(1, 3);
    a.seed = in.range(0, 100);
    a.blockSize = in.range(1, 8);
    d.computeFull = !in.rarely(16);

    // Settings outside what a run accepts, or names that match no column.
    if (in.rarely(10)) {
        switch (in.byte() % 12) {
        case 0:
            a.newSize = 0;
            break;
        case 1:
            a.nRetry = 0;
            break;
        case 2:
            a.nIter = -1;
            break;
        case 3:
            a.blockSize = 0;
            break;
        case 4:
            a.reductionFactor = 0;
            break;
        case 5:
            a.reductionFactor = 256;
            break;
        case 6:
            a.algo = 4;
            break;
        case 7:
            a.variables.clear();
            break;
        case 8:
            a.distanceDefinition = earthDefinition;
            a.variables << QStringLiteral("x0");
            break;
        case 9:
            a.distanceDefinition = std::int8_t(in.byte());
            break;
        case 10:
            a.smartRetry = -4;
            break;
        default:
            a.variables << QStringLiteral("missing");
            break;
        }
    }

    const bool clean = !in.rarely(4);
    const int nRows = in.range(0, fuzz::maxFuzzRows);
    for (int r = 0; r < nRows && !in.empty(); ++r) {
        d.table.rows.push_back(fuzz::keyAndVariableCells(in, r, nVars, clean));
    }
    return d;
}

void checkResult(const Decoded& d, const CollectingSink& out) {
    const DatasetReduction& a = *d.action;
    const int nRows = int(d.table.rows.size());
    const int nVars = int(a.variables.size());
    FUZZ_CHECK(int(out.rows.size()) == nRows, QStringLiteral("%1 rows of %2").arg(out.rows.size()).arg(nRows));
    if (nRows == 0) return;
    const bool kMeans = a.algo == 1 || a.algo == 2;
    FUZZ_CHECK(int(out.columns.size()) == (kMeans ? 4 + nVars : 2), QString::number(out.columns.size()));
    const int limit = kMeans ? std::min(a.newSize, nRows) : nRows;
    std::map<int, int> counts;
    std::map<int, std::vector<std::optional<QString>>> centerOf;
    for (int r = 0; r < nRows; ++r) {
        const auto& row = out.rows[std::size_t(r)];
        // A null key is written as an empty text.
        FUZZ_CHECK(row[0] && *row[0] == d.table.rows[std::size_t(r)][0].value_or(QString()),
                   QStringLiteral("row %1 key").arg(r));
        bool ok = false;
        const int segment = row[1] ? row[1]->toInt(&ok) : -1;
        FUZZ_CHECK(ok && segment >= 0 && segment < limit,
                   QStringLiteral("row %1 segment %2 of %3").arg(r).arg(row[1].value_or("<null>")).arg(limit));
        ++counts[segment];
        if (!kMeans) continue;
        const double distance = row[3] ? row[3]->toDouble(&ok) : -1;
        FUZZ_CHECK(ok && std::isfinite(distance) && distance >= 0,
                   QStringLiteral("row %1 distance %2").arg(r).arg(row[3].value_or("<null>")));
        std::vector<std::optional<QString>> center(row.begin() + 4, row.end());
        const auto known = centerOf.find(segment);
        if (known == centerOf.end())
            centerOf[segment] = center;
        else
            FUZZ_CHECK(known->second == center, QStringLiteral("segment %1 has two centers").arg(segment));
    }
    if (!kMeans) return;
    for (int r = 0; r < nRows; ++r) {
        const auto& row = out.rows[std::size_t(r)];
        const int segment = row[1]->toInt();
        FUZZ_CHECK(row[2] && row[2]->toInt() == counts[segment], QStringLiteral("segment %1 weight %2, rows %3")
                                                                     .arg(segment)
                                                                     .arg(row[2].value_or("<null>"))
                                                                     .arg(counts[segment]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLog();
    fuzz::ByteReader in(data, size);
    Decoded d = decode(in);
    fuzz::dumpTable("pin 0", d.table);
    fuzz::dumpSettings(*d.action);

    CollectingSink out;
    const bool finished = fuzz::runAndCheckOutcome(*d.action, {&d.table}, out, d.computeFull);
    if (finished) checkResult(d, out);
    return 0;
}
