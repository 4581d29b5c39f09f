/*
 * Measures each variable's mean and deviation in two passes over the rows, then uses them to warn
 * about uneven scales or to rescale the rows in place. The sums must be divided into means before
 * the second pass, which reads them. Both passes add to what their output already holds, so the
 * caller zeroes it once, before the first stretch of rows.
 */
#include "VariableSpreads.h"

#include <cmath>

VariableSpreads measureSpreads(const float* const* rows, int nRows, int nVars) {
    VariableSpreads spreads;
    spreads.means.assign(std::size_t(nVars), 0.0);
    spreads.deviations.assign(std::size_t(nVars), 0.0);
    // Without rows the zeros stand, and the divisions by nRows are not reached.
    if (nRows < 1) return spreads;
    addVariableSums(rows, nRows, nVars, spreads.means.data());
    for (double& mean : spreads.means) mean /= double(nRows);
    // The second pass sums squared differences from the mean, which keeps
    // the deviation of values far from 0 exact enough.
    addSquaredDeviations(rows, nRows, nVars, spreads.means.data(), spreads.deviations.data());
    for (double& deviation : spreads.deviations) deviation = std::sqrt(deviation / double(nRows));
    return spreads;
}

void addVariableSums(const float* const* rows, int nRows, int nVars, double* sums) {
    for (int r = 0; r < nRows; ++r)
        for (int j = 0; j < nVars; ++j) sums[j] += double(rows[r][j]);
}

void addSquaredDeviations(const float* const* rows, int nRows, int nVars, const double* means, double* sums) {
    for (int r = 0; r < nRows; ++r)
        for (int j = 0; j < nVars; ++j) {
            const double d = double(rows[r][j]) - means[j];
            sums[j] += d * d;
        }
}

void standardiseRows(float* const* rows, int nRows, int nVars, const VariableSpreads& spreads) {
    for (int r = 0; r < nRows; ++r)
        for (int j = 0; j < nVars; ++j) {
            const double deviation = spreads.deviations[std::size_t(j)];
            // The test keeps a constant variable from dividing by 0. With mean 10 and deviation 4,
            // a value of 16 becomes 1.5.
            rows[r][j] = deviation > 0 ? float((double(rows[r][j]) - spreads.means[std::size_t(j)]) / deviation) : 0.0f;
        }
}

QString spreadWarning(const QString& action, const QStringList& variables, const VariableSpreads& spreads) {
    int widest = -1, narrowest = -1;
    for (int j = 0; j < int(spreads.deviations.size()); ++j) {
        const double deviation = spreads.deviations[std::size_t(j)];
        // A constant variable would otherwise be the narrowest, and any other spread exceeds 100
        // times 0. The negated test skips NaN too.
        if (!(deviation > 0)) continue;
        if (widest < 0 || deviation > spreads.deviations[std::size_t(widest)]) widest = j;
        if (narrowest < 0 || deviation < spreads.deviations[std::size_t(narrowest)]) narrowest = j;
    }
    // Deviations 250 and 2 warn, as 250 exceeds 200; 200 and 2 do not. A lone varying variable is
    // both widest and narrowest, so it gives no warning.
    if (widest < 0 ||
        spreads.deviations[std::size_t(widest)] <= spreadRatioWarned * spreads.deviations[std::size_t(narrowest)])
        return QString();
    return QStringLiteral("%1 WARNING: the variables' spreads differ by more than %2 times: '%3' has a standard "
                          "deviation of %4, '%5' of %6, so distances are ruled by the widest; --setting "
                          "standardise=1 puts every variable in z-scores first")
        .arg(action)
        .arg(spreadRatioWarned)
        .arg(variables.value(widest))
        .arg(spreads.deviations[std::size_t(widest)], 0, 'g', 4)
        .arg(variables.value(narrowest))
        .arg(spreads.deviations[std::size_t(narrowest)], 0, 'g', 4);
}
