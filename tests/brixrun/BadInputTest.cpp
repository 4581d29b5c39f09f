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
// A case gives this as an input's content, and writeInput makes a directory of that name instead
// of a file. The three markers are told from real texts by comparing the whole content, so no case
// can use one of these strings as the literal text of a file.
const QByteArray aFolder = "<a folder>";
// Unlike the other two markers, this one does write a file and then takes the read permission
// away, so that opening it is what fails. It depends on who runs the tests: writeInput reports
// false for root, and runCase then passes over the case.
const QByteArray noReadPermission = "<no read permission>";

// The log line of a refused CSV input or settings file names the file; the
// cases give only what follows.
struct Case {
    // Attached by SCOPED_TRACE to each failure inside runCase. One test function runs a whole
    // table, so this is what tells its cases apart in the output; a new case needs a name that
    // differs from those around it.
    const char* name;
    // Written as in0.csv and passed as pin 0, unless it is one of the path markers above. For
    // AssignmentSolver this pin holds the customers, for KNN and DatasetReduction the points.
    QByteArray in0;
    QByteArray in1 = {};         // AssignmentSolver only: the products
    // These follow the fixed settings of the test on the command line, and where a name is
    // repeated the last value counts. With the fixed k=2, a case that gives k=0 is therefore run
    // with 0. They are not used when settingsXml is given.
    QStringList settings = {};   // "name=value", each after a --setting
    // An empty text is not the same as nullptr: "" is passed on as an empty --list, which the case
    // "no variables" needs, while nullptr falls back to the list given by the test's loop. The
    // choice must therefore test the pointer and not the length.
    const char* list = nullptr;  // the --list text; nullptr: the action's fixture list
    // With this set, the run gets the file and its pins but no --action, --list or --setting, so
    // list, settings and the test's fixed settings have no effect. The XML must name the key
    // column and the variables itself if the run is to get that far.
    QByteArray settingsXml = {}; // not empty: the action comes from this --settings file
    // Left at 0, the run is expected to succeed. In these tables 1 goes with refusals such as a
    // bad cell value or a setting out of range, and 2 with an input that cannot be read as a
    // table, a malformed settings file or a faulty command line.
    int status = 0;
    // Looked for anywhere in the log, so a case can give the telling part and leave out the
    // folder's path. An empty text is found in any log: a case without a message checks the exit
    // status and the files alone.
    const char* message = ""; // a part of the log (stderr)
    // The header is not counted. 0 and -1 are different results: for 0 out.csv must hold its
    // header line alone, as for AssignmentSolver without customers; for -1 it must hold no byte at
    // all, as for KNN with a header-only table. Refused runs do not look at it.
    int rows = 0;             // status 0: the data rows of out.csv; -1: out.csv is empty
};

// Writes an input as the case says; false when the case cannot be run here.
bool writeInput(const RunnerDir& dir, const QString& name, const QByteArray& content) {
    // Writing nothing counts as success here: runCase still passes the path to --in, so the
    // program meets a name that does not exist, and it leaves the name out of the entries expected
    // in the folder.
    if (content == noFile) return true;
    if (content == aFolder) return QDir(dir.path()).mkdir(name);
    if (content == noReadPermission) {
        // Permission bits do not stop root from reading, so the run would go on to another result
        // than "Permission denied". The check comes before anything is written, and false tells
        // runCase to pass over the case.
        if (::geteuid() == 0) return false; // root reads it anyway
        // The file is written first, while that is still plainly possible, and its permissions are
        // cut down afterwards. Its text is a well-formed table, so the refusal the case waits for
        // can only come from opening the file and not from its content.
        dir.writeFile(name, "id,x\na,1\n");
        // Setting WriteOwner alone replaces the whole set of permissions, which drops the read
        // bits of owner, group and others in one step. A failed change is returned as false like
        // the root case.
        return QFile::setPermissions(dir.path(name), QFileDevice::WriteOwner);
    }
    dir.writeFile(name, content);
    return true;
}

// Runs one case in a folder of its own: writes the inputs, builds the command line while keeping a
// list of the names it put there, runs the program, then compares exit status, log and folder
// content with the case. twoPins is true for AssignmentSolver, which reads a second table. The
// checks are EXPECTs, so one wrong result neither hides the others nor stops the remaining cases.
void runCase(const Case& c, const QString& action, const QString& defaultList, const QStringList& fixedSettings,
             bool twoPins) {
    SCOPED_TRACE(c.name);
    RunnerDir dir;
    // Collects the names that this function puts into the folder. It is the yardstick for the
    // check on leftovers, so each file written below must be added here, and a name that was not
    // created must stay out.
    QStringList entries;
    if (!writeInput(dir, "in0.csv", c.in0)) {
        // Printed by hand and followed by a plain return, because GTEST_SKIP would mark the whole
        // test as skipped, with the many other cases of its table.
        std::cout << "[ SKIPPED  ] " << c.name << ": run as root\n";
        return;
    }
    // A folder given as input is listed as well, since it is an entry like a file. With noFile
    // there is nothing to find, and a run that created in0.csv would fail the comparison of
    // entries.
    if (c.in0 != noFile) entries << "in0.csv";
    QStringList arguments;
    // Two ways to describe the action. Without XML the command line carries action, list and
    // settings; with XML the file has to carry them all. Mixing the two would let a command-line
    // setting mask what the settings file is meant to show.
    if (c.settingsXml.isEmpty()) {
        arguments << "--action" << action << "--list" << (c.list ? QString::fromUtf8(c.list) : defaultList);
        // The order matters: the fixed settings come first and the case's own after them, so that
        // the case wins where both name the same setting. For KNN with k=3 in the case, the
        // arguments hold k=2 and then k=3, and 3 counts.
        for (const QString& s : fixedSettings + c.settings) arguments << "--setting" << s;
    } else {
        dir.writeFile("settings.xml", c.settingsXml);
        // The settings file counts as an input of the run: a refused run has to leave it in place
        // next to the tables, so it belongs to the expected entries.
        entries << "settings.xml";
        arguments << "--settings" << dir.path("settings.xml");
    }
    // The digit before the equals sign is the pin number. Each path is given in full from the
    // folder of this run, so nothing depends on the directory the tests are started in.
    arguments << "--in"
              << "0=" + dir.path("in0.csv");
    if (twoPins) {
        // A failure to write this input is reported as an error and not passed over as for pin 0.
        // No case gives noReadPermission for pin 1, so false can only mean that the folder marked
        // by aFolder could not be made.
        EXPECT_TRUE(writeInput(dir, "in1.csv", c.in1));
        if (c.in1 != noFile) entries << "in1.csv";
        arguments << "--in"
                  << "1=" + dir.path("in1.csv");
    }
    arguments << "--out"
              << "0=" + dir.path("out.csv");
    // The folder's entries are compared as a list, where the order counts, and not as a set.
    // Sorting here means the order in which the inputs were added above does not matter.
    entries.sort();

    const RunResult run = runBrixrun(arguments, {}, 60000);
    // Kept as a std::string because each check below streams it into its failure message; without
    // the log a wrong exit status would say little about why the program took another path.
    const std::string log = run.errText().toStdString();
    // Checked apart from the exit status, since the exit code of a process that crashed has no
    // meaning and could happen to equal the expected one.
    EXPECT_FALSE(run.crashed) << log;
    EXPECT_EQ(run.exitCode, c.status) << log;
    EXPECT_TRUE(run.errText().contains(QString::fromUtf8(c.message))) << "wanted: " << c.message << "\n" << log;
    if (c.status != 0) {
        // The expected list still lacks out.csv at this point, so this one comparison catches an
        // output that was written in spite of the refusal, a temporary file left behind and an
        // input that disappeared.
        EXPECT_EQ(dir.entries(), entries) << log; // neither the output nor a temporary file
        return;
    }
    // Added only now, after the refused runs have returned. A new sort is needed since the name
    // goes to the end of the list: after in0.csv and settings.xml, for example, out.csv belongs
    // between the two.
    entries << "out.csv";
    entries.sort();
    EXPECT_EQ(dir.entries(), entries) << log;
    // The comparison of entries has already shown that out.csv exists, so an empty content here
    // means a file without a byte and not a file that was never written. Otherwise the header is
    // one more row than the case counts: four data rows make five.
    if (c.rows < 0)
        EXPECT_TRUE(dir.readFile("out.csv").isEmpty());
    else
        EXPECT_EQ(dir.readCsv("out.csv").size(), c.rows + 1) << dir.readFile("out.csv").toStdString();
}

// A table "id,x,y" whose second row's x is the given text.
QByteArray pointsWithX(const char* x) {
    return QByteArray("id,x,y\na,0,0\nb,") + x + ",1\nc,2,2\nd,3,1\n";
}

// The plain valid table for cases whose fault lies elsewhere, in a setting or a settings file: a
// (0,0), b (1,1), c (2,2), d (3,1). Constants at namespace level are initialised in the order they
// stand in the file, and sharedCases copies these, so they have to stay above it.
const QByteArray points = pointsWithX("1");
// Has the columns that the default list x,y and the key need, so the lack of rows is the one odd
// thing about it and the run must succeed, writing an empty out.csv.
const QByteArray headerOnly = "id,x,y\n";
// Fewer rows than either action is asked for: the KNN case wants k=3 neighbours and
// DatasetReduction newSize=3, yet the run must succeed with one row in the output.
const QByteArray oneRow = "id,x,y\na,1,2\n";
// Each distance between these rows is 0, so nothing sets one neighbour or center apart from
// another. The keys still differ, and the output must hold all four rows.
const QByteArray identicalRows = "id,x,y\na,1,1\nb,1,1\nc,1,1\nd,1,1\n";

