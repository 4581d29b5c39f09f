#pragma once
// What a run came to, for the user and for scripts: the action's progress
// events and result figures (it is the action's RunObserver), the time of
// each phase, and from them the progress line, the log's closing line and
// the --summary JSON document (schema "brixrun-summary", docs/summary.md).
//
// Reports may come from the action's worker threads: every member is safe
// from any thread.

#include "host/RunObserver.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The version of the --summary document; a field removed or changed in
// meaning moves it on, a field added does not.
constexpr int summarySchemaVersion = 1;

// What the runner knows of a run beside the action's reports.
struct RunFacts {
    QString action;
    QList<QPair<QString, QString>> settings; // name and value, as the run used them
    QStringList list;                        // the action's list of names
    std::vector<std::pair<int, long long>> rowsIn, rowsOut; // per pin
    QString status;                          // "finished", "failed", "stopped"
    int exitStatus = 0;
    QStringList warnings;
    QStringList commandLine;
};

// Mean and percentiles of a list of numbers (linear between the closest
// ranks, as numpy's default); count 0 leaves the others at 0.
struct Distribution {
    long long count = 0;
    double mean = 0, min = 0, p10 = 0, p25 = 0, median = 0, p75 = 0, p90 = 0, p99 = 0, max = 0;
};
Distribution distributionOf(std::vector<double> values);

class RunSummary : public RunObserver {
public:
    RunSummary();

    void progress(const char* phase, long long done, long long total) override;
    void figure(const char* name, double value) override;
    void text(const char* name, const QString& value) override;
    void series(const char* name, const double* values, std::size_t count) override;
    void point(const char* name, double value) override;
    void names(const char* name, const QStringList& values) override;

    // Called after each progress event, outside any lock (the progress
    // line's redraw); may be empty. Set before the run.
    std::function<void()> onProgress;

    // The run is over: the last phase ends now.
    void finish();

    // "reading", "lists 1200/5000", ... for the progress line.
    QString phaseText() const;
    // Each phase in the order first entered, with its seconds.
    std::vector<std::pair<QString, double>> phaseSeconds() const;
    double totalSeconds() const;

    // The figures of the result by action, as the JSON document holds them
    // under "result".
    QJsonObject resultObject(const QString& action) const;
    QJsonObject document(const RunFacts& facts) const;
    // The one line the default log ends with; empty when nothing was reported.
    QString resultLine(const QString& action) const;

    // What the action reported, for the report page.
    double figureOr(const std::string& name, double fallback) const;
    std::vector<double> seriesOf(const std::string& name) const;
    QStringList namesOf(const std::string& name) const;

private:
    using Clock = std::chrono::steady_clock;
    mutable std::mutex mutex;
    Clock::time_point started;
    Clock::time_point ended;
    bool finished = false;
    struct Phase {
        QString name;
        double seconds = 0;
    };
    std::vector<Phase> phases; // in the order first entered
    int current = -1;
    Clock::time_point currentSince;
    long long done = 0, total = 0;
    std::map<std::string, double> figures;
    std::map<std::string, QString> texts;
    std::map<std::string, std::vector<double>> lists;
    std::map<std::string, QStringList> nameLists;

    void enterLocked(const QString& phase, Clock::time_point now);
};
