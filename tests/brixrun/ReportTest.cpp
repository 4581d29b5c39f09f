// brixrun --report: each action's page opened in headless Chromium (Debian
// chromium): no console message, no network request, every chart's canvas
// drawn, and every figure of its tables the one --summary gives for the
// same run. BRIX_REPORT_SCREENSHOTS=FOLDER also saves a screenshot of each
// page there (docs/report-*.png are made so).
#include "runner/RunnerHarness.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

const QString chromium = QStringLiteral("/usr/bin/chromium");

struct ReportCase {
    const char* name;
    QStringList arguments; // without --out, --summary and --report
    QStringList charts;    // the ids of the charts the page draws
};

// The runs go as a user types them at the top of the source tree (the
// command line the page shows is one to copy): build/bin/brixrun, data/.
std::vector<ReportCase> reportCases() {
    const QString points = "0=data/points.csv";
    const QStringList assignment{"--settings", "data/assignment.xml", "--in", "0=data/customers.csv", "--in",
                                 "1=data/products.csv"};
    return {
        {"knn",
         {"--action", "KNN", "--setting", "primaryKey=id", "--setting", "k=3", "--list", "x,y", "--in", points},
         {"kth-distance", "first-distance"}},
        {"kmeans",
         {"--action", "DatasetReduction", "--setting", "primaryKey=id", "--setting", "algo=2", "--setting",
          "newSize=5", "--list", "x,y", "--in", points},
         {"segment-sizes", "segment-map", "potential"}},
        {"graph",
         {"--action", "DatasetReduction", "--setting", "primaryKey=id", "--setting", "reductionFactor=10", "--list",
          "x,y", "--in", points},
         {"segment-sizes", "segment-map"}},
        {"assignment", assignment, {"products-shown", "products-revenue", "search-steps"}},
        {"assignment-prices", assignment + QStringList{"--setting", "algo=1"},
         {"products-shown", "products-revenue", "price-steps"}},
    };
}

// The value at a dotted path of the document ("result.products.2.shown").
QJsonValue at(const QJsonObject& document, const QString& path) {
    QJsonValue value = document;
    for (const QString& part : path.split(QLatin1Char('.'))) {
        bool isIndex = false;
        const int index = part.toInt(&isIndex);
        value = isIndex && value.isArray() ? value.toArray().at(index) : value.toObject().value(part);
    }
    return value;
}

struct BrowserRun {
    QString dom;
    QString log;
    QStringList pageRequests; // requests the page made (not the browser's own)
};

BrowserRun openInChromium(const RunnerDir& dir, const QString& page) {
    BrowserRun run;
    QProcess browser;
    browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                             "--user-data-dir=" + dir.path("profile"), "--disable-background-networking",
                             "--disable-component-update", "--enable-logging=stderr", "--v=0",
                             "--log-net-log=" + dir.path("net.json"), "--virtual-time-budget=5000", "--dump-dom",
                             "file://" + page});
    EXPECT_TRUE(browser.waitForFinished(120000));
    run.dom = QString::fromUtf8(browser.readAllStandardOutput());
    run.log = QString::fromUtf8(browser.readAllStandardError());
    const QJsonObject log = QJsonDocument::fromJson(dir.readFile("net.json")).object();
    const int startJob = log["constants"].toObject()["logEventTypes"].toObject()["URL_REQUEST_START_JOB"].toInt(-1);
    for (const QJsonValue& event : log["events"].toArray()) {
        const QJsonObject e = event.toObject();
        if (e["type"].toInt() != startJob) continue;
        // The browser's own requests (updates, time) come from no origin;
        // a file page's come from its opaque origin.
        const QJsonObject params = e["params"].toObject();
        if (params.contains("url") && params["initiator"].toString() != "not an origin")
            run.pageRequests << params["url"].toString();
    }
    return run;
}

// Runs brixrun in folder as the shell would from there.
RunResult runFromFolder(const RunnerDir& dir, const QStringList& arguments) {
    EXPECT_TRUE(QDir(dir.path()).mkpath("build"));
    QFile::link(QFileInfo(brixrunPath()).absolutePath(), dir.path("build/bin"));
    EXPECT_TRUE(QDir(dir.path()).mkpath("data"));
    for (const QString& name : QDir(QStringLiteral(BRIX_DATA_DIR)).entryList(QDir::Files))
        QFile::copy(sampleDataPath(name), dir.path("data/" + name));
    QStringList words{"build/bin/brixrun"};
    for (const QString& a : arguments) words << "'" + a + "'";
    QProcess shell;
    shell.setWorkingDirectory(dir.path());
    shell.start("/bin/sh", {"-c", words.join(' ')});
    RunResult result;
    EXPECT_TRUE(shell.waitForFinished(120000));
    result.out = shell.readAllStandardOutput();
    result.err = shell.readAllStandardError();
    result.exitCode = shell.exitCode();
    return result;
}

} // namespace

