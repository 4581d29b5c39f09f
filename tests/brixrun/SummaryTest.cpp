// --summary and the log's closing line: what each action's run came to,
// checked against the table the same run wrote.
#include "runner/RunnerHarness.h"

#include "runner/RunSummary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <set>

namespace {

// A parse error is reported together with the whole text but does not stop the test. The object
// returned is then empty, so the checks that follow fail on missing keys.
QJsonObject readJson(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                     << bytes.toStdString();
    return document.object();
}

// value(0) gives an empty header row when the table is empty, so a missing name and a missing
// table both end as -1 and fail the check here.
int column(const CsvRows& table, const QString& name) {
    const int c = int(table.value(0).indexOf(name));
    EXPECT_GE(c, 0) << name.toStdString();
    return c;
}

// The names keep the order of the JSON array, so comparing the list with ActionCase::phases checks
// the order of the phases as well as their presence.
QStringList phasesOf(const QJsonObject& summary) {
    QStringList names;
    for (const QJsonValue& phase : summary["seconds"].toObject()["phases"].toArray()) {
        names << phase.toObject()["phase"].toString();
        // A missing or non-numeric time becomes -1 and fails, where the usual default of 0 would
        // pass unnoticed.
        EXPECT_GE(phase.toObject()["seconds"].toDouble(-1), 0.0);
    }
    return names;
}

// The last line of the log.
QString lastLine(const RunResult& run) {
    // Skipping empty parts matters because a log that ends in a newline would otherwise give an
    // empty string as its last line.
    const QStringList lines = run.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.back();
}

// One run for EachActionsFiguresMatchItsTable, which adds --out and --summary itself so that both
// point into that run's own directory.
struct ActionCase {
    const char* name;
    QStringList arguments; // without --out and --summary
    QStringList phases;    // in order
    const char* closingLine; // what the log's last line begins with
};

// The input files are given as pin=path, so "0=" feeds the first pin and "1=" the second. The two
// assignment cases pass a settings file instead of --action.
std::vector<ActionCase> actionCases() {
    const QString points = "0=" + sampleDataPath("points.csv");
    const QStringList assignment{"--settings", sampleDataPath("assignment.xml"), "--in",
                                 "0=" + sampleDataPath("customers.csv"), "--in",
                                 "1=" + sampleDataPath("products.csv")};
    // The closing lines are prefixes. Some stop right before a figure, such as the mean distance,
    // and so leave it unchecked; others fix the figure, such as the revenue 149.954.
    return {
        {"knn-approximate",
         {"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=3", "--list", "x,y", "--in", points},
         {"reading", "index", "lists", "writing"},
         "info: KNN: 60 rows searched; distance to the 3rd neighbour: mean "},
        {"knn-exact-filtered",
         {"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=4", "--setting", "algo=1", "--setting",
          "minDist=0.5", "--list", "x,y", "--in", points},
         {"reading", "index", "lists", "writing"},
         "info: KNN: 60 rows searched"},
        {"kmeans",
         {"--action", "DatasetReduction", "--setting", "primaryKey=id", "--setting", "algo=2", "--setting",
          "newSize=5", "--list", "x,y", "--in", points},
         {"reading", "iterations", "writing"},
         "info: DatasetReduction: 5 segments of "},
        {"graph",
         {"--action", "DatasetReduction", "--setting", "primaryKey=id", "--setting", "reductionFactor=10", "--list",
          "x,y", "--in", points},
         {"reading", "index", "lists", "grouping", "writing"},
         "info: DatasetReduction: "},
        {"assignment-tabu", assignment, {"reading", "greedy", "search", "writing"},
         "info: AssignmentSolver: total expected revenue 149.954; 17 of 20 customers shown; 4 of 5 products at "
         "their maximum quantity"},
        {"assignment-prices", assignment + QStringList{"--setting", "algo=1"}, {"reading", "prices", "writing"},
         "info: AssignmentSolver: total expected revenue 157.719; "},
    };
}

// The figures of the summary against the table the run wrote.
void expectResultMatchesTable(const QString& action, const QJsonObject& result, const CsvRows& table) {
    // The first row of the table is the header, so data rows run from 1 to rows: 61 table rows
    // mean 60 searched points.
    const int rows = int(table.size()) - 1;
    if (action == "KNN") {
        const int k = result["k"].toInt();
        // k is taken from the summary, so k=3 leads to the column NN_Dist_3. A summary without k
        // would give 0 and fail on the missing column NN_Dist_0.
        const int kth = column(table, QStringLiteral("NN_Dist_%1").arg(k));
        const int first = column(table, "NN_Dist_1");
        // Null cells stay out of the distances. With k=3, a row that found two neighbours has a
        // number in NN_Dist_1 and null in NN_Dist_3: it adds to firstDistances, counts once in
        // fewer, and adds nothing to kthDistances.
        std::vector<double> kthDistances, firstDistances;
        int fewer = 0;
        for (int r = 1; r <= rows; ++r) {
            if (table[r][first] != csvNull) firstDistances.push_back(table[r][first].toDouble());
            if (table[r][kth] == csvNull)
                ++fewer;
            else
                kthDistances.push_back(table[r][kth].toDouble());
        }
        EXPECT_EQ(result["rowsWithFewerThanK"].toInt(), fewer);
        for (const auto& [name, values] : {std::pair{"kthDistance", kthDistances}, {"firstDistance", firstDistances}}) {
            const Distribution expected = distributionOf(values);
            const QJsonObject d = result[name].toObject();
            EXPECT_EQ(d["count"].toInt(), expected.count) << name;
            // The table holds the distances as written (17 digits): the same
            // numbers, summed in the same order.
            EXPECT_NEAR(d["mean"].toDouble(), expected.mean, 1e-12) << name;
            // Only the count is compared exactly; the floating-point figures get a small absolute
            // tolerance.
            EXPECT_NEAR(d["median"].toDouble(), expected.median, 1e-12) << name;
            EXPECT_NEAR(d["max"].toDouble(), expected.max, 1e-12) << name;
        }
    } else if (action == "DatasetReduction") {
        const int segment = column(table, "Segment");
        std::map<QString, int> sizes;
        // A label gets its entry at 0 when first met, so the map holds just the segments that have
        // rows. A summary that also counted an empty segment would disagree with its size.
        for (int r = 1; r <= rows; ++r) ++sizes[table[r][segment]];
        EXPECT_EQ(result["segments"].toInt(), int(sizes.size()));
        const QJsonObject d = result["segmentSize"].toObject();
        EXPECT_EQ(d["count"].toInt(), int(sizes.size()));
        // Both start at the opposite extreme, so the first segment replaces them. Sizes 10, 20 and
        // 30 out of 60 rows take smallest from 60 to 10 and largest from 0 to 30.
        int smallest = rows, largest = 0;
        for (const auto& [name, n] : sizes) {
            smallest = std::min(smallest, n);
            largest = std::max(largest, n);
        }
        EXPECT_EQ(d["min"].toInt(), smallest);
        EXPECT_EQ(d["max"].toInt(), largest);
        EXPECT_TRUE(result["potential"].isDouble());
    } else {
        // Every action other than the two above lands here; among the cases these are the
        // assignment runs, with one table row for each customer.
        const int er = column(table, "ER");
        double total = 0;
        int shownCustomers = 0;
        for (int r = 1; r <= rows; ++r) {
            total += table[r][er].toDouble();
            // A customer counts once however many products are shown to them: "1" under two
            // products still adds 1, since the bool is added as 0 or 1.
            bool shown = false;
            for (const QJsonValue& product : result["products"].toArray())
                shown = shown || table[r][column(table, product.toObject()["name"].toString())] == "1";
            shownCustomers += shown;
        }
        EXPECT_NEAR(result["totalExpectedRevenue"].toDouble(), total, 1e-9);
        EXPECT_EQ(result["customers"].toInt(), rows);
        EXPECT_EQ(result["customersShown"].toInt(), shownCustomers);
        for (const QJsonValue& value : result["products"].toArray()) {
            const QJsonObject product = value.toObject();
            const int c = column(table, product["name"].toString());
            // The product's own column says whether it is shown, and the ER_ column of the same
            // name holds what it earns. Revenue is added only in rows marked "1", so a figure in
            // an unmarked row does not count.
            const int revenue = int(table[0].indexOf("ER_" + product["name"].toString()));
            int shown = 0;
            double earned = 0;
            for (int r = 1; r <= rows; ++r)
                if (table[r][c] == "1") {
                    ++shown;
                    earned += table[r][revenue].toDouble();
                }
            EXPECT_EQ(product["shown"].toInt(), shown) << product["name"].toString().toStdString();
            // The limit comes from the summary, while the number shown is counted from the table.
            EXPECT_LE(shown, product["maxQuantity"].toInt());
            EXPECT_NEAR(product["revenue"].toDouble(), earned, 1e-9);
        }
    }
}

} // namespace

