// Bad input through brixrun, one table per action: cells that are not
// numbers or lie beyond what the numbers can hold, tables without rows or
// with missing or doubled columns, settings a run refuses, settings files
// that are not XML, and paths that cannot be read. Inputs that are odd but
// valid (one row, identical rows, tiny magnitudes) must run.
//
// Every case: the program ends by itself within the timeout, with the
// expected exit status and message; a refused run leaves nothing but its
// inputs in the folder, a successful one its inputs and out.csv.
#include "runner/RunnerHarness.h"

#include <QFile>
#include <iostream>
#include <unistd.h>

namespace {

// Input contents that stand for paths rather than texts.
const QByteArray noFile = "<no file>";
// writeInput compares the whole content with these markers, so a table that merely contains such a
// text would still be written as a normal file.
const QByteArray aFolder = "<a folder>";
// writeInput replaces this marker with a small table of its own. The marker text itself never
// reaches the disk.
const QByteArray noReadPermission = "<no read permission>";

// The log line of a refused CSV input or settings file names the file; the
// cases give only what follows.
struct Case {
    // Shown by SCOPED_TRACE with each failed expectation of the case, and in the printed line when
    // the case is skipped. It is the only way to tell which entry of a long array failed.
    const char* name;
    // The text of in0.csv, which goes to pin 0, or one of the path markers above. The cases are
    // initialised by position, so a field added or moved here shifts the meaning of the values in
    // each array below.
    QByteArray in0;
    QByteArray in1;         // AssignmentSolver only: the products
    // Appended after the fixed settings of the test, so a case may give a setting a second time.
    // The expected messages count on the later value being used: "k=0" after the fixed "k=2" must
    // be refused as k=0.
    QStringList settings;   // "name=value", each after a --setting
    // A null pointer and an empty text differ: nullptr falls back to the default list, while "" is
    // passed on as an explicitly empty list, which is how the "no variables" cases reach their
    // refusal.
    const char* list;       // the --list text; nullptr: the action's fixture list
    // When this is set, the action name, the list and both groups of settings are left off the
    // command line. A content of just "\n" is not empty, so the blank settings file is still
    // written and passed.
    QByteArray settingsXml; // not empty: the action comes from this --settings file
    // The cases expect 0 for a run that completes, 1 when the action refuses a column, cell, list
    // or setting, and 2 when an input or settings file cannot be opened, read or parsed.
    int status;
    // Tested with contains, so a case may give just the stable beginning of a long message. An
    // empty text matches whatever was logged, which means such a case asserts nothing about the
    // log.
    const char* message; // a part of the log (stderr); may be empty
    // 0 and -1 are different results: 0 wants a header line and no data, as for customers without
    // rows, while -1 wants a file of no bytes, as for KNN on a table with only a header. It is not
    // looked at when status is not 0.
    int rows;            // status 0: the data rows of out.csv; -1: out.csv is empty
};

// Writes an input as the case says; false when the case cannot be run here.
bool writeInput(const RunnerDir& dir, const QString& name, const QByteArray& content) {
    // Nothing is created, yet the result is true: the case does run, and the program is handed a
    // path that does not exist.
    if (content == noFile) return true;
    // The folder takes the name of the input file, so the same --in argument and the same expected
    // folder entry serve for it.
    if (content == aFolder) return QDir(dir.path()).mkdir(name);
    if (content == noReadPermission) {
        if (::geteuid() == 0) return false; // root reads it anyway
        // The content is not meant to be reached. If it were read with the list "x,y", the run
        // would stop for want of a column y with status 1, and the expected status 2 would show
        // the difference.
        dir.writeFile(name, "id,x\na,1\n");
        // setPermissions replaces the whole set of permissions, so leaving just WriteOwner takes
        // reading away from the owner too. A failure here returns false, and the case is not run.
        return QFile::setPermissions(dir.path(name), QFileDevice::WriteOwner);
    }
    // An empty content still creates a file, of zero bytes. That is what separates the "empty
    // file" cases from the "missing file" ones.
    dir.writeFile(name, content);
    return true;
}

// Runs one case as a separate brixrun process and checks its exit status, log and folder. The
// fixed settings and the default list describe a valid run, so that a case needs to state only
// what it changes. The checks are EXPECT, not ASSERT, so one failed case does not keep the
// following ones from running.
void runCase(const Case& c, const QString& action, const QString& defaultList, const QStringList& fixedSettings,
             bool twoPins) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, because the comparisons of the folder's entries below hold
    // only if no earlier run left anything in it.
    RunnerDir dir;
    QStringList entries;
    // A false result leaves this case alone: the line is printed, the function returns and the
    // caller's loop goes on. Skipping through the test framework would mark the whole test as
    // skipped, along with the cases that can run.
    if (!writeInput(dir, "in0.csv", c.in0)) {
        std::cout << "[ SKIPPED  ] " << c.name << ": run as root\n";
        return;
    }
    // entries collects what the folder must hold after the run. An input that was deliberately not
    // created must not be listed, or the comparison would fail for a correct refusal.
    if (c.in0 != noFile) entries << "in0.csv";
    QStringList arguments;
    if (c.settingsXml.isEmpty()) {
        arguments << "--action" << action << "--list" << (c.list ? QString::fromUtf8(c.list) : defaultList);
        // The order of this concatenation matters, since the case's own values have to come last.
        // For KNN with {"k=3"} the arguments end in k=2 followed by k=3, and the later one is
        // meant to apply.
        for (const QString& s : fixedSettings + c.settings) arguments << "--setting" << s;
    } else {
        // The name of this file is part of the expected messages, which begin with "settings.xml
        // line ...". Renaming it means changing those texts as well.
        dir.writeFile("settings.xml", c.settingsXml);
        entries << "settings.xml";
        arguments << "--settings" << dir.path("settings.xml");
    }
    // A pin is bound by its number, an equals sign and the path. The path is passed even if
    // nothing exists there, since that is the very situation some cases examine.
    arguments << "--in"
              << "0=" + dir.path("in0.csv");
    if (twoPins) {
        // On pin 1 a false result is a failure, not a skip. The cases use only texts and the
        // folder marker here, and neither depends on the user running the test; a permission case
        // on this pin would need the skip used for in0.csv.
        EXPECT_TRUE(writeInput(dir, "in1.csv", c.in1));
        if (c.in1 != noFile) entries << "in1.csv";
        arguments << "--in"
                  << "1=" + dir.path("in1.csv");
    }
    // The output is requested for runs that should be refused as well. Otherwise the check that
    // they leave no out.csv behind would prove nothing.
    arguments << "--out"
              << "0=" + dir.path("out.csv");
    // The names were added in the order they were written, which can be in0.csv, settings.xml,
    // in1.csv. Sorting puts in1.csv second, so that the list can be compared with the folder's
    // entries element by element.
    entries.sort();

