// The saved element of every action, pinned byte for byte over many setting
// combinations: saved files must not change when the way settings are read
// and written changes. The combinations come from a fixed seed; the expected
// texts lie in saved-settings.txt beside this file (regenerate it only on a
// deliberate change of the saved format: BRIX_WRITE_SAVED_SETTINGS=1).
#include "assignment/AssignmentSolver.h"
#include "knn/KNN.h"
#include "reduction/DatasetReduction.h"
#include "settings/SettingFields.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <sstream>

namespace {

// Generates XML elements for the three actions from tables of attribute values, lets each action
// read and save them again, and compares the joined texts with a stored file. Each record holds
// the element and what was saved for it, so savedTexts, allSavedTexts and the pin test must agree
// on the "== " mark that separates records. The generator's draws depend on the order and size of
// the tables, so editing a table changes the expected file as well. A second test checks the
// Defaults constants of the actions against their settings tables.
struct Attribute {
    const char* name;
    std::vector<const char*> values;
};

// Values of every kind the readers meet: defaults, changes, text that is no
// number, decimals for whole numbers, out-of-range values, characters XML
// escapes, and names in another case.
const std::vector<Attribute> knnAttributes = {
    {"k", {"10", "3", "255", "300", "0", "abc", "3.5", " 7 "}},
    {"ncpu", {"-1", "1", "4", "0"}},
    {"distanceDefinition", {"0", "1", "4", "7", "300", "-1"}},
    {"primaryKey", {"", "id", "a'b\"c<&>", "  x"}},
    {"from", {"", "f"}},
    {"to", {"", "t", "é"}},
    {"M", {"1", "4", "0"}},
    {"algo", {"0", "1", "2", "1.0"}},
    {"seed", {"0", "-5", "123456789"}},
    {"minDist", {"-1", "0", "${D}", "0.25", "x&y"}},
    {"blockSize", {"125000", "7", "-5"}},
    {"maxNeighbour", {"30000", "50", "0"}},
    {"optimisticStop", {"0.9", "1", "0.123456789", "1e-7", "12345678", "nan", "abc", "-2"}},
};
// Names are matched to the action as written: the reduction uses m where the KNN table above uses
// M. The reductionFactor values 255 and 256 stand on either side of what eight bits can hold.
const std::vector<Attribute> reductionAttributes = {
    {"newSize", {"300000", "5", "0", "abc"}},
    {"ncpu", {"-1", "2"}},
    {"distanceDefinition", {"0", "2", "4", "200"}},
    {"maxDistance", {"0.01", "0", "1e-9", "123.456789012", "inf"}},
    {"primaryKey", {"", "id", "<k>"}},
    {"nRetry", {"1", "3", "0"}},
    {"smartRetry", {"1", "3", "0"}},
    {"nIter", {"50", "5", "-1"}},
    {"seed", {"0", "9"}},
    {"algo", {"0", "1", "2", "3", "256"}},
    {"blockSize", {"125000", "64"}},
    {"reductionFactor", {"1", "10", "255", "256"}},
    {"m", {"10", "2", "0"}},
    {"maxNeighbour", {"300", "50"}},
};
// Twenty attributes, so the first 40 of the 200 combinations go to single attributes. The value
// 2147483647 is the largest 32-bit signed integer.
const std::vector<Attribute> assignmentAttributes = {
    {"useNameFromList", {"1", "0", "2"}},
    {"nAds", {"3", "1", "${N}", "x'y", ""}},
    {"primaryKey", {"", "CustomerId", "a&b"}},
    {"productName", {"ProductName", "Name"}},
    {"productMargin", {"Margin", "M"}},
    {"productMinQuantity", {"MinQuantity", "Min"}},
    {"productMaxQuantity", {"MaxQuantity", "Max"}},
    {"productCategory", {"", "Cat"}},
    {"categoryName", {"CategoryName", "C"}},
    {"categoryMaxQuantity", {"CategoryMaxQuantity", "CM"}},
    {"nIter", {"3", "12", "0"}},
    {"nIterDiversification", {"1", "2"}},
    {"stoppinCriteriaNIterWithoutImprovements", {"30", "8", "2147483647"}},
    {"highLevelIteration", {"0", "2"}},
    {"tabuListSize", {"80", "10", "-1"}},
    {"rhoStartPercentile", {"0.5", "0.9", "0.333333333333", "7"}},
    {"seed", {"5", "-1", "3"}},
    {"stopInnerLoop", {"1000", "50"}},
    {"intensification", {"0", "1", "5"}},
    {"algo", {"0", "1", "9"}},
};
// Name lists written inside the element: none, two plain names, and names with a blank, an
// ampersand or no characters at all. All three actions draw from them.
const std::vector<std::vector<const char*>> lists = {{}, {"x", "y"}, {"a b", "c&d", ""}};

// Escaping is needed because savedTexts puts values between single quotes: an unescaped x'y would
// end the attribute early and spoil the element.
QString escaped(const char* text) {
    return QString::fromStdWString(escapeXmlText(QString::fromUtf8(text)));
}

// The saved texts of `count` combinations for one action: each attribute
// left out or given one of its values.
QString savedTexts(const char* type, const std::vector<Attribute>& attributes, ActionItem& factory, int count) {
    // The standard fixes the number sequence of mt19937 for a given seed, and plain remainders are
    // used instead of a distribution, whose results may differ between libraries. A fresh
    // generator for each call keeps one action's combinations independent of the other tables.
    std::mt19937 random(20270102);
    QString all;
    for (int i = 0; i < count; ++i) {
        QString element = QStringLiteral("<%1").arg(QLatin1String(type));
        // The loop variable has to be a reference, since its address minus the start of the vector
        // gives the attribute's index.
        for (const Attribute& attribute : attributes) {
            // The first combinations leave every attribute out but one.
            const bool given = i < int(attributes.size()) * 2 ? (i / 2 == int(&attribute - attributes.data()))
                                                              : random() % 2 == 0;
            if (!given) continue;
            // Each attribute first gets two combinations to itself, with its second and third
            // values: for k, i = 0 picks "3" and i = 1 picks "255". The remainder wraps short
            // tables, so the two-valued "from" gets "f" and then "". After these, both the choice
            // of attributes and their values are drawn at random.
            const std::size_t pick =
                i < int(attributes.size()) * 2 ? std::size_t(i % 2 + 1) % attribute.values.size()
                                               : random() % attribute.values.size();
            element += QStringLiteral(" %1='%2'").arg(QLatin1String(attribute.name), escaped(attribute.values[pick]));
        }
        element += QLatin1Char('>');
        std::wostringstream names;
        QStringList list;
        // The range expression is evaluated once, so each combination takes a single draw for its
        // list, after the draws for its attributes.
        for (const char* name : lists[random() % lists.size()]) list << QString::fromUtf8(name);
        toXML(list, names);
        element += QString::fromStdWString(names.str()) + QStringLiteral("</%1>").arg(QLatin1String(type));
        const XMLNode node = XMLNode::parseString(element);
        // EXPECT rather than ASSERT, because the fatal form can only be used in functions that
        // return void.
        EXPECT_FALSE(node.isEmpty()) << element.toStdString();
        // The existing action serves only to create another of its own type; the new object
        // belongs to the caller.
        std::unique_ptr<ActionItem> action(factory.createFromXML(node, nullptr));
        std::wostringstream saved;
        action->saveToXML(saved, QString());
        // The element goes into the record too, so a mismatch shows which input led to it.
        all += QStringLiteral("== %1\n").arg(element) + QString::fromStdWString(saved.str());
    }
    return all;
}

QString allSavedTexts() {
    KNN knn(XMLNode(), nullptr);
    DatasetReduction reduction(XMLNode(), nullptr);
    AssignmentSolver assignment(XMLNode(), nullptr);
    return savedTexts("KNN", knnAttributes, knn, 200) + savedTexts("DatasetReduction", reductionAttributes, reduction, 200) +
           savedTexts("AssignmentSolver", assignmentAttributes, assignment, 200);
}

} // namespace