// The cases that KNN and DatasetReduction share, run for each (and for
// each of DatasetReduction's algorithms): a table without rows, identical
// rows, the key column missing, cells a row vector cannot hold (and a tiny
// one it can), the Earth distance's latitudes (beyond a pole refused with
// the row, longitudes going round accepted) and its two variables, an empty
// variable list, and a folder for the input.
const Case sharedCases[] = {
    {.name = "header only", .in0 = headerOnly, .rows = -1},
    {.name = "identical rows", .in0 = identicalRows, .rows = 4},
    {.name = "key column missing",
     .in0 = "key,x,y\na,1,1\n",
     .status = 2,
     .message = "primaryKey 'id' is not a column of input pin 0 (its columns: key, x, y)"},
    {.name = "null cell", .in0 = pointsWithX(""), .status = 1, .message = "ERROR var x is not a number: ''"},
    {.name = "text", .in0 = pointsWithX("many"), .status = 1, .message = "ERROR var x is not a number: 'many'"},
    {.name = "nan", .in0 = pointsWithX("nan"), .status = 1, .message = "ERROR var x is not a number: 'nan'"},
    {.name = "inf", .in0 = pointsWithX("inf"), .status = 1, .message = "ERROR var x is not a number: 'inf'"},
    {.name = "-inf", .in0 = pointsWithX("-inf"), .status = 1, .message = "ERROR var x is not a number: '-inf'"},
    {.name = "1e309 overflows a double",
     .in0 = pointsWithX("1e309"),
     .status = 1,
     .message = "ERROR var x is not a number: '1e309'"},
    {.name = "1e308 overflows a float",
     .in0 = pointsWithX("1e308"),
     .status = 1,
     .message = "ERROR var x is beyond the single-precision range (3.40282e+38): '1e308'"},
    {.name = "1e20 overflows the squared differences",
     .in0 = pointsWithX("1e20"),
     .status = 1,
     .message = "ERROR var x is too large for the squared Euclidean distance of 2 variables (largest magnitude "
                "4.61169e+18): '1e20'"},
    {.name = "tiny magnitude", .in0 = pointsWithX("1e-320"), .rows = 4},
    {.name = "Earth latitude beyond 90",
     .in0 = pointsWithX("95"),
     .settings = {"distanceDefinition=4"},
     .status = 1,
     .message = "ERROR var x is a latitude beyond 90 degrees north or south for the Earth distance: '95' "
                "(while reading"},
    {.name = "Earth latitude -1e6",
     .in0 = pointsWithX("-1e6"),
     .settings = {"distanceDefinition=4"},
     .status = 1,
     .message = "ERROR var x is a latitude beyond 90 degrees north or south for the Earth distance: '-1e6'"},
    {.name = "Earth longitudes go round",
     .in0 = "id,x,y\na,0,500\nb,90,-300\nc,-90,0\n",
     .settings = {"distanceDefinition=4"},
     .rows = 3},
    {.name = "Earth with one variable",
     .in0 = points,
     .settings = {"distanceDefinition=4"},
     .list = "x",
     .status = 1,
     .message = "ERROR: Earth distance is not defined using 2 variables (latitude&longitude)"},
    {.name = "no variables",
     .in0 = points,
     .list = "",
     .status = 1,
     .message = "the variable list is empty: at least 1 variable is needed"},
    {.name = "input is a folder", .in0 = aFolder, .status = 2, .message = "in0.csv': Is a directory"},
};

} // namespace

// The CSV faults of pin 0 that BrixrunCsv already runs through KNN (empty
// file, ragged rows, quoting, missing file) are not repeated here.
TEST(BadInput, Knn) {
    // The limits follow from what each distance computes in single precision. 3e38 fits a float,
    // but the difference between 3e38 and -3e38 is 6e38 and does not, so the limit named for
    // Manhattan, 1.70141e+38, is half the largest float. 1e20 passes there because nothing is
    // squared. In the flag case 2 and -1 both count as set and 0 does not, so two of the three
    // rows come out.
    const Case cases[] = {
        // tables without rows, odd shapes that are valid
        {.name = "one row, more neighbours wanted than rows", .in0 = oneRow, .settings = {"k=3"}, .rows = 1},
        {.name = "identical rows kept out by minDist 0", .in0 = identicalRows, .settings = {"minDist=0"}, .rows = 4},
        {.name = "column name twice",
         .in0 = "id,x,x,y\na,1,5,0\nb,2,6,0\n",
         .message = "in0.csv line 1: the column name 'x' appears more than once; the first is used",
         .rows = 2},
        {.name = "variable column missing",
         .in0 = points,
         .list = "x,z",
         .status = 1,
         .message = "ERROR cannot find column 'z' on pin 0"},
        // cells
        {.name = "-1e39 overflows a float",
         .in0 = pointsWithX("-1e39"),
         .settings = {"distanceDefinition=1"},
         .status = 1,
         .message = "ERROR var x is beyond the single-precision range (3.40282e+38): '-1e39'"},
        {.name = "1e20 is fine for Manhattan",
         .in0 = pointsWithX("1e20"),
         .settings = {"distanceDefinition=1"},
         .rows = 4},
        // flag cells: a number, 0 or not; anything else has no meaning
        {.name = "from flag empty",
         .in0 = "id,x,y,q\na,0,0,1\nb,1,1,\nc,2,2,0\n",
         .settings = {"from=q"},
         .status = 1,
         .message = "ERROR the from flag column 'q' is not a number: '' (a flag is 0 or another number) (while "
                    "reading"},
        {.name = "to flag nan",
         .in0 = "id,x,y,q\na,0,0,1\nb,1,1,nan\nc,2,2,0\n",
         .settings = {"to=q"},
         .status = 1,
         .message = "ERROR the to flag column 'q' is not a number: 'nan'"},
        {.name = "from flag a word",
         .in0 = "id,x,y,q\na,0,0,1\nb,1,1,yes\nc,2,2,0\n",
         .settings = {"from=q"},
         .status = 1,
         .message = "ERROR the from flag column 'q' is not a number: 'yes'"},
        {.name = "flags 2 and -1 are set",
         .in0 = "id,x,y,q\na,0,0,2\nb,1,1,-1\nc,2,2,0\n",
         .settings = {"from=q", "to=q"},
         .rows = 2},
        // differences taken in single precision
        {.name = "3e38 overflows the Manhattan differences",
         .in0 = pointsWithX("3e38"),
         .settings = {"distanceDefinition=1"},
         .status = 1,
         .message = "ERROR var x is too large for the Manhattan distance (largest magnitude 1.70141e+38): '3e38'"},
        {.name = "-2e38 overflows the blended maximum differences",
         .in0 = pointsWithX("-2e38"),
         .settings = {"distanceDefinition=3"},
         .status = 1,
         .message = "ERROR var x is too large for the blended maximum distance (largest magnitude 1.70141e+38)"},
        {.name = "1e38 is fine for the blended maximum",
         .in0 = pointsWithX("1e38"),
         .settings = {"distanceDefinition=2"},
         .rows = 4},
        // refused settings
        {.name = "k 0",
         .in0 = points,
         .settings = {"k=0"},
         .status = 1,
         .message = "ERROR k=0 must be between 1 and 255"},
        {.name = "k 256",
         .in0 = points,
         .settings = {"k=256"},
         .status = 1,
         .message = "ERROR k=256 must be between 1 and 255"},
        {.name = "optimisticStop nan",
         .in0 = points,
         .settings = {"optimisticStop=nan"},
         .status = 1,
         .message = "ERROR optimisticStop=nan must be a finite number"},
        {.name = "m 0", .in0 = points, .settings = {"m=0"}, .status = 1, .message = "ERROR m=0 must be at least 1"},
        // upper bounds and ranges of the settings table
        {.name = "m above its range",
         .in0 = points,
         .settings = {"m=257"},
         .status = 1,
         .message = "ERROR KNN: m=257 is outside its range: 1..256"},
        {.name = "maxNeighbour 0",
         .in0 = points,
         .settings = {"maxNeighbour=0"},
         .status = 1,
         .message = "ERROR KNN: maxNeighbour=0 is outside its range: 1..100000000"},
        {.name = "maxNeighbour above its range",
         .in0 = points,
         .settings = {"maxNeighbour=100000001"},
         .status = 1,
         .message = "ERROR KNN: maxNeighbour=100000001 is outside its range: 1..100000000"},
        {.name = "optimisticStop above its range",
         .in0 = points,
         .settings = {"optimisticStop=1e6"},
         .status = 1,
         .message = "ERROR KNN: optimisticStop=1000000 is outside its range: 0..1000"},
        {.name = "optimisticStop negative",
         .in0 = points,
         .settings = {"optimisticStop=-0.5"},
         .status = 1,
         .message = "ERROR KNN: optimisticStop=-0.5 is outside its range: 0..1000"},
        {.name = "blockSize above its range",
         .in0 = points,
         .settings = {"blockSize=2000000000"},
         .status = 1,
         .message = "ERROR KNN: blockSize=2000000000 is outside its range: 1..100000000"},
        {.name = "distanceDefinition beyond its 8 bits",
         .in0 = points,
         .settings = {"distanceDefinition=256"},
         .status = 1,
         .message = "ERROR KNN: distanceDefinition=256 is outside its range: -128..127"},
        {.name = "distanceDefinition outside 0..4 is Manhattan",
         .in0 = points,
         .settings = {"distanceDefinition=7"},
         .rows = 4},
        {.name = "upper bounds accepted",
         .in0 = points,
         .settings = {"m=256", "maxNeighbour=100000000", "optimisticStop=1000", "k=255"},
         .rows = 4},
        {.name = "blockSize -5",
         .in0 = points,
         .settings = {"blockSize=-5"},
         .status = 1,
         .message = "ERROR blockSize=-5 must be at least 1"},
        // settings files
        {.name = "settings file blank",
         .in0 = points,
         .settingsXml = "\n",
         .status = 2,
         .message = "settings.xml line 2: not an action's settings: Premature end of document"},
        {.name = "settings file with an unquoted value",
         .in0 = points,
         .settingsXml = "<KNN k=3 primaryKey='id'>\n</KNN>\n",
         .status = 2,
         .message = "settings.xml line 1: not an action's settings"},
        {.name = "settings file cut short",
         .in0 = points,
         .settingsXml = "<KNN k='3' primaryKey='id'>\n<StringList><S>x</S",
         .status = 2,
         .message = "settings.xml line 2: not an action's settings"},
        {.name = "settings file with two actions",
         .in0 = points,
         .settingsXml = "<KNN k='3' primaryKey='id'>\n<StringList><S>x</S></StringList></KNN>\n<KNN k='5'/>\n",
         .status = 2,
         .message = "settings.xml line 3: not an action's settings: Extra content at end of document."},
        // paths
        {.name = "input without read permission", .in0 = noReadPermission, .status = 2, .message = "Permission denied"},
        // a huge cell is cut where a message quotes it
        {.name = "a huge cell quoted in a message is cut",
         .in0 = pointsWithX(QByteArray(100000, 'm').constData()),
         .status = 1,
         .message =
             "is not a number: 'mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm... (100000 characters)'"},
    };
    // k=2 is a default for the table and not a rule: cases such as k=0, k=256 or k=255 replace it
    // by coming later. primaryKey=id is fixed for the same columns that pointsWithX writes, and
    // false says there is no second pin.
    for (const Case& c : cases) runCase(c, "KNN", "x,y", {"primaryKey=id", "k=2"}, false);
    // The same list and fixed settings as above, so that the shared cases differ between KNN and
    // DatasetReduction by the action alone. A case added to sharedCases must hold for both
    // actions, message included.
    for (const Case& c : sharedCases) runCase(c, "KNN", "x,y", {"primaryKey=id", "k=2"}, false);
}

