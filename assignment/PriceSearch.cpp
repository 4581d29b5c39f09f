#include "PriceSearch.h"

#include "InitialAssignment.h"
#include "PricedLists.h"

#include "host/MainUI.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <queue>
#include <utility>

namespace {

// Sweeps over all prices at most, and the relative fall of L below which a
// sweep counts as no progress.
constexpr int maxRounds = 200;
constexpr double stallFall = 1e-8;
// The least customers of a sample level, and its stall (it only places the
// prices for the next level).
constexpr int sampleCustomers = 1024;
constexpr double sampleStallFall = 1e-6;
// Rounds of subgradient steps that get the prices out of a stall, at most,
// and their steps; a gap below closeGap (relative) needs none.
constexpr int maxEscapes = 8;
constexpr int subgradientSteps = 40;
constexpr double closeGap = 1e-5;
// Passes of the polish at most (each one improves or ends it).
constexpr int maxPolishPasses = 50;
// Customers on each side of the swaps of an empty for a shown customer.
constexpr int swapCandidates = 64;
// Problems of at most trialCustomers customers also try swaps that only
// pay after trades, at most maxTrials per pass.
constexpr int trialCustomers = 2000;
constexpr int maxTrials = 256;
// Gains below this do not count as a cycle (rounding).
constexpr double cycleTolerance = 1e-9;
// The polish's work at most: this many times the cells (customers x
// products shown x nAds), and at least polishLeastWork, in cells read and
// arcs relaxed.
constexpr long long polishWorkPerCell = 256;
constexpr long long polishLeastWork = 1LL << 22;

enum class PolishEnd { NoGain, PassLimit, WorkLimit, Stopped };

// (bound - er) / bound in per cent; 0 without a positive bound.
double gapPercent(double bound, double er) {
    return bound > 0.0 ? std::max(0.0, bound - er) / bound * 100.0 : 0.0;
}

double value(const AssignmentModel& m, int c, int p) {
    return double(m.er(c, p)) - adCost;
}

// One exact minimisation of L along product p's price. Customer c takes p
// exactly while the price is below its threshold t(c) (its best priced sum
// with p minus its best without, plus the price); L along the price is
// price * quantity + sum of max(0, t(c) - price) + the rest, least where as
// many thresholds lie above the price as the quantity allows: midway between
// the quantity-th and the next threshold, or 0 when the demand at 0 fits.
// Returns L at the new price.
double minimiseAlong(PricedLists& lists, std::vector<double>& prices, const std::vector<double>& quantity, int p,
                     double otherPriceTerm, std::vector<double>& thresholds) {
    double rest = 0.0; // sum of the customers' best without p
    std::size_t count = 0;
    for (int i = 0; i < lists.count(); ++i) {
        double threshold = 0.0;
        rest += lists.stepTerms(i, p, threshold);
        if (threshold > 0.0) thresholds[count++] = threshold;
    }
    const double q = quantity[std::size_t(p)];
    double gain = 0.0;
    const double price = priceAlong(thresholds.data(), count, q, gain);
    const double old = prices[std::size_t(p)];
    prices[std::size_t(p)] = price;
    if (price != old) lists.priceChanged(p, old);
    return otherPriceTerm + price * q + rest + gain;
}

// The feasible assignment from the prices and the moves that improve it. The
// lists of `a` hold distinct products, nAds or none each; count[p] the
// holders of p.
class Repair {
public:
    Repair(const AssignmentModel& model, const std::vector<int>& active, Assignment& assignment,
           const RunSignal& runSignal)
        : m(model), products(active), a(assignment), count(std::size_t(model.nProducts), 0), signal(runSignal) {}

    // Whether the run state left Running during one of the steps below (its
    // result is then incomplete).
    bool wasStopped() const { return stopped; }

    void take(PricedLists& lists) {
        a.assign(std::size_t(m.nCustomers), CustomerList());
        for (int c = 0; c < m.nCustomers; ++c) {
            if (pause(c)) return;
            if (!(lists.bestSum(c) > 0.0)) continue;
            const int* l = lists.list(c);
            a[std::size_t(c)].assign(l, l + m.nAds);
            for (int p : a[std::size_t(c)]) ++count[std::size_t(p)];
        }
    }

