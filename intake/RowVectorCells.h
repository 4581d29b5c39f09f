#pragma once
// Reading a row's variable cells into its row vector, as KNN and
// DatasetReduction buffer their rows. Row vectors hold single-precision
// values, so a cell is stored only when that loses nothing but precision.

#include <QList>
#include <QString>
#include <QStringList>

class OneRow;

// Reads the cell of variables[j] (column columns[j] of row) into vector[j],
// last variable first. Empty text when every cell was stored; otherwise the
// error line ("\nERROR var ...", naming the variable and the cell) of the
// first cell in that order that is not a number, lies beyond the
// single-precision range, or, with the squared Euclidean distanceDefinition,
// beyond largestSquaredEuclideanInput for the variable count, with
// Manhattan or a blended maximum beyond largestDifferenceInput, with
// `averaged` (rows summed into means in single precision) beyond
// largestAveragedInput for every kind but the Earth distance, or, with the
// Earth distance, a latitude (the first variable) beyond +-90.
QString readRowVector(const OneRow& row, const QStringList& variables, const QList<int>& columns,
                      int distanceDefinition, float* vector, bool averaged = false);
