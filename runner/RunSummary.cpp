/*
 * Collects what a run reports while it works (time per phase, progress, named figures, series and
 * name lists) and turns it into a JSON document, a one-line result and a progress text. Reporting
 * calls store values under one mutex, and the getters take the same mutex and return copies. The
 * document and the result line are built only through those getters, by the names the values were
 * stored under, so a name must match on both sides. The mutex is not recursive: code that holds it
 * must not call a getter. Calling finish() stops the clock, after which times no longer change and
 * progress reports are ignored.
 */
#include "RunSummary.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// JSON has no NaN or infinity: such a figure is written as null.
QJsonValue number(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue();
}

// With a count of 0 every figure is written as null, so that an empty series cannot be read as one
// whose values are all 0. The keys are present either way.
QJsonObject distributionObject(const Distribution& d) {
    QJsonObject o;
    o["count"] = double(d.count);
    const auto put = [&](const char* name, double value) { o[name] = d.count ? number(value) : QJsonValue(); };
    put("mean", d.mean);
    put("min", d.min);
    put("p10", d.p10);
    put("p25", d.p25);
    put("median", d.median);
    put("p75", d.p75);
    put("p90", d.p90);
    put("p99", d.p99);
    put("max", d.max);
    return o;
}

// Six significant digits, with an exponent once the number needs more: 1234567 becomes
// "1.23457e+06".
QString shortNumber(double value) {
    return QString::number(value, 'g', 6);
}

// 11, 12 and 13 take "th" in every hundred, so the last two digits are tested before the last one:
// 21 gives "21st", 111 gives "111th".
QString ordinal(long long n) {
    const long long tens = n % 100;
    const char* suffix = (tens >= 11 && tens <= 13) ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    return QString::number(n) + QLatin1String(suffix);
}

