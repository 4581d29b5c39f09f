#include "ComplexSearch.h"

#include "FillTrimSweeps.h"
#include "ReceiverIndex.h"
#include "SwapMoves.h"
#include "SweepTuning.h"

#include "host/MainUI.h"

#include <QString>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

float poolKey(const SearchState& search, int c, int p, int k, float rho, Diversification diversification) {
    const AssignmentModel& m = search.model;
    float key = float(m.addCost(k, rho)) - m.er(c, p);
    if (diversification.active()) key -= float(search.frequencyRow(c)[p]);
    return key;
}

void rebuildPools(SearchState& search, float rho, Diversification diversification, const PoolFilter* filter) {
    AssignmentModel& m = search.model;
    for (const auto& pool : search.productPool) pool->setFilter(filter);
    const int nCustomers = m.nCustomers;
    std::vector<float> addCosts(static_cast<std::size_t>(nCustomers));
    for (int c = 0; c < nCustomers; ++c)
        addCosts[std::size_t(c)] = float(m.addCost(int(m.assignment[std::size_t(c)].size()), rho));
    // Every pool's keys at once, customer by customer: the cells are read
    // row by row rather than one product's column at a time.
    const std::size_t nC = std::size_t(nCustomers);
    std::vector<float> keys(std::size_t(m.nProducts) * nC);
    for (int c = 0; c < nCustomers; ++c) {
        const float a = addCosts[std::size_t(c)];
        const float* row = m.erRow(c);
        float* key = keys.data() + std::size_t(c);
        if (diversification.active()) {
            const int* frequency = search.frequencyRow(c);
            for (int p = 0; p < m.nProducts; ++p) key[std::size_t(p) * nC] = a - row[p] - float(frequency[p]);
        } else {
            for (int p = 0; p < m.nProducts; ++p) key[std::size_t(p) * nC] = a - row[p];
        }
    }
    for (int p = m.nProducts - 1; p >= 0; --p) {
        // A pool holds every customer: with many customers the refill takes
        // a while, so the run state is read between pools.
        if (!m.isRunning()) return; // the caller ends the phase
        search.productPool[std::size_t(p)]->rebuild(keys.data() + std::size_t(p) * nC);
    }
}

// --- the phase -------------------------------------------------------------

namespace {

constexpr int noTarget = -2;
constexpr int dropTarget = -1;

// Customer c's entries, keyed for k products, out of every pool / into every
// pool. The pools' memory is far apart, so the places in all of them are
// asked for before any is changed.
void removeFromPools(SearchState& search, const ComplexMoveState& s, int c, int k) {
    AssignmentModel& m = search.model;
    for (const auto& pool : search.productPool) pool->prefetchLocator(c);
    for (const auto& pool : search.productPool) pool->prefetchEntry(c);
    for (int q = m.nProducts - 1; q >= 0; --q)
        search.productPool[std::size_t(q)]->remove(poolKey(search, c, q, k, s.rho, s.diversification), c);
}

void insertIntoPools(SearchState& search, const ComplexMoveState& s, int c, int k) {
    AssignmentModel& m = search.model;
    for (int q = m.nProducts - 1; q >= 0; --q)
        search.productPool[std::size_t(q)]->prefetchPlace(poolKey(search, c, q, k, s.rho, s.diversification));
    for (int q = m.nProducts - 1; q >= 0; --q)
        search.productPool[std::size_t(q)]->insert(poolKey(search, c, q, k, s.rho, s.diversification), c);
}

} // namespace

namespace {

// A giver's products, in list order, and their values as a move weighs
// them, read from the model: the values lowered by the frequencies in
// diversification, and a product at the frequency limit passed over.
class ModelGiver {
public:
    ModelGiver(const SearchState& search, const ComplexMoveState& s, int src)
        : list(search.model.assignment[std::size_t(src)]), values(search.model.erRow(src)),
          frequency(search.frequencyRow(src)), limit(s.frequencyLimit), diversifying(s.diversification.active()),
          // Without a limit no count reaches it: the row is read only where
          // it can matter.
          limited(diversifying || s.frequencyLimit != noFrequencyLimit) {}

