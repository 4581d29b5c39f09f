#pragma once
// Bit masks of one customer's row (at most 32 products, bit p for product p)
// that the swap sweeps and the holder index read instead of the rows:
// counters at a limit, flags set, values above or equal to one value.

#include "assignment/AssignmentModel.h"

#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Masks of one customer's row of a customer-major array of n (at most 32)
// entries per customer. The rows are read whole vectors at a time, past the
// row's end into the next customers' rows where there are any (those bits
// are dropped): a short tail read entry by entry cost more than the rest.

// The customer's mask of row[x] >= limit.
inline std::uint32_t atLeastMask(const AssignmentModel& m, const int* cells, int c, int limit) {
    const int n = m.nProducts;
    const int* row = cells + std::size_t(c) * std::size_t(n);
    const std::size_t readable = std::size_t(m.nCustomers - c) * std::size_t(n);
    std::uint32_t mask = 0;
    int x = 0;
#ifdef __SSE2__
    const __m128i bound = _mm_set1_epi32(limit);
    const auto four = [&](int at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
        const int below = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(bound, v)));
        return std::uint32_t(~below & 15) << at;
    };
    if (readable >= std::size_t(n + 3)) {
        for (; x < n; x += 4) mask |= four(x);
    } else {
        for (; x + 4 <= n; x += 4) mask |= four(x);
    }
#endif
    for (; x < n; ++x) mask |= std::uint32_t(row[x] >= limit) << x;
    return n == 32 ? mask : mask & ((std::uint32_t(1) << n) - 1);
}

// A bit per value k (n at most 32) that equals x (equal) or lies above it,
// four values at a time where vectors serve.
template <bool equal> inline std::uint32_t valueMask(const float* value, int n, float x) {
    std::uint32_t mask = 0;
    int k = 0;
#ifdef __SSE2__
    const __m128 bound = _mm_set1_ps(x);
    for (; k + 4 <= n; k += 4) {
        const __m128 v = _mm_loadu_ps(value + k);
        mask |= std::uint32_t(_mm_movemask_ps(equal ? _mm_cmpeq_ps(v, bound) : _mm_cmpgt_ps(v, bound))) << k;
    }
#endif
    for (; k < n; ++k) mask |= std::uint32_t(equal ? value[k] == x : value[k] > x) << k;
    return mask;
}

// The products k of `open` (n at most 32) whose value is above floor.
inline std::uint32_t openAbove(const float* value, int n, std::uint32_t open, float floor) {
    return valueMask<false>(value, n, floor) & open;
}

// Whether one of the n values is NaN.
inline bool hasNaN(const float* value, int n) {
    int k = 0;
    int found = 0;
#ifdef __SSE2__
    for (; k + 4 <= n; k += 4) {
        const __m128 v = _mm_loadu_ps(value + k);
        found |= _mm_movemask_ps(_mm_cmpunord_ps(v, v));
    }
#endif
    for (; k < n; ++k) found |= value[k] != value[k];
    return found != 0;
}

// The customer's mask of its flags.
inline std::uint32_t nonzeroMask(const AssignmentModel& m, int c) {
    const int n = m.nProducts;
    const unsigned char* row = m.flagsRow(c);
    const std::size_t readable = std::size_t(m.nCustomers - c) * std::size_t(n);
    std::uint32_t mask = 0;
    int x = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const auto sixteen = [&](int at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
        return std::uint32_t(~_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) & 0xffff) << at;
    };
    if (readable >= std::size_t(n + 15)) {
        for (; x < n; x += 16) mask |= sixteen(x);
    } else {
        for (; x + 16 <= n; x += 16) mask |= sixteen(x);
    }
#endif
    for (; x < n; ++x) mask |= std::uint32_t(row[x] != 0) << x;
    return n == 32 ? mask : mask & ((std::uint32_t(1) << n) - 1);
}
