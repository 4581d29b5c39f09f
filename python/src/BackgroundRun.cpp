#include "BackgroundRun.h"

#include "common/Random.h"
#include "host/MainUI.h"

#include <chrono>

namespace {

// The seed whose state the generator has before anything seeds it.
constexpr std::int32_t unseededState = 5489;

std::mutex& processRunLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

// Passes every row on to the column sink and counts it for the progress.
class BackgroundRun::CountingSink : public RowSink {
public:
    CountingSink(RowSink& next, std::atomic<int>& count) : next(next), count(count) {}
    bool takeRow(const OneRow& row) override {
        const bool taken = next.takeRow(row);
        count.fetch_add(1, std::memory_order_relaxed);
        return taken;
    }

private:
    RowSink& next;
    std::atomic<int>& count;
};

BackgroundRun::BackgroundRun(std::unique_ptr<ActionItem> action, std::vector<std::unique_ptr<ColumnSource>> p,
                             int expectedRows)
    : actionItem(std::move(action)), pins(std::move(p)), sink(std::make_unique<ColumnSink>(expectedRows)),
      counter(std::make_unique<CountingSink>(*sink, written)) {}

BackgroundRun::~BackgroundRun() {
    if (started) {
        stop();
        finish();
    }
}

void BackgroundRun::start() {
    runLock = std::unique_lock<std::mutex>(processRunLock());
    for (std::size_t pin = 0; pin < pins.size(); ++pin) actionItem->attachInputPin(int(pin), pins[pin].get());
    previousSink = MainUI::setLogSink([this](int level, const QString& text) {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back({level, text});
    });
    started = true;
    thread = std::thread([this] {
        // Every run starts from the generator's state at process start, as
        // a brixrun run does: the KNN's pivot index draws its first row
        // before the run seeds the generator, so the runs before would
        // otherwise change its results.
        seedRandom(unseededState);
        const auto begin = std::chrono::steady_clock::now();
        const RunOutcome outcome = runAction(*actionItem, {counter.get()});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        std::lock_guard<std::mutex> lock(mutex);
        result = outcome;
        elapsed = seconds;
        done = true;
        ended.notify_all();
    });
}

bool BackgroundRun::waitFor(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return done; });
}

void BackgroundRun::stop() {
    stopAsked = true;
    actionItem->runStatus = RunStatus::Stopped;
}

void BackgroundRun::finish() {
    if (!started) return;
    if (thread.joinable()) thread.join();
    MainUI::setLogSink(std::move(previousSink));
    for (std::size_t pin = 0; pin < pins.size(); ++pin) actionItem->attachInputPin(int(pin), nullptr);
    started = false;
    runLock.unlock();
}

std::vector<BackgroundRun::LogLine> BackgroundRun::takeLog() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<LogLine> lines;
    lines.swap(pending);
    return lines;
}

int BackgroundRun::rowsRead() const {
    int rows = 0;
    for (const auto& pin : pins) rows += pin->rowsRead();
    return rows;
}

int BackgroundRun::rowsToRead() const {
    int rows = 0;
    for (const auto& pin : pins) rows += pin->rowCount();
    return rows;
}

std::pair<int, int> BackgroundRun::rowBeingRead() const {
    for (std::size_t pin = 0; pin < pins.size(); ++pin)
        if (!pins[pin]->exhausted() && pins[pin]->rowsRead() > 0) return {int(pin), pins[pin]->rowsRead() - 1};
    return {-1, -1};
}