// Every case runs through the three algorithms; refusals before the run
// give the same answer whichever algorithm is set.
TEST(BadInput, DatasetReduction) {
    // Each entry must give the same answer for algo 0, 1 and 2, or it does not belong in this
    // table. The output has a row for each input row and not for each center: with newSize=3 the
    // four rows of "1e28 is fine for Manhattan" give four. The limit for the means is lower than
    // for KNN: 1.58456e+29 times 2 to the 31st is about the largest float, which leaves room for
    // adding up many rows, so 1e30 is refused.
    const Case cases[] = {
        // tables without rows or columns, odd shapes that are valid
        {.name = "empty file", .in0 = "", .status = 2, .message = "in0.csv: the file is empty"},
        {.name = "byte-order mark only", .in0 = "\xEF\xBB\xBF", .status = 2, .message = "in0.csv: the file is empty"},
        {.name = "one row, more centers wanted than rows", .in0 = oneRow, .rows = 1},
        {.name = "ragged row",
         .in0 = "id,x,y\na,1,1\nb,2\n",
         .status = 2,
         .message = "in0.csv line 3: the row has 2 fields, the header has 3"},
        {.name = "unterminated quote",
         .in0 = "id,x,y\na,1,1\n\"b,2,2\nc,3,3\n",
         .status = 2,
         .message = "in0.csv line 3: a quoted field is opened"},
        // rows summed into the centers' means in single precision
        {.name = "1e30 overflows the Manhattan means",
         .in0 = pointsWithX("1e30"),
         .settings = {"distanceDefinition=1"},
         .status = 1,
         .message = "ERROR var x is too large for the Manhattan distance and the centers' means (largest magnitude "
                    "1.58456e+29): '1e30'"},
        {.name = "1e28 is fine for Manhattan",
         .in0 = pointsWithX("1e28"),
         .settings = {"distanceDefinition=1"},
         .rows = 4},
        // refused settings
        {.name = "newSize 0",
         .in0 = points,
         .settings = {"newSize=0"},
         .status = 1,
         .message = "newSize=0 is below the minimum of 1"},
        {.name = "nRetry 0",
         .in0 = points,
         .settings = {"nRetry=0"},
         .status = 1,
         .message = "nRetry=0 is below the minimum of 1"},
        {.name = "nIter -1",
         .in0 = points,
         .settings = {"nIter=-1"},
         .status = 1,
         .message = "nIter=-1 is below the minimum of 1"},
        {.name = "blockSize 0",
         .in0 = points,
         .settings = {"blockSize=0"},
         .status = 1,
         .message = "blockSize=0 is below the minimum of 1"},
        {.name = "maxDistance inf",
         .in0 = points,
         .settings = {"maxDistance=inf"},
         .status = 1,
         .message = "ERROR DatasetReduction: maxDistance=inf must be a finite number"},
        {.name = "reductionFactor 0",
         .in0 = points,
         .settings = {"reductionFactor=0"},
         .status = 1,
         .message = "reductionFactor=0 is below the minimum of 1"},
        // upper bounds and ranges of the settings table
        {.name = "newSize above its range",
         .in0 = points,
         .settings = {"newSize=100000001"},
         .status = 1,
         .message = "ERROR DatasetReduction: newSize=100000001 is outside its range: 1..100000000"},
        {.name = "smartRetry 0",
         .in0 = points,
         .settings = {"smartRetry=0"},
         .status = 1,
         .message = "ERROR DatasetReduction: smartRetry=0 is outside its range: 1..100000000"},
        {.name = "m 0",
         .in0 = points,
         .settings = {"m=0"},
         .status = 1,
         .message = "ERROR DatasetReduction: m=0 is outside its range: 1..256"},
        {.name = "maxNeighbour above its range",
         .in0 = points,
         .settings = {"maxNeighbour=100000001"},
         .status = 1,
         .message = "ERROR DatasetReduction: maxNeighbour=100000001 is outside its range: 1..100000000"},
        {.name = "blockSize above its range",
         .in0 = points,
         .settings = {"blockSize=100000001"},
         .status = 1,
         .message = "ERROR DatasetReduction: blockSize=100000001 is outside its range: 1..100000000"},
        {.name = "nIter above its range",
         .in0 = points,
         .settings = {"nIter=1000001"},
         .status = 1,
         .message = "ERROR DatasetReduction: nIter=1000001 is outside its range: 1..1000000"},
        {.name = "distanceDefinition beyond its 8 bits",
         .in0 = points,
         .settings = {"distanceDefinition=-129"},
         .status = 1,
         .message = "ERROR DatasetReduction: distanceDefinition=-129 is outside its range: -128..127"},
        {.name = "Earth with three variables",
         .in0 = "id,x,y,z\na,1,1,1\n",
         .settings = {"distanceDefinition=4"},
         .list = "x,y,z",
         .status = 1,
         .message = "ERROR: Earth distance is not defined using 2 variables (latitude&longitude)"},
        // paths
        {.name = "missing file", .in0 = noFile, .status = 2, .message = "cannot open '"},
    };
    // The text serves twice, as the trace of a failure and as a fixed setting. No case in the two
    // tables sets algo itself, since a later value would win and the loop would run the same
    // algorithm three times; the cases about algo therefore stand after the loop.
    for (const char* algo : {"algo=0", "algo=1", "algo=2"}) {
        // This trace adds to the one runCase sets, so a failure names the algorithm as well as the
        // case. Without it the same case name would be reported up to three times with nothing to
        // tell the runs apart.
        SCOPED_TRACE(algo);
        // newSize=3 is below the four rows of the usual table, so there is something to reduce,
        // and nRetry=2 and reductionFactor=2 are small values above the minimum of 1 that the
        // messages state. A case that sets one of them replaces it.
        for (const Case& c : cases)
            runCase(c, "DatasetReduction", "x,y", {"primaryKey=id", algo, "newSize=3", "nRetry=2", "reductionFactor=2"},
                    false);
        // Repeats the shared cases with the same fixed settings as the table above. Each of them
        // thus runs four times in all, once for KNN and once for each algorithm here.
        for (const Case& c : sharedCases)
            runCase(c, "DatasetReduction", "x,y", {"primaryKey=id", algo, "newSize=3", "nRetry=2", "reductionFactor=2"},
                    false);
    }
    // The algorithm itself out of range.
    runCase({.name = "algo 4",
             .in0 = points,
             .settings = {"algo=4"},
             .status = 1,
             .message = "algo=4 is not one of 0 (graph grouping)"},
            "DatasetReduction", "x,y", {"primaryKey=id"}, false);
    // An algo beyond the byte that holds it would wrap round to 0.
    runCase({.name = "algo 256",
             .in0 = points,
             .settings = {"algo=256"},
             .status = 1,
             .message = "ERROR DatasetReduction: algo=256 is outside its range: 0..3"},
            "DatasetReduction", "x,y", {"primaryKey=id"}, false);
    // A settings file cut short.
    runCase({.name = "settings file cut short",
             .in0 = points,
             .settingsXml = "<DatasetReduction newSize='3' algo='1",
             .status = 2,
             .message = "settings.xml line 1: not an action's settings"},
            "DatasetReduction", "x,y", {}, false);
}

namespace {

// Three products A (margin 2, at most 2 customers), B (1, 2), C (1, 1)
// and three customers.
QByteArray productsWith(const char* rowA) {
    return QByteArray("ProductName,Margin,MaxQuantity\n") + rowA + "\nB,1,2\nC,1,1\n";
}
// Puts the given text where customer c1's probability for product A belongs and leaves the other
// eight cells valid. That is why the revenue messages name customer c1 and product A. As with the
// products, the text is not quoted.
QByteArray customersWith(const char* probabilityA) {
    // The columns after id carry the product names of productsWith, because the action finds a
    // product's probabilities by the column of that name; a customer table without column C is
    // refused. Changing a name means changing it in both helpers and in the list A,B,C.
    return QByteArray("id,A,B,C\nc1,") + probabilityA + ",0.2,0.1\nc2,0.1,0.6,0.3\nc3,0.4,0.4,0.4\n";
}

} // namespace