    // The holders of every product above its quantity give it up, cheapest
    // loss first.
    void resolveOverQuantity() {
        using Entry = std::pair<double, int>; // loss, customer
        for (int p : products) {
            if (count[std::size_t(p)] <= quantity(p)) continue;
            std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
            for (int c = 0; c < m.nCustomers; ++c) {
                if (pause(c)) return;
                if (holds(c, p)) heap.emplace(bestLeave(c, p).first, c);
            }
            for (int turn = 0; count[std::size_t(p)] > quantity(p); ++turn) {
                if (pause(turn)) return;
                const int c = heap.top().second;
                heap.pop();
                // Stock taken since the loss was computed makes it larger.
                const std::pair<double, int> leave = bestLeave(c, p);
                if (!heap.empty() && leave.first > heap.top().first) {
                    heap.emplace(leave.first, c);
                    continue;
                }
                if (leave.second >= 0)
                    replace(c, p, leave.second);
                else
                    empty(c);
            }
        }
    }

    // Customers without products take the most valuable stock, largest gain
    // first, while it is worth something.
    void fillEmpty() {
        using Entry = std::pair<double, int>; // gain, customer (smaller index first on a tie)
        auto order = [](const Entry& x, const Entry& y) {
            return x.first < y.first || (x.first == y.first && x.second > y.second);
        };
        std::priority_queue<Entry, std::vector<Entry>, decltype(order)> heap(order);
        for (int c = 0; c < m.nCustomers; ++c) {
            if (pause(c)) return;
            if (!a[std::size_t(c)].empty()) continue;
            const double gain = stockGain(c);
            if (gain > 0.0) heap.emplace(gain, c);
        }
        for (int turn = 0; !heap.empty(); ++turn) {
            if (pause(turn)) return;
            const int c = heap.top().second;
            heap.pop();
            const double gain = stockGain(c);
            if (!(gain > 0.0)) continue;
            if (!heap.empty() && order(Entry(gain, c), heap.top())) {
                heap.emplace(gain, c);
                continue;
            }
            for (int p : scratch) ++count[std::size_t(p)];
            a[std::size_t(c)] = scratch;
        }
    }

    // The moves of the polish while any gains (the trial swaps only on
    // small problems whose ER is still short of the bound), within `work`
    // cells read and arcs relaxed. Returns why it ended.
    PolishEnd polish(double bound, long long work, int& passes) {
        workLeft = work;
        passes = 0;
        for (int pass = 0; pass < maxPolishPasses; ++pass) {
            if (!signal.isRunning()) stopped = true;
            if (stopped) return PolishEnd::Stopped;
            int moves = upgradeFromStock();
            if (workLeft > 0) moves += improvingCycles();
            if (workLeft > 0) moves += customerSwaps();
            if (stopped) return PolishEnd::Stopped;
            // An ER already at the bound cannot gain.
            if (moves == 0 && workLeft > 0 && m.nCustomers <= trialCustomers &&
                bound - assignmentValue() > closeGap * std::fabs(bound))
                moves = trialSwaps();
            if (stopped) return PolishEnd::Stopped;
            ++passes;
            logPass(passes, bound);
            if (moves == 0) return PolishEnd::NoGain;
            if (workLeft <= 0) return PolishEnd::WorkLimit;
        }
        return PolishEnd::PassLimit;
    }

    void logPass(int pass, double bound) const {
        const double er = assignmentValue();
        MainUI::addLog(LogLevel::progress, QStringLiteral("  Polish pass %1: ER=%2  gap=%3 %")
                                               .arg(pass)
                                               .arg(er, 0, 'g', 9)
                                               .arg(gapPercent(bound, er), 0, 'g', 3));
    }

    void sortLists() {
        for (int c = 0; c < m.nCustomers; ++c) {
            CustomerList& l = a[std::size_t(c)];
            std::sort(l.begin(), l.end(),
                      [&](int x, int y) { return m.er(c, x) > m.er(c, y) || (m.er(c, x) == m.er(c, y) && x < y); });
        }
    }

private:
    int quantity(int p) const { return std::max(0, m.maxQuantity[std::size_t(p)]); }
    bool inStock(int p) const { return count[std::size_t(p)] < quantity(p); }
    bool holds(int c, int p) const {
        const CustomerList& l = a[std::size_t(c)];
        return std::find(l.begin(), l.end(), p) != l.end();
    }
    // The value of c's products.
    double total(int c) const {
        double s = 0.0;
        for (int p : a[std::size_t(c)]) s += value(m, c, p);
        return s;
    }

