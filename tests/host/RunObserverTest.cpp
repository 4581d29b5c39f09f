// The host's observer of a run: reports reach the observer installed for
// their action and no other, and nothing an observer does reaches the action.
#include "host/ActionItem.h"
#include "host/RunObserver.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace {

// Appends progress, figure and series reports to one string, so a test can compare what arrived
// and in which order. With throws set, progress and figure record first and throw afterwards,
// which proves that the report got through.
class Recorder : public RunObserver {
public:
    std::string seen;
    bool throws = false;
    void progress(const char* phase, long long done, long long total) override {
        seen += std::string(phase) + " " + std::to_string(done) + "/" + std::to_string(total) + ";";
        if (throws) throw std::runtime_error("observer failed");
    }
    void figure(const char* name, double value) override {
        // The cut to int keeps the text short and loses nothing for the whole numbers reported
        // here.
        seen += std::string(name) + "=" + std::to_string(int(value)) + ";";
        if (throws) throw std::bad_alloc();
    }
    void text(const char*, const QString&) override {}
    void series(const char* name, const double*, std::size_t count) override {
        seen += std::string(name) + "[" + std::to_string(count) + "];";
    }
    void point(const char*, double) override {}
    void names(const char*, const QStringList&) override {}
};

} // namespace

TEST(RunObserver, ReportsReachTheActionsOwnObserverOnly) {
    ActionItem a(XMLNode::emptyNode(), nullptr), b(XMLNode::emptyNode(), nullptr);
    Recorder recorder;
    setRunObserver(a, &recorder);
    EXPECT_EQ(runObserverOf(a), &recorder);
    EXPECT_EQ(runObserverOf(b), nullptr);
    // The signal carries the observer found for a at this moment, so its progress reports go to
    // the recorder.
    const RunSignal signal{&a.runStatus, &a.busyMark, runObserverOf(a)};
    signal.progress(RunPhase::lists, 5, 10);
    reportFigure(runObserverOf(a), "segments", 3);
    const double values[] = {1, 2};
    reportSeries(runObserverOf(a), "sizes", values, 2);
    reportFigure(runObserverOf(b), "segments", 4); // nobody listens: nothing happens
    RunSignal{}.progress(RunPhase::writing, 1, 2);
    // The reports for b and for the empty signal would show up here as extra entries.
    EXPECT_EQ(recorder.seen, "lists 5/10;segments=3;sizes[2];");
    // Taken out before the test ends: recorder is destroyed before a, which would otherwise still
    // point to it.
    setRunObserver(a, nullptr);
    EXPECT_EQ(runObserverOf(a), nullptr);
}

TEST(RunObserver, WhatAnObserverThrowsStaysWithTheHost) {
    ActionItem a(XMLNode::emptyNode(), nullptr);
    Recorder recorder;
    recorder.throws = true;
    setRunObserver(a, &recorder);
    EXPECT_NO_THROW(reportProgress(runObserverOf(a), RunPhase::reading));
    EXPECT_NO_THROW(reportFigure(runObserverOf(a), "k", 3));
    // The second report arrives although the first one threw, and progress without counts is
    // passed on as 0/0.
    EXPECT_EQ(recorder.seen, "reading 0/0;k=3;");
    setRunObserver(a, nullptr);
}
