#include "RowVectorCells.h"

#include "kernels/DistanceFunction.h"

#include "host/OneRow.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The name of a kind whose sums could overflow, for a message.
QString differenceKindName(int distanceDefinition) {
    if (distanceDefinition == blendedMax90Definition || distanceDefinition == blendedMax95Definition)
        return QStringLiteral("blended maximum distance");
    return QStringLiteral("Manhattan distance");
}

} // namespace

QString readRowVector(const OneRow& row, const QStringList& variables, const QList<int>& columns,
                      int distanceDefinition, float* vector, bool averaged) {
    const int nVars = int(variables.size());
    const double largestValue = largestSquaredEuclideanInput(nVars);
    const bool differences = distanceDefinition != squaredEuclideanDefinition && distanceDefinition != earthDefinition;
    const double largestDifference =
        averaged ? std::min(largestDifferenceInput(), largestAveragedInput()) : largestDifferenceInput();
    for (int j = nVars - 1; j >= 0; --j) {
        const int position = columns[j];
        bool ok = false;
        const double value = row.colAsDouble(position, &ok);
        if (!ok)
            return QStringLiteral("\nERROR var ") + variables[j] + QStringLiteral(" is not a number: '") +
                   cellForMessage(row.col(position)) + QStringLiteral("'");
        // A finite double beyond the float range would become an infinity:
        // every distance to the row would be undefined, and the row would
        // silently lose its neighbours.
        if (std::fabs(value) > double(std::numeric_limits<float>::max()))
            return QStringLiteral("\nERROR var ") + variables[j] +
                   QStringLiteral(" is beyond the single-precision range (3.40282e+38): '") +
                   cellForMessage(row.col(position)) + QStringLiteral("'");
        // Squares of larger differences overflow the single-precision sums.
        if (distanceDefinition == squaredEuclideanDefinition && std::fabs(value) > largestValue)
            return QStringLiteral("\nERROR var %1 is too large for the squared Euclidean distance of %2 variables "
                                  "(largest magnitude %3): '%4'")
                .arg(variables[j])
                .arg(nVars)
                .arg(largestValue)
                .arg(cellForMessage(row.col(position)));
        // A difference beyond the single-precision range is an infinite
        // distance: the neighbours of such a row would be lost, and a center's
        // mean an infinity.
        if (differences && std::fabs(value) > largestDifference)
            return QStringLiteral("\nERROR var %1 is too large for the %2%3 (largest magnitude %4): '%5'")
                .arg(variables[j], differenceKindName(distanceDefinition),
                     averaged ? QStringLiteral(" and the centers' means") : QString())
                .arg(largestDifference)
                .arg(cellForMessage(row.col(position)));
        // A latitude beyond a pole has no place on the Earth; longitudes go
        // round and stay as they are.
        if (distanceDefinition == earthDefinition && j == 0 && std::fabs(value) > 90.0)
            return QStringLiteral("\nERROR var ") + variables[j] +
                   QStringLiteral(" is a latitude beyond 90 degrees north or south for the Earth distance: '") +
                   cellForMessage(row.col(position)) + QStringLiteral("'");
        vector[j] = float(value);
    }
    return QString();
}
