/*
 * Computes the distance between two float row vectors in one of five ways. selectDistanceFunction
 * turns a setting's number into a pointer to one routine; callers call through that pointer and
 * also compare it to recognise the kind. The order and precision of the sums are part of the
 * result, because the block routines in CandidateBlocks.cpp repeat them and must match bit for
 * bit. Both blended kinds share one helper that differs only in its weights, and Earth shares
 * earthDistance with the block code.
 */
#include "DistanceFunction.h"

#include <cmath>
#include <xmmintrin.h>

double SquaredEuclidean(int nVars, const float* a, const float* b) {
    const float* __restrict x = a;
    const float* __restrict y = b;
    // Rounds down to a multiple of four: 15 variables give 12, leaving 12 to 14 for the scalar
    // tail.
    const int nFours = nVars & ~3;
    float tail = 0.0f;
    for (int i = nFours; i < nVars; ++i) {
        const float d = x[i] - y[i];
        tail += d * d;
    }
    __m128 sum0 = _mm_setzero_ps();
    __m128 sum1 = _mm_setzero_ps();
    int i = 0;
    // Equals two rounds of the eight-wide loop below: each sum receives the same squares in the
    // same order, so the unrolling does not alter the rounding.
    for (; i + 16 <= nFours; i += 16) {
        const __m128 d0 = _mm_sub_ps(_mm_load_ps(x + i), _mm_load_ps(y + i));
        const __m128 d1 = _mm_sub_ps(_mm_load_ps(x + i + 4), _mm_load_ps(y + i + 4));
        const __m128 d2 = _mm_sub_ps(_mm_load_ps(x + i + 8), _mm_load_ps(y + i + 8));
        const __m128 d3 = _mm_sub_ps(_mm_load_ps(x + i + 12), _mm_load_ps(y + i + 12));
        sum0 = _mm_add_ps(sum0, _mm_mul_ps(d0, d0));
        sum1 = _mm_add_ps(sum1, _mm_mul_ps(d1, d1));
        sum0 = _mm_add_ps(sum0, _mm_mul_ps(d2, d2));
        sum1 = _mm_add_ps(sum1, _mm_mul_ps(d3, d3));
    }
    for (; i + 8 <= nFours; i += 8) {
        const __m128 d0 = _mm_sub_ps(_mm_load_ps(x + i), _mm_load_ps(y + i));
        const __m128 d1 = _mm_sub_ps(_mm_load_ps(x + i + 4), _mm_load_ps(y + i + 4));
        sum0 = _mm_add_ps(sum0, _mm_mul_ps(d0, d0));
        sum1 = _mm_add_ps(sum1, _mm_mul_ps(d1, d1));
    }
    // At most one group of four is left, and it goes to sum0. With 15 variables the loop above
    // takes 0 to 7 and this takes 8 to 11.
    if (i < nFours) {
        const __m128 d0 = _mm_sub_ps(_mm_load_ps(x + i), _mm_load_ps(y + i));
        sum0 = _mm_add_ps(sum0, _mm_mul_ps(d0, d0));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_add_ps(sum0, sum1));
    return double(((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + tail);
}

double Manhattan(int nVars, const float* a, const float* b) {
    const float* __restrict x = a;
    const float* __restrict y = b;
    double sum = 0.0;
    for (int i = 0; i < nVars; ++i) sum += std::fabs(x[i] - y[i]);
    return sum;
}

namespace {

// mean and largest absolute difference blended with the weights w and
// wLargest (given separately so the pair is exactly 0.1/0.9 or 0.05/0.95).
inline double blendedMax(int nVars, const float* __restrict x, const float* __restrict y, double w, double wLargest) {
    // No variables: nothing differs, and 0 / 0 must not become a NaN distance.
    if (nVars <= 0) return 0.0;
    double sum = 0.0;
    double largest = 0.0;
    for (int i = 0; i < nVars; ++i) {
        const float c = std::fabs(x[i] - y[i]);
        sum += c;
        if (c > largest) largest = c;
    }
    // Differences 1 and 3 with weights 0.1 and 0.9 give 4 * 0.1 / 2 + 3 * 0.9 = 2.9.
    return (sum * w) / nVars + largest * wLargest;
}

constexpr double pi = 3.141592653589793;

inline double radians(double degrees) {
    return degrees * pi / 180.0;
}

} // namespace

double BlendedMax90(int nVars, const float* a, const float* b) {
    return blendedMax(nVars, a, b, 0.1, 0.9);
}

double BlendedMax95(int nVars, const float* a, const float* b) {
    return blendedMax(nVars, a, b, 0.05, 0.95);
}

double earthRadius(double latitudeDegrees) {
    // The flattening is symmetric about the equator: the absolute sine keeps
    // the southern radius at or below the equatorial one, as in the north.
    return 6378.0 - std::fabs(std::sin(radians(latitudeDegrees))) * 21.0;
}

double earthDistance(float aLatitude, float aLongitude, float bLatitude, float bLongitude) {
    const float dLatitude = aLatitude - bLatitude;
    const float dLongitude = aLongitude - bLongitude;
    const float sumLatitude = bLatitude + aLatitude;
    const double s1 = std::sin(radians(dLatitude) * 0.5);
    const double s2 = std::sin(radians(dLongitude) * 0.5);
    const double c1 = std::cos(radians(aLatitude));
    const double c2 = std::cos(radians(bLatitude));
    double h = c2 * c1 * s2 * s2 + s1 * s1;
    // Rounding can lift h just above 1 for nearly opposite points, and asin would then return NaN.
    if (h > 1.0) h = 1.0;
    const double radius = earthRadius(double(sumLatitude) * 0.5);
    return std::asin(std::sqrt(h)) * (radius * 2.0);
}

double Earth(int, const float* a, const float* b) {
    // Reads two values from each vector whatever the count says, so rows need at least two
    // variables.
    return earthDistance(a[0], a[1], b[0], b[1]);
}

// kindOf in ExactNeighbours.cpp repeats this mapping to pick its pruning bounds, so the two must
// change together.
DistanceFunction selectDistanceFunction(int distanceDefinition) {
    switch (distanceDefinition) {
    case squaredEuclideanDefinition:
        return &SquaredEuclidean;
    case blendedMax90Definition:
        return &BlendedMax90;
    case blendedMax95Definition:
        return &BlendedMax95;
    case earthDefinition:
        return &Earth;
    default:
        return &Manhattan;
    }
}
