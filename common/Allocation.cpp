/*
 * Ends the process with a logged message when memory runs out, and supplies aligned blocks from
 * the C heap.
 */
#include "Allocation.h"

#include "host/MainUI.h"

#include <cstdlib>

const char* const allocationFailureText = "ERROR: Memory Allocation Error: Aborting...";
const char* const neighbourAllocationFailureText =
    "Dataset Reduction: Memory Allocation Error: population size or number of variables\nAborting...";

void abortOnAllocationFailure(const char* message) {
    MainUI::addLog(1, QString::fromUtf8(message));
    std::exit(99);
}

void* allocateAligned16(std::size_t bytes) {
    // std::aligned_alloc expects a multiple of the alignment, so 20 bytes become 32.
    const std::size_t rounded = (bytes + 15) / 16 * 16;
    // A request for 0 bytes still takes 16, so an empty table doesn't look like a failed
    // allocation.
    return std::aligned_alloc(16, rounded ? rounded : 16);
}

void freeAligned16(void* pointer) { std::free(pointer); }
