#include "Sort.h"

#include "MainUI.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// The host's own policy for a failed allocation, the same as the plug-in's:
// nothing useful can go on without the memory.
[[noreturn]] void outOfMemory() {
    MainUI::addLog(LogLevel::error, QStringLiteral("ERROR: Memory Allocation Error: Aborting..."));
    std::exit(99);
}

// The key, the entry's original position (the tie breaker that makes the
// sort stable) and the companion values travel together.
template <typename Key>
struct Entry {
    Key key;
    int position;
    int value;
    int value2;
};
static_assert(sizeof(Entry<float>) <= sortWorkEntryBytes);

template <typename Key>
bool before(const Entry<Key>& a, const Entry<Key>& b) {
    return a.key < b.key || (!(b.key < a.key) && a.position < b.position);
}

template <typename Key>
void sortEntries(Key* keys, int* values, int* values2, int from, int to, Entry<Key>* entries) {
    const int n = to - from;
    for (int i = 0; i < n; ++i)
        entries[i] = {keys[from + i], i, values ? values[from + i] : 0, values2 ? values2[from + i] : 0};
    std::sort(entries, entries + n, before<Key>);
    for (int i = 0; i < n; ++i) {
        keys[from + i] = entries[i].key;
        if (values) values[from + i] = entries[i].value;
        if (values2) values2[from + i] = entries[i].value2;
    }
}

template <typename Key>
void sortWithBuffer(Key* keys, int* values, int* values2, int from, int to) {
    if (to - from < 2) return;
    auto* entries = static_cast<Entry<Key>*>(std::malloc(sizeof(Entry<Key>) * std::size_t(to - from)));
    if (!entries) outOfMemory();
    sortEntries(keys, values, values2, from, to, entries);
    std::free(entries);
}

} // namespace

void sortFloat(float* keys, int from, int to) {
    // Floats alone: equal keys are indistinguishable, stability is moot.
    if (to - from > 1) std::sort(keys + from, keys + to);
}

void sortFloatInt(float* keys, int* values, int from, int to) { sortWithBuffer(keys, values, nullptr, from, to); }

void sortDoubleInt(double* keys, int* values, int from, int to) { sortWithBuffer(keys, values, nullptr, from, to); }

void sortIntInt(int* keys, int* values, int from, int to) { sortWithBuffer(keys, values, nullptr, from, to); }

void sortFloatIntInt(float* keys, int* values, int* values2, int from, int to) {
    sortWithBuffer(keys, values, values2, from, to);
}

void sortFloatIntNoAllocation(float* keys, int* values, int from, int to, void** work, int* capacity) {
    const int n = to - from;
    if (n < 2) return;
    if (*capacity < n || !*work) {
        void* grown = std::realloc(*work, sortWorkEntryBytes * std::size_t(n));
        if (!grown) outOfMemory();
        *work = grown;
        *capacity = n;
    }
    sortEntries(keys, values, nullptr, from, to, static_cast<Entry<float>*>(*work));
}
