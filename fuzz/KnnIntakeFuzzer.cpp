// KNN intake: a small table decoded from the fuzz bytes (numbers, texts,
// nan, inf, huge values, nulls) with bounded settings (and now and then a
// setting the action must refuse), run through the host's run loop. The run
// must end: finished, or refused or failed with an error logged. A finished
// run's rows are checked: one per kept row, This_Idx counting from 0,
// neighbours in range, never the row itself nor twice, distances
// non-negative and ascending, missing neighbours last.

#include "FuzzSupport.h"

#include "knn/KNN.h"

#include <cmath>
#include <memory>
#include <set>

namespace {

struct Decoded {
    TextTable table;
    std::unique_ptr<KNN> knn;
    bool computeFull = true;
};

Decoded decode(fuzz::ByteReader& in) {
    Decoded d;
    d.knn = std::make_unique<KNN>(XMLNode::emptyNode(), nullptr);
    KNN& knn = *d.knn;

    const int nVars = in.range(1, 3);
    const bool withFrom = in.rarely(3);
    const bool withTo = in.rarely(3);
    d.table.columns << QStringLiteral("id") << variableNames(nVars);
    if (withFrom) d.table.columns << QStringLiteral("f");
    if (withTo) d.table.columns << QStringLiteral("t");

    knn.primaryKey = QStringLiteral("id");
    knn.variables = variableNames(nVars);
    if (withFrom) knn.from = QStringLiteral("f");
    if (withTo) knn.to = QStringLiteral("t");
    knn.k = in.range(1, 8);
    knn.distanceDefinition = std::int8_t(in.range(squaredEuclideanDefinition, earthDefinition));
    knn.m = in.range(1, 4);
    knn.maxNeighbour = in.range(1, 60);
    static const double stops[] = {KNN::Defaults::optimisticStop, 1.0, 0.5, 0.0, 2.0, -1.0, std::nan("")};
    knn.optimisticStop = stops[in.byte() % 7];
    static const char* const minDists[] = {"-1", "0", "0.5", "abc", "", "nan", "1e308", "-inf", "${UNSET}"};
    knn.minDist = QString::fromLatin1(minDists[in.byte() % 9]);
    knn.ncpu = in.range(1, 3);
    knn.seed = in.range(-2, 100);
    // The exact search ignores the seed: half the runs take it, from the
    // seed's last bit (no byte of its own, so the corpus decodes as before),
    // and now and then a value the action refuses.
    knn.algo = knn.seed == 100 ? 2 : (knn.seed & 1) ? int(KnnMethod::exact) : int(KnnMethod::pivot);
    knn.blockSize = in.range(1, 8);
    d.computeFull = !in.rarely(16);

    // Settings outside what a run accepts, or names that match no column.
    if (in.rarely(10)) {
        switch (in.byte() % 9) {
        case 0:
            knn.k = 0;
            break;
        case 1:
            knn.k = KNN::maxK + 1;
            break;
        case 2:
            knn.k = -7;
            break;
        case 3:
            knn.m = 0;
            break;
        case 4:
            knn.blockSize = 0;
            break;
        case 5:
            knn.variables.clear();
            break;
        case 6:
            knn.distanceDefinition = earthDefinition;
            knn.variables << QStringLiteral("x0");
            break;
        case 7:
            knn.distanceDefinition = std::int8_t(in.byte());
            break;
        default:
            knn.variables << QStringLiteral("missing");
            break;
        }
    }

    const bool clean = !in.rarely(4);
    const int nRows = in.range(0, fuzz::maxFuzzRows);
    for (int r = 0; r < nRows && !in.empty(); ++r) {
        std::vector<std::optional<QString>> cells = fuzz::keyAndVariableCells(in, r, nVars, clean);
        if (withFrom) cells.emplace_back(in.rarely(4) ? in.cell(false) : QString::number(in.range(0, 1)));
        if (withTo) cells.emplace_back(in.rarely(4) ? in.cell(false) : QString::number(in.range(0, 1)));
        d.table.rows.push_back(std::move(cells));
    }
    return d;
}

void checkResult(const Decoded& d, const CollectingSink& out) {
    const int k = d.knn->k;
    const int nOut = int(out.rows.size());
    FUZZ_CHECK(nOut <= int(d.table.rows.size()), QString::number(nOut));
    for (int r = 0; r < nOut; ++r) {
        const auto& row = out.rows[std::size_t(r)];
        FUZZ_CHECK(int(row.size()) == 2 * k + 2, QString::number(row.size()));
        FUZZ_CHECK(row[1] && row[1]->toInt() == r, QStringLiteral("This_Idx of row %1").arg(r));
        std::set<int> seen;
        double previous = -INFINITY;
        bool missing = false;
        for (int j = 0; j < k; ++j) {
            const auto& index = row[std::size_t(2 + 2 * j)];
            const auto& distance = row[std::size_t(3 + 2 * j)];
            FUZZ_CHECK(bool(index) == bool(distance), QStringLiteral("row %1 pair %2 half null").arg(r).arg(j));
            if (!index) {
                missing = true;
                continue;
            }
            FUZZ_CHECK(!missing, QStringLiteral("row %1: a neighbour after a missing one").arg(r));
            bool isNumber = false;
            const int neighbour = index->toInt(&isNumber);
            FUZZ_CHECK(isNumber && neighbour >= 0 && neighbour < nOut,
                       QStringLiteral("row %1 neighbour %2 of %3 rows").arg(r).arg(*index).arg(nOut));
            FUZZ_CHECK(neighbour != r, QStringLiteral("row %1 is its own neighbour").arg(r));
            FUZZ_CHECK(seen.insert(neighbour).second, QStringLiteral("row %1 has %2 twice").arg(r).arg(neighbour));
            const double value = distance->toDouble(&isNumber);
            FUZZ_CHECK(isNumber && std::isfinite(value) && value >= 0,
                       QStringLiteral("row %1 distance %2").arg(r).arg(*distance));
            FUZZ_CHECK(value >= previous, QStringLiteral("row %1: distances not ascending").arg(r));
            previous = value;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLog();
    fuzz::ByteReader in(data, size);
    Decoded d = decode(in);
    fuzz::dumpTable("pin 0", d.table);
    fuzz::dumpSettings(*d.knn);

    CollectingSink out;
    const bool finished = fuzz::runAndCheckOutcome(*d.knn, {&d.table}, out, d.computeFull);
    if (finished) checkResult(d, out);
    return 0;
}
