/*
 * Checks the distance functions against values worked out by hand or by a closed formula, along
 * with their selection by number. Rows come from makePair and rampPair, which surround the used
 * values with NaN so that a wrong variable count shows in the result. The later tests cover the
 * earth distance, whose radius shrinks from the equator to both poles.
 */
#include "kernels/DistanceFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double pi = 3.141592653589793;

// Row vectors of up to 64 variables; the values past nVars are NaN, so a
// routine that reads beyond its variables returns NaN.
struct Pair {
    // Four floats beyond the 64 variables leave a whole group of NaN even after the longest row.
    alignas(16) float a[68];
    alignas(16) float b[68];
};

Pair makePair(std::initializer_list<float> a, std::initializer_list<float> b) {
    Pair p;
    for (float& x : p.a) x = std::numeric_limits<float>::quiet_NaN();
    for (float& x : p.b) x = std::numeric_limits<float>::quiet_NaN();
    int i = 0;
    for (float x : a) p.a[i++] = x;
    i = 0;
    for (float x : b) p.b[i++] = x;
    return p;
}

// b[i] = i + 1 against a = 0: the squared distance is 1 + 4 + ... + n^2, so
// any variable left out or read twice changes the result.
Pair rampPair(int nVars) {
    Pair p = makePair({}, {});
    for (int i = 0; i < nVars; ++i) {
        p.a[i] = 0.0f;
        p.b[i] = float(i + 1);
    }
    return p;
}

// For n = 3 this is 3 * 4 * 7 / 6 = 14, the same as 1 + 4 + 9.
double sumOfSquares(int n) {
    return n * (n + 1.0) * (2.0 * n + 1.0) / 6.0;
}

} // namespace

TEST(DistanceFunction, SelectionByDefinition) {
    EXPECT_EQ(selectDistanceFunction(0), &SquaredEuclidean);
    EXPECT_EQ(selectDistanceFunction(2), &BlendedMax90);
    EXPECT_EQ(selectDistanceFunction(3), &BlendedMax95);
    EXPECT_EQ(selectDistanceFunction(4), &Earth);
    // Manhattan is both number 1 and the fallback for numbers outside 0 to 4.
    for (int other : {1, 5, -1, 200}) EXPECT_EQ(selectDistanceFunction(other), &Manhattan) << other;
    EXPECT_TRUE(isSquaredEuclidean(selectDistanceFunction(0)));
    EXPECT_FALSE(isSquaredEuclidean(selectDistanceFunction(1)));
}

TEST(DistanceFunction, KindsOnHandWorkedRows) {
    struct Case {
        const char* name;
        int kind;
        int nVars;
        Pair rows;
        double want;
    };
    // Half of one degree is pi / 360 radians, so this comes to 6378 * pi / 180, about 111.3 km.
    const double oneDegree = 2 * 6378.0 * std::asin(std::sin(pi / 360.0));
    // The blended kinds weigh the mean absolute difference against the largest one. Differences 1
    // and 3 have mean 2, so kind 2 gives 2 * 0.1 + 3 * 0.9 = 2.9 and kind 3 gives 2 * 0.05 + 3 *
    // 0.95 = 2.95.
    const Case cases[] = {
        {"squared, not rooted", 0, 3, makePair({0, 0, 0}, {1, 2, 2}), 9.0},
        {"no variables", 0, 0, makePair({}, {}), 0.0},
        {"absolute, not signed", 1, 2, makePair({3, 0}, {0, 4}), 7.0},
        {"manhattan, no variables", 1, 0, makePair({}, {}), 0.0},
        {"blended 90", 2, 2, makePair({0, 0}, {1, 3}), 2.9},
        {"blended 95", 3, 2, makePair({0, 0}, {1, 3}), 2.95},
        {"blended largest is absolute", 2, 2, makePair({5, 0}, {1, 1}), (5 * 0.1) / 2 + 4 * 0.9},
        {"blended, no variables is 0 not NaN", 2, 0, makePair({}, {}), 0.0},
        {"earth, same point", 4, 2, makePair({48.5f, 2.25f}, {48.5f, 2.25f}), 0.0},
        {"earth, one degree of longitude at the equator", 4, 2, makePair({0, 0}, {0, 1}), oneDegree},
        {"earth, antipodes", 4, 2, makePair({0, 0}, {0, 180}), pi * 6378.0},
        {"earth ignores the values after the second", 4, 4, makePair({0, 0, 5, 7}, {0, 1, -3, 2}), oneDegree},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double got = selectDistanceFunction(c.kind)(c.nVars, c.rows.a, c.rows.b);
        // The tolerance grows with the expected value but does not fall below 1e-9, which leaves
        // room when zero is expected.
        EXPECT_NEAR(got, c.want, 1e-9 * std::max(1.0, std::abs(c.want)));
    }
}