    void replace(int c, int from, int to) {
        CustomerList& l = a[std::size_t(c)];
        *std::find(l.begin(), l.end(), from) = to;
        --count[std::size_t(from)];
        ++count[std::size_t(to)];
    }
    void empty(int c) {
        for (int p : a[std::size_t(c)]) --count[std::size_t(p)];
        a[std::size_t(c)].clear();
    }
    // The most valuable stock product c does not hold; -1 when none.
    int bestStock(int c) const {
        int best = -1;
        for (int q : products)
            if (inStock(q) && !holds(c, q) && (best < 0 || value(m, c, q) > value(m, c, best))) best = q;
        return best;
    }
    // The cheapest way for c to give up p: the loss and the stock product
    // that takes its place, or -1 for giving up all of its products.
    std::pair<double, int> bestLeave(int c, int p) const {
        const double all = total(c);
        const int q = bestStock(c);
        if (q >= 0 && value(m, c, p) - value(m, c, q) <= all) return {value(m, c, p) - value(m, c, q), q};
        return {all, -1};
    }
    // The value of c's nAds most valuable stock products (left in scratch,
    // most valuable first); 0 when fewer are in stock.
    double stockGain(int c) {
        scratch.clear();
        for (int q : products) {
            if (!inStock(q)) continue;
            if (int(scratch.size()) == m.nAds && !(value(m, c, q) > value(m, c, scratch.back()))) continue;
            if (int(scratch.size()) == m.nAds) scratch.pop_back();
            auto at = scratch.begin();
            while (at != scratch.end() && value(m, c, *at) >= value(m, c, q)) ++at;
            scratch.insert(at, q);
        }
        if (int(scratch.size()) < m.nAds) return 0.0;
        double s = 0.0;
        for (int q : scratch) s += value(m, c, q);
        return s;
    }

    int upgradeFromStock() {
        int moves = 0;
        for (int c = 0; c < m.nCustomers; ++c) {
            if (pause(c)) return moves;
            CustomerList& l = a[std::size_t(c)];
            spend(l.size() * l.size() * products.size());
            for (std::size_t i = 0; i < l.size(); ++i) {
                const int q = bestStock(c);
                if (q < 0) break;
                // The least valuable held product gains most from the swap.
                std::size_t worst = 0;
                for (std::size_t j = 1; j < l.size(); ++j)
                    if (value(m, c, l[j]) < value(m, c, l[worst])) worst = j;
                if (!(value(m, c, q) > value(m, c, l[worst]))) break;
                replace(c, l[worst], q);
                ++moves;
            }
        }
        return moves;
    }

    // An empty customer takes a shown one's place: the shown one's products
    // go back to stock and the empty one takes its nAds most valuable stock
    // products, when they are worth more than what the shown one loses. Only
    // the likeliest pairs are tried: the swapCandidates shown customers of
    // smallest total against the as many empty ones whose best nAds products
    // (stock or not) are worth most.
    int customerSwaps() {
        using Entry = std::pair<double, int>;
        std::vector<Entry> shown;
        std::vector<Entry> waiting;
        std::vector<double> best;
        for (int c = 0; c < m.nCustomers; ++c) {
            if (pause(c)) return 0;
            if (!a[std::size_t(c)].empty()) {
                shown.emplace_back(total(c), c);
                continue;
            }
            // What the customer's best nAds products are worth depends on
            // its row alone: worked out once per polish.
            if (bestSetValue.empty()) bestSetValue.assign(std::size_t(m.nCustomers), NAN);
            double& sum = bestSetValue[std::size_t(c)];
            if (std::isnan(sum)) {
                spend(products.size());
                best.clear();
                for (int p : products) best.push_back(value(m, c, p));
                std::partial_sort(best.begin(), best.begin() + m.nAds, best.end(), std::greater<double>());
                sum = 0.0;
                for (int i = 0; i < m.nAds; ++i) sum += best[std::size_t(i)];
            }
            if (sum > 0.0) waiting.emplace_back(-sum, c);
        }
        const std::size_t nShown = std::min(shown.size(), std::size_t(swapCandidates));
        const std::size_t nWaiting = std::min(waiting.size(), std::size_t(swapCandidates));
        std::partial_sort(shown.begin(), shown.begin() + std::ptrdiff_t(nShown), shown.end());
        std::partial_sort(waiting.begin(), waiting.begin() + std::ptrdiff_t(nWaiting), waiting.end());
        int moves = 0;
        for (std::size_t i = 0; i < nWaiting; ++i) {
            const int e = waiting[i].second;
            double bestGain = 0.0;
            int replaced = -1;
            spend(nShown * products.size() * std::size_t(m.nAds));
            for (std::size_t j = 0; j < nShown; ++j) {
                const int d = shown[j].second;
                if (a[std::size_t(d)].empty()) continue; // replaced already
                for (int p : a[std::size_t(d)]) --count[std::size_t(p)];
                const double gain = stockGain(e) - total(d);
                for (int p : a[std::size_t(d)]) ++count[std::size_t(p)];
                if (gain > bestGain) {
                    bestGain = gain;
                    replaced = d;
                }
            }
            if (replaced < 0) continue;
            empty(replaced);
            stockGain(e);
            for (int p : scratch) ++count[std::size_t(p)];
            a[std::size_t(e)] = scratch;
            ++moves;
        }
        return moves;
    }