// Only exactly 1 takes the singular; 0 gives "0 rows".
QString plural(long long n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

// Takes its values by copy because it sorts them. An empty list returns early with count 0; going
// on would read the front of an empty vector and wrap size() - 1 around.
Distribution distributionOf(std::vector<double> values) {
    Distribution d;
    d.count = (long long)values.size();
    if (values.empty()) return d;
    std::sort(values.begin(), values.end());
    // Interpolates linearly between the two sorted values around the place q * (n - 1). For 1, 2,
    // 3, 4 and q = 0.25 the place is 0.75, which gives 1 + (2 - 1) * 0.75 = 1.75. At the last
    // value, or with a single one, `above` is held to the last index and the difference is 0.
    const auto at = [&values](double q) {
        const double place = q * double(values.size() - 1);
        const std::size_t below = std::size_t(std::floor(place));
        const std::size_t above = std::min(values.size() - 1, below + 1);
        return values[below] + (values[above] - values[below]) * (place - double(below));
    };
    d.mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    d.min = values.front();
    d.max = values.back();
    d.p10 = at(0.10);
    d.p25 = at(0.25);
    d.median = at(0.50);
    d.p75 = at(0.75);
    d.p90 = at(0.90);
    d.p99 = at(0.99);
    return d;
}

// Enters the first phase without the lock, as no other thread can know the object yet. It starts
// at the same instant as the total, so time before the first report counts as reading.
RunSummary::RunSummary() : started(Clock::now()) {
    enterLocked(QString::fromLatin1(RunPhase::reading), started);
}

// The caller holds the mutex. Adds the elapsed time to the phase being left, then makes `phase`
// the current one. Staying in the same phase returns before currentSince is touched, so its time
// runs on and is added once, on leaving.
void RunSummary::enterLocked(const QString& phase, Clock::time_point now) {
    if (current >= 0) {
        if (phases[std::size_t(current)].name == phase) return;
        phases[std::size_t(current)].seconds += std::chrono::duration<double>(now - currentSince).count();
    }
    current = -1;
    // A phase entered again goes on adding to its first entry, so each name appears once, in the
    // order of first entry.
    for (std::size_t i = 0; i < phases.size(); ++i)
        if (phases[i].name == phase) current = int(i);
    if (current < 0) {
        phases.push_back({phase, 0});
        current = int(phases.size()) - 1;
    }
    currentSince = now;
}

// May be called from several threads. A report that names another phase also switches to it and
// closes the time of the previous one.
void RunSummary::progress(const char* phase, long long doneNow, long long totalNow) {
    std::unique_lock<std::mutex> lock(mutex);
    if (finished) return;
    const QString name = QString::fromLatin1(phase);
    const bool same = current >= 0 && phases[std::size_t(current)].name == name;
    // `same` has to be worked out before this call, which changes `current`.
    enterLocked(name, Clock::now());
    // Worker threads report as they finish, not always in order: a share
    // never moves back within a phase.
    if (!same || doneNow > done || totalNow != total) done = doneNow;
    total = totalNow;
    // Released before the callback, which can then call phaseText() or another getter without
    // blocking on the mutex. The callback runs on the thread that reported.
    lock.unlock();
    if (onProgress) onProgress();
}

void RunSummary::figure(const char* name, double value) {
    std::lock_guard<std::mutex> lock(mutex);
    figures[name] = value;
}

void RunSummary::text(const char* name, const QString& value) {
    std::lock_guard<std::mutex> lock(mutex);
    texts[name] = value;
}

// The copy is made before the lock is taken, to keep other reporting threads waiting less. A
// series replaces whatever was stored under the name, points added by point() included.
void RunSummary::series(const char* name, const double* values, std::size_t count) {
    std::vector<double> copy(values, values + count);
    std::lock_guard<std::mutex> lock(mutex);
    lists[name] = std::move(copy);
}

void RunSummary::point(const char* name, double value) {
    std::lock_guard<std::mutex> lock(mutex);
    lists[name].push_back(value);
}

void RunSummary::names(const char* name, const QStringList& values) {
    std::lock_guard<std::mutex> lock(mutex);
    nameLists[name] = values;
}

// Only the first call counts; a later one leaves the end time and the phase times as they are.
// `current` stays set, so phaseText() still names the last phase.
void RunSummary::finish() {
    std::lock_guard<std::mutex> lock(mutex);
    if (finished) return;
    ended = Clock::now();
    if (current >= 0)
        phases[std::size_t(current)].seconds += std::chrono::duration<double>(ended - currentSince).count();
    finished = true;
}

QString RunSummary::phaseText() const {
    std::lock_guard<std::mutex> lock(mutex);
    if (current < 0) return QString();
    const QString& name = phases[std::size_t(current)].name;
    // Without a total, a count alone (the walk's fresh searches).
    if (total <= 0) return done > 0 ? QStringLiteral("%1 %2").arg(name).arg(done) : name;
    // A count beyond the total is shown as the total: 120 of 100 gives "100/100 (100 %)". The
    // percentage is cut, not rounded, so 999 of 1000 shows 99 %.
    const long long shown = std::min(done, total);
    return QStringLiteral("%1 %2/%3 (%4 %)")
        .arg(name)
        .arg(shown)
        .arg(total)
        .arg(int(double(shown) * 100.0 / double(total)));
}

// The stored seconds of the current phase lack the stretch since it was entered, so before
// finish() that stretch is added to the returned copy only.
std::vector<std::pair<QString, double>> RunSummary::phaseSeconds() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::pair<QString, double>> out;
    for (std::size_t i = 0; i < phases.size(); ++i) {
        double seconds = phases[i].seconds;
        if (!finished && int(i) == current)
            seconds += std::chrono::duration<double>(Clock::now() - currentSince).count();
        out.emplace_back(phases[i].name, seconds);
    }
    return out;
}

double RunSummary::totalSeconds() const {
    std::lock_guard<std::mutex> lock(mutex);
    return std::chrono::duration<double>((finished ? ended : Clock::now()) - started).count();
}

double RunSummary::figureOr(const std::string& name, double fallback) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = figures.find(name);
    return found == figures.end() ? fallback : found->second;
}

