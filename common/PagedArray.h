#pragma once
// A growable array of plain values in pages of 131072 entries: entry i sits
// in page i >> 17 at place i & 131071. Pages are allocated whole and never
// move, so growing never copies or invalidates the values already stored;
// only the small page table is enlarged by reallocation. New entries are
// uninitialised. A failed allocation ends the process (checkAllocation).

#include "common/Allocation.h"

#include <cstddef>
#include <cstdlib>
#include <type_traits>

template <typename T>
class PagedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    static constexpr int pageShift = 17;
    static constexpr std::size_t pageEntries = std::size_t(1) << pageShift;
    static constexpr std::size_t pageMask = pageEntries - 1;

    PagedArray() = default;
    ~PagedArray() { clear(); }
    PagedArray(const PagedArray&) = delete;
    PagedArray& operator=(const PagedArray&) = delete;

    std::size_t size() const { return count; }
    bool isEmpty() const { return count == 0; }
    int pageCount() const { return int(nPages); }

    // Adds n uninitialised entries at the end.
    void grow(std::size_t n) {
        const std::size_t wanted = count + n;
        while (nPages * pageEntries < wanted) addPage();
        count = wanted;
    }
    void append(T value) {
        grow(1);
        (*this)[count - 1] = value;
    }

    T& operator[](std::size_t i) { return pages[i >> pageShift][i & pageMask]; }
    const T& operator[](std::size_t i) const { return pages[i >> pageShift][i & pageMask]; }
    // The start of page p, for callers that walk a page at a time.
    T* page(int p) const { return pages[p]; }

    // Frees page p: its entries are gone, the others stay where they are
    // (for a reader that moves the values elsewhere a page at a time).
    void releasePage(int p) {
        std::free(pages[p]);
        pages[p] = nullptr;
    }

    // Frees every page and the page table.
    void clear() {
        for (std::size_t p = 0; p < nPages; ++p) std::free(pages[p]);
        std::free(pages);
        pages = nullptr;
        nPages = 0;
        count = 0;
    }

private:
    void addPage() {
        // Tested here rather than through checkAllocation: GCC takes a fresh,
        // uninitialised page passed on as a pointer for a read of it.
        T* page = static_cast<T*>(std::malloc(sizeof(T) * pageEntries));
        if (!page) abortOnAllocationFailure(allocationFailureText);
        void* table = std::realloc(static_cast<void*>(pages), sizeof(T*) * (nPages + 1));
        if (!table) abortOnAllocationFailure(allocationFailureText);
        pages = static_cast<T**>(table);
        pages[nPages++] = page;
    }

    T** pages = nullptr;
    std::size_t nPages = 0;
    std::size_t count = 0;
};
