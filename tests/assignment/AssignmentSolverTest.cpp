// The AssignmentSolver action object: its saved element, reading it back, and
// the settings it refuses to run with.

#include "AssignmentRun.h"
#include "host/HostVariables.h"
#include "testsupport/SavedSettings.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The default element leaves out the category attributes, intensification and useNameFromList,
// which the test with changed settings does expect, so an element without them stands for their
// defaults.
const QString defaultAttributes =
    "nAds='3' primaryKey='' productName='ProductName' productMargin='Margin' productMinQuantity='MinQuantity' "
    "productMaxQuantity='MaxQuantity'";
// Joined to defaultAttributes by one space and compared as whole text, so the order and exact
// spelling of the attribute names count, not just their values.
const QString defaultNumbers = "nIter='3' nIterDiversification='1' stoppinCriteriaNIterWithoutImprovements='30' "
                               "highLevelIteration='0' tabuListSize='80' rhoStartPercentile='0.5' seed='5' "
                               "stopInnerLoop='1000'";

} // namespace

// An empty node carries no attributes, so each value in the saved text comes from the solver's own
// defaults. Changing a default, the attribute order or a line break breaks the comparison.
TEST(AssignmentSolverSettings, DefaultElementIsSavedExactly) {
    AssignmentSolver solver(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(solver.getTypeName(), QStringLiteral("AssignmentSolver"));
    EXPECT_EQ(solver.inputPinCount, 2);
    EXPECT_EQ(saved(solver), "<AssignmentSolver version='2.08' " + defaultAttributes + " " + defaultNumbers +
                                 ">\n<StringList/>\n</AssignmentSolver>\n");
}

// The host's text goes right after the version; the product list after the tag.
TEST(AssignmentSolverSettings, HostTextAndProductListAreKept) {
    AssignmentSolver solver(XMLNode::emptyNode(), nullptr);
    // The ampersand and the apostrophe have to be escaped in the XML. The saved text shows them as
    // entities, and the list read back must hold the plain characters again.
    solver.productList = QStringList{"Car loan", "B&B", "it's"};
    // The host text brings its own leading space, which separates it from the version attribute.
    EXPECT_EQ(saved(solver, QStringLiteral(" x='1'")),
              "<AssignmentSolver version='2.08' x='1' " + defaultAttributes + " " + defaultNumbers +
                  ">\n<StringList><S>Car loan</S><S>B&amp;B</S><S>it&apos;s</S></StringList>\n</AssignmentSolver>\n");
    EXPECT_EQ(reloaded(solver)->productList, solver.productList);
}

// Every setting changed at once is written where it belongs and read back.
TEST(AssignmentSolverSettings, ChangedSettingsAreWrittenAndReadBack) {
    AssignmentSolver solver(XMLNode::emptyNode(), nullptr);
    // nAds is kept as text, so a host variable reference is saved and read back unexpanded. It
    // becomes a number only when a run is prepared.
    solver.nAds = "${ADS}";
    solver.primaryKey = "id <1>";
    solver.productName = "N";
    solver.productMargin = "M";
    solver.productMinQuantity = "Min";
    solver.productMaxQuantity = "Max";
    solver.productCategory = "Cat";
    solver.categoryName = "CName";
    solver.categoryMaxQuantity = "CMax";
    solver.search.nIter = 4;
    solver.search.nIterDiversification = 2;
    solver.search.stoppinCriteriaNIterWithoutImprovements = 12;
    solver.search.highLevelIteration = 3;
    solver.search.tabuListSize = 7;
    // More digits than the element keeps: six significant digits are written, so 0.123456789 is
    // saved as 0.123457 and that rounded value is what comes back.
    solver.search.rhoStartPercentile = 0.123456789;
    solver.search.seed = -1;
    solver.search.stopInnerLoop = 50;
    solver.search.intensification = true;
    solver.useNameFromList = false;
    EXPECT_EQ(saved(solver),
              "<AssignmentSolver version='2.08' nAds='${ADS}' primaryKey='id &lt;1&gt;' productName='N' "
              "productMargin='M' productMinQuantity='Min' productMaxQuantity='Max' productCategory='Cat' "
              "categoryName='CName' categoryMaxQuantity='CMax' nIter='4' nIterDiversification='2' "
              "stoppinCriteriaNIterWithoutImprovements='12' highLevelIteration='3' tabuListSize='7' "
              "rhoStartPercentile='0.123457' seed='-1' stopInnerLoop='50' intensification='1' useNameFromList='0'>\n"
              "<StringList/>\n</AssignmentSolver>\n");

    const std::unique_ptr<AssignmentSolver> back = reloaded(solver);
    EXPECT_EQ(back->nAds, "${ADS}");
    EXPECT_EQ(back->primaryKey, "id <1>");
    EXPECT_EQ(back->productName, "N");
    EXPECT_EQ(back->productMargin, "M");
    EXPECT_EQ(back->productMinQuantity, "Min");
    EXPECT_EQ(back->productMaxQuantity, "Max");
    EXPECT_EQ(back->productCategory, "Cat");
    EXPECT_EQ(back->categoryName, "CName");
    EXPECT_EQ(back->categoryMaxQuantity, "CMax");
    EXPECT_EQ(back->search.nIter, 4);
    EXPECT_EQ(back->search.nIterDiversification, 2);
    EXPECT_EQ(back->search.stoppinCriteriaNIterWithoutImprovements, 12);
    EXPECT_EQ(back->search.highLevelIteration, 3);
    EXPECT_EQ(back->search.tabuListSize, 7);
    EXPECT_DOUBLE_EQ(back->search.rhoStartPercentile, 0.123457);
    EXPECT_EQ(back->search.seed, -1);
    EXPECT_EQ(back->search.stopInnerLoop, 50);
    EXPECT_TRUE(back->search.intensification);
    EXPECT_FALSE(back->useNameFromList);
    // Saved again, the element is the same.
    EXPECT_EQ(saved(*back), saved(solver));
}

TEST(AssignmentSolverSettings, OutputLayoutNeedsTheWholeProductTableOnly) {
    AssignmentSolver solver(XMLNode::emptyNode(), nullptr);
    for (int pin : {0, 1, 2}) {
        // Starts as the opposite of the expected answer (true for pin 0, false for pins 1 and 2),
        // so a call that leaves the argument untouched fails the test.
        bool required = pin == 0;
        EXPECT_FALSE(solver.fullTableRequiredToComputeMetas(pin, required));
        EXPECT_EQ(required, pin > 0) << pin;
    }
}

TEST(AssignmentSolverSettings, PrepareComputeRefusesSettingsThatCannotRun) {
    // The message quotes nAds as it was entered, so an unset host variable shows up by its
    // reference.
    const auto badAds = [](const char* nAds) {
        return QString("\nERROR invalid number of ads to show to customer. nAds='%1': a whole number of at least 1 "
                       "is needed")
            .arg(nAds);
    };
    const QString tooMany = "\nERROR Too many ads to show to customer. nAds=3, but the product list holds 2";
    struct Case {
        const char* name;
        const char* nAds;
        // How many names, P0, P1 and so on, are put in the product list before the call.
        int listed;
        bool useList;
        int nIter;
        QString message; // empty: the run may start
    };
    // The limits are tested from both sides: 3 ads with 2 listed products are refused, 3 with 3
    // pass. The empty list is tried with 1 ad, which also exceeds 0 products, so its own message
    // must win over the one about too many ads. With useList false the same empty list passes even
    // with 3 ads.
    const Case cases[] = {
        {"zero ads", "0", 3, true, 3, badAds("0")},
        {"negative ads", "-2", 3, true, 3, badAds("-2")},
        {"a word", "three", 3, true, 3, badAds("three")},
        {"empty text", "", 3, true, 3, badAds("")},
        {"unset host variable", "${ASSIGNMENT_NO_ADS}", 3, true, 3, badAds("${ASSIGNMENT_NO_ADS}")},
        {"empty product list", "1", 0, true, 3,
         "\nERROR the product list is empty: list the products to show, by the names of their probability columns "
         "on pin 0"},
        {"two ads pass", "2", 3, true, 3, ""},
        {"more ads than listed products", "3", 2, true, 3, tooMany},
        {"as many ads as listed products", "3", 3, true, 3, ""},
        {"table mode settles products later", "3", 0, false, 3, ""},
        {"host variable expanded", "${ASSIGNMENT_ADS}", 3, true, 3, ""},
        {"nIter zero divides", "2", 3, true, 0,
         "\nERROR invalid nIter=0: the history length of the penalty control must be at least 1."},
    };
    // Only this variable is set. ASSIGNMENT_NO_ADS stays undefined, which its case relies on.
    setHostVariable("ASSIGNMENT_ADS", "2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new solver for each case, since a refusal leaves runStatus and hasError changed.
        AssignmentSolver solver(XMLNode::emptyNode(), nullptr);
        solver.nAds = c.nAds;
        solver.useNameFromList = c.useList;
        solver.search.nIter = c.nIter;
        for (int i = 0; i < c.listed; ++i) solver.productList << QString("P%1").arg(i);
        LogCapture log;
        // prepareCompute returns true when it refuses to run, not when it succeeds.
        const bool refused = solver.prepareCompute();
        EXPECT_EQ(refused, !c.message.isEmpty());
        if (refused) {
            // Compared as a whole list, so a second message at this level would fail as well.
            EXPECT_EQ(log.texts(1), QStringList{c.message});
            EXPECT_EQ(solver.runStatus.load(), RunStatus::Failed);
            EXPECT_EQ(solver.hasError, 1);
        } else {
            EXPECT_TRUE(log.texts().isEmpty());
            EXPECT_EQ(solver.runStatus.load(), RunStatus::Running);
            EXPECT_EQ(solver.hasError, 0);
        }
    }
    // The checks in the loop are EXPECTs, which don't leave the test on failure, so this is
    // reached and the variable doesn't carry over into later tests.
    clearHostVariables();
}