    const RunResult run = runBrixrun(arguments, {}, 60000);
    // The full log is attached to the expectations below, because the exit status alone seldom
    // tells why a run went wrong.
    const std::string log = run.errText().toStdString();
    // Checked apart from the exit status, so that a program that dies is reported as a crash and
    // not just as an unexpected number.
    EXPECT_FALSE(run.crashed) << log;
    EXPECT_EQ(run.exitCode, c.status) << log;
    EXPECT_TRUE(run.errText().contains(QString::fromUtf8(c.message))) << "wanted: " << c.message << "\n" << log;
    // A refused run ends here: there must be no out.csv, so neither its content nor the case's
    // rows value has any meaning.
    if (c.status != 0) {
        EXPECT_EQ(dir.entries(), entries) << log; // neither the output nor a temporary file
        return;
    }
    entries << "out.csv";
    // Sorted again because out.csv belongs between the inputs and settings.xml, not at the end
    // where it was just appended.
    entries.sort();
    EXPECT_EQ(dir.entries(), entries) << log;
    // A file of no bytes is tested directly. In the other branch the header counts as a line, so a
    // case with 4 rows wants 5 lines and a case with 0 rows wants exactly 1.
    if (c.rows < 0)
        EXPECT_TRUE(dir.readFile("out.csv").isEmpty());
    else
        EXPECT_EQ(dir.readCsv("out.csv").size(), c.rows + 1) << dir.readFile("out.csv").toStdString();
}

