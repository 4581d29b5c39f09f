// Settings files: the fuzz bytes (after a first byte that picks the action)
// are read as an action's settings element, the way the runner reads a
// settings file: parsed, then built through the action's createFromXML. An
// accepted element is saved, the save is read into a fresh action, and that
// one is saved again: the two saves must be the same text, and the fresh
// action must hold the same settings as the first (decimal settings
// rounded to the six significant digits they are saved with).

#include "FuzzSupport.h"

#include "assignment/AssignmentSolver.h"
#include "knn/KNN.h"
#include "reduction/DatasetReduction.h"
#include "testsupport/SavedSettings.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

ActionItem* makeAction(int index) {
    switch (index) {
    case 0:
        return new AssignmentSolver(XMLNode::emptyNode(), nullptr);
    case 1:
        return new KNN(XMLNode::emptyNode(), nullptr);
    default:
        return new DatasetReduction(XMLNode::emptyNode(), nullptr);
    }
}

bool sameNumber(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Decimal settings are saved with the stream's default six significant
// digits: the reread value is the original rounded so.
bool sameSavedDecimal(double a, double b) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", a);
    bool ok = false;
    const double rounded = QString::fromLatin1(text).toDouble(&ok);
    return sameNumber(ok ? rounded : 0.0, b);
}

// What a save keeps of a text: characters XML 1.0 cannot hold are dropped.
QString keptText(const QString& text) {
    QString out;
    for (const char32_t c : text.toUcs4()) {
        if ((c < 0x20 && c != U'\n' && c != U'\r' && c != U'\t') || c == 0xFFFE || c == 0xFFFF) continue;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

bool sameText(const QString& original, const QString& reread) {
    return keptText(original) == reread;
}

bool sameList(const QStringList& original, const QStringList& reread) {
    if (original.size() != reread.size()) return false;
    for (qsizetype i = 0; i < original.size(); ++i)
        if (!sameText(original[i], reread[i])) return false;
    return true;
}

#define SAME_NUMBER(field) FUZZ_CHECK(sameNumber(a.field, b.field), QStringLiteral(#field))
#define SAME_DECIMAL(field) FUZZ_CHECK(sameSavedDecimal(a.field, b.field), QStringLiteral(#field))
#define SAME_TEXT(field) FUZZ_CHECK(sameText(a.field, b.field), QStringLiteral(#field))

void compareSettings(AssignmentSolver& a, AssignmentSolver& b) {
    SAME_TEXT(nAds);
    SAME_TEXT(primaryKey);
    SAME_TEXT(productName);
    SAME_TEXT(productMargin);
    SAME_TEXT(productMinQuantity);
    SAME_TEXT(productMaxQuantity);
    SAME_TEXT(productCategory);
    SAME_TEXT(categoryName);
    SAME_TEXT(categoryMaxQuantity);
    SAME_NUMBER(search.nIter);
    SAME_NUMBER(search.nIterDiversification);
    SAME_NUMBER(search.stoppinCriteriaNIterWithoutImprovements);
    SAME_NUMBER(search.highLevelIteration);
    SAME_NUMBER(search.tabuListSize);
    SAME_DECIMAL(search.rhoStartPercentile);
    SAME_NUMBER(search.algo);
    SAME_NUMBER(search.seed);
    SAME_NUMBER(search.stopInnerLoop);
    SAME_NUMBER(search.intensification);
    SAME_NUMBER(useNameFromList);
    FUZZ_CHECK(sameList(a.productList, b.productList), QStringLiteral("productList"));
}

void compareSettings(KNN& a, KNN& b) {
    SAME_NUMBER(k);
    SAME_NUMBER(blockSize);
    SAME_NUMBER(ncpu);
    SAME_NUMBER(m);
    SAME_NUMBER(maxNeighbour);
    SAME_NUMBER(seed);
    SAME_NUMBER(distanceDefinition);
    SAME_NUMBER(algo);
    SAME_DECIMAL(optimisticStop);
    SAME_TEXT(primaryKey);
    SAME_TEXT(from);
    SAME_TEXT(to);
    SAME_TEXT(minDist);
    FUZZ_CHECK(sameList(a.variables, b.variables), QStringLiteral("variables"));
}

void compareSettings(DatasetReduction& a, DatasetReduction& b) {
    SAME_NUMBER(newSize);
    SAME_NUMBER(ncpu);
    SAME_NUMBER(distanceDefinition);
    SAME_DECIMAL(maxDistance);
    SAME_TEXT(primaryKey);
    SAME_NUMBER(nRetry);
    SAME_NUMBER(smartRetry);
    SAME_NUMBER(nIter);
    SAME_NUMBER(seed);
    SAME_NUMBER(algo);
    SAME_NUMBER(blockSize);
    SAME_NUMBER(reductionFactor);
    SAME_NUMBER(m);
    SAME_NUMBER(maxNeighbour);
    FUZZ_CHECK(sameList(a.variables, b.variables), QStringLiteral("variables"));
}

void compareSettings(int index, ActionItem& a, ActionItem& b) {
    switch (index) {
    case 0:
        compareSettings(static_cast<AssignmentSolver&>(a), static_cast<AssignmentSolver&>(b));
        break;
    case 1:
        compareSettings(static_cast<KNN&>(a), static_cast<KNN&>(b));
        break;
    default:
        compareSettings(static_cast<DatasetReduction&>(a), static_cast<DatasetReduction&>(b));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLog();
    if (size < 1) return 0;
    const int index = data[0] % 3;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    QString parseError;
    int parseLine = 0;
    const XMLNode node = XMLNode::parseString(text, &parseError, &parseLine);
    if (node.isEmpty()) {
        FUZZ_CHECK(!parseError.isEmpty(), QStringLiteral("a refused element comes with a message"));
        return 0;
    }

    std::unique_ptr<ActionItem> factoryMade(makeAction(index));
    std::unique_ptr<ActionItem> first(factoryMade->createFromXML(node, nullptr));
    FUZZ_CHECK(first != nullptr, QStringLiteral("createFromXML"));
    FUZZ_CHECK(first->getTypeName() == factoryMade->getTypeName(), first->getTypeName());

    const QString firstSave = saved(*first);
    const XMLNode savedNode = XMLNode::parseString(firstSave, &parseError, &parseLine);
    FUZZ_CHECK(!savedNode.isEmpty(),
               QStringLiteral("the saved element does not parse: ") + parseError + QStringLiteral("\n") + firstSave);
    FUZZ_CHECK(savedNode.getName() == first->getTypeName(), savedNode.getName());

    std::unique_ptr<ActionItem> second(factoryMade->createFromXML(savedNode, nullptr));
    FUZZ_CHECK(second != nullptr, QStringLiteral("createFromXML of the save"));
    const QString secondSave = saved(*second);
    FUZZ_CHECK(secondSave == firstSave,
               QStringLiteral("\nfirst:  ") + firstSave + QStringLiteral("\nsecond: ") + secondSave);
    compareSettings(index, *first, *second);

    // clone goes the same way (save, parse, createFromXML).
    std::unique_ptr<ActionItem> copy(first->clone(nullptr));
    if (copy) FUZZ_CHECK(saved(*copy) == firstSave, QStringLiteral("clone"));
    return 0;
}
