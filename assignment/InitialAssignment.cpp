#include "InitialAssignment.h"

#include "common/Allocation.h"
#include "common/Random.h"
#include "host/MainUI.h"
#include "host/Sort.h"

#include <QString>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

void copyValues(AssignmentModel& m, PagedArray<float>& valueBuffer) {
    const std::size_t cells = m.cellCount();
    m.erMatrix = static_cast<float*>(std::malloc(sizeof(float) * (cells + std::size_t(m.nProducts))));
    checkAllocation(m.erMatrix);
    std::size_t done = 0;
    for (int page = 0; done < cells; ++page) {
        const std::size_t n = std::min(cells - done, PagedArray<float>::pageEntries);
        std::memcpy(m.erMatrix + done, valueBuffer.page(page), sizeof(float) * n);
        // Each page goes as soon as it is copied: the values are held once,
        // not twice, while erMatrix fills.
        valueBuffer.releasePage(page);
        done += n;
    }
    std::memset(m.erMatrix + cells, 0, sizeof(float) * std::size_t(m.nProducts)); // the sentinel customer
    valueBuffer.clear();
}

// The regret greedy. A customer is open while it holds fewer than nAds
// products; customers only ever close, so the first and second open places of
// a product's list only move forward, and each product caches both: every
// place of its list is passed over at most twice in the whole construction.
void regretGreedy(AssignmentModel& m) {
    const int nC = m.nCustomers;
    const int nP = m.nProducts;
    const int nAds = m.nAds;
    int* block = static_cast<int*>(std::malloc(sizeof(int) * (3 * std::size_t(nP) + std::size_t(nC) + 1)));
    checkAllocation(block);
    int* __restrict position = block;       // where the search for the product's first open customer starts
    int* __restrict firstOpen = block + nP; // at or before the first open place (never past it)
    int* __restrict secondOpen = block + 2 * nP;
    int* __restrict adsCount = block + 3 * nP; // per customer and the sentinel, whose entry stays 0
    std::fill_n(block, 3 * std::size_t(nP) + std::size_t(nC) + 1, 0);

    // Only products that can still be shown take part.
    std::vector<int> queue;
    queue.reserve(std::size_t(nP));
    for (int p = 0; p < nP; ++p)
        if (m.remainingQuantity[std::size_t(p)] > 0) queue.push_back(p);

    while (!queue.empty()) {
        double best = -1.0;
        int chosenEntry = -1;
        int chosenPlace = -1;
        for (int k = int(queue.size()) - 1; k >= 0; --k) {
            const int p = queue[std::size_t(k)];
            const int* list = m.sortedList(p);
            int i = std::max(position[p], firstOpen[p]);
            while (i < nC && adsCount[list[i]] >= nAds) ++i;
            firstOpen[p] = i;
            if (i >= nC) continue;
            // Between the first open place and the cached second one every
            // customer was closed already, and stays so.
            int j = std::max(i + 1, secondOpen[p]);
            while (adsCount[list[j]] >= nAds) ++j; // the sentinel ends the walk
            secondOpen[p] = j;
            const float regret = m.er(list[i], p) - m.er(list[j], p);
            if (double(regret) > best) {
                best = double(regret);
                chosenEntry = k;
                chosenPlace = i;
            }
        }
        if (chosenEntry < 0) break;

        const int p = queue[std::size_t(chosenEntry)];
        const int c = m.sortedList(p)[chosenPlace];
        position[p] = chosenPlace + 1;
        m.flagsRow(c)[p] = 1;
        CustomerList& list = m.assignment[std::size_t(c)];
        if (list.capacity() == 0) list.reserve(std::size_t(nAds));
        list.push_back(p);
        ++adsCount[c];
        if (--m.remainingQuantity[std::size_t(p)] == 0) queue.erase(queue.begin() + chosenEntry);
    }
    std::free(block);
}

} // namespace

bool rankCustomers(SearchState& search) {
    AssignmentModel& m = search.model;
    const int nC = m.nCustomers;
    float* keys = search.customerOrderKeys; // free until the first visiting order is built
    for (int p = 0; p < m.nProducts; ++p) {
        // One sort of every customer per product: with many customers the
        // ranking takes seconds, so the run state is read between products.
        if (!m.isRunning()) return false;
        int* list = m.sortedCustomers + std::size_t(p) * (std::size_t(nC) + 1);
        for (int c = 0; c < nC; ++c) {
            keys[c] = -m.er(c, p);
            list[c] = c;
        }
        sortFloatInt(keys, list, 0, nC);
        list[nC] = nC;
    }
    return true;
}

void setUpProblem(AssignmentModel& m, PagedArray<float>& valueBuffer) {
    m.nProducts = int(m.maxQuantity.size());
    m.nCustomers = m.nProducts > 0 ? int(valueBuffer.size() / std::size_t(m.nProducts)) : 0;
    long long sumMax = 0;
    for (int q : m.maxQuantity) sumMax += q;
    const long long space = (long long)m.nCustomers * m.nAds;
    if (sumMax + m.nProducts < space) {
        MainUI::addLog(LogLevel::warning,
                       QStringLiteral("Assignment WARNING: There will be some customers without any products: "
                                      "Total Number of products=%1, Total Number of \"space\"=%2")
                           .arg(sumMax)
                           .arg(space));
        if (m.hasWarning) *m.hasWarning = 1;
    }
    // Maximum quantities below 0 are kept, and their sum may lie far below
    // 0; but no search places fewer than no ads, and a target far below 0
    // made the ads still missing, targetAds - totalAds, overflow.
    m.targetAds = int(std::clamp(std::min(sumMax, space), 0LL, (long long)INT_MAX));

    copyValues(m, valueBuffer);
}

void prepareInitialAssignment(AssignmentModel& m, PagedArray<float>& valueBuffer) {
    const std::uint32_t usedSeed = seedRandom(m.settings.seed);
    MainUI::addLog(LogLevel::progress, QStringLiteral("Computing Initial solution (seed=%1)").arg(usedSeed));
    setUpProblem(m, valueBuffer);
    m.allocateSolution();
}

AssignmentEvaluation buildInitialAssignment(SearchState& search) {
    AssignmentModel& m = search.model;
    // Stopped: the rankings are incomplete and nothing more is built; the
    // caller ends the run.
    if (!rankCustomers(search)) return AssignmentEvaluation();
    regretGreedy(m);
    for (int c = m.nCustomers - 1; c >= 0; --c) search.sortCustomerList(c);

    const AssignmentEvaluation e = m.evaluateAssignment(m.assignment);
    MainUI::addLog(LogLevel::progress, QStringLiteral("Initial solution: ER=%1   nViolations=%2  nAds=%3")
                                           .arg(e.er, 0, 'g', 6)
                                           .arg(e.nViolations)
                                           .arg(e.totalAds));
    return e;
}