    int count() const { return int(list.size()); }
    int product(int i) const { return list[std::size_t(i)]; }
    bool atLimit(int i) const { return limited && frequency[list[std::size_t(i)]] >= limit; }
    float value(int i) const {
        const int p = list[std::size_t(i)];
        float v = values[p];
        if (diversifying) v -= float(frequency[p]);
        return v;
    }

private:
    const CustomerList& list;
    const float* values;
    const int* frequency;
    const int limit;
    const bool diversifying;
    const bool limited;
};

// The pools as a move reads and re-keys them: the first entry src may give p
// to, and every entry of a customer out before its holdings change and back
// in after.
class PoolReceivers {
public:
    PoolReceivers(SearchState& search, const ComplexMoveState& s) : search(search), s(s) {}

    ModelGiver giver(int src) const { return ModelGiver(search, s, src); }
    // The first entry src may give p to, when its cost (key + v + r) is
    // below best: then best and t take it.
    bool cheaper(int p, int src, float v, double r, double& best, int& t) {
        ProductPool& pool = *search.productPool[std::size_t(p)];
        pool.restart();
        float key = 0.0f;
        int c = -1;
        while (pool.next(key, c)) {
            if (search.frequencyRow(c)[p] >= s.frequencyLimit || c == src) continue;
            const double cost = double(key) + double(v) + r;
            if (cost >= best) return false;
            if (search.tabuRow(c)[p] < s.tabuClock || !s.tabuRespected) {
                best = cost;
                t = c;
                return true;
            }
        }
        return false;
    }
    void leave(int c, int k) { removeFromPools(search, s, c, k); }
    void enter(int c, int, int k) { insertIntoPools(search, s, c, k); }

private:
    SearchState& search;
    const ComplexMoveState& s;
};

// The same reads and re-keys through the receiver index of a normal or
// intensification minor iteration, whose filter rules out everything the
// pool walk above passes over; the giver read from its holding.
class IndexReceivers {
public:
    IndexReceivers(SearchState& search, const ComplexMoveState& s, ReceiverIndex& index)
        : search(search), s(s), index(index) {}

    class Giver {
    public:
        Giver(const ReceiverIndex::Holding& h, ModelGiver model)
            : h(h), model(model), held(h.count <= ReceiverIndex::holdingSlots) {}
        int count() const { return h.count; }
        int product(int i) const { return held ? h.products[i] : model.product(i); }
        bool atLimit(int i) const { return held ? (h.atLimit >> i) & 1 : model.atLimit(i); }
        float value(int i) const { return held ? h.values[i] : model.value(i); }

    private:
        const ReceiverIndex::Holding& h;
        const ModelGiver model;
        const bool held;
    };
    Giver giver(int src) const { return Giver(index.holding(src), ModelGiver(search, s, src)); }
    bool cheaper(int p, int, float v, double r, double& best, int& t) {
        float key = 0.0f;
        int c = -1;
        if (!index.first(p, key, c)) return false;
        const double cost = double(key) + double(v) + r;
        if (cost >= best) return false;
        best = cost;
        t = c;
        return true;
    }
    void leave(int, int) {}
    void enter(int c, int, int) { index.reinsert(search.model, c); }

private:
    SearchState& search;
    const ComplexMoveState& s;
    ReceiverIndex& index;
};

template <class Receivers>
int moveCustomerProductWith(SearchState& search, ComplexMoveState& s, Receivers& receivers, int src) {
    AssignmentModel& m = search.model;
    const auto giver = receivers.giver(src);
    const int k = giver.count();
    if (k == 0) return 0;
    const bool diversifying = s.diversification.active();
    const double r = m.removeCost(k, s.rho);
    double best = 1e300;
    int target = noTarget;
    int slot = -1;

    for (int i = k - 1; i >= 0; --i) {
        if (giver.atLimit(i)) continue;
        const int p = giver.product(i);
        const float v = giver.value(i);
        if (!diversifying) {
            const float dropCost = float(double(s.rho) * double(std::max(0, m.targetAds - s.totalAds)) + double(v));
            if (dropCost < best) {
                best = dropCost;
                target = dropTarget;
                slot = i;
            }
        }
        if (receivers.cheaper(p, src, v, r, best, target)) slot = i;
    }
    if (!(best < 0.0) || target == noTarget) return 0;

    CustomerList& list = m.assignment[std::size_t(src)];
    const int p = list[std::size_t(slot)];
    if (target >= 0) {
        const int t = target;
        const int kt = int(m.assignment[std::size_t(t)].size());
        receivers.leave(t, kt);
        m.flagsRow(t)[p] = 1;
        m.assignment[std::size_t(t)].push_back(p);
        search.sortCustomerList(t);
        receivers.enter(t, kt, kt + 1);
        s.er += double(m.er(t, p) - m.er(src, p));
    } else {
        ++m.remainingQuantity[std::size_t(p)];
        --s.totalAds;
        s.er -= double(m.er(src, p)) - adCost;
    }
    receivers.leave(src, k);
    m.flagsRow(src)[p] = 0;
    list.erase(list.begin() + slot);
    // Marked before its entries go back, so that the pools see src as the
    // receiver it now is.
    search.tabuRow(src)[p] = s.tabuClock + m.settings.tabuListSize;
    receivers.enter(src, k, k - 1);
    return 1;
}

} // namespace

