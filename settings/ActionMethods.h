#pragma once
// The methods each action's algo setting chooses among, one type per action,
// and the one place where the setting's number becomes a method.
//
// The numbers are what saved settings hold, so they never change; the
// settings tables (ActionSettingsTables.cpp) name the same numbers. An
// action holds algo as read, so that a refused value is named as the user
// wrote it, refuses a number that names no method before a run, and reads
// its method through these functions.

#include <optional>

enum class AssignmentMethod : int {
    tabu = 0,   // regret greedy and tabu searches
    prices = 1, // capacity prices with a proven upper bound
};

enum class KnnMethod : int {
    pivot = 0, // the pivot index: approximate lists
    exact = 1, // exact lists
};

enum class ReductionMethod : int {
    graph = 0,         // graph grouping along the pivot index's neighbours
    randomCenters = 1, // k-means from random centers
    smartCenters = 2,  // k-means from smart centers
    exactGraph = 3,    // graph grouping from exact neighbour lists, in rounds
};

namespace actionMethods {
template <class Method> constexpr std::optional<Method> numbered(int algo, Method last) {
    if (algo < 0 || algo > int(last)) return std::nullopt;
    return Method(algo);
}
} // namespace actionMethods

// The method an algo setting names; none for a number that names none.
constexpr std::optional<AssignmentMethod> assignmentMethodOf(int algo) {
    return actionMethods::numbered(algo, AssignmentMethod::prices);
}
constexpr std::optional<KnnMethod> knnMethodOf(int algo) {
    return actionMethods::numbered(algo, KnnMethod::exact);
}
constexpr std::optional<ReductionMethod> reductionMethodOf(int algo) {
    return actionMethods::numbered(algo, ReductionMethod::exactGraph);
}
