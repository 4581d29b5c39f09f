/*
 * Runs one action on its own thread and keeps what the asking thread may look at meanwhile.
 * start() takes a process-wide lock, hooks the pins, observer and log sink to the action and
 * launches the thread; finish() joins it and undoes those steps, giving the lock back last. Output
 * rows pass through CountingSink into the column sink, while reports land in Observer under its
 * own mutex. Log lines and the end of the run are guarded by the run's mutex.
 */
#include "BackgroundRun.h"

#include "common/Random.h"
#include "host/MainUI.h"

#include <algorithm>
#include <chrono>

namespace {

// The seed whose state the generator has before anything seeds it.
constexpr std::int32_t unseededState = 5489;

std::mutex& processRunLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

// Passes every row on to the column sink and counts it for the progress;
// notes when the first came.
class BackgroundRun::CountingSink : public RowSink {
public:
    CountingSink(RowSink& next, std::atomic<int>& count) : next(next), count(count) {}
    bool takeRow(const OneRow& row) override {
        // The time is noted before the sink works, so storing the first row does not delay it.
        if (count.load(std::memory_order_relaxed) == 0) firstRow = std::chrono::steady_clock::now();
        const bool taken = next.takeRow(row);
        // Counted after the sink returns, so a row still being stored is not yet in rowsWritten();
        // a row the sink turned down counts too.
        count.fetch_add(1, std::memory_order_relaxed);
        return taken;
    }
    // Left at the clock's epoch when no row came, which start() turns into -1.
    std::chrono::steady_clock::time_point firstRow{};

private:
    RowSink& next;
    std::atomic<int>& count;
};

// Keeps the action's last progress report and its figures; reports come
// from any of its threads.
class BackgroundRun::Observer : public RunObserver {
public:
    void progress(const char* phase, long long done, long long total) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the pointer to the phase text is kept, so that text must outlive the report, as a
        // literal does.
        last = {phase, done, total};
    }
    void figure(const char* name, double value) override {
        std::lock_guard<std::mutex> lock(mutex);
        // A figure reported again keeps its place and takes the newer value.
        for (auto& [n, v] : numbers)
            if (n == name) {
                v = value;
                return;
            }
        numbers.emplace_back(name, value);
    }
    void text(const char*, const QString&) override {}
    void series(const char*, const double*, std::size_t) override {}
    void point(const char*, double) override {}
    void names(const char*, const QStringList&) override {}

    mutable std::mutex mutex;
    Progress last;
    std::vector<std::pair<std::string, double>> numbers;
};

BackgroundRun::BackgroundRun(std::unique_ptr<ActionItem> action, std::vector<std::unique_ptr<ColumnSource>> p,
                             int expectedRows, int rowNumberColumn)
    : actionItem(std::move(action)), pins(std::move(p)),
      sink(std::make_unique<ColumnSink>(expectedRows, rowNumberColumn)),
      counter(std::make_unique<CountingSink>(*sink, written)), observer(std::make_unique<Observer>()) {}

BackgroundRun::~BackgroundRun() {
    if (started) {
        stop();
        finish();
    }
}

void BackgroundRun::start() {
    // Held in a member until finish(), which must run on this same thread, since a std::mutex is
    // unlocked by its locker.
    runLock = std::unique_lock<std::mutex>(processRunLock());
    for (std::size_t pin = 0; pin < pins.size(); ++pin) actionItem->attachInputPin(int(pin), pins[pin].get());
    setRunObserver(*actionItem, observer.get());
    previousSink = MainUI::setLogSink([this](int level, const QString& text) {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back({level, text});
    });
    // Set before the thread exists: should its creation throw, the destructor still restores the
    // log sink and unlocks.
    started = true;
    thread = std::thread([this] {
        // Every run starts from the generator's state at process start, as
        // a brixrun run does: the KNN's pivot index draws its first row
        // before the run seeds the generator, so the runs before would
        // otherwise change its results.
        seedRandom(unseededState);
        const auto begin = std::chrono::steady_clock::now();
        const RunOutcome outcome = runAction(*actionItem, {counter.get()});
        const auto end = std::chrono::steady_clock::now();
        const auto since = [begin](std::chrono::steady_clock::time_point t) {
            return t.time_since_epoch().count() == 0 ? -1.0 : std::chrono::duration<double>(t - begin).count();
        };
        // The results and done change under one lock, so outcome(), seconds() and phaseSeconds(),
        // which take none, are to be read after waitFor() returned true or after finish().
        std::lock_guard<std::mutex> lock(mutex);
        result = outcome;
        elapsed = since(end);
        // The intake ends when the last pin is read to its end.
        std::chrono::steady_clock::time_point readDone{};
        // Pins ending 1 s and 3 s after the start give 3; a single unfinished pin resets the time,
        // giving -1.
        for (const auto& pin : pins) {
            if (!pin->exhausted()) {
                readDone = {};
                break;
            }
            readDone = std::max(readDone, pin->endTime());
        }
        phases = {since(readDone), since(counter->firstRow), elapsed};
        done = true;
        ended.notify_all();
    });
}

bool BackgroundRun::waitFor(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a run that ended before the wait began, as well as spurious wake-ups.
    return ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return done; });
}

void BackgroundRun::stop() {
    // Remains set even if the run finishes normally first; outcome() tells how it really ended.
    stopAsked = true;
    actionItem->runStatus = RunStatus::Stopped;
}

void BackgroundRun::finish() {
    if (!started) return;
    if (thread.joinable()) thread.join();
    MainUI::setLogSink(std::move(previousSink));
    setRunObserver(*actionItem, nullptr);
    for (std::size_t pin = 0; pin < pins.size(); ++pin) actionItem->attachInputPin(int(pin), nullptr);
    started = false;
    // Unlocked last, so a waiting run saves the restored log sink as its previous one, not this
    // run's.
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

// The first matching pin wins, and rows count from 0: 7 rows read gives row 6.
std::pair<int, int> BackgroundRun::rowBeingRead() const {
    for (std::size_t pin = 0; pin < pins.size(); ++pin)
        if (!pins[pin]->exhausted() && pins[pin]->rowsRead() > 0) return {int(pin), pins[pin]->rowsRead() - 1};
    return {-1, -1};
}

BackgroundRun::Progress BackgroundRun::progress() const {
    std::lock_guard<std::mutex> lock(observer->mutex);
    return observer->last;
}

std::vector<std::pair<std::string, double>> BackgroundRun::figures() const {
    std::lock_guard<std::mutex> lock(observer->mutex);
    return observer->numbers;
}