    // On small problems an empty customer may take a shown one's place at a
    // loss that the trades then recover: tried for the pairs of
    // customerSwaps, most promising first, kept only when the whole ER
    // rises. Returns 1 for a kept swap, else 0.
    int trialSwaps() {
        std::vector<int> waiting;
        std::vector<std::pair<double, int>> shown;
        for (int c = 0; c < m.nCustomers; ++c) {
            if (a[std::size_t(c)].empty())
                waiting.push_back(c);
            else
                shown.emplace_back(total(c), c);
        }
        std::sort(shown.begin(), shown.end());
        shown.resize(std::min(shown.size(), std::size_t(swapCandidates)));
        const double before = assignmentValue();
        int trials = 0;
        for (int e : waiting) {
            for (const auto& [value, d] : shown) {
                if (++trials > maxTrials || workLeft <= 0) return 0;
                if (!signal.isRunning()) stopped = true;
                if (stopped) return 0;
                spend(std::size_t(m.nCustomers) * std::size_t(m.nAds));
                const Assignment saved = a;
                const std::vector<int> savedCount = count;
                empty(d);
                if (stockGain(e) > 0.0) {
                    for (int p : scratch) ++count[std::size_t(p)];
                    a[std::size_t(e)] = scratch;
                    for (int pass = 0; pass < maxPolishPasses && workLeft > 0; ++pass) {
                        int moves = upgradeFromStock();
                        if (workLeft > 0) moves += improvingCycles();
                        if (moves == 0 || stopped) break;
                    }
                    if (stopped) return 0;
                    if (assignmentValue() > before + cycleTolerance) return 1;
                }
                a = saved;
                count = savedCount;
            }
        }
        return 0;
    }

    double assignmentValue() const {
        double s = 0.0;
        for (int c = 0; c < m.nCustomers; ++c) s += total(c);
        return s;
    }

    // Trades along a cycle of products: customer 1 gives up product a for b,
    // customer 2 gives up b for c, ..., the last one gives up z for a; or
    // along a chain that takes its first product from stock and returns its
    // last one there. For every ordered pair (l, w) the arc l -> w carries
    // the largest gain of a customer holding l but not w that trades l for
    // w; a stock node S has arcs S -> l and, for products in stock, w -> S.
    // Bellman-Ford over the open arcs finds a cycle of positive total: after
    // every round the predecessors are walked, and a cycle among them ends
    // the search at once (waiting for round nodes + 1 to prove one made a
    // search cost nodes cubed). A cycle is made when its customers are
    // distinct and still hold what they give up. Its arcs are then closed
    // and the search goes on until no cycle is left or the work runs out.
    int improvingCycles() {
        if (!weighArcs()) return 0;
        const std::size_t nodes = std::size_t(arcNodes);
        roundReach.resize(nodes);
        roundFrom.resize(nodes);
        walkMarks.resize(nodes);
        int moves = 0;
        while (workLeft > 0) {
            if (!signal.isRunning()) stopped = true;
            if (stopped) break;
            const int onCycle = positiveCycleNode();
            if (onCycle < 0) break;
            walkCycle(onCycle);
            if (tradeAlongCycle()) ++moves;
            closeCycleArcs();
        }
        return moves;
    }

    std::size_t arc(int u, int v) const { return std::size_t(u) * std::size_t(arcNodes) + std::size_t(v); }

    // The gain and holder of every arc from the assignment, the stock node's
    // arcs, and the open arcs in the order the rounds relax them. False when
    // the run was stopped.
    bool weighArcs() {
        const int nP = m.nProducts;
        arcNodes = nP + 1; // the products, then S
        const std::size_t cells = std::size_t(arcNodes) * std::size_t(arcNodes);
        arcGain.assign(cells, -HUGE_VAL);
        arcHolder.assign(cells, -1);
        // The products of the customer at hand, flagged: a look-up per
        // product instead of a search of its list.
        heldFlags.assign(std::size_t(nP), 0);
        for (int c = 0; c < m.nCustomers; ++c) {
            if (pause(c)) return false;
            const CustomerList& list = a[std::size_t(c)];
            for (int held : list) heldFlags[std::size_t(held)] = 1;
            for (int held : list) {
                for (int w : products) {
                    if (heldFlags[std::size_t(w)]) continue;
                    const double gain = value(m, c, w) - value(m, c, held);
                    if (gain > arcGain[arc(held, w)]) {
                        arcGain[arc(held, w)] = gain;
                        arcHolder[arc(held, w)] = c;
                    }
                }
            }
            for (int held : list) heldFlags[std::size_t(held)] = 0;
            spend(list.size() * products.size());
        }
        for (int p : products) {
            arcGain[arc(nP, p)] = 0.0;
            if (inStock(p)) arcGain[arc(p, nP)] = 0.0;
        }
        openArcs.clear();
        for (int u = 0; u < arcNodes; ++u)
            for (int v = 0; v < arcNodes; ++v)
                if (u != v && arcGain[arc(u, v)] != -HUGE_VAL) openArcs.emplace_back(u, v);
        return true;
    }