// Each case pairs a customer table on pin 0 with a product table on pin 1 and normally spoils one
// of them, keeping the other at the valid tables below, so that the refusal can be put down to one
// cell, row or setting. Cases about settings keep both tables valid.
TEST(BadInput, AssignmentSolver) {
    // Valid on its own: margin 2 and a maximum of 2 for A. Cases about the customers or the
    // settings use it unchanged.
    const QByteArray products = productsWith("A,2,2");
    // With margin 2 the revenue of c1 for A is 0.5 times 2, well within range. The same 0.5 is
    // enough to push the case with margin 1e39 over the limit: 5e38 is beyond 3.40282e+38, and the
    // message quotes the probability and the margin.
    const QByteArray customers = customersWith("0.5");
    const QByteArray productHeader = "ProductName,Margin,MaxQuantity\n";
    // The quantity cases walk along the edge of a 32-bit integer: 2147483647 is accepted,
    // 2147483648 is refused, and 2.0 passes as whole where 2.5 does not. nAds=4 with three
    // products is refused when the products come from the list, but gives a warning and a normal
    // output with useNameFromList=0. The message on probabilities above 1 counts 1.5 and 2 but not
    // the cell that is exactly 1, hence two.
    const Case cases[] = {
        // tables without rows or columns, odd shapes that are valid
        {.name = "products: empty file",
         .in0 = customers,
         .in1 = "",
         .status = 2,
         .message = "in1.csv: the file is empty"},
        {.name = "products: header only",
         .in0 = customers,
         .in1 = productHeader,
         .status = 1,
         .message = "ERROR: No table with problem definition on pin 1?"},
        {.name = "products: columns missing",
         .in0 = customers,
         .in1 = "Name,Margin\nA,1\n",
         .status = 1,
         .message = "ERROR cannot find column 'ProductName' on pin 1"},
        {.name = "products: name twice in table mode",
         .in0 = customers,
         .in1 = productsWith("A,2,2\nA,1,2"),
         .settings = {"useNameFromList=0"},
         .status = 1,
         .message = "ERROR product 'A' is on more than one row of the table on pin 1"},
        {.name = "products: listed name on two rows",
         .in0 = customers,
         .in1 = productsWith("A,2,2\nA,1,2"),
         .status = 1,
         .message = "ERROR product 'A' is on more than one row of the table on pin 1 (while reading"},
        // --list refuses a name given twice itself; a settings file reaches
        // the action's own check.
        {.name = "products: name twice in the list",
         .in0 = customers,
         .in1 = products,
         .settingsXml = "<AssignmentSolver nAds='1' primaryKey='id' highLevelIteration='1' intensification='1'>"
                        "<StringList><S>A</S><S>B</S><S>A</S></StringList></AssignmentSolver>",
         .status = 2,
         .message = "settings.xml: 'A' is listed twice in the name list"},
        {.name = "products: name twice in --list",
         .in0 = customers,
         .in1 = products,
         .list = "A,B,A",
         .status = 2,
         .message = "--list 'A,B,A': 'A' is listed twice"},
        {.name = "products: listed name without a row",
         .in0 = customers,
         .in1 = products,
         .list = "A,B,D",
         .status = 1,
         .message = "ERROR cannot find Margin, MinQuantity, MaxQuantity for product 'D' in table on pin 1"},
        {.name = "products: ragged row",
         .in0 = customers,
         .in1 = productsWith("A,2"),
         .status = 2,
         .message = "in1.csv line 2: the row has 2 fields, the header has 3"},
        {.name = "products: unterminated quote",
         .in0 = customers,
         .in1 = productsWith("\"A,2,2"),
         .status = 2,
         .message = "in1.csv line 2: a quoted field is opened"},
        {.name = "products: folder",
         .in0 = customers,
         .in1 = aFolder,
         .status = 2,
         .message = "in1.csv': Is a directory"},
        {.name = "customers: missing file", .in0 = noFile, .in1 = products, .status = 2, .message = "cannot open '"},
        {.name = "customers: header only", .in0 = "id,A,B,C\n", .in1 = products},
        {.name = "customers: one",
         .in0 = "id,A,B,C\nc1,0.5,0.2,0.1\n",
         .in1 = products,
         .settings = {"nAds=2"},
         .rows = 1},
        {.name = "customers: identical",
         .in0 = "id,A,B,C\nc1,0.5,0.5,0.5\nc2,0.5,0.5,0.5\nc3,0.5,0.5,0.5\n",
         .in1 = products,
         .rows = 3},
        {.name = "customers: product column missing",
         .in0 = "id,A,B\nc1,0.5,0.2\n",
         .in1 = products,
         .status = 1,
         .message = "ERROR cannot find column 'C' on pin 0"},
        {.name = "customers: key column missing",
         .in0 = "key,A,B,C\nc1,0.5,0.2,0.1\n",
         .in1 = products,
         .status = 2,
         .message = "primaryKey 'id' is not a column of input pin 0 (its columns: key, A, B, C)"},
        {.name = "customers: column name twice",
         .in0 = "id,A,A,B,C\nc1,0.5,0.9,0.2,0.1\n",
         .in1 = products,
         .message = "in0.csv line 1: the column name 'A' appears more than once; the first is used",
         .rows = 1},
        // cells of the products
        {.name = "margin text",
         .in0 = customers,
         .in1 = productsWith("A,lots,2"),
         .status = 1,
         .message = "ERROR margin is not a number: 'lots'"},
        {.name = "margin nan",
         .in0 = customers,
         .in1 = productsWith("A,nan,2"),
         .status = 1,
         .message = "ERROR margin is not a number: 'nan'"},
        {.name = "margin inf",
         .in0 = customers,
         .in1 = productsWith("A,inf,2"),
         .status = 1,
         .message = "ERROR margin is not a number: 'inf'"},
        {.name = "margin 1e309",
         .in0 = customers,
         .in1 = productsWith("A,1e309,2"),
         .status = 1,
         .message = "ERROR margin is not a number: '1e309'"},
        {.name = "margin 1e39 makes a revenue beyond a float",
         .in0 = customers,
         .in1 = productsWith("A,1e39,2"),
         .status = 1,
         .message = "ERROR the expected revenue of customer 'c1' for product 'A' is beyond the single-precision range "
                    "(3.40282e+38): probability '0.5' times margin 1e+39"},
        {.name = "margin negative", .in0 = customers, .in1 = productsWith("A,-2,2"), .rows = 3},
        {.name = "margin tiny", .in0 = customers, .in1 = productsWith("A,1e-320,2"), .rows = 3},
        {.name = "quantity text",
         .in0 = customers,
         .in1 = productsWith("A,2,some"),
         .status = 1,
         .message = "ERROR maximum quantity is not a number: 'some'"},
        {.name = "quantity -inf",
         .in0 = customers,
         .in1 = productsWith("A,2,-inf"),
         .status = 1,
         .message = "ERROR maximum quantity is not a number: '-inf'"},
        {.name = "quantity negative", .in0 = customers, .in1 = productsWith("A,2,-3"), .rows = 3},
        // a stock count is a whole number the stock can be kept in
        {.name = "quantity huge",
         .in0 = customers,
         .in1 = productsWith("A,2,1e300"),
         .status = 1,
         .message = "ERROR maximum quantity must be a whole number from -2147483648 to 2147483647: '1e300' (while "
                    "reading"},
        {.name = "quantity just beyond the integers",
         .in0 = customers,
         .in1 = productsWith("A,2,2147483648"),
         .status = 1,
         .message = "ERROR maximum quantity must be a whole number"},
        {.name = "quantity fractional",
         .in0 = customers,
         .in1 = productsWith("A,2,2.5"),
         .status = 1,
         .message = "ERROR maximum quantity must be a whole number from -2147483648 to 2147483647: '2.5'"},
        {.name = "quantity 2.0 is whole", .in0 = customers, .in1 = productsWith("A,2,2.0"), .rows = 3},
        {.name = "quantity the largest integer", .in0 = customers, .in1 = productsWith("A,2,2147483647"), .rows = 3},
        {.name = "every quantity 0",
         .in0 = customers,
         .in1 = "ProductName,Margin,MaxQuantity\nA,2,0\nB,1,0\nC,1,0\n",
         .settings = {"nAds=1"},
         .message = "every product has a maximum quantity of 0",
         .rows = 3},
        {.name = "more ads than products in table mode",
         .in0 = customers,
         .in1 = products,
         .settings = {"useNameFromList=0", "nAds=4"},
         .message = "There will be some customers without any products",
         .rows = 3},
        // cells of the customers
        {.name = "probability null",
         .in0 = customersWith(""),
         .in1 = products,
         .status = 1,
         .message = "ERROR probability is not a number: ''"},
        {.name = "probability text",
         .in0 = customersWith("high"),
         .in1 = products,
         .status = 1,
         .message = "ERROR probability is not a number: 'high'"},
        {.name = "probability -inf",
         .in0 = customersWith("-inf"),
         .in1 = products,
         .status = 1,
         .message = "ERROR probability is not a number: '-inf'"},
        {.name = "probability 1e308",
         .in0 = customersWith("1e308"),
         .in1 = products,
         .status = 1,
         .message = "ERROR the expected revenue of customer 'c1' for product 'A' is beyond the single-precision range"},
        {.name = "probability negative", .in0 = customersWith("-0.5"), .in1 = products, .rows = 3},
        {.name = "probability tiny", .in0 = customersWith("1e-320"), .in1 = products, .rows = 3},
        {.name = "probabilities above 1 are warned about once",
         .in0 = "id,A,B,C\nc1,1.5,0.2,0.1\nc2,0.1,2,0.3\nc3,0.4,0.4,1\n",
         .in1 = products,
         .message = "warning: Assignment WARNING: 2 probability cells are above 1 (a purchase probability is at most "
                    "1); their expected revenues are used as they are\n",
         .rows = 3},
        // refused settings
        {.name = "highLevelIteration negative",
         .in0 = customers,
         .in1 = products,
         .settings = {"highLevelIteration=-1"},
         .status = 1,
         .message = "ERROR AssignmentSolver: highLevelIteration=-1 is outside its range: at least 0"},
        {.name = "stopInnerLoop negative",
         .in0 = customers,
         .in1 = products,
         .settings = {"stopInnerLoop=-5"},
         .status = 1,
         .message = "ERROR AssignmentSolver: stopInnerLoop=-5 is outside its range: at least 0"},
        {.name = "nAds 0",
         .in0 = customers,
         .in1 = products,
         .settings = {"nAds=0"},
         .status = 1,
         .message = "ERROR invalid number of ads to show to customer."},
        {.name = "nAds -2",
         .in0 = customers,
         .in1 = products,
         .settings = {"nAds=-2"},
         .status = 1,
         .message = "ERROR invalid number of ads to show to customer."},
        {.name = "nAds a word",
         .in0 = customers,
         .in1 = products,
         .settings = {"nAds=two"},
         .status = 2,
         .message = "--setting nAds=two: nAds must be a whole number"},
        {.name = "nAds above the listed products",
         .in0 = customers,
         .in1 = products,
         .settings = {"nAds=4"},
         .status = 1,
         .message = "ERROR Too many ads to show to customer."},
        {.name = "nIter 0",
         .in0 = customers,
         .in1 = products,
         .settings = {"nIter=0"},
         .status = 1,
         .message = "ERROR invalid nIter=0"},
        {.name = "tabuListSize -1",
         .in0 = customers,
         .in1 = products,
         .settings = {"tabuListSize=-1"},
         .status = 1,
         .message = "ERROR invalid tabuListSize=-1: the tabu tenure must be between 0 and 1000000 iterations."},
        {.name = "tabuListSize 2000000000",
         .in0 = customers,
         .in1 = products,
         .settings = {"tabuListSize=2000000000"},
         .status = 1,
         .message = "ERROR invalid tabuListSize=2000000000"},
        // accepted extremes of the complex search
        {.name = "huge no-improvement count",
         .in0 = customers,
         .in1 = products,
         .settings = {"stoppinCriteriaNIterWithoutImprovements=2147483647"},
         .rows = 3},
        {.name = "percentile out of 0..1",
         .in0 = customers,
         .in1 = products,
         .settings = {"rhoStartPercentile=7"},
         .rows = 3},
        {.name = "percentile nan",
         .in0 = customers,
         .in1 = products,
         .settings = {"rhoStartPercentile=nan"},
         .status = 1,
         .message = "ERROR invalid rhoStartPercentile=nan: a finite number is needed (0 to 1)."},
        // settings files
        {.name = "settings file with a bad tag",
         .in0 = customers,
         .in1 = products,
         .settingsXml = "<AssignmentSolver nAds='1'></Assignment>",
         .status = 2,
         .message = "settings.xml line 1: not an action's settings"},
        {.name = "settings file cut short",
         .in0 = customers,
         .in1 = products,
         .settingsXml = "<AssignmentSolver nAds='1' primaryKey='id'>\n<StringList><S>A</S><S>B",
         .status = 2,
         .message = "settings.xml line 2: not an action's settings"},
    };
    // One ad, one high-level iteration and intensification on are the defaults, and cases replace
    // them by naming the setting again. true makes runCase write in1.csv and pass pin 1; without
    // it the products of each case would go unused.
    for (const Case& c : cases)
        runCase(c, "AssignmentSolver", "A,B,C",
                {"primaryKey=id", "nAds=1", "highLevelIteration=1", "intensification=1"}, true);
}