int moveCustomerProduct(SearchState& search, ComplexMoveState& s, int src) {
    PoolReceivers pools(search, s);
    return moveCustomerProductWith(search, s, pools, src);
}

namespace {

// One phase's running state and its steps, in the order a minor iteration
// takes them.
class Phase {
public:
    Phase(SearchState& search, float rho0, int frequencyLimit, Diversification diversification)
        : search(search), m(search.model), rho0(rho0), frequencyLimit(frequencyLimit), diversification(diversification),
          diversifying(diversification.active()), nIter(search.model.settings.nIter) {
        s.rho = rho0;
        s.tabuClock = m.settings.tabuListSize + 1;
        s.frequencyLimit = frequencyLimit;
        s.diversification = diversification;
    }

    ComplexPhaseResult run();

private:
    void takeEvaluation() {
        const AssignmentEvaluation e = m.evaluateAssignment(m.assignment);
        s.er = e.er;
        s.totalAds = e.totalAds;
        violations = e.nViolations;
    }
    ComplexPhaseResult finish(bool count, bool stopped);
    void start();
    // False when the run was stopped before any customer was visited.
    bool refillPools();
    void moveCustomers();
    void repair();
    void countAndRecord();
    void logMinorIteration() const;
    bool settled() const;
    void steerRho();

