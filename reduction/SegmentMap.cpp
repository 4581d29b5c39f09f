/*
 * Picks a sample of rows and gives each a place on a plane for display. For the earth kind the
 * coordinates are read straight from the vector; otherwise the sample's mean and covariance are
 * computed, and two rounds of power iteration, the second on the deflated matrix, yield the axes.
 * The mean and axes are stored in the map before any row is placed, because placeOnMap projects
 * with them, and it can later place other vectors on the same plane.
 */
#include "SegmentMap.h"

#include <cmath>

namespace {

// The leading eigenvector of the symmetric nVars x nVars matrix by power
// iteration, started from a fixed vector so that the map is the same on
// every run.
std::vector<double> leadingVector(const std::vector<double>& matrix, int n) {
    std::vector<double> v(std::size_t(n), 1.0);
    std::vector<double> product(std::size_t(n), 0.0);
    // The slight tilt matters: for the matrix (1,-1; -1,1) a start of all ones gives a zero
    // product, while (1, 1.01) gives (-0.01, 0.01) and so the right direction.
    for (int i = 0; i < n; ++i) v[std::size_t(i)] += 0.01 * i;
    for (int iteration = 0; iteration < 200; ++iteration) {
        double norm = 0.0;
        for (int i = 0; i < n; ++i) {
            double sum = 0.0;
            for (int j = 0; j < n; ++j) sum += matrix[std::size_t(i) * std::size_t(n) + std::size_t(j)] * v[std::size_t(j)];
            product[std::size_t(i)] = sum;
            norm += sum * sum;
        }
        norm = std::sqrt(norm);
        // No spread is left along v, as with a sample of equal rows; v stays as it is and the
        // division by zero is avoided.
        if (!(norm > 0.0)) break;
        for (int i = 0; i < n; ++i) v[std::size_t(i)] = product[std::size_t(i)] / norm;
    }
    double norm = 0.0;
    for (double value : v) norm += value * value;
    norm = std::sqrt(norm);
    if (norm > 0.0)
        for (double& value : v) value /= norm;
    return v;
}

} // namespace

SegmentMap sampleSegmentMap(const float* const* rows, int nRows, int nVars, bool earth, int maxRows) {
    SegmentMap map;
    map.nVars = nVars;
    map.earth = earth;
    if (nRows <= 0 || nVars <= 0 || maxRows <= 0) return map;
    const int n = nRows < maxRows ? nRows : maxRows;
    // Since n never exceeds nRows, the indices are distinct and ascending: 10 rows with maxRows 4
    // give 0, 2, 5, 7. The product is taken in long long because it can exceed int.
    for (int i = 0; i < n; ++i) map.rows.push_back(int((long long)i * nRows / n));

    if (!earth) {
        map.mean.assign(std::size_t(nVars), 0.0);
        for (int r : map.rows)
            for (int j = 0; j < nVars; ++j) map.mean[std::size_t(j)] += rows[r][j];
        for (double& m : map.mean) m /= n;
        // Sums are not divided by n, since scaling the matrix leaves its eigenvectors unchanged.
        std::vector<double> covariance(std::size_t(nVars) * std::size_t(nVars), 0.0);
        for (int r : map.rows)
            for (int i = 0; i < nVars; ++i) {
                const double a = rows[r][i] - map.mean[std::size_t(i)];
                for (int j = 0; j < nVars; ++j)
                    covariance[std::size_t(i) * std::size_t(nVars) + std::size_t(j)] +=
                        a * (rows[r][j] - map.mean[std::size_t(j)]);
            }
        const std::vector<double> first = leadingVector(covariance, nVars);
        // Deflated: what is left once the first component's spread is taken out.
        double lambda = 0.0;
        for (int i = 0; i < nVars; ++i)
            for (int j = 0; j < nVars; ++j)
                lambda += first[std::size_t(i)] * covariance[std::size_t(i) * std::size_t(nVars) + std::size_t(j)] *
                          first[std::size_t(j)];
        for (int i = 0; i < nVars; ++i)
            for (int j = 0; j < nVars; ++j)
                covariance[std::size_t(i) * std::size_t(nVars) + std::size_t(j)] -=
                    lambda * first[std::size_t(i)] * first[std::size_t(j)];
        // With a single variable the second axis is zero, so every y is 0.
        const std::vector<double> second = nVars > 1 ? leadingVector(covariance, nVars) : std::vector<double>(1, 0.0);
        map.axes = first;
        map.axes.insert(map.axes.end(), second.begin(), second.end());
    }
    for (int r : map.rows) {
        double x = 0, y = 0;
        placeOnMap(map, rows[r], &x, &y);
        map.x.push_back(x);
        map.y.push_back(y);
    }
    return map;
}

void placeOnMap(const SegmentMap& map, const float* vector, double* x, double* y) {
    if (map.earth) {
        // The great-circle kind reads latitude, then longitude.
        *x = map.nVars > 1 ? vector[1] : 0.0;
        *y = vector[0];
        return;
    }
    double a = 0.0, b = 0.0;
    for (int j = 0; j < map.nVars; ++j) {
        // Needs a filled mean and axes, which a map returned early for empty input lacks.
        const double centered = vector[j] - map.mean[std::size_t(j)];
        a += centered * map.axes[std::size_t(j)];
        b += centered * map.axes[std::size_t(map.nVars + j)];
    }
    *x = a;
    *y = b;
}
