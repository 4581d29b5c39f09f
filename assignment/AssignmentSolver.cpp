/*
 * Connects the assignment run to its host: settings are read from an XML element, written back on
 * a save and checked before a run. One list of name and field pairs drives the reading, the
 * writing and the range check. prepareCompute has to accept the settings before the callback is
 * stepped, because it fills the model's ad count and settings and restarts the intake. The
 * callback then only forwards each step to that intake, which works on this action's fields by
 * reference.
 */
#include "AssignmentSolver.h"

#include "common/Allocation.h"
#include "common/SharedEscaper.h"
#include "host/HostVariables.h"
#include "host/RunReport.h"
#include "settings/ActionSettingsTables.h"

#include <cmath>

AssignmentSolver::AssignmentSolver(XMLNode node, GlobalParameters* parameters) : ActionItem(node, parameters) {
    inputPinCount = 2;
    // The model keeps pointers into this object, so the action must stay at its address for as
    // long as the model is used.
    model.signal = RunSignal{&runStatus, &busyMark};
    model.hasWarning = &hasWarning;

    const XMLNode& n = getNode();
    readSettingFields(settingsTable(), n, boundSettings());
    productList = fromXMLSL(n);
}

AssignmentSolver::~AssignmentSolver() = default;

const ActionSettingsTable& AssignmentSolver::settingsTable() {
    // The tables must hold an entry under this name, because the result is dereferenced directly.
    return *settingsTableOf(u"AssignmentSolver");
}

std::vector<BoundSetting> AssignmentSolver::boundSettings() {
    // The pointers lead to this action's own fields and are valid only while it lives. The search
    // entries change the action's copy, which reaches the model at the next accepted
    // prepareCompute.
    return {{"nAds", &nAds},
            {"primaryKey", &primaryKey},
            {"productName", &productName},
            {"productMargin", &productMargin},
            {"productMinQuantity", &productMinQuantity},
            {"productMaxQuantity", &productMaxQuantity},
            {"productCategory", &productCategory},
            {"categoryName", &categoryName},
            {"categoryMaxQuantity", &categoryMaxQuantity},
            {"nIter", &search.nIter},
            {"nIterDiversification", &search.nIterDiversification},
            {"stoppinCriteriaNIterWithoutImprovements", &search.stoppinCriteriaNIterWithoutImprovements},
            {"highLevelIteration", &search.highLevelIteration},
            {"tabuListSize", &search.tabuListSize},
            {"rhoStartPercentile", &search.rhoStartPercentile},
            {"seed", &search.seed},
            {"stopInnerLoop", &search.stopInnerLoop},
            {"intensification", &search.intensification},
            {"useNameFromList", &useNameFromList},
            {"longFormat", &longFormat},
            {"algo", &search.algo}};
}

ActionItem* AssignmentSolver::createFromXML(XMLNode node, GlobalParameters* parameters) {
    return new AssignmentSolver(node, parameters);
}

QString AssignmentSolver::getTypeName() {
    // The same name stands in the settings table lookup and in the closing tag of saveToXML, so
    // the three have to change together.
    return QStringLiteral("AssignmentSolver");
}

bool AssignmentSolver::fullTableRequiredToComputeMetas(int pin, bool& required) {
    required = pin > 0;
    return false;
}

void AssignmentSolver::saveToXML(std::wostream& stream, const QString& text) {
    ToXMLStringTool& escaper = sharedEscaper();
    saveAI(stream, text, 2.08);
    writeSettingFields(settingsTable(), stream, boundSettings(), escaper);
    // Ends the start tag: attributes have to be written before this point, the product list after
    // it.
    stream << L">\n";
    toXML(productList, stream);
    stream << L"\n</AssignmentSolver>\n";
    escaper.freeBuffer();
}

