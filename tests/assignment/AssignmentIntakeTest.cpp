// The AssignmentSolver's intake of its two tables, its messages, and its
// result rows.

#include "AssignmentRun.h"

#include <gtest/gtest.h>

namespace {

double number(const MemoryRun& r, int row, const QString& column) {
    return r.out.cell(row, r.out.columnIndex(column)).toDouble();
}

// The cell as written, for keys and for the 0 or 1 of a product column.
QString text(const MemoryRun& r, int row, const QString& column) {
    return r.out.cell(row, r.out.columnIndex(column));
}

// A 10, B 0 (dropped), C 5; margins 2, 1 and 1.
TextTable threeProducts(const QString& maxA = "10", const QString& maxC = "5") {
    // The columns are name, margin and maximum quantity. The default quantities, 10 and 5, exceed
    // the two customers of twoCustomers(), so they limit nothing unless a test lowers them.
    return productTable({{"A", "2", maxA}, {"B", "1", "0"}, {"C", "1", maxC}});
}

// k1 values A at 0.3 x 2 and C at 0.5 x 1; k2 values them 0.1 x 2 and 0.2.
TextTable twoCustomers() {
    // B has the highest probability in both rows, 0.9 and 0.8, and at margin 1 also the highest
    // value. If its maximum quantity of 0 did not drop it, it would be the first product shown.
    return TextTable::fromRows({"key", "A", "B", "C"}, {{"k1", "0.3", "0.9", "0.5"}, {"k2", "0.1", "0.8", "0.2"}});
}

} // namespace