    // Bellman-Ford rounds over the open arcs until the predecessors close a
    // cycle: a node on it, or -1 when the rounds settle first. With every
    // node starting at 0 (as if from a source joined to all), a cycle among
    // the predecessors has a positive total.
    int positiveCycleNode() {
        std::fill(roundReach.begin(), roundReach.end(), 0.0);
        std::fill(roundFrom.begin(), roundFrom.end(), -1);
        int onCycle = -1;
        for (int round = 0; round <= arcNodes && onCycle < 0; ++round) {
            bool relaxed = false;
            for (const auto& [u, v] : openArcs) {
                const double g = arcGain[arc(u, v)];
                if (g == -HUGE_VAL) continue;
                if (roundReach[std::size_t(u)] + g > roundReach[std::size_t(v)] + cycleTolerance) {
                    roundReach[std::size_t(v)] = roundReach[std::size_t(u)] + g;
                    roundFrom[std::size_t(v)] = u;
                    relaxed = true;
                }
            }
            spend(openArcs.size() + std::size_t(arcNodes));
            if (!relaxed) break;
            onCycle = predecessorCycle(roundFrom, walkMarks);
        }
        return onCycle;
    }

    // The cycle through onCycle along the predecessors, in arc order:
    // cycle[i] -> cycle[i + 1].
    void walkCycle(int onCycle) {
        cycle.clear();
        for (int u = onCycle;;) {
            cycle.push_back(u);
            u = roundFrom[std::size_t(u)];
            if (u == onCycle) break;
        }
        std::reverse(cycle.begin(), cycle.end());
    }

    // Makes the cycle's trades when its customers are distinct, still hold
    // what they give up, the stock still has what a chain takes, and the
    // gains add up to more than 0. True when it made them.
    bool tradeAlongCycle() {
        const int nP = m.nProducts;
        traders.clear();
        double gain = 0.0;
        bool valid = true;
        const int k = int(cycle.size());
        for (int i = 0; i < k && valid; ++i) {
            const int u = cycle[std::size_t(i)];
            const int w = cycle[std::size_t((i + 1) % k)];
            if (u == nP) continue;
            if (w == nP) {
                valid = inStock(u);
                continue;
            }
            const int c = arcHolder[arc(u, w)];
            valid =
                c >= 0 && holds(c, u) && !holds(c, w) && std::find(traders.begin(), traders.end(), c) == traders.end();
            traders.push_back(c);
            gain += value(m, c, w) - value(m, c, u);
        }
        if (!(valid && gain > 0.0)) return false;
        for (int i = 0; i < k; ++i) {
            const int u = cycle[std::size_t(i)];
            const int w = cycle[std::size_t((i + 1) % k)];
            if (u != nP && w != nP) replace(arcHolder[arc(u, w)], u, w);
        }
        return true;
    }

    // Whether made or not, the cycle's trades are not offered again until
    // the next pass rebuilds the arcs.
    void closeCycleArcs() {
        const int nP = m.nProducts;
        const int k = int(cycle.size());
        for (int i = 0; i < k; ++i) {
            const int u = cycle[std::size_t(i)];
            const int w = cycle[std::size_t((i + 1) % k)];
            if (u != nP && w != nP) arcGain[arc(u, w)] = -HUGE_VAL;
            if (w == nP && !inStock(u)) arcGain[arc(u, w)] = -HUGE_VAL;
        }
    }

    // A node on a cycle of the predecessor links, or -1: each walk marks the
    // nodes it passes with its start and stops at a node marked before.
    static int predecessorCycle(const std::vector<int>& from, std::vector<int>& mark) {
        std::fill(mark.begin(), mark.end(), -1);
        const int nodes = int(from.size());
        for (int s = 0; s < nodes; ++s) {
            int v = s;
            while (v >= 0 && mark[std::size_t(v)] < 0) {
                mark[std::size_t(v)] = s;
                v = from[std::size_t(v)];
            }
            if (v >= 0 && mark[std::size_t(v)] == s) return v;
        }
        return -1;
    }