bool AssignmentSolver::prepareCompute() {
    if (!assignmentMethodOf(search.algo))
        return failRun(*this,
                       QStringLiteral("\nERROR invalid algo=%1: 0 (tabu searches) or 1 (capacity prices) is needed.")
                           .arg(search.algo));
    bool isInteger = false;
    int ads = expandString(nAds).trimmed().toInt(&isInteger, 10);
    // Text that is no whole number, such as "3.5", becomes 0 here, so the test for less than 1
    // refuses it together with real zeros and negatives.
    if (!isInteger) ads = 0;
    model.nAds = ads;
    if (ads < 1) {
        const QString expanded = expandString(nAds);
        // Both texts go into one arg call, which replaces them in a single pass; chained calls
        // would take a "%1" inside nAds for a place marker.
        failRun(*this, QStringLiteral("\nERROR invalid number of ads to show to customer. nAds='%1'%2: a whole "
                                      "number of at least 1 is needed")
                           .arg(nAds, expanded == nAds ? QString() : QStringLiteral(" ('%1')").arg(expanded)));
        return true;
    }
    // ads is at least 1 here, so an empty list would fail the next test too; this one gives the
    // more precise message.
    if (useNameFromList && productList.isEmpty()) {
        failRun(*this, QStringLiteral("\nERROR the product list is empty: list the products to show, by the names "
                                      "of their probability columns on pin 0"));
        return true;
    }
    if (useNameFromList && productList.size() < ads) {
        failRun(*this, QStringLiteral("\nERROR Too many ads to show to customer. nAds=%1, but the product list "
                                      "holds %2")
                           .arg(ads)
                           .arg(productList.size()));
        return true;
    }
    // nIter divides the minor-iteration count in the penalty control of the
    // complex search.
    if (search.nIter < 1) {
        failRun(*this, QStringLiteral(
                           "\nERROR invalid nIter=%1: the history length of the penalty control must be at least 1.")
                           .arg(search.nIter));
        return true;
    }

    // Tabu marks are the iteration clock plus the tenure, in 32 bits: a
    // negative or huge tenure would overflow them within a few rounds.
    if (search.tabuListSize < 0 || search.tabuListSize > maxTabuListSize) {
        // A complex phase starts its clock at the tenure plus 1, so at the limit of 1000000 a mark
        // set at that clock is 2000001, far below the 32-bit maximum of 2147483647.
        failRun(*this,
                QStringLiteral("\nERROR invalid tabuListSize=%1: the tabu tenure must be between 0 and %2 iterations.")
                    .arg(search.tabuListSize)
                    .arg(maxTabuListSize));
        return true;
    }

    // "nan" or "inf" reads as a number but names no place among the assigned
    // values; out-of-range finite percentiles are taken as 0 or 1.
    if (!std::isfinite(search.rhoStartPercentile)) {
        failRun(*this, QStringLiteral("\nERROR invalid rhoStartPercentile=%1: a finite number is needed (0 to 1).")
                           .arg(search.rhoStartPercentile));
        return true;
    }

    // The other counts of the searches, against the ranges of the settings table.
    const QStringList outside = settingRangeRefusals(
        settingsTable(), boundSettings(),
        {QStringLiteral("algo"), QStringLiteral("nIter"), QStringLiteral("tabuListSize"),
         QStringLiteral("rhoStartPercentile")});
    // Logs every range refusal before the run is turned down, whereas the checks above stop at the
    // first failure.
    for (const QString& text : outside) failRun(*this, QStringLiteral("\nERROR AssignmentSolver: ") + text);
    if (!outside.isEmpty()) return true;

    // Whatever an earlier run left behind (a host that skipped the release)
    // must not leak into this one.
    releaseComputeMemory();
    // Set again after the release, so that the count holds whatever the release does to the model.
    model.nAds = ads;
    intake.restart();

    // The searches read this copy, so a later change to the action's search fields does not reach
    // a run already prepared.
    model.settings = search;
    return false;
}

bool AssignmentSolver::releaseComputeMemory() {
    // prepareCompute comes through here before a first run as well, so both releases must cope
    // with having nothing to free.
    intake.releaseRunMemory();
    intake.releaseRowBuffer();
    return false;
}

bool computeAssignment(ActionItem* action) {
    // The cast is unchecked: the callback may only be given an AssignmentSolver.
    return static_cast<AssignmentSolver*>(action)->intake.step();
}

void AssignmentSolver::installComputeFunction() {
    // The outer lambda captures nothing and works on the action it is handed. The whole step runs
    // inside the allocation policy, including the one that runs the solver.
    computeFunction = [](ActionItem* action) {
        return runWithAllocationPolicy([action] { return computeAssignment(action); });
    };
}