// A table "id,x,y" whose second row's x is the given text.
QByteArray pointsWithX(const char* x) {
    // The first piece must be a QByteArray, since two plain character pointers cannot be added.
    // The text goes in unquoted: "nan" gives the row b,nan,1 and "" gives b,,1, a null cell. The
    // other three rows are valid, so only this cell can cause a refusal, and a run that succeeds
    // has 4 rows.
    return QByteArray("id,x,y\na,0,0\nb,") + x + ",1\nc,2,2\nd,3,1\n";
}

// The sound table for cases whose fault lies in the settings, the list or the settings file: the
// points (0,0), (1,1), (2,2) and (3,1). It must stay valid, or those cases would be refused for
// another reason.
const QByteArray points = pointsWithX("1");
const QByteArray headerOnly = "id,x,y\n";
// Fewer rows than the neighbours or centers asked for, with k=3 for KNN and newSize=3 for the
// reduction. The run is expected to succeed with one row of output.
const QByteArray oneRow = "id,x,y\na,1,2\n";
// The distance between any two of these rows is 0. The cases expect 4 rows of output even so, also
// when minDist=0 keeps the identical rows out as neighbours.
const QByteArray identicalRows = "id,x,y\na,1,1\nb,1,1\nc,1,1\nd,1,1\n";

} // namespace