    const AssignmentModel& m;
    const std::vector<int>& products;
    Assignment& a;
    std::vector<int> count;
    CustomerList scratch;
    // Of improvingCycles: the nodes (nProducts + 1, the last one the stock),
    // every arc's gain and holder (nodes squared), the open arcs, and the
    // rounds' reach and predecessors, the walks' marks, the cycle found and
    // its traders.
    int arcNodes = 0;
    std::vector<double> arcGain;
    std::vector<int> arcHolder;
    std::vector<std::pair<int, int>> openArcs;
    std::vector<double> roundReach;
    std::vector<int> roundFrom;
    std::vector<int> walkMarks;
    std::vector<int> cycle;
    std::vector<int> traders;
    std::vector<double> bestSetValue;     // of customerSwaps, per customer; NaN until worked out
    std::vector<unsigned char> heldFlags; // of improvingCycles, per product
    const RunSignal& signal;
    bool stopped = false;
    // The polish's work still allowed, in cells read and arcs relaxed.
    long long workLeft = 0;

    void spend(std::size_t work) { workLeft -= (long long)work; }
    // Polls the run state every 1024 customers of a loop over them; true
    // once it has left Running.
    bool pause(int c) {
        if ((c & 1023) == 0 && !stopped && !signal.isRunning()) stopped = true;
        return stopped;
    }
};

} // namespace

double priceBound(const AssignmentModel& m, const std::vector<double>& prices) {
    const std::vector<int> active = activeProducts(m);
    if (int(active.size()) < m.nAds) return 0.0;
    std::vector<double> copy = prices;
    PricedLists lists(m, active, copy, 1);
    double bound = priceTerm(active, copy, listedQuantities(m.maxQuantity, lists.count(), m.nCustomers));
    for (int i = 0; i < lists.count(); ++i) {
        lists.rebuild(i);
        bound += std::max(0.0, lists.bestSum(i));
    }
    return bound;
}

double pricedAssignmentEr(const AssignmentModel& m, const std::vector<int>& active, PricedLists& lists,
                          const RunSignal& signal) {
    Assignment trial;
    Repair repair(m, active, trial, signal);
    repair.take(lists);
    repair.resolveOverQuantity();
    repair.fillEmpty();
    if (repair.wasStopped()) return NAN;
    return m.evaluateAssignment(trial).er;
}

bool buildPricedAssignment(AssignmentModel& m, const std::vector<int>& active, PricedLists& lists, double bound,
                           const RunSignal& signal) {
    Repair repair(m, active, m.bestAssignment, signal);
    repair.take(lists);
    repair.resolveOverQuantity();
    repair.fillEmpty();
    if (repair.wasStopped()) return false;
    const double cells = double(m.nCustomers) * double(active.size()) * double(m.nAds);
    const long long work = std::max(polishLeastWork, (long long)std::min(cells * double(polishWorkPerCell), 4e18));
    int passes = 0;
    const PolishEnd end = repair.polish(bound, work, passes);
    if (end == PolishEnd::Stopped) return false;
    const char* why = end == PolishEnd::NoGain      ? "no move gains"
                      : end == PolishEnd::PassLimit ? "pass limit"
                                                    : "work limit";
    MainUI::addLog(LogLevel::progress,
                   QStringLiteral("  Polish ends (%1) after %2 passes").arg(QLatin1String(why)).arg(passes));
    repair.sortLists();
    return true;
}

namespace {

// The price search's steps and what they share: the prices, the lowest L
// met over all customers with its prices (the result), and the best
// feasible ER met.
class PriceSteps {
public:
    PriceSteps(AssignmentModel& model, const std::vector<int>& activeProducts, const RunSignal& runSignal,
               PriceSearchResult& searchResult)
        : m(model), active(activeProducts), signal(runSignal), result(searchResult),
          prices(std::size_t(model.nProducts), 0.0) {}

    // The steps in order; false when the run was stopped.
    bool run();

private:
    enum class EscapeEnd { goOn, closeGap, stalled, stopped };

    void logStep(const QString& what);
    bool keepLowest(double bound);
    bool coordinateRounds(PricedLists& lists, const std::vector<double>& quantity, int level);
    bool placeOnSamples();
    EscapeEnd escapeStall(PricedLists& lists, const std::vector<double>& quantity);
    bool subgradientRun(PricedLists& lists, const std::vector<double>& quantity, double er);

