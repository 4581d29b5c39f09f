#pragma once
// The AssignmentSolver action: decides which products (ads) each customer is
// shown. Input pin 1 holds the products (name, margin, maximum quantity), input
// pin 0 one row per customer with a purchase probability per product; output
// pin 0 gets one row per customer:
//   primaryKey text, one "1"/"0" column per kept product, "ER_<product>" (70)
//   per kept product, "ER" (70), then one "0" column per dropped product
//   (a product whose maximum quantity is 0 takes no part).
//
// A run: prepareCompute checks the settings; each call of computeAssignment
// reads pin 1 (first call), buffers one customer row, or, once pin 0 is
// exhausted, runs the solver (inside that one call) and writes one result row;
// after the last row the callback releases the run memory itself.
//
// Threads: the host calls every operation from one thread at a time; the
// solver runs on that thread too. Failures are logged ("\nERROR ..." at level
// 1, runStatus Failed, hasError 1), never thrown.

#include "assignment/AssignmentIntake.h"
#include "assignment/AssignmentModel.h"
#include "common/PagedArray.h"
#include "host/ActionItem.h"
#include "settings/SettingFields.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <ostream>
#include <vector>

class AssignmentSolver : public ActionItem {
public:
    // Reads every setting from the element's attributes (absent ones take
    // their defaults) and the product list from its string list. The plug-in
    // factory passes an empty node and null.
    AssignmentSolver(XMLNode node, GlobalParameters* parameters);

    QString getTypeName() override;
    // Version 2.08; the settings that are always written, then those that
    // differ from their defaults, then the product list.
    void saveToXML(std::wostream& stream, const QString& text) override;
    // Expands and checks nAds (at least 1, at most the listed products in list
    // mode) and nIter (at least 1), then resets the run state. True (with the
    // reason logged) when the run must not start.
    bool prepareCompute() override;
    // Frees all run memory: value pages, erMatrix, keys, best assignment,
    // output cells and the per-product vectors. Returns false.
    bool releaseComputeMemory() override;
    void installComputeFunction() override;
    // The output layout depends on the whole product table (pin 1) and on no
    // customer row: required is true exactly for pin > 0. Returns false.
    bool fullTableRequiredToComputeMetas(int pin, bool& required) override;
    ~AssignmentSolver() override;
    ActionItem* createFromXML(XMLNode node, GlobalParameters* parameters) override;

    // The action's settings table, and each of its entries bound to the
    // field of this action that holds it.
    static const ActionSettingsTable& settingsTable();
    std::vector<BoundSetting> boundSettings();

    // The default of every setting: what an absent attribute reads as, and,
    // for the settings written only when changed, what the save leaves out.
    // A saved element without an attribute means its default, so changing
    // one changes what saved files mean.
    struct Defaults {
        static constexpr QLatin1StringView nAds{"3"};
        static constexpr QLatin1StringView productName{"ProductName"};
        static constexpr QLatin1StringView productMargin{"Margin"};
        static constexpr QLatin1StringView productMinQuantity{"MinQuantity"};
        static constexpr QLatin1StringView productMaxQuantity{"MaxQuantity"};
        static constexpr QLatin1StringView categoryName{"CategoryName"};
        static constexpr QLatin1StringView categoryMaxQuantity{"CategoryMaxQuantity"};
        static constexpr int nIter = SearchSettings{}.nIter;
        static constexpr int nIterDiversification = SearchSettings{}.nIterDiversification;
        static constexpr int stoppinCriteriaNIterWithoutImprovements =
            SearchSettings{}.stoppinCriteriaNIterWithoutImprovements;
        static constexpr int highLevelIteration = SearchSettings{}.highLevelIteration;
        static constexpr int tabuListSize = SearchSettings{}.tabuListSize;
        static constexpr double rhoStartPercentile = SearchSettings{}.rhoStartPercentile;
        static constexpr int seed = SearchSettings{}.seed;
        static constexpr int stopInnerLoop = SearchSettings{}.stopInnerLoop;
        static constexpr bool intensification = SearchSettings{}.intensification;
        static constexpr int algo = SearchSettings{}.algo;
        static constexpr bool useNameFromList = true;
        static constexpr bool longFormat = false;
    };

    // --- settings -------------------------------------------------------------
    QString nAds{Defaults::nAds}; // expanded and read as an integer by prepareCompute
    QString primaryKey;
    QString productName{Defaults::productName};
    QString productMargin{Defaults::productMargin};
    QString productMinQuantity{Defaults::productMinQuantity}; // kept and saved only
    QString productMaxQuantity{Defaults::productMaxQuantity};
    QString productCategory;                                    // kept and saved only
    QString categoryName{Defaults::categoryName};               // kept and saved only
    QString categoryMaxQuantity{Defaults::categoryMaxQuantity}; // kept and saved only
    // nIter, nIterDiversification, stoppinCriteriaNIterWithoutImprovements,
    // highLevelIteration (0: no complex search), tabuListSize,
    // rhoStartPercentile, seed (-1: from the clock), stopInnerLoop and
    // intensification, algo (1: the price method with its upper bound); the
    // run's model gets a copy.
    SearchSettings search;
    static constexpr int maxTabuListSize = 1000000; // the largest tenure a run accepts
    bool useNameFromList = Defaults::useNameFromList;
    // One output row per shown pair (key, "Product", "ER") instead of one
    // per customer.
    bool longFormat = Defaults::longFormat;
    QStringList productList;

    // The problem and the solution of the current run.
    AssignmentModel model;

private:
    friend bool computeAssignment(ActionItem* action);
    AssignmentIntake intake{
        *this,
        {primaryKey, productName, productMargin, productMaxQuantity, productList, useNameFromList, longFormat},
        model};
};

// The compute callback of the action: one step of its intake (false = call
// again, true = finished or failed).
bool computeAssignment(ActionItem* action);
