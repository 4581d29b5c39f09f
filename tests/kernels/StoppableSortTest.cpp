#include "kernels/StoppableSort.h"

#include "host/Sort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

struct Keys {
    const char* name;
    std::vector<double> (*make)(int n);
};

std::vector<double> fewDistinct(int n) {
    std::mt19937 generator(11);
    std::vector<double> keys(std::size_t(n), 0.0);
    for (double& k : keys) k = double(generator() % 7) - 3.0; // ties everywhere, -0 beside 0 too
    if (n > 1) keys[1] = -0.0;
    return keys;
}
std::vector<double> spread(int n) {
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> uniform(-1e6, 1e6);
    std::vector<double> keys(std::size_t(n), 0.0);
    for (double& k : keys) k = uniform(generator);
    return keys;
}
std::vector<double> ascending(int n) {
    std::vector<double> keys(std::size_t(n), 0.0);
    for (int i = 0; i < n; ++i) keys[std::size_t(i)] = i;
    return keys;
}
std::vector<double> descending(int n) {
    std::vector<double> keys(std::size_t(n), 0.0);
    for (int i = 0; i < n; ++i) keys[std::size_t(i)] = n - i;
    return keys;
}
std::vector<double> allEqual(int n) {
    return std::vector<double>(std::size_t(n), 0.25);
}
// Up and down again: the first, middle and last keys are the smallest.
std::vector<double> organPipe(int n) {
    std::vector<double> keys(std::size_t(n), 0.0);
    for (int i = 0; i < n; ++i) keys[std::size_t(i)] = i < n / 2 ? i : n - i;
    return keys;
}
std::vector<double> withInfinities(int n) {
    std::vector<double> keys = spread(n);
    for (int i = 0; i < n; i += 3) keys[std::size_t(i)] = i % 2 ? -HUGE_VAL : HUGE_VAL;
    return keys;
}

const Keys keyKinds[] = {{"few distinct", fewDistinct}, {"spread", spread},      {"ascending", ascending},
                         {"descending", descending},    {"all equal", allEqual}, {"organ pipe", organPipe},
                         {"infinities", withInfinities}};

} // namespace

// The same keys and companion values, bit for bit, as the host's stable
// sortDoubleInt: small ranges, ranges about the size sorted at once, and
// ranges that are partitioned many times, for ties, runs already in order
// and the orders a median-of-three pivot handles worst.
TEST(StoppableSort, GivesTheHostSortsOrder) {
    for (const Keys& kind : keyKinds) {
        SCOPED_TRACE(kind.name);
        for (const int n : {0, 1, 2, 3, 17, 16383, 16384, 16385, 250000}) {
            SCOPED_TRACE(n);
            std::vector<double> keys = kind.make(n);
            std::vector<int> values(std::size_t(n), 0);
            for (int i = 0; i < n; ++i) values[std::size_t(i)] = 7 * i + 1;
            std::vector<double> expectedKeys = keys;
            std::vector<int> expectedValues = values;
            sortDoubleInt(expectedKeys.data(), expectedValues.data(), 0, n);
            ASSERT_TRUE(sortDoubleIntUnlessStopped(keys.data(), values.data(), n, RunSignal{}));
            ASSERT_EQ(values, expectedValues);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(std::signbit(keys[std::size_t(i)]), std::signbit(expectedKeys[std::size_t(i)])) << i;
            ASSERT_EQ(keys, expectedKeys);
        }
    }
}

// Whole-number keys (the random centers' draws of all 32 bits, and keys
// with many ties) in sortIntInt's order.
TEST(StoppableSort, IntKeysGiveTheHostSortsOrder) {
    std::mt19937 generator(17);
    for (const bool fullRange : {true, false}) {
        for (const int n : {2, 16385, 300000}) {
            SCOPED_TRACE(n);
            std::vector<int> keys(std::size_t(n), 0);
            for (int& k : keys) k = fullRange ? int(generator()) : int(generator() % 1000) - 500;
            keys[0] = fullRange ? std::numeric_limits<int>::min() : keys[0];
            keys[std::size_t(n - 1)] = fullRange ? std::numeric_limits<int>::max() : keys[std::size_t(n - 1)];
            std::vector<int> values(std::size_t(n), 0);
            for (int i = 0; i < n; ++i) values[std::size_t(i)] = i;
            std::vector<int> expectedKeys = keys;
            std::vector<int> expectedValues = values;
            sortIntInt(expectedKeys.data(), expectedValues.data(), 0, n);
            ASSERT_TRUE(sortIntIntUnlessStopped(keys.data(), values.data(), n, RunSignal{}));
            ASSERT_EQ(keys, expectedKeys);
            ASSERT_EQ(values, expectedValues);
        }
    }
}

// A run already stopped gets no sort: false, and every entry is still one
// of the input's, key and value together.
TEST(StoppableSort, StoppedRunEndsTheSort) {
    std::atomic<int> status{RunStatus::Stopped};
    const RunSignal stopped{&status};
    const int n = 100000;
    std::vector<double> keys = spread(n);
    std::vector<int> values(std::size_t(n), 0);
    for (int i = 0; i < n; ++i) values[std::size_t(i)] = i;
    const std::vector<double> input = keys;
    EXPECT_FALSE(sortDoubleIntUnlessStopped(keys.data(), values.data(), n, stopped));
    for (int i = 0; i < n; ++i) ASSERT_EQ(keys[std::size_t(i)], input[std::size_t(values[std::size_t(i)])]) << i;
}
