/*
 * Connects actions with the observers that listen to them, and passes reports on. A mutex-guarded
 * map, keyed by the action's address, serves setRunObserver and runObserverOf. The report
 * functions do not touch the map: they take the observer already looked up and send the call
 * through guarded, which ignores a null observer and swallows exceptions.
 */
#include "RunObserver.h"

#include <map>
#include <mutex>

RunObserver::~RunObserver() = default;

namespace {

std::mutex observersMutex;
// Holds plain pointers and owns neither side.
std::map<const ActionItem*, RunObserver*>& observers() {
    static std::map<const ActionItem*, RunObserver*> map;
    return map;
}

// An observer's failure is the host's: the action's run goes on as if
// nobody listened.
template <typename Call> void guarded(RunObserver* observer, Call call) noexcept {
    if (!observer) return;
    try {
        // The catch keeps exceptions inside; one leaving a noexcept function would end the
        // process.
        call(*observer);
    } catch (...) {
    }
}

} // namespace

// Remove the entry before the action is destroyed: a later action at the same address would
// otherwise find it.
void setRunObserver(const ActionItem& action, RunObserver* observer) {
    std::lock_guard<std::mutex> lock(observersMutex);
    if (observer)
        observers()[&action] = observer;
    else
        observers().erase(&action);
}

// The lock covers the lookup alone, so the observer must outlive the use of the returned pointer.
RunObserver* runObserverOf(const ActionItem& action) {
    std::lock_guard<std::mutex> lock(observersMutex);
    const auto found = observers().find(&action);
    return found == observers().end() ? nullptr : found->second;
}

void reportProgress(RunObserver* observer, const char* phase, long long done, long long total) noexcept {
    guarded(observer, [&](RunObserver& o) { o.progress(phase, done, total); });
}

void reportFigure(RunObserver* observer, const char* name, double value) noexcept {
    guarded(observer, [&](RunObserver& o) { o.figure(name, value); });
}

void reportText(RunObserver* observer, const char* name, const QString& value) noexcept {
    guarded(observer, [&](RunObserver& o) { o.text(name, value); });
}

void reportSeries(RunObserver* observer, const char* name, const double* values, std::size_t count) noexcept {
    guarded(observer, [&](RunObserver& o) { o.series(name, values, count); });
}

void reportPoint(RunObserver* observer, const char* name, double value) noexcept {
    guarded(observer, [&](RunObserver& o) { o.point(name, value); });
}

void reportNames(RunObserver* observer, const char* name, const QStringList& values) noexcept {
    guarded(observer, [&](RunObserver& o) { o.names(name, values); });
}
