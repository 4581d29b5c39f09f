/*
 * Builds seeded rows for tests and benches from the header's shapes: some functions return a
 * generator to draw from, others draw all rows at once. LogisticCustomers works in steps: its
 * constructor draws the products' values, each next() draws one customer and adds to the demand
 * counts, and maxQuantity() turns those counts into limits. The order of the draws is part of the
 * result, so moving or adding one changes the numbers that follow for the same seed.
 */
#include "RowGenerator.h"

#include <algorithm>
#include <cmath>

GaussianMixture<std::mt19937, float> kernelClusters(int nVars, int nClusters, unsigned seed) {
    return {{nVars, nClusters, -10.0f, 10.0f, 1.0f, 1.0f, Membership::modulo, {}}, seed};
}

std::vector<std::vector<double>> gaussianRows(int nRows, int nVars, int nBlobs, unsigned seed) {
    GaussianMixture<std::mt19937, double> blobs({nVars, nBlobs, -50.0, 50.0, 1.0, 1.0, Membership::roundRobin, {}},
                                                seed);
    return drawRows(blobs, nRows);
}

std::vector<std::vector<double>> gridRows(int nRows, int nVars, int levels, unsigned seed) {
    GridRows<std::mt19937, double> grid(nVars, unsigned(levels), seed);
    return drawRows(grid, nRows);
}

std::vector<std::vector<double>> repeatedRows(int nRows, int nDistinct, unsigned seed) {
    const auto distinct = gaussianRows(nDistinct, 3, 4, seed);
    Draws<std::mt19937, double> draws(seed);
    std::vector<std::vector<double>> rows;
    rows.reserve(std::size_t(nRows));
    // Whole rows are copied, so repeats are exact; nDistinct must be above 0, as it is the
    // modulus.
    for (int r = 0; r < nRows; ++r) rows.push_back(distinct[draws.below(unsigned(nDistinct))]);
    return rows;
}

GaussianMixture<std::mt19937, float> normalValues(int nVars, float sd, unsigned seed) {
    return {{nVars, 1, 0.0f, 0.0f, sd, sd, Membership::roundRobin, {}}, seed};
}

GaussianMixture<std::mt19937_64, double> benchClusters(int nVars, int nClusters, std::uint64_t seed) {
    return {{nVars, nClusters, -100.0, 100.0, 0.5, 8.0, Membership::uniform, {}}, seed};
}

LogisticCustomers::LogisticCustomers(int nProducts, int nAds, std::uint64_t seed, double share)
    : engine(seed), nAds(nAds), share(share), appeal(std::size_t(nProducts)), margins(std::size_t(nProducts)),
      productFactor(std::size_t(nProducts) * factorRank), customerFactor(factorRank), demand(std::size_t(nProducts)),
      rank(std::size_t(nProducts)) {
    std::uniform_real_distribution<double> marginDraw(1.0, 50.0);
    for (int p = 0; p < nProducts; ++p) {
        // Appeal and margin are drawn in turn from one engine; two separate loops would give other
        // numbers.
        appeal[std::size_t(p)] = 0.8 * unit(engine);
        margins[std::size_t(p)] = std::round(marginDraw(engine) * 100.0) / 100.0;
    }
    if (share > 0.0)
        for (double& f : productFactor) f = 0.6 * unit(engine);
}

void LogisticCustomers::next(double* probability) {
    const bool correlated = share > 0.0;
    const int n = nProducts();
    const double propensity = unit(engine);
    if (correlated)
        for (double& f : customerFactor) f = unit(engine);
    for (int p = 0; p < n; ++p) {
        // The plain model's noise is drawn in both kinds, so that the
        // correlated tables keep the numbers they were first written with.
        double z = -2.5 + propensity + appeal[std::size_t(p)] + 0.7 * unit(engine);
        if (correlated) {
            z = -2.6 + 0.5 * unit(engine);
            for (int k = 0; k < factorRank; ++k)
                z += customerFactor[std::size_t(k)] * productFactor[std::size_t(p) * factorRank + std::size_t(k)];
        }
        // For z = -2.5 this is 10000 / 13.18 = 758.6, rounded to 759, so 0.0759. The ranking below
        // uses the rounded value.
        probability[p] = std::round(10000.0 / (1.0 + std::exp(-z))) / 10000.0;
    }
    // Refilled for each customer, so that the order of equal values does not depend on the
    // customer before.
    for (int p = 0; p < n; ++p) rank[std::size_t(p)] = p;
    // Only the first nAds places are put in order, which needs nAds to be at most the number of
    // products.
    std::partial_sort(rank.begin(), rank.begin() + nAds, rank.end(), [&](int a, int b) {
        return probability[a] * margins[std::size_t(a)] > probability[b] * margins[std::size_t(b)];
    });
    for (int i = 0; i < nAds; ++i) ++demand[std::size_t(rank[std::size_t(i)])];
}

long LogisticCustomers::maxQuantity(int p) const {
    // With a demand of 7 in a plain table, p = 0 gets 5.6, rounded to 6, and p = 1 gets 2.8,
    // rounded to 3.
    const double part = share > 0.0 ? share : p % 2 == 0 ? 0.8 : 0.4; // P1, P3, ... at 80 %
    return std::max(1L, std::lround(part * double(demand[std::size_t(p)])));
}
