#pragma once
// Generated rows and tables for the tests and the benches: Gaussian
// mixtures, grids of a few levels, a few distinct rows repeated, and
// customers x products probability tables.
//
// Every shape follows from its arguments alone (a fixed engine and seed, no
// clock), so a failing test can be replayed and a bench table written again
// byte for byte. The engine and the number type are part of a shape: the
// distributions of <random> draw a different count of engine numbers for
// float and double and for 32- and 64-bit engines, and pinned results follow
// the exact numbers, so each user keeps the engine it was written with:
//   std::mt19937, float     the kernel tests' row vectors (kernelClusters),
//                           the timing benches' rows (normalValues)
//   std::mt19937, double    the reduction tests' rows (gaussianRows, gridRows,
//                           repeatedRows)
//   std::mt19937_64, double the bench generators' files (benchClusters,
//                           LogisticCustomers)
//   PortableEngine          the brixrun tests' CSV tables: numbers that no
//                           standard library can change (below() only)

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

// A 64-bit linear congruential engine: the same numbers on every platform
// and standard library. Only its raw numbers are portable (the
// distributions of <random> are not), so it is read through below().
class PortableEngine {
public:
    using result_type = std::uint32_t;
    explicit PortableEngine(std::uint64_t seed) : state(seed * 2862933555777941757ULL + 3037000493ULL) {}
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0x7fffffffu; }
    // The top 31 bits of the next state.
    result_type operator()() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return result_type(state >> 33);
    }

private:
    std::uint64_t state;
};

// The draws of one stream: its engine and its one standard normal
// distribution, which keeps the second value of each pair it makes, so it
// must live as long as the engine.
template <class Engine, class Real> class Draws {
public:
    explicit Draws(std::uint64_t seed) : engine(seed) {}
    Real uniform(Real low, Real high) { return std::uniform_real_distribution<Real>(low, high)(engine); }
    Real normal() { return unit(engine); }
    // The raw number modulo bound: 0 .. bound - 1.
    unsigned below(unsigned bound) { return unsigned(engine() % bound); }
    // 0 .. n - 1 by uniform_int_distribution.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine); }
    // A draw of another distribution from this stream's engine.
    template <class Distribution> auto draw(Distribution& d) { return d(engine); }

private:
    Engine engine;
    std::normal_distribution<Real> unit{Real(0), Real(1)};
};

// Rows around nClusters centres: every centre's values drawn uniformly in
// [centreLow, centreHigh) (centre after centre; all centreLow when the two
// are equal), then one spread per cluster uniformly in [spreadLow,
// spreadHigh) (all spreadLow when equal); a row's values are its cluster's
// centre plus its spread times a standard normal draw. Equal bounds draw
// nothing, so one cluster at 0 of one spread gives plain normal values.
enum class Membership {
    roundRobin, // row r in cluster r % nClusters, nothing drawn
    modulo,     // a raw engine number modulo nClusters
    uniform,    // uniform_int_distribution over the clusters
    weighted,   // discrete_distribution over the clusters' weights
};

template <class Real> struct MixtureShape {
    int nVars;
    int nClusters;
    Real centreLow, centreHigh;
    Real spreadLow, spreadHigh;
    Membership membership;
    std::vector<double> weights; // per cluster, for Membership::weighted
};

template <class Engine, class Real> class GaussianMixture {
public:
    using Value = Real;
    GaussianMixture(const MixtureShape<Real>& shape, std::uint64_t seed)
        : shape(shape), draws(seed), centres(std::size_t(shape.nClusters) * std::size_t(shape.nVars)),
          spreads(std::size_t(shape.nClusters), shape.spreadLow), weighted(shape.weights.begin(), shape.weights.end()) {
        std::fill(centres.begin(), centres.end(), shape.centreLow);
        if (shape.centreLow < shape.centreHigh)
            for (Real& c : centres) c = draws.uniform(shape.centreLow, shape.centreHigh);
        if (shape.spreadLow < shape.spreadHigh)
            for (Real& s : spreads) s = draws.uniform(shape.spreadLow, shape.spreadHigh);
    }
    int nVars() const { return shape.nVars; }

    // The next row's nVars values, converted to Out.
    template <class Out> void next(Out* row) {
        const int c = cluster();
        const Real* centre = centres.data() + std::size_t(c) * std::size_t(shape.nVars);
        const Real spread = spreads[std::size_t(c)];
        for (int v = 0; v < shape.nVars; ++v) row[v] = Out(centre[v] + spread * draws.normal());
        ++nRows;
    }

private:
    int cluster() {
        switch (shape.membership) {
        case Membership::roundRobin:
            return int(nRows % shape.nClusters);
        case Membership::modulo:
            return int(draws.below(unsigned(shape.nClusters)));
        case Membership::uniform:
            return draws.pick(shape.nClusters);
        case Membership::weighted:
            break;
        }
        return draws.draw(weighted);
    }

    MixtureShape<Real> shape;
    Draws<Engine, Real> draws;
    std::vector<Real> centres; // cluster-major
    std::vector<Real> spreads;
    std::discrete_distribution<int> weighted;
    long long nRows = 0;
};

