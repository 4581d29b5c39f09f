/*
 * Keeps, for each listed customer, a short sorted list of the products worth most to it at the
 * current prices, and derives from it the numbers a price step needs. The price vector is read by
 * reference, so prices change outside and the lists have to follow: evaluate() and rebuildAll()
 * refill them, while priceChanged() repairs them after one price moved. From lists in order,
 * stepTerms() gives a threshold per customer, and priceAlong() turns a product's thresholds into a
 * price.
 */
#include "PricedLists.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

PricedLists::PricedLists(const AssignmentModel& model, const std::vector<int>& active, std::vector<double>& prices,
                         int stride)
    : PricedLists(model.erMatrix, model.nCustomers, model.nProducts, model.nAds, active, prices, stride, 0) {}

// listed is a ceiling division: 10 rows from row 1 by step 4 are rows 1, 5 and 9, and (9 + 3) / 4
// = 3. One product beyond nAds is kept where there is one, as the replacement stepTerms() needs.
// bestSum() and stepTerms() read nAds entries of a list, so active must hold at least nAds
// products. The cells, active and prices are not copied and must outlive the object.
PricedLists::PricedLists(const float* values, int nCustomers, int productCount, int ads, const std::vector<int>& active,
                         std::vector<double>& prices, int step, int from)
    : cells(values), nProducts(productCount), products(active), price(prices), nAds(ads), stride(step), first(from),
      listed(nCustomers > from ? (nCustomers - from + step - 1) / step : 0),
      keep(std::min(ads + 1, int(active.size()))), lists(std::size_t(listed) * std::size_t(keep)),
      keptValues(std::size_t(keep)) {}

void PricedLists::rebuild(int i) {
    int* l = list(i);
    const float* row = cells + std::size_t(customer(i)) * std::size_t(nProducts);
    double* kept = keptValues.data();
    int n = 0;
    // Products come by increasing index, so a later one of equal value
    // never goes before an earlier one.
    for (int p : products) {
        const double w = double(row[p]) - adCost - price[std::size_t(p)];
        if (n == keep && !(w > kept[n - 1])) continue;
        // A short list grows by one; in a full one the last entry is overwritten by the shift.
        int j = n < keep ? n++ : n - 1;
        for (; j > 0 && w > kept[j - 1]; --j) {
            kept[j] = kept[j - 1];
            l[j] = l[j - 1];
        }
        kept[j] = w;
        l[j] = p;
    }
}

bool PricedLists::rebuildAll(const RunSignal& signal) {
    for (int i = 0; i < listed; ++i) {
        if ((i & 4095) == 0 && !signal.isRunning()) return false;
        rebuild(i);
    }
    return true;
}

double PricedLists::bestSum(int i) {
    const int* l = list(i);
    const int c = customer(i);
    double s = 0.0;
    for (int j = 0; j < nAds; ++j) s += priced(c, l[j]);
    return s;
}

double PricedLists::evaluate(const std::vector<double>& quantity, std::vector<double>& demand,
                             const RunSignal& signal) {
    std::fill(demand.begin(), demand.end(), 0.0);
    double bound = 0.0;
    for (int p : products) bound += price[std::size_t(p)] * quantity[std::size_t(p)];
    for (int i = 0; i < listed; ++i) {
        if ((i & 4095) == 0 && !signal.isRunning()) return NAN;
        rebuild(i);
        const double best = bestSum(i);
        // A customer whose best sum is 0 or less shows nothing, so it adds neither to the bound
        // nor to any demand.
        if (!(best > 0.0)) continue;
        bound += best;
        const int* l = list(i);
        for (int j = 0; j < nAds; ++j) demand[std::size_t(l[j])] += 1.0;
    }
    return bound;
}