    AssignmentModel& m;
    const std::vector<int>& active;
    const RunSignal& signal;
    PriceSearchResult& result;
    std::vector<double> prices;
    std::vector<double> thresholds;
    std::vector<double> demand; // of the subgradient steps, per product
    // The empty assignment is feasible: the best feasible ER starts at 0.
    double bestFeasible = 0.0;
    bool haveBound = false;
};

void PriceSteps::logStep(const QString& what) {
    MainUI::addLog(LogLevel::progress, QStringLiteral("  Price step %1 (%2): bound=%3  best feasible=%4  gap=%5 %")
                                           .arg(result.steps)
                                           .arg(what)
                                           .arg(result.bound, 0, 'g', 9)
                                           .arg(bestFeasible, 0, 'g', 9)
                                           .arg(gapPercent(result.bound, bestFeasible), 0, 'g', 3));
    reportPoint(m.signal.observer, "boundByStep", result.bound);
    reportPoint(m.signal.observer, "feasibleByStep", bestFeasible);
}

// Only L over all customers bounds the ER.
bool PriceSteps::keepLowest(double bound) {
    if (haveBound && !(bound < result.bound)) return false;
    haveBound = true;
    result.bound = bound;
    result.prices = prices;
    return true;
}

// Rounds of exact steps along every price until L stalls. False: stopped.
bool PriceSteps::coordinateRounds(PricedLists& lists, const std::vector<double>& quantity, int level) {
    double bound = HUGE_VAL;
    for (int round = 0; round < maxRounds; ++round) {
        const double start = bound;
        for (int p : active) {
            if (!signal.isRunning()) return false;
            signal.markBusy();
            const double others =
                priceTerm(active, prices, quantity) - prices[std::size_t(p)] * quantity[std::size_t(p)];
            bound = minimiseAlong(lists, prices, quantity, p, others, thresholds);
            if (level == 1) keepLowest(bound);
        }
        ++result.steps;
        if (level == 1) {
            ++result.rounds;
            // Rounds 1, 2, 4, 8, ... of each run of them.
            if ((round & (round + 1)) == 0) logStep(QStringLiteral("round %1 over all customers").arg(round + 1));
        }
        if (!(start - bound > (level == 1 ? stallFall : sampleStallFall) * std::fabs(bound))) break;
    }
    return true;
}

// Far from the optimum the prices move a lot with every round, and a sample
// of the customers places them as well as all would: the rounds run on
// every 512th, 64th, 8th customer while that leaves enough of them, each
// level from the prices of the one before. False: stopped.
bool PriceSteps::placeOnSamples() {
    int stride = 1;
    while (m.nCustomers / (stride * 8) >= sampleCustomers) stride *= 8;
    for (; stride > 1; stride /= 8) {
        PricedLists lists(m, active, prices, stride);
        if (!lists.rebuildAll(signal)) return false;
        thresholds.resize(std::size_t(lists.count()));
        if (!coordinateRounds(lists, listedQuantities(m.maxQuantity, lists.count(), m.nCustomers), stride))
            return false;
        MainUI::addLog(LogLevel::progress,
                       QStringLiteral("  Price step %1 (every %2th customer): sample estimate of the bound done")
                           .arg(result.steps)
                           .arg(stride));
    }
    return true;
}

// Steps along one price at a time stall where customers only switch
// between products whose prices must rise together (with few customers or
// many ties). One escape: the assignment of the lowest-L prices; while it
// leaves a gap, subgradient steps towards its ER, then the exact rounds
// again from the lowest L they found.
PriceSteps::EscapeEnd PriceSteps::escapeStall(PricedLists& lists, const std::vector<double>& quantity) {
    prices = result.prices;
    if (!lists.rebuildAll(signal)) return EscapeEnd::stopped;
    const double er = pricedAssignmentEr(m, active, lists, signal);
    if (std::isnan(er)) return EscapeEnd::stopped;
    bestFeasible = std::max(bestFeasible, er);
    logStep(QStringLiteral("assignment of the prices"));
    if (!(result.bound - er > closeGap * std::fabs(result.bound))) return EscapeEnd::closeGap;
    const double before = result.bound;
    if (!subgradientRun(lists, quantity, er)) return EscapeEnd::stopped;
    prices = result.prices;
    if (!lists.rebuildAll(signal)) return EscapeEnd::stopped;
    if (!coordinateRounds(lists, quantity, 1)) return EscapeEnd::stopped;
    if (!(before - result.bound > stallFall * std::fabs(before))) return EscapeEnd::stalled;
    return EscapeEnd::goOn;
}

// Subgradient steps of Polyak's length towards er, moving all prices at
// once; the step halves after three without a lower L. False: stopped.
bool PriceSteps::subgradientRun(PricedLists& lists, const std::vector<double>& quantity, double er) {
    double step = 1.0;
    int misses = 0;
    for (int k = 0; k < subgradientSteps; ++k) {
        if (!signal.isRunning()) return false;
        const double bound = lists.evaluate(quantity, demand, signal);
        if (std::isnan(bound)) return false;
        ++result.steps;
        if (keepLowest(bound)) {
            misses = 0;
        } else if (++misses == 3) {
            step *= 0.5;
            misses = 0;
        }
        double norm = 0.0;
        for (int p : active) {
            double& g = demand[std::size_t(p)];
            g = quantity[std::size_t(p)] - g;
            if (prices[std::size_t(p)] <= 0.0 && g > 0.0) g = 0.0;
            norm += g * g;
        }
        if (norm == 0.0) break; // a zero subgradient: the prices are optimal
        const double length = step * (bound - er) / norm;
        for (int p : active)
            prices[std::size_t(p)] = std::max(0.0, prices[std::size_t(p)] - length * demand[std::size_t(p)]);
    }
    return true;
}

bool PriceSteps::run() {
    if (!placeOnSamples()) return false;
    PricedLists lists(m, active, prices, 1);
    if (!lists.rebuildAll(signal)) return false;
    const std::vector<double> quantity = listedQuantities(m.maxQuantity, lists.count(), m.nCustomers);
    thresholds.resize(std::size_t(lists.count()));
    if (!coordinateRounds(lists, quantity, 1)) return false;
    demand.assign(std::size_t(m.nProducts), 0.0);
    QString stopRule = QStringLiteral("escape limit");
    for (int escape = 0; escape < maxEscapes; ++escape) {
        const EscapeEnd end = escapeStall(lists, quantity);
        if (end == EscapeEnd::stopped) return false;
        if (end == EscapeEnd::closeGap) {
            stopRule = QStringLiteral("gap below %1 %").arg(closeGap * 100.0);
            break;
        }
        if (end == EscapeEnd::stalled) {
            stopRule = QStringLiteral("bound stalled");
            break;
        }
    }
    if (prices != result.prices) {
        prices = result.prices;
        if (!lists.rebuildAll(signal)) return false;
    }
    MainUI::addLog(LogLevel::progress,
                   QStringLiteral("  Price search ends (%1) after %2 steps").arg(stopRule).arg(result.steps));
    return buildPricedAssignment(m, active, lists, result.bound, signal);
}

} // namespace