TEST(Report, EachActionsPageOpensWithoutNetworkAndShowsTheSummarysFigures) {
    if (!QFileInfo(chromium).isExecutable())
        GTEST_SKIP() << "chromium is not installed (the Debian package chromium; make test installs it)";
    const QString screenshots = qEnvironmentVariable("BRIX_REPORT_SCREENSHOTS");
    for (const ReportCase& c : reportCases()) {
        SCOPED_TRACE(c.name);
        RunnerDir dir;
        const RunResult run = runFromFolder(
            dir, c.arguments + QStringList{"--out", "0=out.csv", "--summary", "s.json", "--report", "report.html"});
        ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
        const QString page = QString::fromUtf8(dir.readFile("report.html"));
        const QJsonObject summary = QJsonDocument::fromJson(dir.readFile("s.json")).object();

        // Self-contained: nothing it would fetch.
        EXPECT_FALSE(page.contains(QRegularExpression(R"((src|href)\s*=\s*["']?(https?:)?//)")));

        // The tables, readable without the script: every figure as --summary has it.
        const QRegularExpression figure(R"re(data-figure="([^"]*)" data-value="([^"]*)")re");
        int figures = 0;
        for (auto m = figure.globalMatch(page); m.hasNext(); ++figures) {
            const auto match = m.next();
            const QString path = match.captured(1), shown = match.captured(2);
            const QJsonValue value = at(summary, path);
            if (value.isDouble())
                EXPECT_EQ(shown.toDouble(), value.toDouble()) << path.toStdString();
            else if (value.isBool())
                EXPECT_EQ(shown, value.toBool() ? "true" : "false") << path.toStdString();
            else if (value.isNull())
                EXPECT_EQ(shown, "null") << path.toStdString();
            else
                EXPECT_EQ(shown, value.toString()) << path.toStdString();
        }
        EXPECT_GE(figures, 6);

        const BrowserRun browser = openInChromium(dir, dir.path("report.html"));
        EXPECT_FALSE(browser.log.contains("CONSOLE")) << browser.log.toStdString();
        EXPECT_TRUE(browser.pageRequests.isEmpty()) << browser.pageRequests.join(", ").toStdString();
        EXPECT_TRUE(browser.dom.contains(QStringLiteral("data-charts-drawn=\"%1\"").arg(c.charts.size())))
            << browser.dom.left(300).toStdString();
        for (const QString& id : c.charts) {
            const QRegularExpression drawn(QStringLiteral("id=\"chart-%1\"[^>]*data-drawn-pixels=\"(\\d+)\"").arg(id));
            const QRegularExpressionMatch match = drawn.match(browser.dom);
            ASSERT_TRUE(match.hasMatch()) << id.toStdString();
            EXPECT_GT(match.captured(1).toInt(), 1000) << id.toStdString();
        }
        if (!screenshots.isEmpty()) {
            QProcess shot;
            shot.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--user-data-dir=" + dir.path("profile"), "--hide-scrollbars",
                                  "--window-size=1000,2200",
                                  "--screenshot=" + screenshots + QStringLiteral("/report-%1.png").arg(c.name),
                                  "file://" + dir.path("report.html")});
            EXPECT_TRUE(shot.waitForFinished(120000));
        }
    }
}

// The page's own check: a page that fetches and logs is caught.
TEST(Report, TheBrowserCheckSeesARequestAndAConsoleMessage) {
    if (!QFileInfo(chromium).isExecutable())
        GTEST_SKIP() << "chromium is not installed (the Debian package chromium; make test installs it)";
    RunnerDir dir;
    dir.writeFile("bad.html", "<html><body><img src=\"http://example.invalid/x.png\">"
                              "<script>console.error('boom')</script></body></html>");
    const BrowserRun browser = openInChromium(dir, dir.path("bad.html"));
    EXPECT_TRUE(browser.log.contains("CONSOLE")) << browser.log.toStdString();
    EXPECT_EQ(browser.pageRequests, QStringList{"http://example.invalid/x.png"});
}
