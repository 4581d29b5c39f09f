/*
 * Checks two host services with shared state: the variables that expandString substitutes into
 * text, and the log that several threads write to at once. Variables stay set until
 * clearHostVariables, so the first test clears them before it ends.
 */
#include "host/HostVariables.h"
#include "testsupport/LogCapture.h"
#include "host/MainUI.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(HostVariables, ExpandsKnownNamesAndLeavesOthersAsWritten) {
    setHostVariable(QStringLiteral("ADS"), QStringLiteral("4"));
    setHostVariable(QStringLiteral("EMPTY"), QString());
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"${ADS}", "4"},           {"x${ADS}y${ADS}", "x4y4"}, {"${UNKNOWN}", "${UNKNOWN}"},
        {"${EMPTY}-", "-"},        {"${ADS", "${ADS"},          {"plain", "plain"},
        {"$ADS", "$ADS"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expandString(QString::fromLatin1(c.text)), QString::fromLatin1(c.want)) << c.text;
    clearHostVariables();
    EXPECT_EQ(expandString(QStringLiteral("${ADS}")), QStringLiteral("${ADS}"));
}

TEST(MainUI, LinesFromManyThreadsArriveWholeWithTheirLevels) {
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // t % 3 spreads the eight threads over levels 1 to 3: three threads each on levels 1
            // and 2, two on level 3.
            for (int i = 0; i < 200; ++i) MainUI::addLog(1 + (t % 3), QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    // All threads are joined before the capture is read, so the count of 8 * 200 lines is final.
    for (std::thread& thread : threads) thread.join();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1600u);
    int perLevel[4] = {};
    for (const auto& line : lines) {
        ASSERT_TRUE(line.text.startsWith(QStringLiteral("thread ")));
        ++perLevel[line.level];
    }
    EXPECT_EQ(perLevel[1] + perLevel[2] + perLevel[3], 1600);
    EXPECT_EQ(perLevel[1], 3 * 200); // threads 0, 3, 6
}