TEST(Summary, EachActionsFiguresMatchItsTable) {
    // A new RunnerDir is made for each case, so the table and the summary read below belong to the
    // same run.
    for (const ActionCase& c : actionCases()) {
        SCOPED_TRACE(c.name);
        RunnerDir dir;
        const RunResult run =
            runBrixrun(c.arguments + QStringList{"--out", "0=" + dir.path("out.csv"), "--summary", dir.path("s.json")});
        // The files are read only after a successful run. A failure here leaves the whole test, so
        // the cases after it are not run.
        ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
        const QJsonObject summary = readJson(dir.readFile("s.json"));
        EXPECT_EQ(summary["schema"].toString(), "brixrun-summary");
        EXPECT_EQ(summary["version"].toInt(), summarySchemaVersion);
        EXPECT_EQ(summary["status"].toString(), "finished");
        const QString action = summary["action"].toString();
        const CsvRows table = dir.readCsv("out.csv");
        // The summary counts data rows, hence the header is taken off the table's size.
        EXPECT_EQ(summary["rows"].toObject()["out"].toObject()["0"].toInt(), table.size() - 1);
        EXPECT_GT(summary["rows"].toObject()["in"].toObject()["0"].toInt(), 0);
        EXPECT_EQ(phasesOf(summary), c.phases);
        EXPECT_FALSE(summary["settings"].toObject()["primaryKey"].toString().isEmpty());
        expectResultMatchesTable(action, summary["result"].toObject(), table);
        // A prefix comparison, since the rest of the line may hold figures the case does not fix.
        EXPECT_TRUE(lastLine(run).startsWith(c.closingLine)) << lastLine(run).toStdString();
    }
}

