// The assignment solver's search kernels on generated problems, after the
// initial assignment: refilling the complex search's product pools (with
// and without the frequency term of diversification), one swapExchangeSweep
// and one fillTrimSweep over all customers, and one normal complex-search
// phase held to 30 minor iterations. Whole runs are timed through the runner
// (assignment-bench.sh).
//
// Problems: nCustomers x nProducts purchase probabilities (a per-customer
// appetite times a per-pair draw), margins 1 to 10, nAds 3, and maximum
// quantities that add up to 80 % of nCustomers * nAds.

#include "assignment/ComplexSearch.h"
#include "assignment/FillTrimSweeps.h"
#include "assignment/InitialAssignment.h"
#include "assignment/SwapMoves.h"
#include "host/MainUI.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// Silences the solver's log while a benchmark runs.
struct QuietLog {
    MainUI::LogSink previous = MainUI::setLogSink([](int, const QString&) {});
    ~QuietLog() { MainUI::setLogSink(previous); }
};

// A model after its initial assignment, with its search state.
struct Run {
    AssignmentModel model;
    std::unique_ptr<SearchState> search;
};

std::unique_ptr<Run> initialRun(int nCustomers, int nProducts) {
    auto run = std::make_unique<Run>();
    AssignmentModel* m = &run->model;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> margin, popularity;
    double popularitySum = 0.0;
    for (int k = 0; k < nProducts; ++k) {
        margin.push_back(1.0 + 9.0 * unit(random));
        popularity.push_back(0.2 + unit(random));
        popularitySum += popularity.back();
    }
    m->nAds = 3;
    for (int k = 0; k < nProducts; ++k)
        m->maxQuantity.push_back(int(0.8 * nCustomers * m->nAds * popularity[std::size_t(k)] / popularitySum) + 1);
    m->minQuantity.assign(std::size_t(nProducts), 0);
    PagedArray<float> buffer;
    buffer.grow(std::size_t(nCustomers) * std::size_t(nProducts));
    std::size_t i = 0;
    for (int c = 0; c < nCustomers; ++c) {
        const double appetite = unit(random);
        for (int k = 0; k < nProducts; ++k)
            buffer[i++] =
                float(double(float(appetite * unit(random) * unit(random))) * margin[std::size_t(k)] + 0.00001);
    }
    QuietLog quiet;
    prepareInitialAssignment(*m, buffer);
    run->search = std::make_unique<SearchState>(*m);
    buildInitialAssignment(*run->search);
    return run;
}

// The solution state a sweep changes, to put back between iterations.
struct Snapshot {
    Assignment assignment;
    std::vector<int> remaining;
    explicit Snapshot(const Run& run) : assignment(run.model.assignment), remaining(run.model.remainingQuantity) {}
    void restore(Run& run) const {
        AssignmentModel& m = run.model;
        m.assignment = assignment;
        m.remainingQuantity = remaining;
        m.syncFlagsWithAssignment();
        run.search->clearTabu();
        run.search->orderRotation = 0;
    }
};

// args: nCustomers, nProducts, diversification (-1: normal keys, 1: keys
// lowered by the frequencies)
void poolRefill(benchmark::State& state) {
    auto run = initialRun(int(state.range(0)), int(state.range(1)));
    AssignmentModel* m = &run->model;
    const Diversification diversification =
        state.range(2) > 0 ? Diversification::over(int(state.range(2))) : Diversification::none();
    for (auto _ : state) rebuildPools(*run->search, 0.5f, diversification);
    state.SetItemsProcessed(state.iterations() * m->nCustomers * m->nProducts);
}

// args: nCustomers, nProducts
void exchangeSweep(benchmark::State& state) {
    auto run = initialRun(int(state.range(0)), int(state.range(1)));
    AssignmentModel* m = &run->model;
    const Snapshot start(*run);
    for (auto _ : state) {
        state.PauseTiming();
        start.restore(*run);
        int tabuClock = m->settings.tabuListSize + 1;
        double er = m->evaluateAssignment(m->assignment).er;
        state.ResumeTiming();
        swapExchangeSweep(*run->search, tabuClock, er, noFrequencyLimit, 1);
        benchmark::DoNotOptimize(er);
    }
}

// args: nCustomers, nProducts
void fillSweep(benchmark::State& state) {
    auto run = initialRun(int(state.range(0)), int(state.range(1)));
    AssignmentModel* m = &run->model;
    const Snapshot start(*run);
    for (auto _ : state) {
        state.PauseTiming();
        start.restore(*run);
        AssignmentEvaluation e = m->evaluateAssignment(m->assignment);
        state.ResumeTiming();
        benchmark::DoNotOptimize(fillTrimSweep(*run->search, e.er, noFrequencyLimit, true, true, e.totalAds));
    }
}

// args: nCustomers, nProducts
void complexPhase(benchmark::State& state) {
    auto run = initialRun(int(state.range(0)), int(state.range(1)));
    AssignmentModel* m = &run->model;
    m->settings.stopInnerLoop = 30;
    const Snapshot start(*run);
    QuietLog quiet;
    int minorIterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        start.restore(*run);
        run->search->violationHistory.clear();
        state.ResumeTiming();
        minorIterations = complexSearchPhase(*run->search, 0.5f, noFrequencyLimit, Diversification::none()).minorIteration;
    }
    state.counters["minorIterations"] = minorIterations;
}

} // namespace

BENCHMARK(poolRefill)
    ->ArgsProduct({{100000}, {30}, {-1, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(exchangeSweep)
    ->Args({100000, 30})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(fillSweep)
    ->Args({100000, 30})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(complexPhase)
    ->Args({20000, 30})
    ->Args({50000, 30})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