TEST(DistanceFunction, SquaredEuclideanReadsEveryVariableAndNoMore) {
    // 16 is four whole groups and no tail; the others mix groups and tails.
    for (int nVars : {1, 3, 4, 5, 6, 7, 8, 12, 16, 17, 20, 31, 64}) {
        const Pair p = rampPair(nVars);
        // Exact comparison works because the terms and sums are small whole numbers, at most 89440
        // for 64 variables.
        EXPECT_EQ(SquaredEuclidean(nVars, p.a, p.b), sumOfSquares(nVars)) << nVars;
        EXPECT_EQ(Manhattan(nVars, p.a, p.b), nVars * (nVars + 1.0) / 2.0) << nVars;
        // On the ramp the mean difference is (n + 1) / 2 and the largest is n: 4 variables give
        // 2.5 * 0.05 + 4 * 0.95 = 3.925.
        EXPECT_NEAR(BlendedMax95(nVars, p.a, p.b), (nVars + 1.0) / 2.0 * 0.05 + nVars * 0.95, 1e-9) << nVars;
    }
}

TEST(DistanceFunction, SquaredEuclideanIsSymmetricWithSignedDifferences) {
    Pair p = makePair({1.5f, -2, 3, 0.25f, -7, 8}, {-1.5f, 2, 1, 0.75f, -5, 9});
    // The differences are 3, -4, 2, -0.5, -2 and -1, and their squares add up to 34.25.
    const double want = 9 + 16 + 4 + 0.25 + 4 + 1;
    EXPECT_EQ(SquaredEuclidean(6, p.a, p.b), want);
    EXPECT_EQ(SquaredEuclidean(6, p.b, p.a), want);
}

TEST(DistanceFunction, EarthRadiusFollowsTheAbsoluteLatitude) {
    struct Case {
        double latitude;
        double want;
    };
    // The radius is 6378 less 21 times the sine of the absolute latitude: at 30 degrees the sine
    // is 0.5, which takes off 10.5.
    const Case cases[] = {{0, 6378}, {90, 6357}, {-90, 6357}, {30, 6378 - 10.5}, {-30, 6378 - 10.5}};
    for (const Case& c : cases) EXPECT_NEAR(earthRadius(c.latitude), c.want, 1e-9) << c.latitude;
}

TEST(DistanceFunction, EarthIsTheSameSouthAsNorth) {
    // Mirror images across the equator lie equally far apart.
    const Pair north = makePair({60, 10}, {61.5f, 12});
    // With a signed sine the southern radius would grow above 6378 instead of shrinking, and the
    // two distances would differ.
    const Pair south = makePair({-60, 10}, {-61.5f, 12});
    EXPECT_NEAR(Earth(2, south.a, south.b), Earth(2, north.a, north.b), 1e-9);

    // Across the south pole: half a degree on each side is one degree of
    // arc at a radius of about 6357 km, not 6399.
    const Pair pole = makePair({-89.5f, 0}, {-89.5f, 180});
    const double radius = 6378.0 - std::sin(89.5 * pi / 180.0) * 21.0;
    EXPECT_NEAR(Earth(2, pole.a, pole.b), radius * pi / 180.0, 1e-6);
    // This bound does not use the radius formula, so it rules out 6399 even if the expected value
    // above were changed.
    EXPECT_LT(Earth(2, pole.a, pole.b), 6358.0 * pi / 180.0);
}
