#include "StoppableSort.h"

#include "common/Allocation.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>

namespace {

// The key, its input position (the tie breaker) and the companion value.
template <class Key> struct Entry {
    Key key;
    int position;
    int value;
};

template <class Key> bool before(const Entry<Key>& a, const Entry<Key>& b) {
    return a.key < b.key || (!(b.key < a.key) && a.position < b.position);
}

// Ranges up to this many entries are sorted at once (well under a
// millisecond); the signal is looked at between them.
constexpr std::ptrdiff_t pieceEntries = std::ptrdiff_t(1) << 14;
// Steps of a partition or of the heap between two looks at the signal.
constexpr std::ptrdiff_t stepsBetweenLooks = std::ptrdiff_t(1) << 12;
// Entries copied in or out between two looks at the signal.
constexpr std::ptrdiff_t copyBetweenLooks = std::ptrdiff_t(1) << 16;

// The quicksort's way out of a bad run of pivots: a heap sort, O(n log n)
// whatever the order.
template <class Key> bool heapSort(Entry<Key>* a, std::ptrdiff_t n, const RunSignal& signal) {
    for (std::ptrdiff_t i = 2; i <= n; ++i) {
        std::push_heap(a, a + i, before<Key>);
        if (i % stepsBetweenLooks == 0 && !signal.isRunning()) return false;
    }
    for (std::ptrdiff_t i = n; i > 1; --i) {
        std::pop_heap(a, a + i, before<Key>);
        if (i % stepsBetweenLooks == 0 && !signal.isRunning()) return false;
    }
    return true;
}

template <class Key> const Entry<Key>& medianOfThree(const Entry<Key>& a, const Entry<Key>& b, const Entry<Key>& c) {
    if (before(a, b)) return before(b, c) ? b : (before(a, c) ? c : a);
    return before(a, c) ? a : (before(b, c) ? c : b);
}

// Hoare's partition of a[0 .. n - 1] (more than three entries, no two
// equal) around the median of its first, middle and last entries. Returns
// the split s: a[0 .. s - 1] come before the pivot or are it, a[s .. n - 1]
// come after it or are it, and 0 < s < n (the pivot is neither the least
// nor the greatest entry). -1 when a stop was seen. The scans never leave
// the range, whatever the keys: each stops at the pivot or at an entry the
// last swap placed.
template <class Key> std::ptrdiff_t partition(Entry<Key>* a, std::ptrdiff_t n, const RunSignal& signal) {
    const Entry<Key> pivot = medianOfThree(a[0], a[n / 2], a[n - 1]);
    std::ptrdiff_t i = -1;
    std::ptrdiff_t j = n;
    for (std::ptrdiff_t step = 1;; ++step) {
        do ++i;
        while (before(a[i], pivot));
        do --j;
        while (before(pivot, a[j]));
        if (i >= j) return j + 1;
        std::swap(a[i], a[j]);
        if (step % stepsBetweenLooks == 0 && !signal.isRunning()) return -1;
    }
}

template <class Key> bool quickSort(Entry<Key>* a, std::ptrdiff_t n, int depthLeft, const RunSignal& signal) {
    while (n > pieceEntries) {
        if (depthLeft-- == 0) return heapSort(a, n, signal);
        const std::ptrdiff_t split = partition(a, n, signal);
        if (split < 0) return false;
        // Only keys that are not ordered (NaN) could leave one part empty.
        if (split >= n) return heapSort(a, n, signal);
        // The smaller part by recursion, the larger by the loop: the stack
        // stays within log2(n) calls.
        if (split < n - split) {
            if (!quickSort(a, split, depthLeft, signal)) return false;
            a += split;
            n -= split;
        } else {
            if (!quickSort(a + split, n - split, depthLeft, signal)) return false;
            n = split;
        }
    }
    std::sort(a, a + n, before<Key>);
    return signal.isRunning();
}

template <class Key>
bool sortUnlessStopped(Key* keys, int* values, int n, const RunSignal& signal, const char* failureText) {
    if (n < 2) return signal.isRunning();
    const MallocHandle<Entry<Key>> block(allocateArray<Entry<Key>>(std::size_t(n), failureText));
    Entry<Key>* entries = block.get();
    for (std::ptrdiff_t start = 0; start < n; start += copyBetweenLooks) {
        if (!signal.isRunning()) return false;
        const std::ptrdiff_t end = std::min<std::ptrdiff_t>(n, start + copyBetweenLooks);
        for (std::ptrdiff_t i = start; i < end; ++i) entries[i] = {keys[i], int(i), values[i]};
    }
    int depth = 0;
    for (int m = n; m > 1; m >>= 1) depth += 2;
    if (!quickSort(entries, n, depth, signal)) return false;
    for (std::ptrdiff_t start = 0; start < n; start += copyBetweenLooks) {
        if (!signal.isRunning()) return false;
        const std::ptrdiff_t end = std::min<std::ptrdiff_t>(n, start + copyBetweenLooks);
        for (std::ptrdiff_t i = start; i < end; ++i) {
            keys[i] = entries[i].key;
            values[i] = entries[i].value;
        }
    }
    return true;
}

} // namespace

bool sortDoubleIntUnlessStopped(double* keys, int* values, int n, const RunSignal& signal) {
    return sortUnlessStopped(keys, values, n, signal, neighbourAllocationFailureText);
}

bool sortIntIntUnlessStopped(int* keys, int* values, int n, const RunSignal& signal) {
    return sortUnlessStopped(keys, values, n, signal, allocationFailureText);
}
