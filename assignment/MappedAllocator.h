#pragma once
// Allocator of the complex search's large arrays: the product pools and the
// receiver index take turns, and each is many allocations of some hundred
// kilobytes, which the C library would keep in its heap after they are
// freed, so that one added to the other. Blocks from mappedFrom bytes on
// come straight from the system and go back to it when freed.

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <vector>

template <class T> struct MappedAllocator {
    using value_type = T;
    static constexpr std::size_t mappedFrom = std::size_t(256) << 10;

    MappedAllocator() = default;
    template <class U> MappedAllocator(const MappedAllocator<U>&) {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < mappedFrom) return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < mappedFrom)
            ::operator delete(block, std::align_val_t(alignof(T)));
        else
            munmap(block, bytes);
    }
    template <class U> bool operator==(const MappedAllocator<U>&) const { return true; }
};

template <class T> using MappedVector = std::vector<T, MappedAllocator<T>>;
