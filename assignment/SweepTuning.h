#pragma once
// The tuning constants of the sweeps over customers and the loads they start
// ahead of a visit, in one place.
//
// A sweep visits customers in a random visiting order, and each visit reads
// the customer's list (a header in the assignment, its contents elsewhere on
// the heap) and its row of values: cache misses that cost more than the
// visit's own work, so the loads are started some customers ahead. The
// helpers are forced inline: through a plain inline function GCC has been
// seen to drop the prefetches.

#include "assignment/AssignmentModel.h"

#include <cstddef>

namespace sweepTuning {

// Customers of a sweep pass between two reads of the run state.
constexpr int stopCheckCustomers = 1024;
// How far ahead in its visiting order a swap or fill sweep starts loading a
// customer (a list's header twice as far ahead in the swap sweep).
constexpr int prefetchCustomers = 8;
// How far ahead a complex minor iteration starts loading a customer (the
// list's header twice as far ahead).
constexpr int complexPrefetchCustomers = 32;
// How far ahead a walk in customer order loads a list's contents.
constexpr int listsAhead = 16;
// A pass sorts the customers it visits by their order keys while they are
// at most one in sortedShare of all, or sortedAlways.
constexpr int sortedShare = 16;
constexpr int sortedAlways = 64;
// A swap sweep makes another pass while a pass moves more than this share
// of the customers or raises ER by more than gainShare of it.
constexpr double moveShare = 0.0002;
constexpr double gainShare = 0.0001;

} // namespace sweepTuning

// Starts loading customer c's list header (its entry in the assignment).
[[gnu::always_inline]] inline void prefetchListHeader(const AssignmentModel& m, int c) {
    __builtin_prefetch(&m.assignment[std::size_t(c)]);
}

// Starts loading customer c's list contents (reads the header).
[[gnu::always_inline]] inline void prefetchListContents(const AssignmentModel& m, int c) {
    __builtin_prefetch(m.assignment[std::size_t(c)].data());
}

// Starts loading both ends of customer c's row of values (a row of up to 32
// products spans at most two lines).
[[gnu::always_inline]] inline void prefetchValueRow(const AssignmentModel& m, int c) {
    __builtin_prefetch(m.erRow(c));
    __builtin_prefetch(m.erRow(c) + m.nProducts - 1);
}

// Both ends of a row of nProducts entries of a customer-major int array.
[[gnu::always_inline]] inline void prefetchIntRow(const int* row, int nProducts) {
    __builtin_prefetch(row);
    __builtin_prefetch(row + nProducts - 1);
}
