#pragma once
// The spread of each variable over the rows read: what the numeric actions
// measure once every row is in, to warn when the variables' scales are so far
// apart that the widest rules every distance, and to put the variables in
// z-scores when the standardise setting asks for it.

#include <QString>
#include <QStringList>
#include <vector>

struct VariableSpreads {
    std::vector<double> means;      // per variable
    std::vector<double> deviations; // population standard deviation per variable
};

// Mean and standard deviation of every variable over rows[0 .. nRows-1]
// (row vectors of nVars floats), summed in double precision.
VariableSpreads measureSpreads(const float* const* rows, int nRows, int nVars);

// measureSpreads' two passes, for rows that lie in consecutive stretches
// (partitions) taken in order: every row's values added into sums (nVars
// doubles), then the squares of their differences from the means. The
// means are the sums divided by the rows, the deviations the square roots
// of the squares' sums divided by the rows.
void addVariableSums(const float* const* rows, int nRows, int nVars, double* sums);
void addSquaredDeviations(const float* const* rows, int nRows, int nVars, const double* means, double* sums);

// Puts every row in z-scores in place: (value - mean) / deviation; a
// variable without spread (deviation 0) becomes 0 everywhere.
void standardiseRows(float* const* rows, int nRows, int nVars, const VariableSpreads& spreads);

// The largest ratio of two variables' deviations beyond which distances
// mean little without standardising.
inline constexpr double spreadRatioWarned = 100.0;

// Empty when the deviations of the variables that vary at all lie within
// spreadRatioWarned of each other; else the warning naming the widest and
// the narrowest variable and suggesting standardise=1.
QString spreadWarning(const QString& action, const QStringList& variables, const VariableSpreads& spreads);
