#pragma once
// The plug-in's policy for a failed allocation of large working memory: log
// the message at level 1 and end the process at once with exit code 99.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

// The message of checkAllocation.
extern const char* const allocationFailureText;
// The message of the pivot index and the neighbour lists.
extern const char* const neighbourAllocationFailureText;

// Logs message at level 1 and ends the process with exit code 99.
[[noreturn]] void abortOnAllocationFailure(const char* message);

// No effect for a non-null pointer; otherwise logs message and exits with 99.
inline void checkAllocation(const void* pointer, const char* message = allocationFailureText) {
    if (!pointer) abortOnAllocationFailure(message);
}

// Runs step() for the host. Containers that grow during a run (QString,
// QList, std::vector) throw instead of returning null when memory runs out;
// such a failure ends the process as checkAllocation does, so no exception
// ever reaches the host. length_error is the same failure: a size beyond
// what the container can hold.
template <class Step> bool runWithAllocationPolicy(Step&& step) noexcept {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        abortOnAllocationFailure(allocationFailureText);
    } catch (const std::length_error&) {
        abortOnAllocationFailure(allocationFailureText);
    }
}

// The most memory this process can still expect to get, in bytes: the
// machine's physical memory, or less when an address-space limit (ulimit -v)
// leaves less room beside what the process has mapped already.
std::size_t memoryWithinReach();

// An uninitialised std::malloc array of count entries of T, at least one, so
// that an empty run still gets a valid pointer; on failure logs message and
// exits with 99. Free with std::free (or own it with a MallocHandle).
template <class T> T* allocateArray(std::size_t count, const char* message = allocationFailureText) {
    T* p = static_cast<T*>(std::malloc(sizeof(T) * (count > 0 ? count : 1)));
    checkAllocation(p, message);
    return p;
}

// The same, every byte 0. From std::calloc: a large array takes memory from
// the system only where it is written, which an array that may never be
// written (the pair frequencies of a run without the complex search) needs.
template <class T> T* allocateZeroedArray(std::size_t count, const char* message = allocationFailureText) {
    T* p = static_cast<T*>(std::calloc(count > 0 ? count : 1, sizeof(T)));
    checkAllocation(p, message);
    return p;
}

// bytes rounded up to a multiple of 16, on a 16-byte boundary; null on
// failure (pair with checkAllocation). Free with freeAligned16 (or own it
// with an Aligned16Handle).
void* allocateAligned16(std::size_t bytes);
void freeAligned16(void* pointer);

// The deleter of owning handles over std::malloc blocks.
struct FreeDeleter {
    void operator()(void* pointer) const noexcept { std::free(pointer); }
};
// Owns a std::malloc block (an array of T); pair the malloc with
// checkAllocation as for any other large block.
template <class T> using MallocHandle = std::unique_ptr<T[], FreeDeleter>;

// The deleter of owning handles over allocateAligned16 blocks.
struct Aligned16Deleter {
    void operator()(void* pointer) const noexcept { freeAligned16(pointer); }
};
// Owns an allocateAligned16 block (an array of T).
template <class T> using Aligned16Handle = std::unique_ptr<T[], Aligned16Deleter>;
