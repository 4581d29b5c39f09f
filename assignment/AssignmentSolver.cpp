#include "AssignmentSolver.h"

#include "common/Allocation.h"
#include "common/SharedEscaper.h"
#include "host/HostVariables.h"
#include "host/MainUI.h"

#include <cmath>

AssignmentSolver::AssignmentSolver(XMLNode node, GlobalParameters* parameters) : ActionItem(node, parameters) {
    inputPinCount = 2;
    model.runStatus = &runStatus;
    model.busyMark = &busyMark;
    model.hasWarning = &hasWarning;

    const XMLNode& n = getNode();
    auto attribute = [&n](const char* name) { return n.getAttribute(QString::fromLatin1(name)); };
    useNameFromList = xmltob(attribute("useNameFromList"), true);
    nAds = xmltoa(attribute("nAds"), QStringLiteral("3"));
    primaryKey = xmltoa(attribute("primaryKey"), QString());
    productName = xmltoa(attribute("productName"), QStringLiteral("ProductName"));
    productMargin = xmltoa(attribute("productMargin"), QStringLiteral("Margin"));
    productMinQuantity = xmltoa(attribute("productMinQuantity"), QStringLiteral("MinQuantity"));
    productMaxQuantity = xmltoa(attribute("productMaxQuantity"), QStringLiteral("MaxQuantity"));
    productCategory = xmltoa(attribute("productCategory"), QString());
    categoryName = xmltoa(attribute("categoryName"), QStringLiteral("CategoryName"));
    categoryMaxQuantity = xmltoa(attribute("categoryMaxQuantity"), QStringLiteral("CategoryMaxQuantity"));
    nIter = xmltoi(attribute("nIter"), 3);
    nIterDiversification = xmltoi(attribute("nIterDiversification"), 1);
    stoppinCriteriaNIterWithoutImprovements = xmltoi(attribute("stoppinCriteriaNIterWithoutImprovements"), 30);
    highLevelIteration = xmltoi(attribute("highLevelIteration"), 0);
    tabuListSize = xmltoi(attribute("tabuListSize"), 80);
    rhoStartPercentile = xmltof(attribute("rhoStartPercentile"), 0.5);
    seed = xmltoi(attribute("seed"), 5);
    stopInnerLoop = xmltoi(attribute("stopInnerLoop"), 1000);
    intensification = xmltob(attribute("intensification"), false);
    algo = xmltoi(attribute("algo"), 0);
    productList = fromXMLSL(n);
}

AssignmentSolver::~AssignmentSolver() = default;

ActionItem* AssignmentSolver::createFromXML(XMLNode node, GlobalParameters* parameters) {
    return new AssignmentSolver(node, parameters);
}

QString AssignmentSolver::getTypeName() {
    return QStringLiteral("AssignmentSolver");
}

bool AssignmentSolver::fullTableRequiredToComputeMetas(int pin, bool& required) {
    required = pin > 0;
    return false;
}

void AssignmentSolver::saveToXML(std::wostream& stream, const QString& text) {
    ToXMLStringTool& escaper = sharedEscaper();
    saveAI(stream, text, 2.08);
    stream << L" nAds='" << escaper.toXML(nAds);
    stream << L"' primaryKey='" << escaper.toXML(primaryKey);
    stream << L"' productName='" << escaper.toXML(productName);
    stream << L"' productMargin='" << escaper.toXML(productMargin);
    stream << L"' productMinQuantity='" << escaper.toXML(productMinQuantity);
    stream << L"' productMaxQuantity='" << escaper.toXML(productMaxQuantity);
    if (!productCategory.isEmpty()) stream << L"' productCategory='" << escaper.toXML(productCategory);
    if (categoryName != QLatin1String("CategoryName")) stream << L"' categoryName='" << escaper.toXML(categoryName);
    if (categoryMaxQuantity != QLatin1String("CategoryMaxQuantity"))
        stream << L"' categoryMaxQuantity='" << escaper.toXML(categoryMaxQuantity);
    stream << L"' nIter='" << nIter;
    stream << L"' nIterDiversification='" << nIterDiversification;
    stream << L"' stoppinCriteriaNIterWithoutImprovements='" << stoppinCriteriaNIterWithoutImprovements;
    stream << L"' highLevelIteration='" << highLevelIteration;
    stream << L"' tabuListSize='" << tabuListSize;
    stream << L"' rhoStartPercentile='" << rhoStartPercentile;
    stream << L"' seed='" << seed;
    stream << L"' stopInnerLoop='" << stopInnerLoop;
    if (intensification) stream << L"' intensification='1";
    if (!useNameFromList) stream << L"' useNameFromList='0";
    if (algo != 0) stream << L"' algo='" << algo;
    stream << L"'>\n";
    toXML(productList, stream);
    stream << L"\n</AssignmentSolver>\n";
    escaper.freeBuffer();
}