// The CSV faults of pin 0 that BrixrunCsv already runs through KNN (empty
// file, ragged rows, quoting, missing file) are not repeated here.
TEST(BadInput, Knn) {
    // The large values step through separate limits. 1e309 exceeds a double (about 1.8e308) and is
    // reported as not a number; 1e308 fits a double but not a float. 1e20 fits a float, but its
    // square, 1e40, does not, so it is refused for squared Euclidean distance and accepted for
    // Manhattan. At the quoted limit m = 4.61169e+18, two variables of opposite sign differ by 2m
    // each, and the sum 8m² is about 1.7e38, half the largest float. 1e-320 is too small for a
    // float other than 0 and must still run.
    const Case cases[] = {
        // tables without rows, odd shapes that are valid
        {"header only", headerOnly, {}, {}, nullptr, {}, 0, "", -1},
        {"one row, more neighbours wanted than rows", oneRow, {}, {"k=3"}, nullptr, {}, 0, "", 1},
        {"identical rows", identicalRows, {}, {}, nullptr, {}, 0, "", 4},
        {"identical rows kept out by minDist 0", identicalRows, {}, {"minDist=0"}, nullptr, {}, 0, "", 4},
        {"column name twice",
         "id,x,x,y\na,1,5,0\nb,2,6,0\n",
         {},
         {},
         nullptr,
         {},
         0,
         "in0.csv line 1: the column name 'x' appears more than once; the first is used",
         2},
        {"variable column missing", points, {}, {}, "x,z", {}, 1, "ERROR cannot find column 'z' on pin 0", 0},
        {"key column missing", "key,x,y\na,1,1\n", {}, {}, nullptr, {}, 1, "ERROR cannot find column 'id' on pin 0", 0},
        // cells
        {"null cell", pointsWithX(""), {}, {}, nullptr, {}, 1, "ERROR var x is not a number: ''", 0},
        {"nan", pointsWithX("nan"), {}, {}, nullptr, {}, 1, "ERROR var x is not a number: 'nan'", 0},
        {"inf", pointsWithX("inf"), {}, {}, nullptr, {}, 1, "ERROR var x is not a number: 'inf'", 0},
        {"-inf", pointsWithX("-inf"), {}, {}, nullptr, {}, 1, "ERROR var x is not a number: '-inf'", 0},
        {"1e309 overflows a double",
         pointsWithX("1e309"),
         {},
         {},
         nullptr,
         {},
         1,
         "ERROR var x is not a number: '1e309'",
         0},
        {"1e308 overflows a float",
         pointsWithX("1e308"),
         {},
         {},
         nullptr,
         {},
         1,
         "ERROR var x is beyond the single-precision range (3.40282e+38): '1e308'",
         0},
        {"-1e39 overflows a float",
         pointsWithX("-1e39"),
         {},
         {"distanceDefinition=1"},
         nullptr,
         {},
         1,
         "ERROR var x is beyond the single-precision range (3.40282e+38): '-1e39'",
         0},
        {"1e20 overflows the squared differences",
         pointsWithX("1e20"),
         {},
         {},
         nullptr,
         {},
         1,
         "ERROR var x is too large for the squared Euclidean distance of 2 variables (largest magnitude "
         "4.61169e+18): '1e20'",
         0},
        {"1e20 is fine for Manhattan", pointsWithX("1e20"), {}, {"distanceDefinition=1"}, nullptr, {}, 0, "", 4},
        {"tiny magnitude", pointsWithX("1e-320"), {}, {}, nullptr, {}, 0, "", 4},
        // refused settings
        {"k 0", points, {}, {"k=0"}, nullptr, {}, 1, "ERROR k=0 must be between 1 and 255", 0},
        {"k 256", points, {}, {"k=256"}, nullptr, {}, 1, "ERROR k=256 must be between 1 and 255", 0},
        {"optimisticStop nan",
         points,
         {},
         {"optimisticStop=nan"},
         nullptr,
         {},
         1,
         "ERROR optimisticStop=nan must be a finite number",
         0},
        {"m 0", points, {}, {"m=0"}, nullptr, {}, 1, "ERROR m=0 must be at least 1", 0},
        {"blockSize -5", points, {}, {"blockSize=-5"}, nullptr, {}, 1, "ERROR blockSize=-5 must be at least 1", 0},
        {"Earth with one variable",
         points,
         {},
         {"distanceDefinition=4"},
         "x",
         {},
         1,
         "ERROR: Earth distance is not defined using 2 variables (latitude&longitude)",
         0},
        {"no variables", points, {}, {}, "", {}, 1, "the variable list is empty: at least 1 variable is needed", 0},
        // settings files
        {"settings file blank",
         points,
         {},
         {},
         nullptr,
         "\n",
         2,
         "settings.xml line 2: not an action's settings: Premature end of document",
         0},
        {"settings file with an unquoted value",
         points,
         {},
         {},
         nullptr,
         "<KNN k=3 primaryKey='id'>\n</KNN>\n",
         2,
         "settings.xml line 1: not an action's settings",
         0},
        {"settings file cut short",
         points,
         {},
         {},
         nullptr,
         "<KNN k='3' primaryKey='id'>\n<StringList><S>x</S",
         2,
         "settings.xml line 2: not an action's settings",
         0},
        {"settings file with two actions",
         points,
         {},
         {},
         nullptr,
         "<KNN k='3' primaryKey='id'>\n<StringList><S>x</S></StringList></KNN>\n<KNN k='5'/>\n",
         2,
         "settings.xml line 3: not an action's settings: Extra content at end of document.",
         0},
        // paths
        {"input is a folder", aFolder, {}, {}, nullptr, {}, 2, "in0.csv': Is a directory", 0},
        {"input without read permission", noReadPermission, {}, {}, nullptr, {}, 2, "Permission denied", 0},
    };
    for (const Case& c : cases) runCase(c, "KNN", "x,y", {"primaryKey=id", "k=2"}, false);
}

