#pragma once
// The five distance kinds between two row vectors, chosen by the
// distanceDefinition setting of the numeric actions.
//
// A row vector is one row's variables as consecutive floats that start on a
// 16-byte boundary; the values after the last variable are never read. Every
// routine is a pure function of its arguments: any number of threads may call
// it at once on the same rows, and it allocates nothing.

#include <cmath>
#include <limits>

// nVars: variables per row vector; a, b: row vectors (16-byte aligned).
using DistanceFunction = double (*)(int nVars, const float* a, const float* b);

// distanceDefinition values; any other value selects Manhattan.
enum DistanceDefinition : int {
    squaredEuclideanDefinition = 0,
    manhattanDefinition = 1,
    blendedMax90Definition = 2,
    blendedMax95Definition = 3,
    earthDefinition = 4,
};

// Sum of squared differences, not square-rooted, summed in single precision
// and widened on return. SSE: reads both vectors with aligned four-float
// loads, so both must start on a 16-byte boundary.
double SquaredEuclidean(int nVars, const float* a, const float* b);
// Sum of absolute differences (each difference in single precision, the sum
// in double).
double Manhattan(int nVars, const float* a, const float* b);
// 0.1 * mean absolute difference + 0.9 * largest absolute difference.
double BlendedMax90(int nVars, const float* a, const float* b);
// 0.05 * mean absolute difference + 0.95 * largest absolute difference.
double BlendedMax95(int nVars, const float* a, const float* b);
// Great-circle distance in kilometres between (a[0], a[1]) and (b[0], b[1]),
// each (latitude, longitude) in degrees; nVars is ignored. The radius is
// earthRadius of the mean latitude of the two points.
double Earth(int nVars, const float* a, const float* b);

// The radius used by Earth at a latitude in degrees: 6378 km at the equator,
// shrinking with |sin(latitude)| to 6357 km at either pole.
double earthRadius(double latitudeDegrees);

// Earth between (aLatitude, aLongitude) and (bLatitude, bLongitude): the one
// formula behind Earth and the candidate blocks' Earth distances.
double earthDistance(float aLatitude, float aLongitude, float bLatitude, float bLongitude);

// The routine of a distanceDefinition value (see DistanceDefinition).
DistanceFunction selectDistanceFunction(int distanceDefinition);

// The largest magnitude of a value for which SquaredEuclidean between any two
// row vectors of nVars values stays finite: it sums nVars squared
// differences in single precision, each difference up to twice the
// magnitude, and a factor 2 of room covers the rounding of the sums.
inline double largestSquaredEuclideanInput(int nVars) {
    return std::sqrt(double(std::numeric_limits<float>::max()) / (8.0 * double(nVars > 1 ? nVars : 1)));
}

// The largest magnitude of a value for which Manhattan and the blended
// maximum kinds stay finite: each difference is taken in single precision
// and may be twice the magnitude.
inline double largestDifferenceInput() {
    return double(std::numeric_limits<float>::max()) / 2.0;
}

// The largest magnitude of a value whose sum over any number of rows (up to
// 2^31) stays within single precision, as the means of k-means centers are
// summed.
inline double largestAveragedInput() {
    return double(std::numeric_limits<float>::max()) / 2147483648.0;
}

// Callers that need true distances take square roots of this kind's results,
// and of no other kind's.
inline bool isSquaredEuclidean(DistanceFunction distance) {
    return distance == &SquaredEuclidean;
}
