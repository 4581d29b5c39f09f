// The KNN action object: its saved element, reading it back, and the
// settings it refuses to run with.

#include "knn/KNN.h"
#include "testsupport/LogCapture.h"
#include "testsupport/SavedSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The saved text carries only the version and an empty list, so each value checked after the
// reload has to come from the defaults on the reading side. The numbers are spelled out on purpose
// here: a changed default fails this test even if writer and reader still agree with each other.
TEST(KNNSettings, DefaultActionSavesNoAttributesOfItsOwn) {
    KNN knn(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(knn.getTypeName(), QStringLiteral("KNN"));
    EXPECT_EQ(saved(knn), QStringLiteral("<KNN version='2.08'>\n<StringList/>\n</KNN>\n"));

    const std::unique_ptr<KNN> back = reloaded(knn);
    EXPECT_EQ(back->k, 10);
    EXPECT_EQ(back->blockSize, 125000);
    EXPECT_EQ(back->ncpu, -1);
    EXPECT_EQ(back->m, 1);
    EXPECT_EQ(back->maxNeighbour, 30000);
    EXPECT_EQ(back->seed, 0);
    EXPECT_EQ(back->distanceDefinition, 0);
    EXPECT_EQ(back->algo, 0);
    EXPECT_DOUBLE_EQ(back->optimisticStop, 0.9);
    // This setting is text, not a number, so it can also hold a placeholder such as ${LIMIT},
    // which a later test saves.
    EXPECT_EQ(back->minDist, QStringLiteral("-1"));
    EXPECT_TRUE(back->primaryKey.isEmpty());
    EXPECT_TRUE(back->from.isEmpty());
    EXPECT_TRUE(back->to.isEmpty());
    EXPECT_TRUE(back->variables.isEmpty());
}

// One changed setting at a time: the attribute it adds, the element's
// version, and that the value is read back from the saved element.
TEST(KNNSettings, EachChangedSettingIsWrittenAndReadBack) {
    // Each row changes one field of a new object. The text comparison shows what the change adds
    // to the element, and readBack shows that the same field returns with its value.
    struct Case {
        const char* name;
        std::function<void(KNN&)> change;
        const char* attribute; // as written, with its leading blank
        const char* version;
        std::function<bool(const KNN&)> readBack;
    };
    // A value added here must differ from the field's default, as k 5 does from 10. Otherwise the
    // attribute is left out and the expected text cannot match. Of these rows only the minDist one
    // expects version 2.43.
    const Case cases[] = {
        {"algo 1", [](KNN& a) { a.algo = 1; }, " algo='1'", "2.08", [](const KNN& a) { return a.algo == 1; }},
        {"minDist 0 raises the version", [](KNN& a) { a.minDist = "0"; }, " minDist='0'", "2.43",
         [](const KNN& a) { return a.minDist == "0"; }},
        {"k 5", [](KNN& a) { a.k = 5; }, " k='5'", "2.08", [](const KNN& a) { return a.k == 5; }},
        {"blockSize 1000", [](KNN& a) { a.blockSize = 1000; }, " blockSize='1000'", "2.08",
         [](const KNN& a) { return a.blockSize == 1000; }},
        {"optimisticStop 0.95", [](KNN& a) { a.optimisticStop = 0.95; }, " optimisticStop='0.95'", "2.08",
         [](const KNN& a) { return a.optimisticStop == 0.95; }},
        // Written "m", read "M": the host's lookup treats them as one name.
        {"m 4 survives reload", [](KNN& a) { a.m = 4; }, " m='4'", "2.08", [](const KNN& a) { return a.m == 4; }},
        {"distanceDefinition signed", [](KNN& a) { a.distanceDefinition = -3; }, " distanceDefinition='-3'", "2.08",
         [](const KNN& a) { return a.distanceDefinition == -3; }},
        {"ncpu 3", [](KNN& a) { a.ncpu = 3; }, " ncpu='3'", "2.08", [](const KNN& a) { return a.ncpu == 3; }},
        {"seed 7", [](KNN& a) { a.seed = 7; }, " seed='7'", "2.08", [](const KNN& a) { return a.seed == 7; }},
        {"maxNeighbour 500", [](KNN& a) { a.maxNeighbour = 500; }, " maxNeighbour='500'", "2.08",
         [](const KNN& a) { return a.maxNeighbour == 500; }},
        {"key with quote escaped", [](KNN& a) { a.primaryKey = "it's"; }, " primaryKey='it&apos;s'", "2.08",
         [](const KNN& a) { return a.primaryKey == "it's"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KNN knn(XMLNode::emptyNode(), nullptr);
        c.change(knn);
        const QString text = saved(knn);
        // The whole element is compared, so a second attribute slipping in fails too. The row "k
        // 5" expects <KNN version='2.08' k='5'>, the blank coming from the row itself. Both
        // markers are filled by one arg call, so text put in for %1 is not searched for %2.
        EXPECT_EQ(text, QStringLiteral("<KNN version='%1'%2>\n<StringList/>\n</KNN>\n")
                            .arg(QLatin1String(c.version), QLatin1String(c.attribute)));
        // The reloaded object is a temporary that lives until the end of this statement, so
        // readBack may look at it but must not keep the reference.
        EXPECT_TRUE(c.readBack(*reloaded(knn)));
    }
}

// What counts is the value, not whether it was assigned: setting a field to its default leaves no
// trace in the text. Because minDist stays at its default, the version also remains 2.08.
TEST(KNNSettings, DefaultValuesAreNotWritten) {
    KNN knn(XMLNode::emptyNode(), nullptr);
    knn.optimisticStop = KNN::Defaults::optimisticStop;
    knn.k = KNN::Defaults::k;
    knn.minDist = KNN::Defaults::minDist;
    EXPECT_EQ(saved(knn), QStringLiteral("<KNN version='2.08'>\n<StringList/>\n</KNN>\n"));
}

// The attribute order belongs to the writer and not to the order of assignment: k is set first
// here but is written after blockSize, near the end. The version is 2.43 because minDist is
// changed.
TEST(KNNSettings, EverySettingChangedKeepsTheAttributeOrder) {
    KNN knn(XMLNode::emptyNode(), nullptr);
    knn.k = 3;
    knn.blockSize = 64;
    knn.ncpu = 2;
    knn.m = 2;
    knn.maxNeighbour = 99;
    knn.seed = -1;
    knn.distanceDefinition = 1;
    // A run would refuse this value, since prepareCompute accepts only 0 and 1. Saving and reading
    // must still keep it as it is, because the range is checked only before the run.
    knn.algo = 200;
    knn.optimisticStop = 1.5;
    knn.primaryKey = "id";
    knn.from = "isQuery";
    knn.to = "isTarget";
    knn.minDist = "${LIMIT}";
    // The second name needs escaping inside its S element. Comparing the list itself after the
    // reload shows that the escaping is undone again.
    knn.variables = QStringList{"x", "y <&>"};
    EXPECT_EQ(saved(knn), QStringLiteral("<KNN version='2.43' distanceDefinition='1' primaryKey='id' from='isQuery' "
                                         "to='isTarget' m='2' ncpu='2' algo='200' seed='-1' minDist='${LIMIT}' "
                                         "blockSize='64' k='3' maxNeighbour='99' optimisticStop='1.5'>\n"
                                         "<StringList><S>x</S><S>y &lt;&amp;&gt;</S></StringList>\n</KNN>\n"));

    const std::unique_ptr<KNN> back = reloaded(knn);
    // Saving the reloaded object once more checks all the written settings at a stroke: a value
    // lost or altered on reading would change the second text.
    EXPECT_EQ(saved(*back), saved(knn));
    EXPECT_EQ(back->variables, knn.variables);
    EXPECT_EQ(back->algo, 200);
}

TEST(KNNSettings, DistanceDefinitionIsTruncatedToEightBits) {
    // The temporary KNN serves only to reach createFromXML. The object it returns belongs to the
    // unique_ptr, and the cast relies on its being a KNN.
    const std::unique_ptr<KNN> knn(static_cast<KNN*>(
        KNN(XMLNode::emptyNode(), nullptr)
            .createFromXML(XMLNode::parseString(QStringLiteral("<KNN distanceDefinition='260'/>")), nullptr)));
    // 260 is 256 + 4, so the low eight bits leave 4. The earlier row that reads -3 back shows that
    // those eight bits are signed.
    EXPECT_EQ(knn->distanceDefinition, 4);
}

TEST(KNNSettings, RefusedSettingsAreReportedBeforeTheRun) {
    struct Case {
        const char* name;
        std::function<void(KNN&)> change;
        const char* message; // null: the run may start
    };
    // The limits of k are tested on both sides: 1 and 255 may run, 0 and 256 may not. The earth
    // rows build on the two variables set in the loop, so adding "alt" makes three, which is
    // refused only together with the earth distance.
    const Case cases[] = {
        {"earth with latitude and longitude", [](KNN& a) { a.distanceDefinition = earthDefinition; }, nullptr},
        {"earth with three variables",
         [](KNN& a) {
             a.distanceDefinition = earthDefinition;
             a.variables << "alt";
         },
         "\nERROR: Earth distance is not defined using 2 variables (latitude&longitude)"},
        {"three variables without earth", [](KNN& a) { a.variables << "alt"; }, nullptr},
        {"k 1", [](KNN& a) { a.k = 1; }, nullptr},
        {"k 255", [](KNN& a) { a.k = 255; }, nullptr},
        {"k 0", [](KNN& a) { a.k = 0; }, "\nERROR k=0 must be between 1 and 255"},
        {"k 256", [](KNN& a) { a.k = 256; }, "\nERROR k=256 must be between 1 and 255"},
        {"m 0", [](KNN& a) { a.m = 0; }, "\nERROR m=0 must be at least 1"},
        {"blockSize -5", [](KNN& a) { a.blockSize = -5; }, "\nERROR blockSize=-5 must be at least 1"},
        {"algo 1", [](KNN& a) { a.algo = 1; }, nullptr},
        {"algo 2", [](KNN& a) { a.algo = 2; }, "\nERROR algo=2 must be 0 (pivot index, approximate) or 1 (exact)"},
        {"algo -1", [](KNN& a) { a.algo = -1; }, "\nERROR algo=-1 must be 0 (pivot index, approximate) or 1 (exact)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KNN knn(XMLNode::emptyNode(), nullptr);
        // This must come before the change, because some rows append to the list. Assigned
        // afterwards, it would drop "alt" and the row with three earth variables would no longer
        // be refused.
        knn.variables = QStringList{"lat", "lon"};
        c.change(knn);
        LogCapture log;
        const bool refused = knn.prepareCompute();
        // prepareCompute returns true when it refuses to run, so true goes with a message and
        // false with a null one.
        EXPECT_EQ(refused, c.message != nullptr);
        if (c.message) {
            // Comparing whole lists means that exactly one message is allowed, so a row may break
            // only one rule.
            EXPECT_EQ(log.texts(1), QStringList{QString::fromLatin1(c.message)});
            EXPECT_EQ(knn.runStatus.load(), RunStatus::Failed);
            EXPECT_EQ(knn.hasError, 1);
        } else {
            EXPECT_TRUE(log.texts().isEmpty());
            EXPECT_EQ(knn.runStatus.load(), RunStatus::Running);
            EXPECT_EQ(knn.hasError, 0);
        }
    }
}

// The checks do not stop at the first refusal. The lists are compared in order, so k, m and
// blockSize must also be reported in that sequence.
TEST(KNNSettings, SeveralRefusedSettingsAreAllReported) {
    KNN knn(XMLNode::emptyNode(), nullptr);
    knn.variables = {"x"};
    knn.k = 300;
    knn.m = 0;
    knn.blockSize = 0;
    LogCapture log;
    EXPECT_TRUE(knn.prepareCompute());
    EXPECT_EQ(log.texts(1), (QStringList{"\nERROR k=300 must be between 1 and 255", "\nERROR m=0 must be at least 1",
                                         "\nERROR blockSize=0 must be at least 1"}));
}