// Every case runs through the three algorithms; refusals before the run
// give the same answer whichever algorithm is set.
TEST(BadInput, DatasetReduction) {
    // The successful cases expect as many output rows as input rows, 1 for one row and 4 for four,
    // although newSize asks for 3 centers: the output is not the shortened table. Earth distance
    // is tried on both sides of its two variables, and the case with three brings its own table
    // because the shared ones have no column z.
    const Case cases[] = {
        // tables without rows or columns, odd shapes that are valid
        {"empty file", "", {}, {}, nullptr, {}, 2, "in0.csv: the file is empty", 0},
        {"header only", headerOnly, {}, {}, nullptr, {}, 0, "", -1},
        {"one row, more centers wanted than rows", oneRow, {}, {}, nullptr, {}, 0, "", 1},
        {"identical rows", identicalRows, {}, {}, nullptr, {}, 0, "", 4},
        {"key column missing", "key,x,y\na,1,1\n", {}, {}, nullptr, {}, 1, "ERROR cannot find column 'id' on pin 0", 0},
        {"ragged row",
         "id,x,y\na,1,1\nb,2\n",
         {},
         {},
         nullptr,
         {},
         2,
         "in0.csv line 3: the row has 2 fields, the header has 3",
         0},
        {"unterminated quote",
         "id,x,y\na,1,1\n\"b,2,2\nc,3,3\n",
         {},
         {},
         nullptr,
         {},
         2,
         "in0.csv line 3: a quoted field is opened",
         0},
        // cells
        {"text", pointsWithX("many"), {}, {}, nullptr, {}, 1, "ERROR var x is not a number: 'many'", 0},
        {"nan", pointsWithX("nan"), {}, {}, nullptr, {}, 1, "ERROR var x is not a number: 'nan'", 0},
        {"-inf", pointsWithX("-inf"), {}, {}, nullptr, {}, 1, "ERROR var x is not a number: '-inf'", 0},
        {"1e309", pointsWithX("1e309"), {}, {}, nullptr, {}, 1, "ERROR var x is not a number: '1e309'", 0},
        {"1e308",
         pointsWithX("1e308"),
         {},
         {},
         nullptr,
         {},
         1,
         "ERROR var x is beyond the single-precision range (3.40282e+38): '1e308'",
         0},
        {"1e20 overflows the squared differences",
         pointsWithX("1e20"),
         {},
         {},
         nullptr,
         {},
         1,
         "ERROR var x is too large for the squared Euclidean distance of 2 variables",
         0},
        {"tiny magnitude", pointsWithX("1e-320"), {}, {}, nullptr, {}, 0, "", 4},
        // refused settings
        {"newSize 0", points, {}, {"newSize=0"}, nullptr, {}, 1, "newSize=0 is below the minimum of 1", 0},
        {"nRetry 0", points, {}, {"nRetry=0"}, nullptr, {}, 1, "nRetry=0 is below the minimum of 1", 0},
        {"nIter -1", points, {}, {"nIter=-1"}, nullptr, {}, 1, "nIter=-1 is below the minimum of 1", 0},
        {"blockSize 0", points, {}, {"blockSize=0"}, nullptr, {}, 1, "blockSize=0 is below the minimum of 1", 0},
        {"maxDistance inf",
         points,
         {},
         {"maxDistance=inf"},
         nullptr,
         {},
         1,
         "ERROR DatasetReduction: maxDistance=inf must be a finite number",
         0},
        {"reductionFactor 0",
         points,
         {},
         {"reductionFactor=0"},
         nullptr,
         {},
         1,
         "reductionFactor=0 is below the minimum of 1",
         0},
        {"Earth with one variable",
         points,
         {},
         {"distanceDefinition=4"},
         "x",
         {},
         1,
         "ERROR: Earth distance is not defined using 2 variables (latitude&longitude)",
         0},
        {"Earth with three variables",
         "id,x,y,z\na,1,1,1\n",
         {},
         {"distanceDefinition=4"},
         "x,y,z",
         {},
         1,
         "ERROR: Earth distance is not defined using 2 variables (latitude&longitude)",
         0},
        {"no variables", points, {}, {}, "", {}, 1, "the variable list is empty: at least 1 variable is needed", 0},
        // paths
        {"missing file", noFile, {}, {}, nullptr, {}, 2, "cannot open '", 0},
        {"input is a folder", aFolder, {}, {}, nullptr, {}, 2, "in0.csv': Is a directory", 0},
    };
    // The algorithm is placed among the fixed settings, ahead of the case's own. As the expected
    // status, message and row count are shared by the three passes, a case whose answer depends on
    // the algorithm cannot go into this array.
    for (const char* algo : {"algo=0", "algo=1", "algo=2"}) {
        // The case names repeat in each pass, so this outer trace is needed to tell which
        // algorithm a failure belongs to.
        SCOPED_TRACE(algo);
        // newSize=3 is one less than the 4 rows of the points table, so a valid table of that size
        // leaves the algorithms something to reduce. Cases such as newSize=0 or nRetry=0 override
        // these values by coming later.
        for (const Case& c : cases)
            runCase(c, "DatasetReduction", "x,y", {"primaryKey=id", algo, "newSize=3", "nRetry=2", "reductionFactor=2"},
                    false);
    }
    // The algorithm itself out of range.
    runCase({"algo 3", points, {}, {"algo=3"}, nullptr, {}, 1, "algo=3 is not one of 0 (graph grouping)", 0},
            "DatasetReduction", "x,y", {"primaryKey=id"}, false);
    // A settings file cut short.
    runCase({"settings file cut short",
             points,
             {},
             {},
             nullptr,
             "<DatasetReduction newSize='3' algo='1",
             2,
             "settings.xml line 1: not an action's settings",
             0},
            "DatasetReduction", "x,y", {}, false);
}