PriceSearchResult runPriceSearch(AssignmentModel& m, const RunSignal& signal) {
    PriceSearchResult result;
    result.prices.assign(std::size_t(m.nProducts), 0.0);
    // The result is built last: the escapes' trial assignments need not
    // sit beside a list per customer (24 bytes each) kept empty meanwhile.
    Assignment().swap(m.bestAssignment);
    const std::vector<int> active = activeProducts(m);
    // Fewer products than nAds can be shown: nobody can be shown anything.
    if (int(active.size()) < m.nAds || m.nCustomers == 0) {
        m.bestAssignment.assign(std::size_t(m.nCustomers), CustomerList());
        return result;
    }
    if (!PriceSteps(m, active, signal, result).run()) {
        m.bestAssignment.clear();
        result.stopped = true;
        return result;
    }
    result.solution = m.evaluateAssignment(m.bestAssignment);
    return result;
}

void runPriceSchedule(AssignmentModel& m, PagedArray<float>& valueBuffer) {
    MainUI::addLog(LogLevel::progress,
                   QStringLiteral("Starting price search: Lagrangian bound of the products' quantities"));
    setUpProblem(m, valueBuffer);
    m.signal.progress(RunPhase::prices);
    const PriceSearchResult r = runPriceSearch(m, m.signal);
    if (r.stopped) return;
    MainUI::addLog(LogLevel::progress,
                   QStringLiteral("  Price rounds: %1  bound=%2").arg(r.rounds).arg(r.bound, 0, 'g', 6));
    MainUI::addLog(LogLevel::progress, QStringLiteral("Price solution: ER=%1   nViolations=%2  nAds=%3")
                                           .arg(r.solution.er, 0, 'g', 6)
                                           .arg(r.solution.nViolations)
                                           .arg(r.solution.totalAds));
    // In exact arithmetic the bound is never below a feasible ER; the two
    // sums only round differently, by far less than any gap that matters.
    const double bound = std::max(r.bound, r.solution.er);
    const double gap = gapPercent(bound, r.solution.er);
    MainUI::addLog(LogLevel::progress,
                   QStringLiteral("Upper bound: ER=%1  gap=%2 %").arg(bound, 0, 'g', 6).arg(gap, 0, 'g', 6));
    reportFigure(m.signal.observer, "bound", bound);
    reportFigure(m.signal.observer, "gapPercent", gap);
}