    SearchState& search;
    AssignmentModel& m;
    const float rho0;
    const int frequencyLimit;
    const Diversification diversification;
    const bool diversifying;
    const int nIter;
    ComplexMoveState s;
    int minorIteration = 1;
    int emptyCooldown = 0;
    int bestMinorIteration = -1;
    double rhoBase = 2.0;
    double phaseBestER = 0.0;
    int violations = 0;
    // Outside diversification the moves read this instead of the pools,
    // while no add cost rounds long runs of values together (see
    // useReceiverIndex).
    std::optional<ReceiverIndex> receivers;
    bool poolsFilled = false;
    // Add costs seen, and whether they give long mixed runs of one key.
    std::vector<std::pair<float, bool>> keyRuns;
    double valueGap = 0.0; // of the values, once an index has seen them
    double valueMagnitude = 0.0;
    bool useReceiverIndex();
    void releasePools();
};

ComplexPhaseResult Phase::finish(bool count, bool stopped) {
    if (count) search.totalMinorIterations += minorIteration;
    releasePools();
    ComplexPhaseResult result;
    result.minorIteration = minorIteration;
    result.bestMinorIteration = bestMinorIteration;
    result.rho = s.rho;
    result.stopped = stopped;
    return result;
}

// The index serves a minor iteration when none of the add costs rho gives
// rounds many different values to one key short of a product's whole value
// order (while rho grows from about the values to far past them). rho
// changes every nIter minor iterations, and the add costs take few values:
// each is checked once.
bool Phase::useReceiverIndex() {
    // The index's copy of the values is read in order; the model's rows
    // only while the pools serve (long runs are then met early).
    if (!receivers && !poolsFilled) receivers.emplace(m);
    if (receivers) {
        valueGap = receivers->smallestGap();
        valueMagnitude = receivers->largestMagnitude();
    }
    if (keyRuns.size() > 64) keyRuns.clear();
    float checked = 0.0f;
    for (int k = 0; k <= m.nProducts; ++k) {
        const float add = float(m.addCost(k, s.rho));
        if (k > 0 && std::bit_cast<std::uint32_t>(add) == std::bit_cast<std::uint32_t>(checked)) continue;
        checked = add;
        const auto seen = std::find_if(keyRuns.begin(), keyRuns.end(), [add](const std::pair<float, bool>& entry) {
            return std::bit_cast<std::uint32_t>(entry.first) == std::bit_cast<std::uint32_t>(add);
        });
        bool longRuns;
        if (seen != keyRuns.end()) {
            longRuns = seen->second;
        } else {
            const ReceiverIndex* index = receivers ? &*receivers : nullptr;
            longRuns = ReceiverIndex::hasLongMixedRuns(m, add, index, valueGap, valueMagnitude);
            keyRuns.emplace_back(add, longRuns);
        }
        if (longRuns) return false;
    }
    return true;
}

void Phase::releasePools() {
    if (!poolsFilled) return;
    for (const auto& pool : search.productPool) pool->release();
    poolsFilled = false;
}

// A normal or intensification phase that starts feasible counts the start as
// its first best, and a first swap sweep that gains as a further one.
void Phase::start() {
    search.clearTabu();
    takeEvaluation();
    if (diversifying) return;
    const bool feasibleStart = violations == 0;
    if (feasibleStart) {
        bestMinorIteration = 1;
        minorIteration = 2;
        phaseBestER = s.er;
    }
    const double startER = s.er;
    swapExchangeSweep(search, s.tabuClock, s.er, frequencyLimit, 1);
    if (s.er > startER && feasibleStart) {
        ++minorIteration;
        bestMinorIteration = 1;
        phaseBestER = s.er;
    }
}

bool Phase::refillPools() {
    // Tabu is waived while the violations have stopped falling.
    const std::vector<int>& history = search.violationHistory;
    const int nHistory = int(history.size());
    s.tabuRespected = !(nHistory >= nIter + 1LL && history.back() != 0 &&
                        history.back() - history[std::size_t(nHistory - 1 - nIter)] <= 5);

    const PoolFilter filter{s.tabuClock, frequencyLimit, s.tabuRespected, search.tabuUntil, search.assignmentFrequency};
    if (!diversifying && useReceiverIndex()) {
        releasePools();
        if (!receivers) receivers.emplace(m);
        receivers->refill(m, filter, s.rho);
    } else {
        // Pools and index are not held at once: either is large.
        receivers.reset();
        rebuildPools(search, s.rho, diversification, &filter);
        poolsFilled = true;
    }
    search.buildCustomerOrder(diversifying ? OrderMode::random : OrderMode::rotating);
    return m.isRunning();
}

void Phase::moveCustomers() {
    m.setBusyMark(BusyMark::CustomerSweep);
    int moves = 0;
    const double moveCap = double(m.nCustomers) * 0.2;
    // The customers come in random order, each with its own list and rows:
    // their loads start some customers ahead, the list's header first.
    constexpr int ahead = sweepTuning::complexPrefetchCustomers;
    const bool limited = diversifying || frequencyLimit != noFrequencyLimit;
    PoolReceivers pools(search, s);
    std::optional<IndexReceivers> indexed;
    if (receivers) indexed.emplace(search, s, *receivers);
    for (int position = m.nCustomers - 1; position >= 0; --position) {
        if (!m.isRunning()) break;
        if (indexed) {
            // One line per customer: its holding.
            if (position >= ahead) receivers->prefetchHolding(search.customerOrder[position - ahead]);
        } else {
            if (position >= 2 * ahead) prefetchListHeader(m, search.customerOrder[position - 2 * ahead]);
            if (position >= ahead) {
                const int next = search.customerOrder[position - ahead];
                prefetchListContents(m, next);
                prefetchValueRow(m, next);
                if (limited) prefetchIntRow(search.frequencyRow(next), m.nProducts);
            }
        }
        const int src = search.customerOrder[position];
        moves += indexed ? moveCustomerProductWith(search, s, *indexed, src)
                         : moveCustomerProductWith(search, s, pools, src);
        if (diversifying && moves > moveCap) break;
    }
    m.setBusyMark(BusyMark::Computing);
}

// The swap and fill sweeps after the moves (not in diversification); with
// tabu waived, a fill of any customer or an emptying and trim, and the
// emptying of leftover stock when a fill changes nothing.
void Phase::repair() {
    if (diversifying) return;
    swapExchangeSweep(search, s.tabuClock, s.er, frequencyLimit, 1);
    bool fillAny = false;
    bool emptyAndTrim = false;
    if (!s.tabuRespected) {
        if (s.totalAds < m.targetAds)
            fillAny = true;
        else
            emptyAndTrim = true;
    }
    const int changed = fillTrimSweep(search, s.er, frequencyLimit, fillAny, emptyAndTrim, s.totalAds);
    takeEvaluation();
    if (changed > 0) {
        if (fillAny) emptyCooldown = std::max(emptyCooldown, 1);
        swapExchangeSweep(search, s.tabuClock, s.er, frequencyLimit, 1);
    } else if (fillAny && emptyCooldown <= 0) {
        emptyCooldown = std::max(m.settings.stoppinCriteriaNIterWithoutImprovements / 3, emptyCooldown);
        emptyStock(search, s.tabuClock, s.totalAds);
        s.rho = rho0;
        takeEvaluation();
        swapExchangeSweep(search, s.tabuClock, s.er, frequencyLimit, 1);
    }
}

// Counts the ads, the violations and the assigned pairs' frequencies, and
// records a feasible assignment past the first 3 * nIter minor iterations
// that is at least as good as the phase's best.
void Phase::countAndRecord() {
    s.totalAds = 0;
    violations = 0;
    constexpr int ahead = sweepTuning::listsAhead; // the lists lie anywhere
    for (int c = 0; c < m.nCustomers; ++c) {
        if (c + ahead < m.nCustomers) prefetchListContents(m, c + ahead);
        const CustomerList& list = m.assignment[std::size_t(c)];
        const int n = int(list.size());
        s.totalAds += n;
        if (n != 0 && n != m.nAds) ++violations;
        int* frequency = search.frequencyRow(c);
        for (int p : list) ++frequency[p];
    }
    violations += std::max(0, m.targetAds - s.totalAds);

    if (violations == 0) {
        rhoBase = 2.1;
        if (minorIteration > 3LL * nIter && s.er >= phaseBestER && !diversifying) {
            bestMinorIteration = minorIteration;
            phaseBestER = s.er;
            search.searchBestAssignment = m.assignment;
            search.searchBestRemaining = m.remainingQuantity;
        }
    }
}

void Phase::logMinorIteration() const {
    MainUI::addLog(LogLevel::progress,
                   QStringLiteral("     Best solution after Minor Iteration %1: ER=%2  nViolations=%3  nAds=%4  rho=%5")
                       .arg(minorIteration)
                       .arg(s.er, 0, 'g', 6)
                       .arg(violations)
                       .arg(s.totalAds)
                       .arg(double(s.rho), 0, 'g', 6));
}

// stopInnerLoop ends a phase whatever emptyCooldown says, feasible or not:
// while some stock can never be placed, emptyStock renews the cooldown every
// few minor iterations, so waiting for it would never end; and a phase that
// never reached a feasible assignment has no best to count from.
bool Phase::settled() const {
    return !diversifying && minorIteration > 3LL * nIter &&
           (minorIteration >= m.settings.stopInnerLoop ||
            (bestMinorIteration > 0 && emptyCooldown <= 0 &&
             minorIteration - bestMinorIteration > m.settings.stoppinCriteriaNIterWithoutImprovements));
}

// The penalty control, after the minor iteration count moved on: rho follows
// the share of infeasible minor iterations in the history, every nIter
// minor iterations.
void Phase::steerRho() {
    const int g = bestMinorIteration - minorIteration + 20;
    if (g >= 0 && rhoBase < 3.0 && g % (2LL * nIter) == 0) rhoBase += 0.005;

    std::vector<int>& history = search.violationHistory;
    history.push_back(violations);
    if (double(history.size()) >= 1.5 * double(nIter)) history.erase(history.begin());

    if (minorIteration % nIter == 0) {
        const int n = int(history.size());
        // One entry gives no rate to steer by.
        if (n >= 2) {
            int positive = 0;
            for (int v : history) positive += v > 0;
            if (n > 2 && history[std::size_t(n - 3)] == 0 && history[std::size_t(n - 2)] != 0)
                search.referenceRho = s.rho;
            s.rho = float(double(s.rho) * std::pow(rhoBase, double(positive) / double(n - 1) - 1.0));
        }
    }
}

ComplexPhaseResult Phase::run() {
    start();
    for (;;) {
        if (!refillPools()) return finish(false, true);
        moveCustomers();
        if (!m.isRunning()) return finish(true, true);
        --emptyCooldown;
        repair();
        countAndRecord();
        logMinorIteration();
        const bool done = settled();
        if (!m.isRunning()) return finish(true, true);
        if (done || diversification.endsAfter(minorIteration)) return finish(true, false);
        ++minorIteration;
        steerRho();
    }
}

} // namespace

ComplexPhaseResult complexSearchPhase(SearchState& search, float rho0, int frequencyLimit,
                                      Diversification diversification) {
    return Phase(search, rho0, frequencyLimit, diversification).run();
}
