// AssignmentSolver intake: a product table (pin 1) and a customer table
// (pin 0) decoded from the fuzz bytes, with small search settings so that a
// run takes milliseconds (and now and then a setting the action must
// refuse), run through the host's run loop. The run must end: finished, or
// refused or failed with an error logged. A finished run's rows are checked:
// one per customer, every customer shown exactly nAds products or none, no
// product shown more often than its maximum quantity, ER the sum of the
// shown products' ER_ values.

#include "FuzzSupport.h"

#include "assignment/AssignmentSolver.h"

#include <climits>
#include <cmath>
#include <map>
#include <memory>

namespace {

struct Decoded {
    TextTable customers;
    TextTable products;
    std::unique_ptr<AssignmentSolver> solver;
    bool computeFull = true;
    int nAds = 0; // when nAds is a plain integer
};

Decoded decode(fuzz::ByteReader& in) {
    Decoded d;
    d.solver = std::make_unique<AssignmentSolver>(XMLNode::emptyNode(), nullptr);
    AssignmentSolver& s = *d.solver;

    const int nProducts = in.range(0, 8);
    QStringList names;
    for (int p = 0; p < nProducts; ++p)
        names << (in.rarely(12) ? in.shortText(3) : QStringLiteral("P%1").arg(in.rarely(10) ? 0 : p));

    d.products.columns << AssignmentSolver::Defaults::productName << AssignmentSolver::Defaults::productMargin
                       << AssignmentSolver::Defaults::productMaxQuantity;
    for (int p = 0; p < nProducts; ++p) {
        std::vector<std::optional<QString>> cells;
        cells.emplace_back(names[p]);
        cells.push_back(in.rarely(6) ? in.cell(false) : QString::number(in.range(0, 30)));
        cells.push_back(in.rarely(6) ? in.cell(false) : QString::number(in.range(0, 6)));
        d.products.rows.push_back(std::move(cells));
    }

    s.useNameFromList = !in.rarely(4);
    s.productList = names;
    if (in.rarely(10) && !s.productList.isEmpty()) s.productList.removeAt(in.range(0, int(names.size()) - 1));
    if (in.rarely(16)) s.productList << QStringLiteral("absent");
    s.primaryKey = QStringLiteral("CustomerId");
    d.nAds = in.range(1, 4);
    s.nAds = QString::number(d.nAds);
    s.search.nIter = in.range(1, 3);
    s.search.highLevelIteration = in.range(0, 2);
    s.search.intensification = in.flag();
    s.search.nIterDiversification = in.range(1, 3);
    s.search.stoppinCriteriaNIterWithoutImprovements = in.range(1, 10);
    s.search.stopInnerLoop = in.range(1, 30);
    s.search.tabuListSize = in.range(0, 20);
    static const double percentiles[] = {
        AssignmentSolver::Defaults::rhoStartPercentile, 0.0, 1.0, 0.9, -1.0, 2.0, std::nan("")};
    s.search.rhoStartPercentile = percentiles[in.byte() % 7];
    s.search.seed = in.range(0, 100);
    s.search.algo = in.rarely(3) ? 1 : 0;
    d.computeFull = !in.rarely(16);

    // Settings outside what a run accepts.
    if (in.rarely(10)) {
        d.nAds = 0;
        switch (in.byte() % 7) {
        case 0:
            s.nAds = QStringLiteral("0");
            break;
        case 1:
            s.nAds = QStringLiteral("-2");
            break;
        case 2:
            s.nAds = QStringLiteral("abc");
            break;
        case 3:
            s.nAds = QStringLiteral("${UNSET}");
            break;
        case 4:
            s.nAds = QStringLiteral("99");
            break;
        case 5:
            s.search.nIter = 0;
            break;
        default:
            s.search.nIter = -3;
            break;
        }
        if (in.rarely(4)) s.search.algo = 2;
    }

    d.customers.columns << QStringLiteral("CustomerId");
    for (const QString& name : s.productList) d.customers.columns << name;
    if (in.rarely(20) && d.customers.columns.size() > 1) d.customers.columns.removeLast();
    const bool clean = !in.rarely(4);
    const int nCustomers = in.range(0, fuzz::maxFuzzRows);
    for (int c = 0; c < nCustomers && !in.empty(); ++c) {
        std::vector<std::optional<QString>> cells;
        cells.emplace_back(in.rarely(20) ? in.cell(false) : QStringLiteral("C%1").arg(c));
        for (qsizetype p = 1; p < d.customers.columns.size(); ++p)
            cells.push_back(clean && !in.rarely(50) ? QString::number(in.byte() / 255.0, 'g', 3) : in.cell(false));
        d.customers.rows.push_back(std::move(cells));
    }
    return d;
}

// The maximum quantity of each product name given once on pin 1, truncated
// as the intake reads it. A quantity that is not a number is left out: such a
// row is either not read or fails the run.
std::map<QString, int> maximumQuantities(const TextTable& products) {
    std::map<QString, int> count;
    std::map<QString, int> quantity;
    for (const auto& row : products.rows) {
        const QString name = row[0].value_or(QString());
        ++count[name];
        const QByteArray text = row[2].value_or(QString()).toUtf8();
        bool ok = false;
        const double value = parseFiniteNumber(text.constData(), std::size_t(text.size()), &ok);
        if (ok) quantity[name] = value >= double(INT_MAX) ? INT_MAX : value <= double(INT_MIN) ? INT_MIN : int(value);
    }
    std::map<QString, int> unique;
    for (const auto& [name, n] : count)
        if (n == 1 && quantity.count(name)) unique[name] = quantity[name];
    return unique;
}

void checkResult(const Decoded& d, const CollectingSink& out) {
    if (out.rows.empty()) return;
    FUZZ_CHECK(out.rows.size() == d.customers.rows.size(), QString::number(out.rows.size()));
    // Layout: key, n flags, n ER_ values (double), ER (double), dropped products.
    int n = 0;
    while (n + 1 < int(out.metaTypes.size()) && out.metaTypes[std::size_t(n + 1)].type != MetaInfo::Double) ++n;
    FUZZ_CHECK(2 * n + 2 <= int(out.columns.size()), QString::number(out.columns.size()));
    FUZZ_CHECK(out.columns[2 * n + 1] == QLatin1String("ER"), out.columns[2 * n + 1]);
    const std::map<QString, int> maxima = maximumQuantities(d.products);
    std::vector<int> shownCount(std::size_t(n), 0);
    for (std::size_t c = 0; c < out.rows.size(); ++c) {
        const auto& row = out.rows[c];
        int shown = 0;
        double sum = 0;
        for (int p = 0; p < n; ++p) {
            const QString flag = row[std::size_t(p + 1)].value_or(QString());
            FUZZ_CHECK(flag == QLatin1String("0") || flag == QLatin1String("1"), flag);
            if (flag == QLatin1String("1")) {
                ++shown;
                ++shownCount[std::size_t(p)];
                sum += row[std::size_t(n + 1 + p)].value_or(QString()).toDouble();
            }
        }
        FUZZ_CHECK(shown == 0 || d.nAds == 0 || shown == d.nAds,
                   QStringLiteral("customer %1 shown %2 of nAds %3").arg(c).arg(shown).arg(d.nAds));
        const double total = row[std::size_t(2 * n + 1)].value_or(QString()).toDouble();
        FUZZ_CHECK(std::fabs(total - sum) <= 1e-9 * (1 + std::fabs(sum)),
                   QStringLiteral("customer %1 ER %2, shown sum %3").arg(c).arg(total).arg(sum));
        for (std::size_t i = std::size_t(2 * n + 2); i < row.size(); ++i)
            FUZZ_CHECK(row[i] && *row[i] == QLatin1String("0"), QStringLiteral("dropped product column"));
    }
    for (int p = 0; p < n; ++p) {
        const auto found = maxima.find(out.columns[p + 1]);
        if (found == maxima.end()) continue;
        FUZZ_CHECK(shownCount[std::size_t(p)] <= std::max(found->second, 0),
                   QStringLiteral("product %1 shown %2 times, maximum %3")
                       .arg(out.columns[p + 1])
                       .arg(shownCount[std::size_t(p)])
                       .arg(found->second));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLog();
    fuzz::ByteReader in(data, size);
    Decoded d = decode(in);
    fuzz::dumpTable("pin 1", d.products);
    fuzz::dumpTable("pin 0", d.customers);
    fuzz::dumpSettings(*d.solver);

    CollectingSink out;
    const bool finished = fuzz::runAndCheckOutcome(*d.solver, {&d.customers, &d.products}, out, d.computeFull);
    if (finished) checkResult(d, out);
    return 0;
}