namespace {

// A run as a user types it, in a folder of small files: the command, its
// exit status, what the log says (and must not say), and what the folder
// holds afterwards.
struct CommandCase {
    // Goes into the trace of runCommandCase, and so is what identifies the case when a check
    // fails.
    const char* name;
    // Each @ is replaced by the folder's path and a slash, wherever it stands, so "0=@in.csv" and
    // "sqlite:@d.db:t" both work. The price is that an argument cannot hold an @ of its own.
    QStringList arguments;                    // "@" before a name: that file of the folder
    // These files are part of the folder before the run, so they need not be named in added. An
    // output written onto one of them creates no new entry.
    std::map<QString, QByteArray> files = {}; // written before the run
    // The target is used as it stands, without the @ replacement, and a relative one is resolved
    // from the link's own folder. Targets need not exist when the link is made, which is how two
    // links can point at each other to form a loop.
    std::map<QString, QString> links = {};    // name -> target, symbolic links made before the run
    int status = 0;
    // An @ in it is replaced in the same way as in the arguments, so a message can quote "@in.csv"
    // and still match the full path that the program prints. Left empty it matches any log.
    const char* message = "";                    // a part of the log
    // Taken literally, without the @ replacement. Used where the right message alone is not
    // enough, for example to show that a repeated setting is reported with its last value and the
    // earlier one is not mentioned.
    const char* absent = nullptr;                // a text the log must not hold
    // Left empty, the folder must hold the same names after the run as before. That fits refused
    // runs, but also successful ones that write to standard output, to a device or through a link
    // to an existing file.
    QStringList added = {};                      // the entries the run adds to the folder
    // Needed besides the check on names, since an overwritten input would still be listed. The
    // cases that try to write onto an input or a settings file give its original bytes here.
    std::map<QString, QByteArray> contents = {}; // files whose bytes must be these afterwards
    // A name in the folder without the @, as runCommandCase adds the path itself. Setting this or
    // stdoutTo makes the run go through runRedirected.
    const char* stdinFrom = nullptr;             // standard input redirected from this file of the folder
    const char* stdoutTo = nullptr;              // standard output appended to this file of the folder
};

// runBrixrun with standard input and output redirected to files, as a shell
// does with < and >>.
RunResult runRedirected(const QStringList& arguments, const QString& stdinFrom, const QString& stdoutTo) {
    ensureApplication();
    QProcess process;
    // The program is started directly with a list of arguments and no shell in between, so blanks,
    // quotes and dollar signs need no escaping, and the redirections have to be made through
    // QProcess.
    process.setProgram(brixrunPath());
    process.setArguments(arguments);
    // An empty path means no redirection. Both redirections must be set before start, because they
    // take effect when the process is launched.
    if (!stdinFrom.isEmpty()) process.setStandardInputFile(stdinFrom);
    // Append stands for >> and is essential to the case that sends standard output to its own
    // input: QProcess truncates by default, which would empty in.csv before the program had a
    // chance to refuse, and the comparison of its bytes would fail whatever the program did.
    if (!stdoutTo.isEmpty()) process.setStandardOutputFile(stdoutTo, QIODevice::Append);
    process.start();
    process.waitForStarted();
    // Ends in the same kind of result and with the same limit of 60000 as the runs without
    // redirection, so that runCommandCase can check both in one way.
    return finishBrixrun(process, 60000);
}

// Four points: a (0,0), b (1,0), c (0,2), d (3,3), enough rows for k=2. The cases that must not
// change the input compare the file with exactly these bytes afterwards.
const QByteArray knnPoints = "id,x,y\na,0,0\nb,1,0\nc,0,2\nd,3,3\n";
// Probabilities chosen so that the revenue shows how it was computed: 0.201 times 12 and 0.3 times
// 12 come out with different digits in single and in double precision.
// ExpectedRevenueIsWrittenFromTheNumbersRead depends on these values, so a change here needs new
// expected texts there.
const QByteArray customerTable = "id,A,B\nc1,0.201,0.5\nc2,0.3,0.1\n";
// The margin of 0 for B makes its revenue 0 whatever the probability, even for c1, whose
// probability for B is the higher one. With a maximum of 2 for each product, neither runs out with
// two customers.
const QByteArray productTable = "ProductName,Margin,MaxQuantity\nA,12,2\nB,0,2\n";

// Builds the common KNN command line. What a case adds goes to the end, so a further "--setting",
// "k=1" replaces k=2. The variable list is a parameter of its own and not part of more, so a case
// can replace it without giving --list twice.
QStringList knnRun(QStringList more = {}, const char* list = "x,y") {
    return QStringList{"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=2", "--list", list} + more;
}

// The counterpart of knnRun for the action with two inputs. Both pins are already bound to
// customers.csv and products.csv, so a case must supply files of these names and adds no more than
// its own settings and an output.
QStringList assignmentRun(QStringList more = {}, const char* list = "A,B") {
    return QStringList{"--action",  "AssignmentSolver", "--setting", "primaryKey=id",
                       "--setting", "nAds=1",           "--list",    list,
                       "--in",      "0=@customers.csv", "--in",      "1=@products.csv"} +
           more;
}

// Prepares a folder with the case's files and links, runs the command and compares four things:
// exit status, log, names in the folder, and the bytes or links that had to survive. The list of
// names is taken before the run, so the expectation is what was there plus what the case says is
// added.
void runCommandCase(const CommandCase& c) {
    SCOPED_TRACE(c.name);
    RunnerDir dir;
    for (const auto& [name, bytes] : c.files) dir.writeFile(name, bytes);
    // Links come after the files, though a link would also be made without its target. If one
    // cannot be made, ASSERT leaves this function without running the command, as the result would
    // say nothing about links; the loop in the test goes on with the next case.
    for (const auto& [name, target] : c.links) ASSERT_TRUE(QFile::link(target, dir.path(name))) << name.toStdString();
    QStringList before = dir.entries();
    QStringList arguments;
    // Taken by value because replace changes the string in place and the case is constant.
    for (QString argument : c.arguments) {
        // "0=@in.csv", "@in.csv", "sqlite:@d.db:t": the folder's file.
        argument.replace(QLatin1Char('@'), dir.path() + QLatin1Char('/'));
        arguments << argument;
    }
    // The ordinary helper is used unless at least one stream is redirected. The pointers are
    // tested one by one, and an empty QString tells runRedirected to leave that stream as it is.
    const RunResult run = c.stdinFrom || c.stdoutTo
                              ? runRedirected(arguments, c.stdinFrom ? dir.path(c.stdinFrom) : QString(),
                                              c.stdoutTo ? dir.path(c.stdoutTo) : QString())
                              : runBrixrun(arguments, {}, 60000);
    const std::string log = run.errText().toStdString();
    EXPECT_FALSE(run.crashed) << log;
    EXPECT_EQ(run.exitCode, c.status) << log;
    // The replacement has to be the same as for the arguments above, or a message that quotes a
    // path given with @ could not match.
    EXPECT_TRUE(run.errText().contains(QString::fromUtf8(c.message).replace("@", dir.path() + "/")))
        << "wanted: " << c.message << "\n"
        << log;
    // Only checked when the case gives a text; an empty text would be found in any log, so it is
    // nullptr that stands for "nothing to check".
    if (c.absent) {
        EXPECT_FALSE(run.errText().contains(QString::fromUtf8(c.absent))) << log;
    }
    // The added names are put at the end and the list is sorted, as the comparison depends on the
    // order. A name in added that existed before the run would stand twice here and make the check
    // fail.
    QStringList after = before + c.added;
    after.sort();
    EXPECT_EQ(dir.entries(), after) << log; // no temporary file either
    for (const auto& [name, bytes] : c.contents) EXPECT_EQ(dir.readFile(name), bytes) << name.toStdString();
    // Guards against an output that is written to a temporary file and then renamed over the link:
    // the content would look right, but the link would have turned into a plain file. isSymLink
    // looks at the entry itself and does not follow it.
    for (const auto& [name, target] : c.links) EXPECT_TRUE(QFileInfo(dir.path(name)).isSymLink()) << name.toStdString();
}

} // namespace