// The price method's bound and gap are the ones its log line gives.
TEST(Summary, PriceMethodGivesItsBoundAndGap) {
    RunnerDir dir;
    // With "-" the summary goes to standard error instead of a file, so it has to be cut out of
    // the log text.
    const RunResult run = runBrixrun({"--settings", sampleDataPath("assignment.xml"), "--setting", "algo=1", "--in",
                                      "0=" + sampleDataPath("customers.csv"), "--in",
                                      "1=" + sampleDataPath("products.csv"), "--out", "0=" + dir.path("a.csv"),
                                      "--summary", "-"});
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    // The document on standard error, after the log lines before it.
    const QByteArray err = run.err;
    // The document is taken to begin at the first brace that opens a line. The newline before it
    // is part of the search, so braces inside a log line are passed over.
    const qsizetype open = err.indexOf("\n{");
    ASSERT_GE(open, 0) << run.errText().toStdString();
    // The slice skips the newline and includes the last brace. With open at 10 and that brace at
    // 50, it starts at 11 and takes 40 bytes, up to and including 50.
    const QJsonObject result = readJson(err.mid(open + 1, err.lastIndexOf('}') - open)).value("result").toObject();
    // The case table has revenue 157.719 for this method, about 0.478 below the bound of 158.197,
    // which is a gap of roughly 0.30 %. The tolerances allow for the expected figures being
    // rounded to six digits.
    EXPECT_NEAR(result["bound"].toDouble(), 158.197, 1e-3);
    EXPECT_NEAR(result["gapPercent"].toDouble(), 0.302471, 1e-5);
    EXPECT_TRUE(run.errText().contains("; upper bound 158.197, gap 0.302471 %"));
}