// Values on a grid of levels steps: every value a raw engine number modulo
// levels (0 .. levels - 1), row after row, so equal distances and repeated
// rows are common.
template <class Engine, class Real> class GridRows {
public:
    using Value = Real;
    GridRows(int nVars, unsigned levels, std::uint64_t seed) : vars(nVars), levels(levels), engine(seed) {}
    int nVars() const { return vars; }
    template <class Out> void next(Out* row) {
        for (int v = 0; v < vars; ++v) row[v] = Out(engine() % levels);
    }

private:
    int vars;
    unsigned levels;
    Engine engine;
};

// nRows rows of a shape, each its own vector.
template <class Shape> std::vector<std::vector<typename Shape::Value>> drawRows(Shape& shape, int nRows) {
    std::vector<std::vector<typename Shape::Value>> rows(
        std::size_t(nRows), std::vector<typename Shape::Value>(std::size_t(shape.nVars())));
    for (auto& row : rows) shape.next(row.data());
    return rows;
}

// The kernel tests' row vectors: centres in [-10, 10), unit spread, a raw
// number picking each row's cluster; in float.
GaussianMixture<std::mt19937, float> kernelClusters(int nVars, int nClusters, unsigned seed);

// The reduction tests' blobs: nRows rows of nVars values around nBlobs
// centres in [-50, 50), row r in blob r % nBlobs, unit spread.
std::vector<std::vector<double>> gaussianRows(int nRows, int nVars, int nBlobs, unsigned seed);

// nRows rows of nVars values on a grid of levels steps (std::mt19937).
std::vector<std::vector<double>> gridRows(int nRows, int nVars, int levels, unsigned seed);

// nRows rows of 3 values, each one of nDistinct blob rows (gaussianRows with
// 4 blobs, same seed) picked by a raw number of a second engine of that seed.
std::vector<std::vector<double>> repeatedRows(int nRows, int nDistinct, unsigned seed);

// Normal values of mean 0 and deviation sd (one cluster at 0), in float:
// the timing benches' rows.
GaussianMixture<std::mt19937, float> normalValues(int nVars, float sd, unsigned seed);

// The bench tables' mixture: centres in [-100, 100), one spread per cluster
// in [0.5, 8), clusters picked uniformly; std::mt19937_64 in double.
GaussianMixture<std::mt19937_64, double> benchClusters(int nVars, int nClusters, std::uint64_t seed);

// Customers x products purchase probabilities from a logistic model, drawn
// customer after customer (std::mt19937_64, double), and the products'
// margins and maximum quantities that go with them.
//
// Plain tables: a per-customer propensity and a per-product appeal, so that
// some customers buy everything more readily and some products sell better
// everywhere; maximum quantities at 80 % of a product's demand for
// odd-numbered products (P1, P3, ...) and 40 % for the others. A product's
// demand is the number of customers for whom it is among their nAds most
// valuable products (probability x margin).
//
// Correlated tables (0 < share <= 1): the logit is a rank-3 customer x
// product factor plus noise (median probability about 0.07), and every
// maximum quantity is that share of the demand.
//
// Probabilities have four decimals, as a scoring table holds them; margins
// two, drawn in [1, 50).
class LogisticCustomers {
public:
    static constexpr int factorRank = 3;

    // share 0: plain tables.
    LogisticCustomers(int nProducts, int nAds, std::uint64_t seed, double share = 0.0);
    int nProducts() const { return int(margins.size()); }
    double margin(int p) const { return margins[std::size_t(p)]; }
    // The next customer's nProducts probabilities; counts its demand.
    void next(double* probabilities);
    // After the last customer: product p's maximum quantity (at least 1).
    long maxQuantity(int p) const;

private:
    std::mt19937_64 engine;
    std::normal_distribution<double> unit{0.0, 1.0};
    int nAds;
    double share;
    std::vector<double> appeal;
    std::vector<double> margins;
    std::vector<double> productFactor; // product-major, factorRank each
    std::vector<double> customerFactor;
    std::vector<long> demand;
    std::vector<int> rank;
};