namespace {

// Three products A (margin 2, at most 2 customers), B (1, 2), C (1, 1)
// and three customers.
QByteArray productsWith(const char* rowA) {
    return QByteArray("ProductName,Margin,MaxQuantity\n") + rowA + "\nB,1,2\nC,1,1\n";
}
// Only the probability of customer c1 for product A varies, which is why the revenue messages name
// that pair. The columns after id carry the product names, and the action looks them up by those
// names.
QByteArray customersWith(const char* probabilityA) {
    return QByteArray("id,A,B,C\nc1,") + probabilityA + ",0.2,0.1\nc2,0.1,0.6,0.3\nc3,0.4,0.4,0.4\n";
}

} // namespace

// The customers go to pin 0 and the products to pin 1, so in each case the first text is the
// customers' table and the second the products'. A case normally spoils one of them and leaves the
// other valid, so the message can be traced to a single pin.
TEST(BadInput, AssignmentSolver) {
    // With margin 2 and customer c1's probability 0.5, product A has an expected revenue of 1 in
    // the unspoiled tables.
    const QByteArray products = productsWith("A,2,2");
    const QByteArray customers = customersWith("0.5");
    // A header without rows is treated differently on the two pins: without products there is no
    // problem to solve and the run is refused, while without customers it succeeds and writes just
    // a header.
    const QByteArray productHeader = "ProductName,Margin,MaxQuantity\n";
    // A revenue is probability times margin and must fit a float. Margin 1e39 is readable as a
    // number, but 0.5 times 1e39 is 5e38, above 3.40282e+38, so it is the product that is refused.
    // Probability 1e308 times margin 2 fails the same way. Negative margins, probabilities and
    // quantities are accepted, as is a quantity of 1e300. Asking for 4 ads with 3 products is
    // refused when the names come from the list, but only logged in table mode, where the run
    // still gives 3 rows.
    const Case cases[] = {
        // tables without rows or columns, odd shapes that are valid
        {"products: empty file", customers, "", {}, nullptr, {}, 2, "in1.csv: the file is empty", 0},
        {"products: header only",
         customers,
         productHeader,
         {},
         nullptr,
         {},
         1,
         "ERROR: No table with problem definition on pin 1?",
         0},
        {"products: columns missing",
         customers,
         "Name,Margin\nA,1\n",
         {},
         nullptr,
         {},
         1,
         "ERROR cannot find column 'ProductName' on pin 1",
         0},
        {"products: name twice in table mode",
         customers,
         productsWith("A,2,2\nA,1,2"),
         {"useNameFromList=0"},
         nullptr,
         {},
         1,
         "ERROR product 'A' is on more than one row of the table on pin 1",
         0},
        {"products: name twice in the list",
         customers,
         products,
         {},
         "A,B,A",
         {},
         1,
         "ERROR product 'A' appears more than once in the product list",
         0},
        {"products: listed name without a row",
         customers,
         products,
         {},
         "A,B,D",
         {},
         1,
         "ERROR cannot find Margin, MinQuantity, MaxQuantity for product 'D' in table on pin 1",
         0},
        {"products: ragged row",
         customers,
         productsWith("A,2"),
         {},
         nullptr,
         {},
         2,
         "in1.csv line 2: the row has 2 fields, the header has 3",
         0},
        {"products: unterminated quote",
         customers,
         productsWith("\"A,2,2"),
         {},
         nullptr,
         {},
         2,
         "in1.csv line 2: a quoted field is opened",
         0},
        {"products: folder", customers, aFolder, {}, nullptr, {}, 2, "in1.csv': Is a directory", 0},
        {"customers: missing file", noFile, products, {}, nullptr, {}, 2, "cannot open '", 0},
        {"customers: header only", "id,A,B,C\n", products, {}, nullptr, {}, 0, "", 0},
        {"customers: one", "id,A,B,C\nc1,0.5,0.2,0.1\n", products, {"nAds=2"}, nullptr, {}, 0, "", 1},
        {"customers: identical",
         "id,A,B,C\nc1,0.5,0.5,0.5\nc2,0.5,0.5,0.5\nc3,0.5,0.5,0.5\n",
         products,
         {},
         nullptr,
         {},
         0,
         "",
         3},
        {"customers: product column missing",
         "id,A,B\nc1,0.5,0.2\n",
         products,
         {},
         nullptr,
         {},
         1,
         "ERROR cannot find column 'C' on pin 0",
         0},
        {"customers: key column missing",
         "key,A,B,C\nc1,0.5,0.2,0.1\n",
         products,
         {},
         nullptr,
         {},
         1,
         "ERROR cannot find column 'id' on pin 0",
         0},
        {"customers: column name twice",
         "id,A,A,B,C\nc1,0.5,0.9,0.2,0.1\n",
         products,
         {},
         nullptr,
         {},
         0,
         "in0.csv line 1: the column name 'A' appears more than once; the first is used",
         1},
        // cells of the products
        {"margin text",
         customers,
         productsWith("A,lots,2"),
         {},
         nullptr,
         {},
         1,
         "ERROR margin is not a number: 'lots'",
         0},
        {"margin nan",
         customers,
         productsWith("A,nan,2"),
         {},
         nullptr,
         {},
         1,
         "ERROR margin is not a number: 'nan'",
         0},
        {"margin inf",
         customers,
         productsWith("A,inf,2"),
         {},
         nullptr,
         {},
         1,
         "ERROR margin is not a number: 'inf'",
         0},
        {"margin 1e309",
         customers,
         productsWith("A,1e309,2"),
         {},
         nullptr,
         {},
         1,
         "ERROR margin is not a number: '1e309'",
         0},
        {"margin 1e39 makes a revenue beyond a float",
         customers,
         productsWith("A,1e39,2"),
         {},
         nullptr,
         {},
         1,
         "ERROR the expected revenue of customer 'c1' for product 'A' is beyond the single-precision range "
         "(3.40282e+38): probability '0.5' times margin 1e+39",
         0},
        {"margin negative", customers, productsWith("A,-2,2"), {}, nullptr, {}, 0, "", 3},
        {"margin tiny", customers, productsWith("A,1e-320,2"), {}, nullptr, {}, 0, "", 3},
        {"quantity text",
         customers,
         productsWith("A,2,some"),
         {},
         nullptr,
         {},
         1,
         "ERROR maximum quantity is not a number: 'some'",
         0},
        {"quantity -inf",
         customers,
         productsWith("A,2,-inf"),
         {},
         nullptr,
         {},
         1,
         "ERROR maximum quantity is not a number: '-inf'",
         0},
        {"quantity negative", customers, productsWith("A,2,-3"), {}, nullptr, {}, 0, "", 3},
        {"quantity huge", customers, productsWith("A,2,1e300"), {}, nullptr, {}, 0, "", 3},
        {"every quantity 0",
         customers,
         "ProductName,Margin,MaxQuantity\nA,2,0\nB,1,0\nC,1,0\n",
         {"nAds=1"},
         nullptr,
         {},
         0,
         "every product has a maximum quantity of 0",
         3},
        {"more ads than products in table mode",
         customers,
         products,
         {"useNameFromList=0", "nAds=4"},
         nullptr,
         {},
         0,
         "There will be some customers without any products",
         3},
        // cells of the customers
        {"probability null",
         customersWith(""),
         products,
         {},
         nullptr,
         {},
         1,
         "ERROR probability is not a number: ''",
         0},
        {"probability text",
         customersWith("high"),
         products,
         {},
         nullptr,
         {},
         1,
         "ERROR probability is not a number: 'high'",
         0},
        {"probability -inf",
         customersWith("-inf"),
         products,
         {},
         nullptr,
         {},
         1,
         "ERROR probability is not a number: '-inf'",
         0},
        {"probability 1e308",
         customersWith("1e308"),
         products,
         {},
         nullptr,
         {},
         1,
         "ERROR the expected revenue of customer 'c1' for product 'A' is beyond the single-precision range",
         0},
        {"probability negative", customersWith("-0.5"), products, {}, nullptr, {}, 0, "", 3},
        {"probability tiny", customersWith("1e-320"), products, {}, nullptr, {}, 0, "", 3},
        // refused settings
        {"nAds 0",
         customers,
         products,
         {"nAds=0"},
         nullptr,
         {},
         1,
         "ERROR invalid number of ads to show to customer.",
         0},
        {"nAds -2",
         customers,
         products,
         {"nAds=-2"},
         nullptr,
         {},
         1,
         "ERROR invalid number of ads to show to customer.",
         0},
        {"nAds a word",
         customers,
         products,
         {"nAds=two"},
         nullptr,
         {},
         1,
         "ERROR invalid number of ads to show to customer.",
         0},
        {"nAds above the listed products",
         customers,
         products,
         {"nAds=4"},
         nullptr,
         {},
         1,
         "ERROR Too many ads to show to customer.",
         0},
        {"nIter 0", customers, products, {"nIter=0"}, nullptr, {}, 1, "ERROR invalid nIter=0", 0},
        {"tabuListSize -1",
         customers,
         products,
         {"tabuListSize=-1"},
         nullptr,
         {},
         1,
         "ERROR invalid tabuListSize=-1: the tabu tenure must be between 0 and 1000000 iterations.",
         0},
        {"tabuListSize 2000000000",
         customers,
         products,
         {"tabuListSize=2000000000"},
         nullptr,
         {},
         1,
         "ERROR invalid tabuListSize=2000000000",
         0},
        // accepted extremes of the complex search
        {"huge no-improvement count",
         customers,
         products,
         {"stoppinCriteriaNIterWithoutImprovements=2147483647"},
         nullptr,
         {},
         0,
         "",
         3},
        {"percentile out of 0..1", customers, products, {"rhoStartPercentile=7"}, nullptr, {}, 0, "", 3},
        {"percentile nan",
         customers,
         products,
         {"rhoStartPercentile=nan"},
         nullptr,
         {},
         1,
         "ERROR invalid rhoStartPercentile=nan: a finite number is needed (0 to 1).",
         0},
        // settings files
        {"settings file with a bad tag",
         customers,
         products,
         {},
         nullptr,
         "<AssignmentSolver nAds='1'></Assignment>",
         2,
         "settings.xml line 1: not an action's settings",
         0},
        {"settings file cut short",
         customers,
         products,
         {},
         nullptr,
         "<AssignmentSolver nAds='1' primaryKey='id'>\n<StringList><S>A</S><S>B",
         2,
         "settings.xml line 2: not an action's settings",
         0},
    };
    // The true adds in1.csv on pin 1. The list A,B,C has to match the product rows and customer
    // columns built above; the cases about an unknown or repeated name bring their own list.
    // nAds=1 is replaced where a case gives nAds again, as with nAds=2 for the single customer.
    for (const Case& c : cases)
        runCase(c, "AssignmentSolver", "A,B,C",
                {"primaryKey=id", "nAds=1", "highLevelIteration=1", "intensification=1"}, true);
}
