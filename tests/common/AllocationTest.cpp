#include "common/Allocation.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// A block that is there passes without a word: nothing is logged and the
// program goes on (an exit would end this test program with it).
TEST(Allocation, NonNullPointerIsLeftAlone) {
    LogCapture log;
    int value = 7;
    checkAllocation(&value);
    checkAllocation(&value, neighbourAllocationFailureText);
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(log.lines().empty());
}

TEST(AllocationDeathTest, NullPointerLogsAndExitsWith99) {
    EXPECT_EXIT(checkAllocation(nullptr), testing::ExitedWithCode(99), "Memory Allocation Error: Aborting");
    EXPECT_EXIT(checkAllocation(nullptr, neighbourAllocationFailureText), testing::ExitedWithCode(99),
                "population size or number of variables");
}

// A container that cannot grow inside a run step ends the process with the
// same message and status as a null allocation; a step that succeeds passes
// its answer through.
TEST(AllocationDeathTest, ContainerFailureInsideAStepLogsAndExitsWith99) {
    EXPECT_TRUE(runWithAllocationPolicy([] { return true; }));
    EXPECT_EXIT(runWithAllocationPolicy([]() -> bool { throw std::bad_alloc(); }), testing::ExitedWithCode(99),
                "Memory Allocation Error: Aborting");
    EXPECT_EXIT(runWithAllocationPolicy([] {
                    std::vector<double> values;
                    values.reserve(values.max_size() + 1);
                    return true;
                }),
                testing::ExitedWithCode(99), "Memory Allocation Error: Aborting");
}

TEST(Allocation, AlignedBlocksStartOn16Bytes) {
    for (std::size_t bytes : {std::size_t(0), std::size_t(4), std::size_t(17), std::size_t(4096)}) {
        void* p = allocateAligned16(bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << bytes;
        freeAligned16(p);
    }
}
