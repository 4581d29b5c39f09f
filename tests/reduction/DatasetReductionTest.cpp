// The action object: settings, their saved element, reloading, and the
// settings a run refuses.

#include "ReductionRun.h"

#include "testsupport/LogCapture.h"
#include "testsupport/SavedSettings.h"
#include "reduction/DatasetReduction.h"

#include <gtest/gtest.h>

#include <memory>

// A newly built object writes newSize even at its default of 300000, while the other attributes
// are left out until they differ from theirs. The variable list is written even when empty, as a
// bare StringList element.
TEST(DatasetReduction, DefaultsSaveOnlyNewSizeAndTheEmptyList) {
    DatasetReduction a(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(a.getTypeName(), "DatasetReduction");
    EXPECT_EQ(saved(a), "<DatasetReduction version='2.08' newSize='300000'>\n<StringList/>\n</DatasetReduction>\n");
    // The host's own attribute text goes in unchanged after the version.
    EXPECT_EQ(saved(a, " name='r1'"),
              "<DatasetReduction version='2.08' name='r1' newSize='300000'>\n<StringList/>\n</DatasetReduction>\n");
    bool required = false;
    for (int pin : {0, 1, 5}) {
        // Reset before each pin, so a true found afterwards was set by this call and not left over
        // from the previous pin.
        required = false;
        EXPECT_FALSE(a.fullTableRequiredToComputeMetas(pin, required));
        EXPECT_TRUE(required) << pin;
    }
}

// Every field gets a value that shows up in the saved text, so a setting dropped on writing or on
// reading fails here. The expected string also fixes the attribute order.
TEST(DatasetReduction, ChangedSettingsAreWrittenInOrderAndReadBack) {
    DatasetReduction a(XMLNode::emptyNode(), nullptr);
    a.newSize = 300000;
    a.distanceDefinition = 2;
    a.maxDistance = 0.02;
    // The quote and the ampersand must be escaped inside the single-quoted attribute: they are
    // written as &apos; and &amp; and come back as typed.
    a.primaryKey = "key 'a'&b";
    a.smartRetry = 3;
    a.nRetry = 4;
    a.nIter = 20;
    a.ncpu = 2;
    a.seed = -1;
    a.algo = 2;
    a.blockSize = 1000;
    a.m = 7;
    a.maxNeighbour = 50;
    a.reductionFactor = 12;
    // The space in "y z" shows that each name is its own S element and is not split on blanks.
    a.variables = QStringList{"x", "y z"};
    EXPECT_EQ(saved(a), "<DatasetReduction version='2.08' newSize='300000' distanceDefinition='2' maxDistance='0.02' "
                        "primaryKey='key &apos;a&apos;&amp;b' smartRetry='3' nRetry='4' nIter='20' ncpu='2' "
                        "seed='-1' algo='2' blockSize='1000' m='7' maxNeighbour='50' reductionFactor='12'>\n"
                        "<StringList><S>x</S><S>y z</S></StringList>\n</DatasetReduction>\n");

    const auto b = reloaded(a);
    EXPECT_EQ(b->newSize, 300000);
    EXPECT_EQ(b->distanceDefinition, 2);
    // An exact comparison is meant: the text 0.02 must parse back to the same double as the
    // literal.
    EXPECT_EQ(b->maxDistance, 0.02);
    EXPECT_EQ(b->primaryKey, "key 'a'&b");
    EXPECT_EQ(b->smartRetry, 3);
    EXPECT_EQ(b->nRetry, 4);
    EXPECT_EQ(b->nIter, 20);
    EXPECT_EQ(b->ncpu, 2);
    EXPECT_EQ(b->seed, -1);
    EXPECT_EQ(b->algo, 2);
    EXPECT_EQ(b->blockSize, 1000);
    EXPECT_EQ(b->m, 7); // written as "m", read as "M"
    EXPECT_EQ(b->maxNeighbour, 50);
    EXPECT_EQ(b->reductionFactor, 12);
    EXPECT_EQ(b->variables, (QStringList{"x", "y z"}));
    // Saving the reloaded object must give the same text, so repeated load and save cycles do not
    // drift.
    EXPECT_EQ(saved(*b), saved(a));
}

// One attribute is read at a time and the element saved again. Values too wide for the 8-bit
// settings keep their low byte: 300 is 256 + 44 and becomes 44, 258 becomes 2, and -1 stays -1
// because the byte is signed.
TEST(DatasetReduction, EachSettingAloneAndItsDefault) {
    struct Case {
        const char* name;
        const char* xml; // attributes of the element read
        // The text expected between the version attribute and the closing bracket, with its
        // leading space.
        const char* written;
    };
    const Case cases[] = {
        {"algo 2 is written", "algo='2'", " newSize='300000' algo='2'"},
        {"algo 0 is the default", "algo='0'", " newSize='300000'"},
        {"blockSize 1000", "blockSize='1000'", " newSize='300000' blockSize='1000'"},
        {"maxDistance 0.01 is the default", "maxDistance='0.01'", " newSize='300000'"},
        {"maxDistance 0.02", "maxDistance='0.02'", " newSize='300000' maxDistance='0.02'"},
        {"newSize at its default is written", "newSize='300000'", " newSize='300000'"},
        {"distanceDefinition 300 keeps 8 bits", "distanceDefinition='300'",
         " newSize='300000' distanceDefinition='44'"},
        {"distanceDefinition -1 is signed", "distanceDefinition='-1'", " newSize='300000' distanceDefinition='-1'"},
        {"algo 258 keeps 8 bits", "algo='258'", " newSize='300000' algo='2'"},
        {"M read under its upper-case name", "M='3'", " newSize='300000' m='3'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XMLNode node = XMLNode::parseString(QString("<DatasetReduction %1/>").arg(c.xml));
        // Without this check, XML that failed to parse could leave the defaults in place, and the
        // rows expecting only defaults would pass for the wrong reason.
        ASSERT_FALSE(node.isEmpty());
        DatasetReduction a(node, nullptr);
        EXPECT_EQ(saved(a), QString("<DatasetReduction version='2.08'") + c.written +
                                ">\n<StringList/>\n</DatasetReduction>\n");
    }
    // Looks at the fields themselves, since the cases above see the narrowing only through the
    // saved text.
    DatasetReduction d(XMLNode::parseString("<DatasetReduction distanceDefinition='300' algo='2'/>"), nullptr);
    EXPECT_EQ(d.distanceDefinition, 44);
    EXPECT_EQ(d.algo, 2);
}

// A refusal shows in three places: prepareCompute returns true, hasError is 1 and runStatus is
// Failed. The single error line must name both the offending value and its limit.
TEST(DatasetReduction, RefusesSettingsARunCannotWorkWith) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*set)(DatasetReduction&);
        const char* value; // the value and its limit, as the message names them
        const char* limit;
    };
    const Case cases[] = {
        {"newSize 0", [](DatasetReduction& a) { a.newSize = 0; }, "newSize=0", "minimum of 1"},
        {"nRetry 0", [](DatasetReduction& a) { a.nRetry = 0; }, "nRetry=0", "minimum of 1"},
        {"nIter -3", [](DatasetReduction& a) { a.nIter = -3; }, "nIter=-3", "minimum of 1"},
        {"blockSize 0", [](DatasetReduction& a) { a.blockSize = 0; }, "blockSize=0", "minimum of 1"},
        {"reductionFactor 0", [](DatasetReduction& a) { a.reductionFactor = 0; }, "reductionFactor=0", "minimum of 1"},
        {"reductionFactor 256", [](DatasetReduction& a) { a.reductionFactor = 256; }, "reductionFactor=256",
         "maximum of 255"},
        {"algo 4", [](DatasetReduction& a) { a.algo = 4; }, "algo=4", "0 (graph grouping)"},
        {"no variables", [](DatasetReduction& a) { a.variables.clear(); }, "variable list is empty", "at least 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new action for each case, so exactly one setting is wrong and exactly one error is
        // expected.
        auto a = reductionAction(0, {"x"});
        c.set(*a);
        LogCapture log;
        EXPECT_TRUE(a->prepareCompute());
        EXPECT_EQ(a->hasError, 1);
        EXPECT_EQ(a->runStatus.load(), RunStatus::Failed);
        const QStringList errors = log.texts(1);
        // Has to be an ASSERT, because the lines after it index errors[0].
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith("\nERROR")) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(c.value)) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(c.limit)) << errors[0].toStdString();
    }

    // Every bad setting is reported, and the limits themselves are accepted.
    auto a = reductionAction(0, {"x"});
    a->newSize = 0;
    a->nIter = 0;
    {
        // The inner scope ends this capture before the one for the accepted settings begins.
        LogCapture log;
        EXPECT_TRUE(a->prepareCompute());
        EXPECT_EQ(log.texts(1).size(), 2);
    }
    auto ok = reductionAction(2, {"x"});
    ok->newSize = ok->nRetry = ok->nIter = ok->blockSize = 1;
    // 255 is the largest accepted factor; 256 is refused in the table above.
    ok->reductionFactor = 255;
    LogCapture log;
    EXPECT_FALSE(ok->prepareCompute());
    EXPECT_TRUE(log.texts(1).isEmpty());
    EXPECT_EQ(ok->hasError, 0);
}

// The same refusal seen from a whole run: it must end as Refused, not Finished, and put out no
// rows.
TEST(DatasetReduction, RefusedRunReportsThroughTheRunLoop) {
    auto a = reductionAction(1, {"x0"});
    a->nRetry = 0;
    const auto run = runReduction(*a, numberTable({{1}, {2}}));
    EXPECT_EQ(run->outcome, RunOutcome::Refused);
    EXPECT_TRUE(run->out.rows.empty());
}