void AssignmentSolver::failRun(const QString& message) {
    MainUI::addLog(1, message);
    runStatus = RunStatus::Failed;
    hasError = 1;
}

bool AssignmentSolver::prepareCompute() {
    if (algo != 0 && algo != 1) {
        failRun(
            QStringLiteral("\nERROR invalid algo=%1: 0 (tabu searches) or 1 (capacity prices) is needed.").arg(algo));
        return true;
    }
    bool isInteger = false;
    int ads = expandString(nAds).trimmed().toInt(&isInteger, 10);
    if (!isInteger) ads = 0;
    model.nAds = ads;
    if (ads < 1) {
        failRun(QStringLiteral("\nERROR invalid number of ads to show to customer."));
        return true;
    }
    if (useNameFromList && productList.size() < ads) {
        failRun(QStringLiteral("\nERROR Too many ads to show to customer."));
        return true;
    }
    // nIter divides the minor-iteration count in the penalty control of the
    // complex search.
    if (nIter < 1) {
        failRun(
            QStringLiteral("\nERROR invalid nIter=%1: the history length of the penalty control must be at least 1.")
                .arg(nIter));
        return true;
    }

    // Tabu marks are the iteration clock plus the tenure, in 32 bits: a
    // negative or huge tenure would overflow them within a few rounds.
    if (tabuListSize < 0 || tabuListSize > maxTabuListSize) {
        failRun(QStringLiteral("\nERROR invalid tabuListSize=%1: the tabu tenure must be between 0 and %2 iterations.")
                    .arg(tabuListSize)
                    .arg(maxTabuListSize));
        return true;
    }

    // "nan" or "inf" reads as a number but names no place among the assigned
    // values; out-of-range finite percentiles are taken as 0 or 1.
    if (!std::isfinite(rhoStartPercentile)) {
        failRun(QStringLiteral("\nERROR invalid rhoStartPercentile=%1: a finite number is needed (0 to 1).")
                    .arg(rhoStartPercentile));
        return true;
    }

    // Whatever an earlier run left behind (a host that skipped the release)
    // must not leak into this one.
    releaseComputeMemory();
    model.nAds = ads;
    firstCall = true;
    rowsWritten = 0;
    nRows = 0;
    primaryKeyColumn = -1;

    model.tabuListSize = tabuListSize;
    model.nIter = nIter;
    model.nIterDiversification = nIterDiversification;
    model.stoppinCriteriaNIterWithoutImprovements = stoppinCriteriaNIterWithoutImprovements;
    model.highLevelIteration = highLevelIteration;
    model.stopInnerLoop = stopInnerLoop;
    model.seed = seed;
    model.rhoStartPercentile = rhoStartPercentile;
    model.intensification = intensification;
    model.algo = algo;
    return false;
}

bool AssignmentSolver::releaseComputeMemory() {
    releaseRunMemory();
    rowBuffer.deepReset(0);
    return false;
}

void AssignmentSolver::releaseRunMemory() {
    model.release();
    valueBuffer.clear();
    customerKeys.clear();
    productColumns.clear();
    margin.clear();
}

void AssignmentSolver::installComputeFunction() {
    computeFunction = [](ActionItem* action) {
        return runWithAllocationPolicy([action] { return computeAssignment(action); });
    };
}