TEST(AssignmentIntake, TableModeKeepsRowOrderAndPutsDroppedProductsLast) {
    // useNameFromList='0' takes the products from the rows of the product table. With two ads and
    // two products kept, both customers get A and C.
    auto solver = solverFromXml("<AssignmentSolver nAds='2' primaryKey='key' useNameFromList='0'/>");
    const MemoryRun r = runSolver(*solver, twoCustomers(), threeProducts());
    ASSERT_EQ(r.outcome, RunOutcome::Finished);
    // The layout is the key, the kept products, one ER_ column per kept product, the total ER,
    // then the dropped products, which have no ER_ column.
    EXPECT_EQ(r.out.columns, (QStringList{"key", "A", "C", "ER_A", "ER_C", "ER", "B"}));
    // One type code per column, in the order above: the three ER columns share one code, the key
    // and the product columns the other.
    const int metas[] = {0, 0, 0, 70, 70, 70, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(r.out.metaTypes[std::size_t(i)].type, metas[i]) << i;
    ASSERT_EQ(r.out.rows.size(), 2u);
    EXPECT_EQ(text(r, 0, "key"), "k1");
    EXPECT_EQ(text(r, 0, "A"), "1");
    EXPECT_EQ(text(r, 0, "C"), "1");
    EXPECT_EQ(text(r, 0, "B"), "0");
    // Each term is the stored single-precision value minus the added 0.00001.
    EXPECT_NEAR(number(r, 0, "ER_A"), 0.6, 1e-6);
    // The tolerance of 1e-6 is tighter than the added 0.00001, so a value that still held the
    // addition would fail.
    EXPECT_NEAR(number(r, 0, "ER_C"), 0.5, 1e-6);
    EXPECT_NEAR(number(r, 0, "ER"), 1.1, 1e-6);
    // The total must equal the sum of the two written terms, not merely lie near 1.1.
    EXPECT_DOUBLE_EQ(number(r, 0, "ER"), number(r, 0, "ER_A") + number(r, 0, "ER_C"));
    EXPECT_EQ(text(r, 1, "key"), "k2");
    EXPECT_EQ(text(r, 1, "A"), "1");
    // k2 is shown both products: 0.1 x 2 + 0.2 x 1 = 0.4.
    EXPECT_NEAR(number(r, 1, "ER"), 0.4, 1e-6);
    // texts(1) holds the error messages, as BadInputIsReported shows; the warnings are in
    // texts(2).
    EXPECT_TRUE(r.texts(1).isEmpty());
}

// With one unit of A and of C and two ads each, k1 gets both, k2 nothing.
TEST(AssignmentIntake, CustomerShownNothingStillGetsItsValues) {
    auto solver = solverFromXml("<AssignmentSolver nAds='2' primaryKey='key' useNameFromList='0'/>");
    // The single unit of A is worth 0.6 to k1 and 0.2 to k2, the single unit of C 0.5 against 0.2,
    // so k1 wins both.
    const MemoryRun r = runSolver(*solver, twoCustomers(), threeProducts("1", "1"));
    ASSERT_EQ(r.outcome, RunOutcome::Finished);
    ASSERT_EQ(r.out.rows.size(), 2u);
    EXPECT_EQ(text(r, 0, "A"), "1");
    EXPECT_EQ(text(r, 0, "C"), "1");
    EXPECT_EQ(text(r, 1, "A"), "0");
    EXPECT_EQ(text(r, 1, "C"), "0");
    EXPECT_EQ(text(r, 1, "B"), "0");
    // ER_A and ER_C hold what a product would be worth to the customer, shown or not: 0.1 x 2 and
    // 0.2 x 1. ER adds up only the products shown, hence the 0 below.
    EXPECT_NEAR(number(r, 1, "ER_A"), 0.2, 1e-6);
    EXPECT_NEAR(number(r, 1, "ER_C"), 0.2, 1e-6);
    EXPECT_EQ(number(r, 1, "ER"), 0.0);
}

TEST(AssignmentIntake, ListModeFollowsTheListAndIgnoresUnlistedRows) {
    // Without useNameFromList='0' the names in the StringList choose the products and their order.
    auto solver = solverFromXml("<AssignmentSolver nAds='2' primaryKey='key'>"
                                "<StringList><S>C</S><S>B</S><S>A</S></StringList></AssignmentSolver>");
    TextTable products = threeProducts();
    // Reading this margin would fail the run, so a finished run proves that the row was skipped.
    products.rows.push_back({QString("Z"), QString("not a number"), QString("7")}); // not listed: never read
    const MemoryRun r = runSolver(*solver, twoCustomers(), products);
    ASSERT_EQ(r.outcome, RunOutcome::Finished);
    // C comes before A as in the list, although the product table has A first. B is dropped and
    // moves to the end.
    EXPECT_EQ(r.out.columns, (QStringList{"key", "C", "A", "ER_C", "ER_A", "ER", "B"}));
    ASSERT_EQ(r.out.rows.size(), 2u);
    EXPECT_EQ(text(r, 0, "C"), "1");
    EXPECT_EQ(text(r, 0, "A"), "1");
    // The order of the products does not change the result: 0.5 + 0.6, as in table mode.
    EXPECT_NEAR(number(r, 0, "ER"), 1.1, 1e-6);
}

// List mode: dropped products appear in reverse list order (a name met on
// several rows is refused, BadInputTest.cpp).
TEST(AssignmentIntake, ListModeDropsZeroQuantitiesInReverseListOrder) {
    auto solver = solverFromXml("<AssignmentSolver nAds='1' primaryKey='key'>"
                                "<StringList><S>A</S><S>B</S><S>C</S><S>D</S></StringList></AssignmentSolver>");
    const TextTable products = productTable({{"A", "1", "0"}, {"B", "1", "3"}, {"C", "1", "0"}, {"D", "1", "2"}});
    // The customers have no column for A or C: a dropped product needs no probabilities, and the
    // run still finishes.
    const TextTable customers = TextTable::fromRows({"key", "B", "D"}, {{"k1", "0.5", "0.6"}});
    const MemoryRun r = runSolver(*solver, customers, products);
    ASSERT_EQ(r.outcome, RunOutcome::Finished);
    // The list names A before C, but the dropped columns come out as C, A. In table mode they keep
    // the row order, as NoProductKeptGivesKeysOnlyAndAWarning shows.
    EXPECT_EQ(r.out.columns, (QStringList{"key", "B", "D", "ER_B", "ER_D", "ER", "C", "A"}));
    // With one ad, D at 0.6 beats B at 0.5; both have margin 1.
    EXPECT_EQ(text(r, 0, "D"), "1");
}

// Only exactly 0 drops a product: -3 keeps it, and it is never shown.
TEST(AssignmentIntake, NegativeMaximumQuantityKeepsTheProduct) {
    auto solver = solverFromXml("<AssignmentSolver nAds='1' primaryKey='key' useNameFromList='0'/>");
    const TextTable products = productTable({{"A", "1", "-3"}, {"C", "1", "5"}});
    const MemoryRun r = runSolver(*solver, twoCustomers(), products);
    ASSERT_EQ(r.outcome, RunOutcome::Finished);
    // A stays in its place among the kept products and has its ER_A column; a dropped A would
    // stand after ER.
    EXPECT_EQ(r.out.columns, (QStringList{"key", "A", "C", "ER_A", "ER_C", "ER"}));
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(text(r, row, "A"), "0");
        // The 5 units of C are enough for both customers.
        EXPECT_EQ(text(r, row, "C"), "1");
    }
}

