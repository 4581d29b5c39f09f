#pragma once
// A picture of a reduction for its report: a sample of the rows placed on a
// plane, with the segment of each. The plane is that of the first two
// principal components of the sample's variables (the directions of largest
// spread), or, for the great-circle kind, longitude across and latitude up.
// Only what a host shows is made here; nothing of it reaches the result.

#include <vector>

struct SegmentMap {
    int nVars = 0;
    bool earth = false;
    std::vector<double> mean;            // nVars: the sample's mean
    std::vector<double> axes;            // 2 * nVars: the two components
    std::vector<int> rows;               // the sampled rows, in row order
    std::vector<double> x, y;            // their places
};

// At most maxRows rows, evenly spread over the rows' order.
SegmentMap sampleSegmentMap(const float* const* rows, int nRows, int nVars, bool earth, int maxRows);

// The place of one vector on the map's plane.
void placeOnMap(const SegmentMap& map, const float* vector, double* x, double* y);