std::vector<double> RunSummary::seriesOf(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = lists.find(name);
    return found == lists.end() ? std::vector<double>() : found->second;
}

QStringList RunSummary::namesOf(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = nameLists.find(name);
    return found == nameLists.end() ? QStringList() : found->second;
}

QJsonObject RunSummary::resultObject(const QString& action) const {
    QJsonObject o;
    // NaN is the one value unequal to itself, so a missing figure, which falls back to NAN, gives
    // false. A figure stored as NaN counts as missing too.
    const auto has = [this](const char* name) { return figureOr(name, NAN) == figureOr(name, NAN); };
    // A missing figure leaves its key out, while an infinite one keeps the key with null.
    const auto put = [&](const char* name) {
        if (has(name)) o[name] = number(figureOr(name, 0));
    };
    if (action == QLatin1String("KNN")) {
        for (const char* name : {"k", "rowsKept", "rowsSearched", "rowsWithFewerThanK"}) put(name);
        // Figures are stored as doubles; a yes or no comes back as a JSON boolean, with anything
        // but 0 as true.
        if (has("approximate")) o["approximate"] = figureOr("approximate", 0) != 0;
        o["kthDistance"] = distributionObject(distributionOf(seriesOf("kthDistance")));
        o["firstDistance"] = distributionObject(distributionOf(seriesOf("firstDistance")));
    } else if (action == QLatin1String("DatasetReduction")) {
        put("segments");
        o["segmentSize"] = distributionObject(distributionOf(seriesOf("segmentSizes")));
        put("potential");
        put("iterations");
        if (has("converged")) o["converged"] = figureOr("converged", 0) != 0;
    } else if (action == QLatin1String("AssignmentSolver")) {
        for (const char* name : {"customers", "customersShown", "totalExpectedRevenue"}) put(name);
        const QStringList products = namesOf("products");
        const std::vector<double> shown = seriesOf("productShown"), maximum = seriesOf("productMaxQuantity"),
                                  revenue = seriesOf("productRevenue");
        QJsonArray rows;
        // The list of names decides the number of rows. The three series are matched to it by
        // index, and where one is shorter the row gets null.
        for (int p = 0; p < products.size(); ++p) {
            const std::size_t i = std::size_t(p);
            QJsonObject row;
            row["name"] = products[p];
            row["shown"] = i < shown.size() ? number(shown[i]) : QJsonValue();
            row["maxQuantity"] = i < maximum.size() ? number(maximum[i]) : QJsonValue();
            row["revenue"] = i < revenue.size() ? number(revenue[i]) : QJsonValue();
            rows.append(row);
        }
        o["products"] = rows;
        put("bound");
        put("gapPercent");
    }
    return o;
}

// Takes the lock anew for each getter, so during a run the total and the phase times are read at
// slightly different moments.
QJsonObject RunSummary::document(const RunFacts& facts) const {
    QJsonObject o;
    o["schema"] = QStringLiteral("brixrun-summary");
    o["version"] = summarySchemaVersion;
    o["action"] = facts.action;
    o["status"] = facts.status;
    o["exitStatus"] = facts.exitStatus;
    QJsonObject settings;
    for (const auto& [name, value] : facts.settings) settings[name] = value;
    o["settings"] = settings;
    o["list"] = QJsonArray::fromStringList(facts.list);
    QJsonObject rows, in, out;
    // JSON keys are strings, so pin 0 becomes "0". Counts go in as doubles, exact up to 2^53.
    for (const auto& [pin, n] : facts.rowsIn) in[QString::number(pin)] = double(n);
    for (const auto& [pin, n] : facts.rowsOut) out[QString::number(pin)] = double(n);
    rows["in"] = in;
    rows["out"] = out;
    o["rows"] = rows;
    QJsonObject seconds;
    seconds["total"] = totalSeconds();
    // An array, because a QJsonObject orders its keys by name and would lose the order of the
    // phases.
    QJsonArray phaseArray;
    for (const auto& [name, s] : phaseSeconds()) {
        QJsonObject phase;
        phase["phase"] = name;
        phase["seconds"] = s;
        phaseArray.append(phase);
    }
    seconds["phases"] = phaseArray;
    o["seconds"] = seconds;
    o["warnings"] = QJsonArray::fromStringList(facts.warnings);
    o["commandLine"] = QJsonArray::fromStringList(facts.commandLine);
    // With any other status the "result" key is absent, so figures of a partial run are not
    // presented as its result.
    if (facts.status == QLatin1String("finished")) o["result"] = resultObject(facts.action);
    return o;
}

