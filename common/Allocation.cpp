/*
 * Ends the process when large working memory cannot be had, hands out 16-byte aligned blocks, and
 * estimates how much memory the process may still obtain.
 */
#include "Allocation.h"

#include "host/MainUI.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

const char* const allocationFailureText = "ERROR: Memory Allocation Error: Aborting...";
const char* const neighbourAllocationFailureText =
    "Dataset Reduction: Memory Allocation Error: population size or number of variables\nAborting...";

void abortOnAllocationFailure(const char* message) {
    MainUI::addLog(LogLevel::error, QString::fromUtf8(message));
    std::exit(99);
}

void* allocateAligned16(std::size_t bytes) {
    // aligned_alloc wants a size that is a multiple of the alignment: 20 bytes become 32. A
    // request for 0 bytes becomes 16, so null means failure alone.
    const std::size_t rounded = (bytes + 15) / 16 * 16;
    return std::aligned_alloc(16, rounded ? rounded : 16);
}

void freeAligned16(void* pointer) { std::free(pointer); }

std::size_t memoryWithinReach() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Without usable figures from sysconf the estimate starts unbounded, and only an address-space
    // limit can lower it.
    std::size_t reach = pages > 0 && pageSize > 0 ? std::size_t(pages) * std::size_t(pageSize) : SIZE_MAX;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // What the process has mapped already: the first field of statm, in pages.
        std::size_t mapped = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            unsigned long size = 0;
            if (std::fscanf(statm, "%lu", &size) == 1 && pageSize > 0) mapped = std::size_t(size) * std::size_t(pageSize);
            std::fclose(statm);
        }
        // Both values are unsigned: a mapped size above the limit must give 0, not wrap to a huge
        // room.
        const std::size_t room = limit.rlim_cur > mapped ? std::size_t(limit.rlim_cur) - mapped : 0;
        reach = std::min(reach, room);
    }
    return reach;
}