TEST(Summary, KmeansSaysWhetherItConverged) {
    RunnerDir dir;
    // A limit of 50 iterations leaves room to converge on these points, while a limit of 1 does
    // not. Both outcomes are needed, or a constant answer would pass.
    for (const auto& [iterations, converged] : {std::pair{"50", true}, {"1", false}}) {
        const RunResult run = runBrixrun({"--action", "DatasetReduction", "--setting", "primaryKey=id", "--setting",
                                          "algo=1", "--setting", "newSize=4", "--setting",
                                          QStringLiteral("nIter=%1").arg(iterations), "--list", "x,y", "--in",
                                          "0=" + sampleDataPath("points.csv"), "--out",
                                          "0=" + dir.path("s.csv"), "--summary", dir.path("s.json")});
        ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
        const QJsonObject result = readJson(dir.readFile("s.json"))["result"].toObject();
        EXPECT_EQ(result["converged"].toBool(), converged) << iterations;
        // The limit bounds the count from above, so with nIter=1 it has to be exactly 1.
        EXPECT_GE(result["iterations"].toInt(), 1);
        EXPECT_LE(result["iterations"].toInt(), QString(iterations).toInt());
        // The comma is part of the comparison: ", not converged" ends in " converged" but not in
        // ", converged", so the two endings cannot be confused.
        EXPECT_TRUE(lastLine(run).endsWith(converged ? ", converged" : ", not converged"))
            << lastLine(run).toStdString();
    }
}

// The summary changes nothing the run writes, and --quiet keeps the log to
// errors only.
TEST(Summary, LeavesTheOutputAsItWasAndQuietLeavesTheLineOut) {
    RunnerDir dir;
    const QStringList knn{"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=3", "--list", "x,y",
                          "--in", "0=" + sampleDataPath("points.csv")};
    // The two runs differ in --quiet, --summary and the output path alone, so equal bytes show
    // that neither option reaches the table.
    const RunResult plain = runBrixrun(knn + QStringList{"--quiet", "--out", "0=" + dir.path("a.csv")});
    const RunResult summarised =
        runBrixrun(knn + QStringList{"--out", "0=" + dir.path("b.csv"), "--summary", dir.path("s.json")});
    ASSERT_EQ(plain.exitCode, 0);
    ASSERT_EQ(summarised.exitCode, 0);
    EXPECT_EQ(dir.readFile("a.csv"), dir.readFile("b.csv"));
    EXPECT_TRUE(plain.err.isEmpty()) << plain.errText().toStdString();
}

// The summary never replaces a table, and a failed run's summary says so.
TEST(Summary, NeverOverwritesATableAndReportsAFailedRun) {
    RunnerDir dir;
    // The cell "oops" is not a number, which is what makes the last run below fail once its paths
    // are accepted.
    dir.writeCsv("points.csv", {{"id", "x"}, {"a", "0"}, {"b", "1"}, {"c", "oops"}});
    const QByteArray before = dir.readFile("points.csv");
    const QStringList knn{"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=1", "--list", "x",
                          "--in", "0=" + dir.path("points.csv")};
    // The summary is aimed first at the input table and then at the output table. Exit code 2, not
    // the 1 of the failed run below, shows that the clash is found before the bad cell matters.
    for (const QString& onto : {dir.path("points.csv"), dir.path("out.csv")}) {
        const RunResult run = runBrixrun(knn + QStringList{"--out", "0=" + dir.path("out.csv"), "--summary", onto});
        EXPECT_EQ(run.exitCode, 2) << run.errText().toStdString();
        EXPECT_TRUE(run.errText().contains("--summary " + onto + " is the file of ")) << run.errText().toStdString();
    }
    // Checked after both refusals: the input is byte for byte what it was, and no output table was
    // begun.
    EXPECT_EQ(dir.readFile("points.csv"), before);
    EXPECT_FALSE(dir.exists("out.csv"));

    const RunResult failed =
        runBrixrun(knn + QStringList{"--out", "0=" + dir.path("out.csv"), "--summary", dir.path("s.json")});
    EXPECT_EQ(failed.exitCode, 1) << failed.errText().toStdString();
    const QJsonObject summary = readJson(dir.readFile("s.json"));
    EXPECT_EQ(summary["status"].toString(), "failed");
    EXPECT_EQ(summary["exitStatus"].toInt(), 1);
    // A failed run must leave the key out altogether, so that a reader cannot take partial figures
    // for a result.
    EXPECT_FALSE(summary.contains("result"));
    EXPECT_FALSE(dir.exists("out.csv"));
}