// Every failure ends the run with its message, runStatus Failed, hasError 1 and no rows.
TEST(AssignmentIntake, BadInputIsReported) {
    const QString tableMode = "<AssignmentSolver nAds='1' primaryKey='key' useNameFromList='0'/>";
    // The list names C as well as A and B, so a product table without C makes the run report it.
    const QString listAB = "<AssignmentSolver nAds='1' primaryKey='key'>"
                           "<StringList><S>A</S><S>B</S><S>C</S></StringList></AssignmentSolver>";
    TextTable tenCustomers = TextTable::fromRows({"key", "A"}, {});
    // Nine good rows come before the bad one, so the expected count of 10 shows that reading went
    // on up to the faulty row.
    for (int i = 1; i <= 10; ++i)
        tenCustomers.rows.push_back({QString("k%1").arg(i), QString(i == 10 ? "lots" : "0.5")});
    // The columns of all three products are present, so the cases that use this table can fail
    // only on the product side.
    const TextTable oneCustomer = TextTable::fromRows({"key", "A", "B", "C"}, {{"k1", "0.1", "0.2", "0.3"}});
    struct Case {
        const char* name;
        QString xml;
        TextTable products;
        TextTable customers;
        // The expected error messages in order; an empty list marks a case that must succeed.
        QStringList messages;
        // How far pin 0 was read. A fault in the product table leaves it at 0, because that table
        // is checked before the first customer is read.
        int customerRowsRead;
    };
    // Three pairs of rules are easy to break here. In table mode the quantity decides first, so
    // the bad margin of a dropped product goes unnoticed; in list mode the same margin is an
    // error. Missing columns are reported together, while missing listed products come last first,
    // C before A. On pin 0 only kept products need a column: B is absent there too, but its
    // quantity is 0, so only 'id' and 'C' are named, after one row was read.
    const Case cases[] = {
        {"no product table",
         tableMode,
         productTable({}),
         oneCustomer,
         {"\nERROR: No table with problem definition on pin 1?"},
         0},
        {"product columns missing, all named",
         "<AssignmentSolver nAds='1' primaryKey='key' useNameFromList='0' productName='Name' productMargin='M' "
         "productMaxQuantity='Q'/>",
         threeProducts(),
         oneCustomer,
         {"\nERROR cannot find column 'Name' on pin 1", "\nERROR cannot find column 'M' on pin 1",
          "\nERROR cannot find column 'Q' on pin 1"},
         0},
        {"margin not a number in table mode",
         tableMode,
         productTable({{"A", "1", "4"}, {"C", "high", "5"}}),
         oneCustomer,
         {"\nERROR margin is not a number: 'high'"},
         0},
        {"margin of a dropped product is not read",
         tableMode,
         productTable({{"A", "1", "4"}, {"C", "high", "0"}}),
         oneCustomer,
         {},
         1},
        {"margin not a number in list mode, even when dropped",
         listAB,
         productTable({{"A", "1", "4"}, {"B", "x", "0"}, {"C", "1", "1"}}),
         oneCustomer,
         {"\nERROR margin is not a number: 'x'"},
         0},
        {"maximum quantity not a number",
         tableMode,
         productTable({{"A", "1", "many"}}),
         oneCustomer,
         {"\nERROR maximum quantity is not a number: 'many'"},
         0},
        {"listed products without a row, last first",
         listAB,
         productTable({{"B", "1", "3"}}),
         oneCustomer,
         {"\nERROR cannot find Margin, MinQuantity, MaxQuantity for product 'C' in table on pin 1",
          "\nERROR cannot find Margin, MinQuantity, MaxQuantity for product 'A' in table on pin 1"},
         0},
        {"key and product columns missing on pin 0",
         "<AssignmentSolver nAds='1' primaryKey='id' useNameFromList='0'/>",
         threeProducts(),
         TextTable::fromRows({"key", "A"}, {{"k1", "0.1"}}),
         {"\nERROR cannot find column 'id' on pin 0", "\nERROR cannot find column 'C' on pin 0"},
         1},
        {"probability not a number in the tenth row",
         tableMode,
         productTable({{"A", "1", "4"}}),
         tenCustomers,
         {"\nERROR probability is not a number: 'lots'"},
         10},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, since the cases share the checks below.
        SCOPED_TRACE(c.name);
        auto solver = solverFromXml(c.xml);
        const MemoryRun r = runSolver(*solver, c.customers, c.products);
        // The whole list is compared, so an extra message or another order fails as well.
        EXPECT_EQ(r.texts(1), c.messages);
        EXPECT_EQ(r.rowsRead[0], c.customerRowsRead);
        if (c.messages.isEmpty()) {
            EXPECT_EQ(r.outcome, RunOutcome::Finished);
            // The customer table of the case that succeeds has one row.
            EXPECT_EQ(r.out.rows.size(), 1u);
        } else {
            EXPECT_EQ(r.outcome, RunOutcome::Failed);
            EXPECT_EQ(solver->runStatus.load(), RunStatus::Failed);
            EXPECT_EQ(solver->hasError, 1);
            // Also covers the bad tenth row: the nine customers read before it must not appear in
            // the output.
            EXPECT_TRUE(r.out.rows.empty());
        }
    }
}

