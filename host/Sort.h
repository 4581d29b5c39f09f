#pragma once
// Sort helpers of the host. Each sorts keys[from .. to-1] ascending and
// applies the same permutation to the companion arrays. Equal keys keep
// their input order (the sorts are stable), so results never depend on the
// sort's inner working. O(n log n), no allocation per element.

#include <cstddef>

void sortFloat(float* keys, int from, int to);
void sortFloatInt(float* keys, int* values, int from, int to);
void sortDoubleInt(double* keys, int* values, int from, int to);
void sortIntInt(int* keys, int* values, int from, int to);
void sortFloatIntInt(float* keys, int* values, int* values2, int from, int to);

// As sortFloatInt, working in the caller's malloc'ed buffer *work of
// *capacity entries of sortWorkEntryBytes each; when the range is longer the
// buffer is enlarged with realloc and *work and *capacity are updated
// (*work may start null with *capacity 0). The caller frees it.
constexpr std::size_t sortWorkEntryBytes = 16;
void sortFloatIntNoAllocation(float* keys, int* values, int from, int to, void** work, int* capacity);