// The command-line faults of a careless user: outputs that would destroy
// what they should not, settings that would silently do nothing, messages
// that must say what to do.
TEST(BadInput, CommandLines) {
    // Hides the constant points at namespace level within this test. The same map serves as files,
    // and as contents in the cases where the input has to come through untouched, so the two
    // cannot drift apart.
    const std::map<QString, QByteArray> points = {{"in.csv", knnPoints}};
    const std::map<QString, QByteArray> assignment = {{"customers.csv", customerTable}, {"products.csv", productTable}};
    // Some numbers come from counting. With a limit of 12 bytes, "longname,1,1" has 12 characters
    // and is refused, so its line end counts too; the quoted record has 13 without its last line
    // end. A million digits and an x make the 1000001 characters of the cut attribute. Seven unset
    // variables are shown as five names and "2 more". The bytes C2 9B are one control character in
    // UTF-8, shown as \x9b in the message.
    const CommandCase cases[] = {
        // outputs onto what exists
        {.name = "output through a symbolic link keeps the link",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@link.csv"}),
         .files = {{"in.csv", knnPoints}, {"target.csv", "old"}},
         .links = {{"link.csv", "target.csv"}}},
        {.name = "output onto a character device writes into it",
         .arguments = knnRun({"--in", "@in.csv", "--out", "/dev/null"}),
         .files = points},
        {.name = "settings saved onto the input",
         .arguments = knnRun({"--in", "@in.csv", "--save-settings", "@in.csv"}),
         .files = points,
         .status = 2,
         .message = "--save-settings @in.csv is the file of input pin 0 (@in.csv): the settings would overwrite it",
         .contents = points},
        {.name = "settings saved onto the output",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@out.csv", "--save-settings", "@out.csv"}),
         .files = points,
         .status = 2,
         .message = "--save-settings @out.csv is the file of output pin 0 (@out.csv)"},
        {.name = "settings to standard output with the table",
         .arguments = knnRun({"--in", "@in.csv", "--save-settings", "-"}),
         .files = points,
         .status = 2,
         .message = "--save-settings - and the table of output pin 0 would both go to standard output"},
        {.name = "output onto the input",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@in.csv"}),
         .files = points,
         .status = 2,
         .message = "output pin 0 (@in.csv) would replace input pin 0 (@in.csv)",
         .contents = points},
        {.name = "output onto the input spelt with ./",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@./in.csv"}),
         .files = points,
         .status = 2,
         .message = "would replace input pin 0",
         .contents = points},
        {.name = "output onto a link to the input",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@link.csv"}),
         .files = points,
         .links = {{"link.csv", "in.csv"}},
         .status = 2,
         .message = "would replace input pin 0",
         .contents = points},
        // nothing the run reads or runs is replaced, however it is named
        {.name = "output onto the file standard input comes from",
         .arguments = knnRun({"--in", "-", "--out", "@in.csv"}),
         .files = points,
         .status = 2,
         .message = "output pin 0 (@in.csv) would replace input pin 0 (standard input, redirected from that file)",
         .contents = points,
         .stdinFrom = "in.csv"},
        {.name = "standard output appended to the input",
         .arguments = knnRun({"--in", "@in.csv"}),
         .files = points,
         .status = 2,
         .message = "output pin 0 (standard output, redirected to a file) would replace input pin 0 (@in.csv)",
         .contents = points,
         .stdoutTo = "in.csv"},
        {.name = "output onto the settings file",
         .arguments = {"--settings", "@knn.xml", "--in", "@in.csv", "--out", "@knn.xml"},
         .files = {{"in.csv", knnPoints},
                   {"knn.xml", "<KNN primaryKey='id' k='2'><StringList><S>x</S></StringList></KNN>"}},
         .status = 2,
         .message = "output pin 0 (@knn.xml) would replace the settings file @knn.xml",
         .contents = {{"knn.xml", "<KNN primaryKey='id' k='2'><StringList><S>x</S></StringList></KNN>"}}},
        {.name = "an SQLite output onto the settings file",
         .arguments = {"--settings", "@knn.xml", "--in", "@in.csv", "--out", "sqlite:@knn.xml:t"},
         .files = {{"in.csv", knnPoints},
                   {"knn.xml", "<KNN primaryKey='id' k='2'><StringList><S>x</S></StringList></KNN>"}},
         .status = 2,
         .message = "output pin 0 (table 't' of '@knn.xml') would replace the settings file @knn.xml",
         .contents = {{"knn.xml", "<KNN primaryKey='id' k='2'><StringList><S>x</S></StringList></KNN>"}}},
        {.name = "the summary onto the settings file",
         .arguments = {"--settings", "@knn.xml", "--in", "@in.csv", "--out", "@out.csv", "--summary", "@knn.xml"},
         .files = {{"in.csv", knnPoints}, {"knn.xml", "<KNN primaryKey='id' k='2'><StringList><S>x</S></StringList></KNN>"}},
         .status = 2,
         .message = "--summary @knn.xml would replace the settings file @knn.xml",
         .contents = {{"knn.xml", "<KNN primaryKey='id' k='2'><StringList><S>x</S></StringList></KNN>"}}},
        {.name = "settings saved onto the settings file read",
         .arguments = {"--settings", "@knn.xml", "--save-settings", "@knn.xml"},
         .files = {{"knn.xml", "<KNN primaryKey='id' k='2'><StringList><S>x</S></StringList></KNN>"}},
         .status = 2,
         .message = "--save-settings @knn.xml would replace the settings file @knn.xml",
         .contents = {{"knn.xml", "<KNN primaryKey='id' k='2'><StringList><S>x</S></StringList></KNN>"}}},
        {.name = "output pin the action does not have",
         .arguments = knnRun({"--in", "@in.csv", "--out", "1=@x.csv"}),
         .files = points,
         .status = 2,
         .message = "--out 1: the KNN has 1 output pin (pin 0)"},
        // settings that would silently do nothing
        {.name = "minDist text",
         .arguments = knnRun({"--setting", "minDist=abc", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = points,
         .status = 2,
         .message = "--setting minDist=abc: minDist must be a number"},
        {.name = "minDist from an unset host variable",
         .arguments = knnRun({"--setting", "minDist=${UNSET}", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = points,
         .status = 2,
         .message = "--setting minDist=${UNSET}: the host variable UNSET is not set (give --set UNSET=VALUE)"},
        {.name = "minDist text from a host variable",
         .arguments =
             knnRun({"--setting", "minDist=${GAP}", "--set", "GAP=wide", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = points,
         .status = 2,
         .message = "minDist must be a number ('wide' with the host variables put in)"},
        {.name = "nAds refusal shows the value",
         .arguments = assignmentRun({"--setting", "nAds=0", "--out", "@out.csv"}),
         .files = assignment,
         .status = 1,
         .message = "ERROR invalid number of ads to show to customer. nAds='0'"},
        {.name = "from column missing",
         .arguments = knnRun({"--setting", "from=isQuery", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = points,
         .status = 1,
         .message = "ERROR cannot find column 'isQuery' on pin 0 (the from setting)"},
        {.name = "a setting repeated: the last one counts",
         .arguments = knnRun({"--setting", "k=3", "--setting", "k=99999999999", "--in", "@in.csv"}),
         .files = points,
         .status = 2,
         .message = "--setting k=99999999999: the KNN reads k as a number, and '99999999999' is not one it reads",
         .absent = "k=3"},
        {.name = "a number setting whose default is 0, given a text",
         .arguments = knnRun({"--setting", "algo=abc", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = points,
         .status = 2,
         .message = "--setting algo=abc: the KNN reads algo as a number, and 'abc' is not one it reads (it would "
                    "be 0, the default)",
         .absent = "changes nothing"},
        // a setting given at its default value is what the user meant
        {.name = "a text setting at its default is neither refused nor warned about",
         .arguments = knnRun({"--setting", "from=", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = points,
         .absent = "warning:",
         .added = {"out.csv"}},
        {.name = "a number setting at its default is not warned about",
         .arguments =
             knnRun({"--setting", "k=10", "--setting", "optimisticStop=0.9", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = points,
         .absent = "warning:",
         .added = {"out.csv"}},
        {.name = "a misspelt setting gets the closest name",
         .arguments = knnRun({"--setting", "kk=5", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = points,
         .message = "warning: --setting kk=5 changes nothing: the KNN has no setting kk (did you mean k?)",
         .added = {"out.csv"}},
        {.name = "an unknown setting far from every name points to --describe",
         .arguments = knnRun({"--setting", "colour=red", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = points,
         .message = "the KNN has no setting colour (brixrun --describe KNN lists its settings)",
         .added = {"out.csv"}},
        {.name = "a misspelt attribute in a settings file gets the closest name",
         .arguments = {"--settings", "@s.xml", "--in", "@in.csv", "--out", "@out.csv"},
         .files = {{"in.csv", knnPoints},
                   {"s.xml", "<KNN version='2.08' primaryKey='id' maxNeighbor='50'><StringList><S>x</S><S>y</S>"
                             "</StringList></KNN>"}},
         .message = "s.xml: maxNeighbor='50' changes nothing: the KNN has no setting maxNeighbor (did you mean "
                    "maxNeighbour?)",
         .absent = "version",
         .added = {"out.csv"}},
        // integer settings given a decimal or a number in another form
        {.name = "algo 1.0 on the command line",
         .arguments = knnRun({"--setting", "algo=1.0", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = points,
         .status = 2,
         .message = "--setting algo=1.0: the KNN reads algo as a number, and '1.0' is not one it reads (it would be "
                    "0, the default): algo takes a whole number, 0..1"},
        {.name = "distanceDefinition 1.5 on the command line",
         .arguments = knnRun({"--setting", "distanceDefinition=1.5", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = points,
         .status = 2,
         .message = "--setting distanceDefinition=1.5: the KNN reads distanceDefinition as a number, and '1.5' is "
                    "not one it reads"},
        {.name = "algo 1.0 in a settings file",
         .arguments = {"--settings", "@s.xml", "--in", "@in.csv", "--out", "@out.csv"},
         .files = {{"in.csv", knnPoints},
                   {"s.xml", "<KNN primaryKey='id' algo='1.0'><StringList><S>x</S><S>y</S></StringList></KNN>"}},
         .status = 2,
         .message = "s.xml: algo='1.0': the KNN reads algo as a number, and '1.0' is not one it reads"},
        {.name = "k 1e1 in a settings file",
         .arguments = {"--settings", "@s.xml", "--in", "@in.csv", "--out", "@out.csv"},
         .files = {{"in.csv", knnPoints},
                   {"s.xml", "<KNN primaryKey='id' k='1e1'><StringList><S>x</S><S>y</S></StringList></KNN>"}},
         .status = 2,
         .message = "s.xml: k='1e1': the KNN reads k as a number, and '1e1' is not one it reads (it would be 0): k "
                    "takes a whole number, 1..255"},
        {.name = "a flag given 2",
         .arguments = assignmentRun({"--setting", "intensification=2", "--out", "@out.csv"}),
         .files = assignment,
         .status = 2,
         .message = "--setting intensification=2: intensification takes 0 or 1"},
        // settings files get the command line's rules
        {.name = "a settings file with two name lists",
         .arguments = {"--settings", "@s.xml", "--in", "@in.csv", "--out", "@out.csv"},
         .files = {{"in.csv", knnPoints},
                   {"s.xml", "<KNN primaryKey='id'><StringList><S>x</S></StringList><StringList><S>y</S>"
                             "</StringList></KNN>"}},
         .status = 2,
         .message = "s.xml: the KNN holds 2 name lists (StringList elements); only one is read"},
        {.name = "a settings file listing a variable twice",
         .arguments = {"--settings", "@s.xml", "--in", "@in.csv", "--out", "@out.csv"},
         .files = {{"in.csv", knnPoints},
                   {"s.xml", "<KNN primaryKey='id'><StringList><S>x</S><S>x</S></StringList></KNN>"}},
         .status = 2,
         .message = "s.xml: 'x' is listed twice in the name list"},
        {.name = "a settings file naming a setting twice in two cases",
         .arguments = {"--settings", "@s.xml", "--in", "@in.csv", "--out", "@out.csv"},
         .files = {{"in.csv", knnPoints},
                   {"s.xml", "<KNN primaryKey='id' k='3' K='5'><StringList><S>x</S></StringList></KNN>"}},
         .status = 2,
         .message = "s.xml: the setting K is given twice ('k' and 'K')"},
        {.name = "a settings file with an entity its DTD does not define",
         .arguments = {"--settings", "@s.xml", "--in", "@in.csv", "--out", "@out.csv"},
         .files = {{"in.csv", knnPoints},
                   {"s.xml", "<!DOCTYPE KNN SYSTEM 'knn.dtd'><KNN primaryKey='id'><StringList><S>&col;</S>"
                             "</StringList></KNN>"}},
         .status = 2,
         .message = "the entity reference &col; is not resolved"},
        {.name = "a misspelt setting repeated: the warning names the last",
         .arguments = knnRun({"--setting", "kk=3", "--setting", "kk=4", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = points,
         .message = "warning: --setting kk=4 changes nothing",
         .absent = "kk=3",
         .added = {"out.csv"}},
        {.name = "no primaryKey",
         .arguments = {"--action", "KNN", "--list", "x,y", "--in", "@in.csv", "--out", "@out.csv"},
         .files = points,
         .status = 2,
         .message = "primaryKey is not set: name the column that holds the rows' keys with --setting "
                    "primaryKey=COLUMN (or in the settings file); the columns of input pin 0: id, x, y"},
        {.name = "a settings file without end is refused by its size",
         .arguments = {"--settings", "/dev/zero", "--in", "@in.csv"},
         .files = points,
         .status = 2,
         .message = "/dev/zero: the settings file is larger than 64 MiB, more than one action's settings"},
        {.name = "a huge attribute is cut in the message",
         .arguments = {"--settings", "@big.xml", "--in", "@in.csv"},
         .files = {{"in.csv", knnPoints}, {"big.xml", "<KNN primaryKey='id' k='" + QByteArray(1000000, '7') + "x'/>"}},
         .status = 2,
         .message = "... (1000001 characters)"},
        // messages
        {.name = "empty product list",
         .arguments = assignmentRun({"--out", "@out.csv"}, ""),
         .files = assignment,
         .status = 1,
         .message = "ERROR the product list is empty"},
        {.name = "a value error names the line",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@out.csv"}),
         .files = {{"in.csv", "id,x,y\na,0,0\n\"b\nc\",many,1\n"}},
         .status = 1,
         .message = "ERROR var x is not a number: 'many' (while reading @in.csv line 3)"},
        {.name = "control characters quoted from a cell are shown, not obeyed",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@out.csv"}),
         .files = {{"in.csv", "id,x,y\na,0,0\nb,\x1b[2J\x1b]0;title\x07\x7f\xc2\x9bred,1\n"}},
         .status = 1,
         .message = "ERROR var x is not a number: '\\x1b[2J\\x1b]0;title\\x07\\x7f\\x9bred'",
         .absent = "\x1b"},
        {.name = "control characters in a file name are shown, not obeyed",
         .arguments = knnRun({"--in", "@no\x1b[31mfile.csv"}),
         .status = 2,
         .message = "cannot open '@no\\x1b[31mfile.csv': No such file or directory",
         .absent = "\x1b"},
        {.name = "lone CR line ends are counted",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@out.csv"}),
         .files = {{"in.csv", "id,x,y\ra,0,0\rb,many,1\rc,2,2\r"}},
         .status = 1,
         .message = "(while reading @in.csv line 3)"},
        {.name = "CR LF line ends are counted once",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@out.csv"}),
         .files = {{"in.csv", "id,x,y\r\na,0,0\r\nb,1,1\r\nc,2\r\n"}},
         .status = 2,
         .message = "in.csv line 4: the row has 2 fields, the header has 3"},
        {.name = "a column one slip away",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@out.csv"}, "x,Y"),
         .files = points,
         .status = 1,
         .message = "ERROR cannot find column 'Y' on pin 0; did you mean 'y'?"},
        {.name = "no hint for a column far from every name",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@out.csv"}, "x,height"),
         .files = points,
         .status = 1,
         .message = "ERROR cannot find column 'height' on pin 0\n"},
        {.name = "blanks around listed names",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@out.csv"}, "x, y"),
         .files = points,
         .added = {"out.csv"}},
        {.name = "a name listed twice",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@out.csv"}, "x,x"),
         .files = points,
         .status = 2,
         .message = "--list 'x,x': 'x' is listed twice"},
        {.name = "header only is explained",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@out.csv"}),
         .files = {{"in.csv", "id,x,y\n"}},
         .message = "warning: input pin 0 has a header but no rows, so the output has no rows either",
         .added = {"out.csv"}},
        {.name = "by default no step lines",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@out.csv"}),
         .files = points,
         .message = "info: Starting Distance Computations",
         .absent = "Distances ",
         .added = {"out.csv"}},
        // messages that say what is wrong
        {.name = "a wrong primaryKey is refused as a missing one",
         .arguments = {"--action", "KNN", "--setting", "primaryKey=ID", "--list", "x,y", "--in", "@in.csv"},
         .files = points,
         .status = 2,
         .message = "primaryKey 'ID' is not a column of input pin 0 (its columns: id, x, y); did you mean 'id'?"},
        {.name = "a host variable that refers to itself",
         .arguments = knnRun({"--setting", "minDist=${A}", "--set", "A=${A}", "--in", "@in.csv"}),
         .files = points,
         .status = 2,
         .message = "the host variable A refers to itself (--set A=${A})"},
        {.name = "many host variables not set",
         .arguments = knnRun({"--setting", "minDist=${A}${B}${C}${D}${E}${F}${G}", "--in", "@in.csv"}),
         .files = points,
         .status = 2,
         .message = "7 host variables are not set: A, B, C, D, E and 2 more (give --set NAME=VALUE for each)"},
        {.name = "a loop of symbolic links as input",
         .arguments = knnRun({"--in", "@loop1"}),
         .links = {{"loop1", "loop2"}, {"loop2", "loop1"}},
         .status = 2,
         .message = "cannot open '@loop1': a loop of symbolic links"},
        {.name = "a loop of symbolic links as output",
         .arguments = knnRun({"--in", "@in.csv", "--out", "@loop1"}),
         .files = points,
         .links = {{"loop1", "loop2"}, {"loop2", "loop1"}},
         .status = 2,
         .message = "cannot write '@loop1': a loop of symbolic links"},
        {.name = "a semicolon-separated header is hinted at",
         .arguments = knnRun({"--in", "@in.csv"}),
         .files = {{"in.csv", "id;x;y\na;1;2\n"}},
         .status = 2,
         .message = "in.csv line 1: the header has one column, 'id;x;y': are the fields separated by ';'? A CSV "
                    "table separates them with commas"},
        {.name = "a tab-separated header is hinted at",
         .arguments = knnRun({"--in", "@in.csv"}),
         .files = {{"in.csv", "id\tx\ty\na\t1\t2\n"}},
         .status = 2,
         .message = "are the fields separated by tabs? A CSV table separates them with commas"},
        {.name = "a failed run says the settings were saved",
         .arguments = knnRun({"--setting", "from=isQuery", "--in", "@in.csv", "--save-settings", "@s.xml"}),
         .files = points,
         .status = 1,
         .message = "the settings were saved to @s.xml before the run, and are kept",
         .added = {"s.xml"}},
        // bounded reading
        {.name = "a record beyond --max-line-bytes",
         .arguments = knnRun({"--max-line-bytes", "12", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = {{"in.csv", "id,x,y\na,0,0\nlongname,1,1\n"}},
         .status = 2,
         .message = "in.csv line 3: the record that starts here is longer than 12 bytes (give --max-line-bytes to "
                    "allow more)"},
        {.name = "a quoted record over several lines counts whole",
         .arguments = knnRun({"--max-line-bytes", "12", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = {{"in.csv", "id,x,y\na,0,0\n\"b\nb\nb\nb\",1,1\n"}},
         .status = 2,
         .message = "in.csv line 3: the record that starts here is longer than 12 bytes"},
        {.name = "--max-line-bytes 0",
         .arguments = knnRun({"--max-line-bytes", "0", "--in", "@in.csv"}),
         .files = points,
         .status = 2,
         .message = "--max-line-bytes '0': give a whole number of bytes from 1 to"},
        {.name = "one row is a row",
         .arguments = knnRun({"--verbose", "--in", "@in.csv", "--out", "@out.csv"}),
         .files = {{"in.csv", "id,x,y\na,0,0\n"}},
         .message = "info: input pin 0: 1 row\n",
         .added = {"out.csv"}},
    };
    // Each case gets a folder of its own inside runCommandCase, so the order of the table has no
    // effect and a case can be added or removed alone.
    for (const CommandCase& c : cases) runCommandCase(c);
}

// The expected revenues are the probability as read times the margin: 0.201
// times 12 is 2.412, a zero margin gives 0.
TEST(BadInput, ExpectedRevenueIsWrittenFromTheNumbersRead) {
    RunnerDir dir;
    dir.writeFile("customers.csv", customerTable);
    dir.writeFile("products.csv", productTable);
    QStringList arguments;
    // The same @ replacement as in runCommandCase, done here because this test reads the values in
    // the output, which a CommandCase has no field for.
    for (QString argument : assignmentRun({"--out", "@out.csv"}))
        arguments << argument.replace(QLatin1Char('@'), dir.path() + QLatin1Char('/'));
    const RunResult run = runBrixrun(arguments);
    // ASSERT and not EXPECT: the table read below would not exist after a failed run, and the log
    // is what explains it.
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    const CsvRows out = dir.readCsv("out.csv");
    // The header and two customers. It must be an ASSERT, since the lines below index out[0] to
    // out[2].
    ASSERT_EQ(out.size(), 3);
    // The inner parentheses keep the commas of the braces from being taken as separate arguments
    // of the macro. Fixing the column order here is what makes the mid(3) below mean ER_A, ER_B
    // and ER.
    ASSERT_EQ(out[0], (QStringList{"id", "A", "B", "ER_A", "ER_B", "ER"}));
    // mid(3) drops id, A and B. For c1 the values are 0.201 times 12 = 2.412 for A, 0.5 times 0 =
    // 0 for B, and the total 2.412. They are compared as text, so a difference in the last printed
    // digit fails as well.
    EXPECT_EQ(out[1].mid(3), (QStringList{"2.412", "0", "2.412"}));
    // 0.3 times 12 in double precision is 3.5999999999999996 and not 3.6, so this long text is the
    // right answer. A revenue that had passed through single precision, or a rounded output, would
    // read differently.
    EXPECT_EQ(out[2].mid(3), (QStringList{"3.5999999999999996", "0", "3.5999999999999996"}));
}

// A CR LF split by the reader's 64 KiB reads still ends one line: the CR is
// the last byte of the first read, the LF the first of the next.
TEST(BadInput, LineEndSplitAcrossReadsIsOneLine) {
    QByteArray text = "id,x,y\r\n";
    // Counts the lines written so far, the header being the first. It is raised after each row, so
    // that at the end it is the number of the bad row, which the message has to name.
    int lines = 1;
    // Stops a little before the boundary to leave room for the padding row. A row here has at most
    // 11 bytes, so the loop ends with 65472 to 65482 bytes, and the padding id comes out 49 to 59
    // characters long, never negative.
    while (text.size() < 65536 - 64) {
        // The line counter doubles as the number in the key, which keeps the ids r1, r2 and so on
        // distinct.
        text += "r" + QByteArray::number(lines) + ",1,1\r\n";
        ++lines;
    }
    // One row whose id pads the CR to byte 65535.
    const int pad = 65535 - int(text.size()) - int(QByteArray(",1,1").size());
    // The pad was computed so that the id and the 4 bytes of ",1,1" end at byte 65534. That puts
    // the CR at 65535, the last byte of the first 64 KiB, and the LF at 65536.
    text += QByteArray(pad, 'p') + ",1,1\r\n";
    ++lines;
    // Checks the layout of the test data itself. If a row above is changed and the pad no longer
    // fits, the test stops here instead of passing without a split line end.
    ASSERT_EQ(text[65535], '\r');
    ASSERT_EQ(text[65536], '\n');
    // A cell that is no number, placed after the split, makes the program report a line number. If
    // the CR and the LF were counted as two line ends, the number would be one too high.
    text += "bad,many,1\r\n";
    ++lines;
    RunnerDir dir;
    dir.writeFile("in.csv", text);
    QStringList arguments;
    for (QString argument : knnRun({"--in", "@in.csv", "--out", "@out.csv"}))
        arguments << argument.replace(QLatin1Char('@'), dir.path() + QLatin1Char('/'));
    const RunResult run = runBrixrun(arguments);
    // 1 is the status for a bad cell value. 2 would mean that the table itself was refused, for
    // example because the split line end was taken for an extra empty row.
    EXPECT_EQ(run.exitCode, 1);
    // The closing parenthesis is part of the text looked for, so that the number must match to its
    // end and a longer number that starts with the same digits does not pass.
    EXPECT_TRUE(run.errText().contains(QStringLiteral("(while reading %1 line %2)").arg(dir.path("in.csv")).arg(lines)))
        << lines << "\n"
        << run.errText().toStdString();
}

// A number cut by the reader's 64 KiB reads is read whole: "0.578770" with
// "0.57" the last bytes of the first read still puts b 0.57877 from a (read
// as "0.57" or "0." it would be nearer a, or on it).
TEST(BadInput, NumberSplitAcrossReadsIsWhole) {
    // a sits at the origin, so the distance from b to a equals b's x and any change in how that
    // number is read shows directly in the result.
    QByteArray text = "id,x,y\na,0,0\n";
    // The filler rows have x and y from 1000 upwards, far from a, b and c, so none of them can be
    // b's nearest neighbour. Rows here have at most 16 bytes, so stopping 100 bytes early leaves
    // room for the padding row with a positive pad.
    for (int i = 0; text.size() < 65536 - 100; ++i)
        text += "f" + QByteArray::number(i) + "," + QByteArray::number(1000 + i) + ",1000\n";
    // A padding row that ends 6 bytes before the boundary: "b,0.57" fills them.
    const int pad = 65536 - 6 - int(text.size()) - 1 - int(QByteArray(",5000,5000\n").size());
    // Ends at byte 65530 exactly, with its line end included. Its point (5000,5000) is as far out
    // of the way as the filler rows.
    text += "p" + QByteArray(pad, 'p') + ",5000,5000\n";
    // b is 0.57877 from a and 2 from c, so a is its nearest neighbour. Read as 0.57 it would lie
    // 0.57 from a. The rest of the number, "8770", starts the second read.
    text += "b,0.578770,0\nc,0.578770,2\n";
    // Confirms that the last 6 bytes before byte 65536 are the start of b's row. Without this a
    // change to the filler could move the split elsewhere and the test would no longer cover a cut
    // number.
    ASSERT_EQ(text.mid(65530, 6), QByteArray("b,0.57"));
    RunnerDir dir;
    dir.writeFile("in.csv", text);
    QStringList arguments;
    for (QString argument : knnRun({"--setting", "k=1", "--in", "@in.csv", "--out", "@out.csv"}))
        arguments << argument.replace(QLatin1Char('@'), dir.path() + QLatin1Char('/'));
    // knnRun's k=2 comes first; the later k=1 counts.
    const RunResult run = runBrixrun(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    const CsvRows out = dir.readCsv("out.csv");
    // b and c are the last two rows of the input, and b is looked for in the same place of the
    // output. value gives an empty list for an index out of range, so a short output fails the
    // check of the key below instead of ending the test program.
    const QStringList b = out.value(out.size() - 2);
    // Makes sure that the row is b's before its distance is judged, and stops if the output came
    // in another order.
    ASSERT_EQ(b.value(0), QLatin1String("b"));
    // The tolerance allows for single-precision rounding of 0.57877 but is far below the 0.00877
    // by which a number cut to 0.57 would miss. A field that is not there converts to 0 and fails
    // as well.
    EXPECT_NEAR(b.value(3).toDouble(), 0.57877, 1e-6) << b.join(',').toStdString();
}