void PricedLists::priceChanged(int p, double old) {
    const bool cheaper = price[std::size_t(p)] < old;
    const bool all = keep == int(products.size());
    for (int i = 0; i < listed; ++i) {
        int* l = list(i);
        const int c = customer(i);
        int j = 0;
        while (j < keep && l[j] != p) ++j;
        if (cheaper) {
            if (j == keep) {
                // A cheaper p enters a list that lacked it only by beating the last product, which
                // it replaces before moving up.
                if (!before(c, p, l[keep - 1])) continue;
                j = keep - 1;
                l[j] = p;
            }
            for (; j > 0 && before(c, p, l[j - 1]); --j) std::swap(l[j], l[j - 1]);
        } else if (j < keep) {
            // A dearer p can only sink, and a list that did not hold it stays as it is.
            for (; j + 1 < keep && before(c, l[j + 1], p); ++j) std::swap(l[j], l[j + 1]);
            // At the end of the list p may have fallen below a product
            // the list does not hold.
            if (j == keep - 1 && !all) rebuild(i);
        }
    }
}

double PricedLists::stepTerms(int i, int p, double& threshold) {
    const int* l = list(i);
    const int c = customer(i);
    double sum = 0.0;
    bool holds = false;
    for (int j = 0; j < nAds; ++j) {
        sum += priced(c, l[j]);
        holds = holds || l[j] == p;
    }
    double withP = 0.0;   // best priced sum of the other nAds - 1 products
    double without = 0.0; // best without p (0: nothing shown)
    // Without p, the product after the first nAds moves up; when none is kept, nAds products
    // cannot be reached and the best is 0. Example with nAds = 2, priced values 5 (p), 3 and 2,
    // and p's price 1: withP = 3, without = 5, value = 6, so threshold = 3 + 6 - 5 = 4.
    if (holds) {
        withP = sum - priced(c, p);
        if (keep > nAds) without = std::max(0.0, withP + priced(c, l[nAds]));
    } else {
        withP = sum - priced(c, l[nAds - 1]);
        without = std::max(0.0, sum);
    }
    threshold = withP + value(c, p) - without;
    return without;
}

std::vector<int> activeProducts(const AssignmentModel& m) {
    std::vector<int> active;
    for (int p = 0; p < m.nProducts; ++p)
        if (m.maxQuantity[std::size_t(p)] > 0) active.push_back(p);
    return active;
}

std::vector<double> listedQuantities(const std::vector<int>& maxQuantity, int listed, int nCustomers) {
    std::vector<double> quantity(maxQuantity.size(), 0.0);
    // Quantity 10 with 250 of 1000 customers listed gives 2.5, rounded to 3. With all listed the
    // quantities are used unscaled.
    const double share = double(listed) / double(nCustomers);
    for (std::size_t p = 0; p < maxQuantity.size(); ++p)
        quantity[p] = listed == nCustomers ? double(std::max(0, maxQuantity[p]))
                                           : std::round(double(std::max(0, maxQuantity[p])) * share);
    return quantity;
}

double priceTerm(const std::vector<int>& active, const std::vector<double>& prices,
                 const std::vector<double>& quantity) {
    double s = 0.0;
    for (int p : active) s += prices[std::size_t(p)] * quantity[std::size_t(p)];
    return s;
}

double priceAlong(double* thresholds, std::size_t count, double quantity, double& gain) {
    const std::size_t k = std::size_t(quantity); // thresholds that may lie above the price
    double price = 0.0;
    // After nth_element, thresholds[k] is the next largest after the first k, and the smallest of
    // those k is the quantity-th. Thresholds 9, 7, 4, 2 with quantity 2 give above = 7, below = 4,
    // price 5.5 and gain 3.5 + 1.5 = 5. With quantity 0 the price is the largest threshold and the
    // gain 0.
    if (count > k) {
        std::nth_element(thresholds, thresholds + k, thresholds + count, std::greater<double>());
        const double below = thresholds[k];
        const double above = k > 0 ? *std::min_element(thresholds, thresholds + k) : below;
        price = 0.5 * (above + below);
    }
    gain = 0.0;
    for (std::size_t i = 0; i < count; ++i) gain += std::max(0.0, thresholds[i] - price);
    return price;
}