// Gives an empty string for an action it does not know, or when the figure that each branch tests
// first was not reported.
QString RunSummary::resultLine(const QString& action) const {
    const auto has = [this](const char* name) { return figureOr(name, NAN) == figureOr(name, NAN); };
    if (action == QLatin1String("KNN") && has("k")) {
        const long long k = (long long)figureOr("k", 0);
        const Distribution d = distributionOf(seriesOf("kthDistance"));
        QString line = QStringLiteral("KNN: %1 searched").arg(plural((long long)figureOr("rowsSearched", 0), "row", "rows"));
        if (d.count > 0)
            line += QStringLiteral("; distance to the %1 neighbour: mean %2, median %3, 90th percentile %4")
                        .arg(ordinal(k), shortNumber(d.mean), shortNumber(d.median), shortNumber(d.p90));
        line += QStringLiteral("; %1 with fewer than %2 neighbours")
                    .arg(plural((long long)figureOr("rowsWithFewerThanK", 0), "row", "rows"))
                    .arg(k);
        return line;
    }
    if (action == QLatin1String("DatasetReduction") && has("segments")) {
        const Distribution d = distributionOf(seriesOf("segmentSizes"));
        QString line = QStringLiteral("DatasetReduction: %1").arg(plural((long long)figureOr("segments", 0), "segment", "segments"));
        if (d.count > 0)
            line += QStringLiteral(" of %1 to %2 rows (median %3)")
                        .arg(shortNumber(d.min), shortNumber(d.max), shortNumber(d.median));
        if (has("potential")) line += QStringLiteral("; potential %1").arg(shortNumber(figureOr("potential", 0)));
        // A run that gave iterations but no "converged" figure reads as "not converged".
        if (has("iterations"))
            line += QStringLiteral(" after %1%2")
                        .arg(plural((long long)figureOr("iterations", 0), "iteration", "iterations"),
                             QLatin1String(figureOr("converged", 0) != 0 ? ", converged" : ", not converged"));
        return line;
    }
    if (action == QLatin1String("AssignmentSolver") && has("totalExpectedRevenue")) {
        const std::vector<double> shown = seriesOf("productShown"), maximum = seriesOf("productMaxQuantity");
        // Products of maximum quantity 0 are dropped before the search.
        long long full = 0, offered = 0;
        // With maxima 5, 0, 3 and shown 5, 0, 2 the second product is skipped, one of the other
        // two is full, and the line says "1 of 2 products".
        for (std::size_t p = 0; p < shown.size() && p < maximum.size(); ++p) {
            if (maximum[p] <= 0) continue;
            ++offered;
            if (shown[p] >= maximum[p]) ++full;
        }
        QString line = QStringLiteral("AssignmentSolver: total expected revenue %1; %2 of %3 shown; %4 of %5 at "
                                      "their maximum quantity")
                           .arg(shortNumber(figureOr("totalExpectedRevenue", 0)))
                           .arg((long long)figureOr("customersShown", 0))
                           .arg(plural((long long)figureOr("customers", 0), "customer", "customers"))
                           .arg(full)
                           .arg(plural(offered, "product", "products"));
        if (has("bound"))
            line += QStringLiteral("; upper bound %1, gap %2 %")
                        .arg(shortNumber(figureOr("bound", 0)), shortNumber(figureOr("gapPercent", 0)));
        return line;
    }
    return QString();
}
