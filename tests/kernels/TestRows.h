#pragma once
// Row vectors for the kernel tests: one 16-byte-aligned block with the
// stride of the actions (variables rounded up to four floats), the padding
// filled with NaN so that a routine reading past a row's last variable
// shows it at once.

#include "common/Allocation.h"
#include "kernels/DistanceFunction.h"
#include "testsupport/RowGenerator.h"
#include "testsupport/ThreadCountGuard.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

class TestRows {
public:
    TestRows(int nRows, int nVars) : n(nRows), vars(nVars), stride((nVars + 3) / 4 * 4) {
        block = static_cast<float*>(allocateAligned16(sizeof(float) * std::size_t(std::max(1, n * stride))));
        std::fill_n(block, std::size_t(n) * std::size_t(stride), std::numeric_limits<float>::quiet_NaN());
        pointers.resize(std::size_t(n));
        for (int r = 0; r < n; ++r) pointers[std::size_t(r)] = block + std::size_t(r) * std::size_t(stride);
    }
    ~TestRows() { freeAligned16(block); }
    TestRows(const TestRows&) = delete;
    TestRows& operator=(const TestRows&) = delete;

    float* operator[](int r) { return block + std::size_t(r) * std::size_t(stride); }
    const float* const* rows() const { return pointers.data(); }
    int nRows() const { return n; }
    int nVars() const { return vars; }

    // Gaussian clusters around uniform centres, from a fixed seed.
    static void fillClusters(TestRows& t, unsigned seed, int nClusters = 5) {
        auto clusters = kernelClusters(t.vars, nClusters, seed);
        for (int r = 0; r < t.n; ++r) clusters.next(t[r]);
    }

private:
    int n, vars, stride;
    float* block = nullptr;
    std::vector<const float*> pointers;
};

// The k nearest rows of query by exhaustive search, under the same rules as
// the index: distance > minDist, not the query, accepted(c) true. Sorted by
// distance, then row.
template <typename Accept>
std::vector<std::pair<double, int>> bruteForceNeighbours(const TestRows& t, DistanceFunction distance, int query, int k,
                                                         double minDist, Accept accepted) {
    std::vector<std::pair<double, int>> all;
    for (int c = 0; c < t.nRows(); ++c) {
        if (c == query || !accepted(c)) continue;
        const double d = distance(t.nVars(), t.rows()[c], t.rows()[query]);
        if (d > minDist) all.emplace_back(d, c);
    }
    std::sort(all.begin(), all.end());
    if (int(all.size()) > k) all.resize(std::size_t(k));
    return all;
}
