/*
 * Holds, as compile-time data, the settings of three actions: default text, accepted range,
 * meaning, the runs in which a setting counts, and names for its numbers. The small tables of
 * named values come first, the descriptors refer to them, and the descriptor tables are gathered
 * in one array under the actions' names. The two functions at the end hand out that array whole or
 * one entry found by name. Nothing is built or changed at run time, so callers need no setup and
 * no order of calls.
 */
#include "ActionSettingsTables.h"

#include "ActionMethods.h"

#include <limits>

namespace {

// Range limits are doubles because integer and real settings share the same two descriptor fields;
// a 32-bit int converts to double exactly, so a limit loses nothing.
constexpr double intMin = std::numeric_limits<int>::min();
constexpr double intMax = std::numeric_limits<int>::max();
// Stands for no limit: a finite number lies between -unbounded and unbounded. Text settings carry
// 0, 0 in the same fields, which is no range for their text.
constexpr double unbounded = std::numeric_limits<double>::infinity();

using T = SettingType;
constexpr SettingSaved always = SettingSaved::Always;
// Used by every KNN row and by every DatasetReduction row but newSize; the AssignmentSolver rows
// mix both kinds.
constexpr SettingSaved changed = SettingSaved::WhenChanged;

// The distance kinds of the numeric actions (kernels/DistanceFunction.h).
// The value is held in 8 bits; any value of them outside 0..4 selects the
// Manhattan distance, as saved settings may rely on.
constexpr NamedSettingValue distanceKinds[] = {
    {0, "squared-euclidean", "sum of squared differences, KNN writing the Euclidean distance, its square root"},
    {1, "manhattan", "sum of absolute differences, also any value outside 0..4"},
    {2, "blended-max-90", "0.1 x mean absolute difference + 0.9 x largest absolute difference"},
    {3, "blended-max-95", "0.05 x mean absolute difference + 0.95 x largest absolute difference"},
    {4, "earth", "great-circle distance in km between latitude and longitude in degrees, exactly two variables"},
};

// The numbers come from the enum, so they agree with assignmentMethodOf. The limits 0 and 1 in the
// algo row are plain literals: a new method needs its enumerator, a new last value in
// assignmentMethodOf, a line here and a higher limit there. The same holds for the two tables
// below.
constexpr NamedSettingValue assignmentAlgos[] = {
    {int(AssignmentMethod::tabu), "tabu", "regret greedy and tabu searches"},
    {int(AssignmentMethod::prices), "prices", "capacity prices with a proven upper bound"},
};
// With exact, the rows marked "algo 0" have no part in the run: m, seed, maxNeighbour and
// optimisticStop.
constexpr NamedSettingValue knnAlgos[] = {
    {int(KnnMethod::pivot), "pivot", "pivot index, approximate"},
    {int(KnnMethod::exact), "exact", "exact lists"},
};
// The method decides which rows of reductionSettings count. Graph takes m, maxNeighbour and
// reductionFactor, exact-graph of these only reductionFactor; both k-means methods take newSize,
// nRetry, nIter and centerPrefix, and smart-centers also maxDistance and smartRetry.
constexpr NamedSettingValue reductionAlgos[] = {
    {int(ReductionMethod::graph), "graph", "graph grouping"},
    {int(ReductionMethod::randomCenters), "random-centers", "k-means from random centers"},
    {int(ReductionMethod::smartCenters), "smart-centers", "k-means from smart centers"},
    {int(ReductionMethod::exactGraph), "exact-graph", "graph grouping from exact neighbour lists, in rounds"},
};
// These numbers have no enum in ActionMethods.h; they must stay within the literal range 0 to 2 of
// the neighbourKeys row.
constexpr NamedSettingValue neighbourKeyForms[] = {
    {0, "numbers", "the neighbours' row numbers, NN_Idx_i"},
    {1, "beside", "their keys beside the numbers, NN_Key_i after NN_Idx_i"},
    {2, "instead", "their keys instead of the numbers, NN_Key_i and no This_Idx"},
};
// Shared by the T::Flag rows of all three actions, so a changed name here changes in each of them.
constexpr NamedSettingValue flagValues[] = {
    {0, "off", "no"},
    {1, "on", "yes"},
};

// With mean 50 and standard deviation 10, a value of 70 becomes (70 - 50) / 10 = 2. A minDist
// chosen in the input's units therefore has to be chosen anew when this is switched on. The Earth
// kind is excluded because it needs latitude and longitude in degrees.
constexpr std::string_view knnStandardiseMeaning =
    "1: every variable is put in z-scores (minus its mean, over its standard deviation, both over the rows read) "
    "before any distance is taken, so that no variable rules the distances by its scale; the written distances and "
    "minDist are then in z-score units; not with the Earth kind";
// Kept apart from the KNN text because the outputs differ: here the distances stay in z-score
// units while the centers go back to the input's units.
constexpr std::string_view reductionStandardiseMeaning =
    "1: every variable is put in z-scores (minus its mean, over its standard deviation, both over the rows read) "
    "before any distance is taken, so that no variable rules the distances by its scale; DistanceToClosestCenter and "
    "maxDistance are then in z-score units, the centers are written in the input's units; not with the Earth kind";

// In the order the saved element holds them.
constexpr SettingDescriptor assignmentSettings[] = {
    {"nAds", T::IntegerText, "3", 1, intMax,
     "ads per customer (host variables expanded; at most the listed products in list mode)",
     "every run", true, always},
    {"primaryKey", T::Text, "", 0, 0, "pin-0 column with the customer's key; also output column 0", "every run", true,
     always},
    {"productName", T::Text, "ProductName", 0, 0, "pin-1 column with the product's name", "every run", true, always},
    {"productMargin", T::Text, "Margin", 0, 0, "pin-1 column with the product's margin", "every run", true, always},
    {"productMinQuantity", T::Text, "MinQuantity", 0, 0, "pin-1 column of a minimum quantity", "kept and saved only",
     false, always},
    {"productMaxQuantity", T::Text, "MaxQuantity", 0, 0, "pin-1 column with the product's maximum quantity",
     "every run", true, always},
    {"productCategory", T::Text, "", 0, 0, "pin-1 column of a product category", "kept and saved only", false,
     changed},
    {"categoryName", T::Text, "CategoryName", 0, 0, "column of a category's name", "kept and saved only", false,
     changed},
    {"categoryMaxQuantity", T::Text, "CategoryMaxQuantity", 0, 0, "column of a category's maximum quantity",
     "kept and saved only", false, changed},
    {"nIter", T::Integer, "3", 1, intMax, "history length of the penalty control",
     "algo 0 with highLevelIteration > 0", false, always},
    {"nIterDiversification", T::Integer, "1", 0, intMax, "minor iterations of each diversification phase",
     "algo 0 with highLevelIteration > 0", false, always},
    {"stoppinCriteriaNIterWithoutImprovements", T::Integer, "30", 0, intMax,
     "minor iterations without improvement that end a phase", "algo 0 with highLevelIteration > 0", false, always},
    {"highLevelIteration", T::Integer, "0", 0, intMax, "major iterations of the complex search (0: none)", "algo 0",
     true, always},
    {"tabuListSize", T::Integer, "80", 0, 1000000, "tabu tenure in iterations", "algo 0", true, always},
    {"rhoStartPercentile", T::Number, "0.5", -unbounded, unbounded,
     "percentile of the assigned values that sets the starting penalty weight (below 0 counts as 0, above 1 as 1)",
     "algo 0 with highLevelIteration > 0", false, always},
    {"seed", T::Integer, "5", intMin, intMax, "random seed (-1: from the clock)", "algo 0", true, always},
    {"stopInnerLoop", T::Integer, "1000", 0, intMax, "minor iterations from which a phase may end",
     "algo 0 with highLevelIteration > 0", false, always},
    {"intensification", T::Flag, "0", 0, 1, "add an intensification phase to every major iteration",
     "algo 0 with highLevelIteration > 0", false, changed, flagValues},
    {"useNameFromList", T::Flag, "1", 0, 1,
     "take the products from the name list (1) or from the rows of pin 1 (0)", "every run", true, changed, flagValues},
    {"algo", T::Integer, "0", 0, 1, "the method (1 ignores the tabu settings and seed)", "every run", true, changed,
     assignmentAlgos},
    {"longFormat", T::Flag, "0", 0, 1,
     "one output row per shown pair (key, Product, ER) instead of one per customer", "every run", true, changed,
     flagValues},
};

// A row with from 1 and to 0 gets neighbours but is nobody's neighbour; 0 and 1 is the reverse.
// With 8 threads available, ncpu 4 gives 4, while -1, 0, 8 and 12 all give 8, hence the full int
// range. The default minDist of -1 lets duplicates at distance 0 through. For kind 0 a minDist of
// 9 shuts out a neighbour at Euclidean distance 3, since its square, 9, is not strictly greater.
// minDist is NumberText, like nAds IntegerText, because host variables are expanded in it.
constexpr SettingDescriptor knnSettings[] = {
    {"distanceDefinition", T::Integer, "0", -128, 127, "distance kind (docs/distances.md)", "every run", true, changed,
     distanceKinds},
    {"primaryKey", T::Text, "", 0, 0, "column with the row's key; copied to output column 0", "every run", true,
     changed},
    {"from", T::Text, "", 0, 0, "optional flag column: only rows with a non-zero flag get neighbours; a row with both flags 0 is "
     "dropped; a column named here that the table lacks fails the run",
     "every run", true, changed},
    {"to", T::Text, "", 0, 0, "optional flag column: only rows with a non-zero flag may be neighbours (see from)", "every run",
     true, changed},
    {"m", T::Integer, "1", 1, 256, "projection axes of the pivot index", "algo 0", true, changed},
    {"ncpu", T::Integer, "-1", intMin, intMax, "threads (all available unless 1 <= ncpu < that number)",
     "every run", true, changed},
    {"algo", T::Integer, "0", 0, 1, "the method", "every run", true, changed, knnAlgos},
    {"seed", T::Integer, "0", intMin, intMax, "random seed of the neighbour computation", "algo 0", true, changed},
    {"minDist", T::NumberText, "-1", -unbounded, unbounded,
     "a neighbour's distance must be strictly greater (host variables expanded; 0 keeps exact duplicates out); "
     "for kind 0 it is compared with the squared distance",
     "every run", true, changed},
    {"blockSize", T::Integer, "125000", 1, 100000000, "rows per block of buffered row vectors", "every run", true,
     changed},
    {"k", T::Integer, "10", 1, 255, "neighbours per row", "every run", true, changed},
    {"maxNeighbour", T::Integer, "30000", 1, 100000000, "cap on the candidate rows examined per search", "algo 0",
     true, changed},
    {"optimisticStop", T::Number, "0.9", 0, 1000,
     "factor of the search's early stop (1: exact for Euclidean and Manhattan with enough candidates)", "algo 0",
     true, changed},
    {"standardise", T::Flag, "0", 0, 1, knnStandardiseMeaning, "every run", true, changed, flagValues},
    {"neighbourKeys", T::Integer, "0", 0, 2, "how the output names a neighbour",
     "every run", true, changed, neighbourKeyForms},
    {"longFormat", T::Flag, "0", 0, 1,
     "one output row per neighbour (key, Rank, NN_Key, NN_Dist) instead of one per row", "every run", true, changed,
     flagValues},
};

// A setting's name has its meaning and default only within its own table: m defaults to 10 here
// and to 1 for KNN, maxNeighbour to 300 against 30000, and nIter limits k-means iterations here
// but is a history length for AssignmentSolver. The bool after the "when" text is true in just the
// rows that count while algo and highLevelIteration keep their default 0, so a new default for
// algo would call for going through that column again.
constexpr SettingDescriptor reductionSettings[] = {
    {"newSize", T::Integer, "300000", 1, 100000000, "k-means: centers wanted (at most the number of rows)",
     "algo 1 and 2", false, always},
    {"distanceDefinition", T::Integer, "0", -128, 127, "distance kind (docs/distances.md)", "every run", true, changed,
     distanceKinds},
    {"maxDistance", T::Number, "0.01", -unbounded, unbounded,
     "smart centers: stop placing centers once every row is closer than this", "algo 2", false, changed},
    {"primaryKey", T::Text, "", 0, 0, "column with the row's key; copied to output column 0", "every run", true,
     changed},
    {"smartRetry", T::Integer, "1", 1, 100000000, "smart centers: candidate rows drawn per center", "algo 2", false,
     changed},
    {"nRetry", T::Integer, "1", 1, 1000000, "k-means: global retries; the lowest potential wins", "algo 1 and 2",
     false, changed},
    {"nIter", T::Integer, "50", 1, 1000000, "k-means: largest number of iterations per retry", "algo 1 and 2", false,
     changed},
    {"ncpu", T::Integer, "-1", intMin, intMax, "threads (all available unless 1 <= ncpu < that number)",
     "every run", true, changed},
    {"seed", T::Integer, "0", intMin, intMax, "random seed of the run", "every run", true, changed},
    {"algo", T::Integer, "0", 0, 3, "the method", "every run", true, changed, reductionAlgos},
    {"blockSize", T::Integer, "125000", 1, 100000000, "rows per block of buffered row vectors", "every run", true,
     changed},
    {"m", T::Integer, "10", 1, 256, "graph grouping: projection axes of the pivot index", "algo 0", true, changed},
    {"maxNeighbour", T::Integer, "300", 1, 100000000, "graph grouping: cap on candidates per neighbour search",
     "algo 0", true, changed},
    {"reductionFactor", T::Integer, "1", 1, 255, "graph grouping: largest group", "algo 0 and 3", true, changed},
    {"standardise", T::Flag, "0", 0, 1, reductionStandardiseMeaning, "every run", true, changed, flagValues},
    {"centerPrefix", T::Text, "", 0, 0,
     "k-means: text put before each variable's name in the center columns (empty: the variables' own names)",
     "algo 1 and 2", false, changed},
};

// The first text of each entry is the key settingsTableOf compares with, so renaming one makes
// lookups under the old name return null. The last text says what the action takes as its
// variables.
constexpr ActionSettingsTable tables[] = {
    {"AssignmentSolver", assignmentSettings, "the products, one per probability column of pin 0"},
    {"KNN", knnSettings, "the numeric columns of each row vector"},
    {"DatasetReduction", reductionSettings, "the numeric columns of each row vector"},
};

} // namespace

// The span refers to the static array above: it stays valid for the whole program and the caller
// frees nothing.
std::span<const ActionSettingsTable> actionSettingsTables() {
    return tables;
}

// Compares exactly, case included: "KNN" finds its table, "knn" does not. The key's length is
// passed along, so the comparison doesn't rely on a terminating zero, and no QString is made. The
// pointer returned leads into the static array and isn't the caller's to delete.
const ActionSettingsTable* settingsTableOf(QStringView action) {
    for (const ActionSettingsTable& table : tables)
        if (action == QLatin1StringView(table.action.data(), qsizetype(table.action.size()))) return &table;
    // An unknown or empty name ends here, so a caller must test for null before using the result.
    return nullptr;
}