// Only the layout is wanted: one sample row, and pin 0 is never read.
TEST(AssignmentIntake, LayoutOnlyRunWritesOnePlaceholderRow) {
    auto solver = solverFromXml("<AssignmentSolver nAds='2' primaryKey='key' useNameFromList='0'/>");
    // The last argument, false, asks for the layout only; the customers are passed but must stay
    // unread.
    const MemoryRun r = runSolver(*solver, twoCustomers(), threeProducts(), false);
    ASSERT_EQ(r.outcome, RunOutcome::Finished);
    EXPECT_EQ(r.rowsRead[0], 0);
    // The same columns as a full run with these tables, dropped B included, so a later step can
    // rely on the layout.
    EXPECT_EQ(r.out.columns, (QStringList{"key", "A", "C", "ER_A", "ER_C", "ER", "B"}));
    ASSERT_EQ(r.out.rows.size(), 1u);
    // "a" is a placeholder key; k1 here would mean that pin 0 had been read.
    EXPECT_EQ(text(r, 0, "key"), "a");
    for (const char* column : {"A", "C", "B"}) EXPECT_EQ(text(r, 0, column), "0") << column;
    for (const char* column : {"ER_A", "ER_C", "ER"}) EXPECT_EQ(number(r, 0, column), 0.0) << column;
}

TEST(AssignmentIntake, EmptyCustomerTableFinishesWithoutRows) {
    auto solver = solverFromXml("<AssignmentSolver nAds='2' primaryKey='key' useNameFromList='0'/>");
    // The header alone is enough on pin 0. An empty product table, by contrast, is an error (see
    // BadInputIsReported).
    const MemoryRun r = runSolver(*solver, TextTable::fromRows({"key", "A", "C"}, {}), threeProducts());
    EXPECT_EQ(r.outcome, RunOutcome::Finished);
    EXPECT_TRUE(r.out.rows.empty());
    // The log must be empty altogether, so a warning would fail too.
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(solver->hasError, 0);
}

// Every maximum quantity is 0: nothing to solve, one row per customer with
// its key, an ER of 0 and the dropped products, and a warning.
TEST(AssignmentIntake, NoProductKeptGivesKeysOnlyAndAWarning) {
    auto solver = solverFromXml("<AssignmentSolver nAds='1' primaryKey='key' useNameFromList='0'/>");
    const TextTable products = productTable({{"A", "1", "0"}, {"B", "1", "0"}});
    const MemoryRun r = runSolver(*solver, twoCustomers(), products);
    ASSERT_EQ(r.outcome, RunOutcome::Finished);
    // With no product kept there are no ER_ columns, but ER remains, followed by the dropped
    // products in row order.
    EXPECT_EQ(r.out.columns, (QStringList{"key", "ER", "A", "B"}));
    ASSERT_EQ(r.out.rows.size(), 2u);
    for (int row = 0; row < 2; ++row) {
        // Read by position: the key is the first column.
        EXPECT_EQ(r.out.cell(row, 0), row == 0 ? "k1" : "k2");
        EXPECT_EQ(number(r, row, "ER"), 0.0);
        EXPECT_EQ(text(r, row, "A"), "0");
        EXPECT_EQ(text(r, row, "B"), "0");
    }
    EXPECT_EQ(r.texts(2), QStringList{"Assignment WARNING: every product has a maximum quantity of 0: no product can "
                                      "be shown to any customer"});
    // The warning sets its own flag, while the run still counts as finished and writes no error.
    EXPECT_EQ(solver->hasWarning, 1);
    EXPECT_TRUE(r.texts(1).isEmpty());
}

// A second run on the same action starts from empty buffers.
TEST(AssignmentIntake, SecondRunGivesTheSameRows) {
    auto solver = solverFromXml("<AssignmentSolver nAds='2' primaryKey='key' useNameFromList='0'/>");
    // Both runs use the same solver object, so rows, products or sums left over from the first
    // would show up in the second.
    const MemoryRun first = runSolver(*solver, twoCustomers(), threeProducts());
    const MemoryRun second = runSolver(*solver, twoCustomers(), threeProducts());
    EXPECT_EQ(second.out.columns, first.out.columns);
    // The cells are compared exactly, without a tolerance, so the two runs must agree in each
    // written digit.
    EXPECT_EQ(second.out.rows, first.out.rows);
}