TEST(SavedSettingsPin, EveryCombinationSavesAsPinned) {
    const QString path = QStringLiteral(BRIX_TESTS_SOURCE_DIR "/plugin/saved-settings.txt");
    const QString texts = allSavedTexts();
    // With the variable set, the test writes the file and returns before any comparison.
    if (qEnvironmentVariableIsSet("BRIX_WRITE_SAVED_SETTINGS")) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(texts.toUtf8());
        return;
    }
    // Opened without text mode, as for writing, so line ends are not translated on any platform.
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QStringList expected = QString::fromUtf8(in.readAll()).split(QLatin1String("== "));
    const QStringList got = texts.split(QLatin1String("== "));
    // The sizes must match before the loop indexes both lists. The text starts with the mark, so
    // 600 records split into 601 pieces, the first one empty.
    ASSERT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].toStdString(), expected[i].toStdString());
}

// The Defaults constants that code and tests name agree with the settings
// tables, which the actions read their defaults from: fields set from the
// constants are every one at the table's default.
TEST(SavedSettingsPin, DefaultsConstantsAgreeWithTheTables) {
    const auto expectAllDefault = [](const ActionSettingsTable& table, const std::vector<BoundSetting>& fields) {
        for (const BoundSetting& field : fields)
            EXPECT_TRUE(settingIsDefault(table, field)) << table.action << " " << field.name;
    };
    // The element gives a value to each of the ten fields assigned below. A field that reaches its
    // default then does so through its constant, not because the constructor had already put it
    // there.
    KNN knn(XMLNode::parseString(QStringLiteral("<KNN k='1' blockSize='2' ncpu='3' M='4' maxNeighbour='5' seed='6' "
                                                "distanceDefinition='2' algo='1' optimisticStop='0.1' minDist='9'/>")),
            nullptr);
    knn.k = KNN::Defaults::k;
    knn.blockSize = KNN::Defaults::blockSize;
    knn.ncpu = KNN::Defaults::ncpu;
    knn.m = KNN::Defaults::m;
    knn.maxNeighbour = KNN::Defaults::maxNeighbour;
    knn.seed = KNN::Defaults::seed;
    knn.distanceDefinition = KNN::Defaults::distanceDefinition;
    knn.algo = KNN::Defaults::algo;
    knn.optimisticStop = KNN::Defaults::optimisticStop;
    knn.minDist = KNN::Defaults::minDist;
    expectAllDefault(KNN::settingsTable(), knn.boundSettings());

    // Built from an empty node, so a constant shows up here only if its value differs from the
    // table's default.
    DatasetReduction reduction(XMLNode(), nullptr);
    using RD = DatasetReduction::Defaults;
    reduction.newSize = RD::newSize, reduction.ncpu = RD::ncpu, reduction.distanceDefinition = RD::distanceDefinition;
    reduction.maxDistance = RD::maxDistance, reduction.nRetry = RD::nRetry, reduction.smartRetry = RD::smartRetry;
    reduction.nIter = RD::nIter, reduction.seed = RD::seed, reduction.algo = RD::algo;
    reduction.blockSize = RD::blockSize, reduction.reductionFactor = RD::reductionFactor, reduction.m = RD::m;
    reduction.maxNeighbour = RD::maxNeighbour;
    expectAllDefault(DatasetReduction::settingsTable(), reduction.boundSettings());

    AssignmentSolver assignment(XMLNode(), nullptr);
    using AD = AssignmentSolver::Defaults;
    assignment.nAds = AD::nAds, assignment.productName = AD::productName, assignment.productMargin = AD::productMargin;
    assignment.productMinQuantity = AD::productMinQuantity, assignment.productMaxQuantity = AD::productMaxQuantity;
    assignment.categoryName = AD::categoryName, assignment.categoryMaxQuantity = AD::categoryMaxQuantity;
    // The search settings are replaced as a whole, which checks the values of a default-made
    // SearchSettings against the table.
    assignment.search = SearchSettings{};
    assignment.useNameFromList = AD::useNameFromList;
    expectAllDefault(AssignmentSolver::settingsTable(), assignment.boundSettings());
}
