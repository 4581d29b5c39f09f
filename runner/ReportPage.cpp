/*
 * Builds the HTML report of a run as one string of bytes: result figures, charts, rows and phases,
 * warnings and settings. reportPage() takes the figures from the summary's JSON document, while
 * actionCharts() picks the series that suit the action and turns them into Chart.js
 * configurations. Those travel in the page as a block of JSON, and the script at the end of the
 * page draws them in the browser. Table cells carry a rounded number for the reader and, in
 * data-value, the full one for a program that checks the page.
 */
#include "ReportPage.h"

#include "settings/ActionSettingsTables.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

// Zero-terminated text of the chart library, put into the page as it is. reportHasCharts() takes
// an empty string to mean that the library is not there.
extern const char chartJsSource[];

namespace {

// Bars of a histogram.
constexpr int histogramBins = 30;
// Points of a line chart at most; longer series are thinned evenly.
constexpr int lineChartPoints = 2000;
// The colours of the charts, one per dataset (segments take them in turn).
const char* const palette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                               "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
// Must equal the number of entries in palette, since dataset() indexes with a remainder by it. The
// segment map also uses it as its number of groups, so a change alters the legend as well as the
// colours.
constexpr int paletteSize = 10;

// Double quotes are escaped along with <, > and &, so the result also fits inside the
// double-quoted attributes written below. Single quotes are not, so an attribute around it must
// not use them.
QString esc(const QString& text) {
    return text.toHtmlEscaped();
}

// Six significant digits for the reader: 1234567 becomes 1.23457e+06. The full value goes beside
// it in data-value, so a check must not read this text.
QString shown(double value) {
    return QString::number(value, 'g', 6);
}

// A command line as a POSIX shell reads it back.
QString shellQuoted(const QStringList& arguments) {
    // Arguments made of letters, digits and a few harmless signs stay bare; others go between
    // single quotes, where the shell expands nothing. An inner quote closes the string, adds an
    // escaped quote and opens it again, so it's becomes 'it'\''s'. An empty argument is written as
    // '' because it would otherwise vanish from the command.
    QStringList words;
    for (const QString& a : arguments) {
        const bool plain = !a.isEmpty() && std::all_of(a.begin(), a.end(), [](QChar c) {
            return c.isLetterOrNumber() || QStringLiteral("-_=./:,+@%").contains(c);
        });
        words << (plain ? a : QLatin1Char('\'') + QString(a).replace(QLatin1String("'"), QLatin1String("'\\''")) +
                                  QLatin1Char('\''));
    }
    return words.join(QLatin1Char(' '));
}

// One table row of a figure: its name, its value shown, and the path and
// full value a check reads.
QString figureRow(const QString& name, const QString& path, const QJsonValue& value) {
    // A double gets two texts: 17 significant digits are enough to read back the same double, so
    // 0.1 is shown as 0.1 but has the data-value 0.10000000000000001. A null value is shown as a
    // dash and checked as "null".
    QString text, full;
    if (value.isDouble()) {
        text = shown(value.toDouble());
        full = QString::number(value.toDouble(), 'g', 17);
    } else if (value.isBool()) {
        text = full = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    } else if (value.isString()) {
        text = full = value.toString();
    } else {
        text = QStringLiteral("–");
        full = QStringLiteral("null");
    }
    // The four texts go in with a single arg() call, which fills the markers in one pass; with
    // chained calls a "%4" inside a name would be taken for a marker.
    return QStringLiteral("<tr><th scope=\"row\">%1</th><td data-figure=\"%2\" data-value=\"%3\">%4</td></tr>\n")
        .arg(esc(name), esc(path), esc(full), esc(text));
}

// The figures of an object (nested objects flattened as "a.b"), arrays left out.
void figureRows(const QJsonObject& object, const QString& path, const QString& prefix, QString* html) {
    // Name and path grow side by side: a value v in an object gap under "result" is shown as
    // "gap.v" and has the path "result.gap.v". An empty nested object adds no row. Rows come in
    // key order, as QJsonObject keeps its keys sorted.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString name = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        if (it.value().isObject())
            figureRows(it.value().toObject(), path + QLatin1Char('.') + it.key(), name, html);
        else if (!it.value().isArray())
            *html += figureRow(name, path + QLatin1Char('.') + it.key(), it.value());
    }
}

// JSON has no NaN or infinity, so such a value becomes null. It keeps its place in the array,
// because the bars are matched to their labels by position.
QJsonArray numbers(const std::vector<double>& values) {
    QJsonArray array;
    for (double v : values) array.append(std::isfinite(v) ? QJsonValue(v) : QJsonValue());
    return array;
}

// Picks at most lineChartPoints values at even distances, the first and last among them, and
// appends their 1-based positions to steps. With 4001 values, i = 1 takes index 4000 / 1999 = 2,
// which is step 3, and i = 1999 takes index 4000, step 4001. The inner guard keeps the division
// defined if lineChartPoints is ever set to 1.
std::vector<double> thinned(const std::vector<double>& values, std::vector<double>* steps) {
    std::vector<double> out;
    const std::size_t n = values.size();
    const std::size_t keep = std::min<std::size_t>(n, lineChartPoints);
    for (std::size_t i = 0; i < keep; ++i) {
        const std::size_t at = keep == n ? i : i * (n - 1) / (keep - 1 ? keep - 1 : 1);
        out.push_back(values[at]);
        steps->push_back(double(at + 1));
    }
    return out;
}

// The colour number wraps around the palette, so 12 gives the entry at index 2; it must not be
// negative. Fill and border get the same colour because bars show mainly the fill and lines the
// border.
QJsonObject dataset(const QString& label, const QJsonArray& data, int colour) {
    QJsonObject d;
    d["label"] = label;
    d["data"] = data;
    d["backgroundColor"] = QString::fromLatin1(palette[colour % paletteSize]);
    d["borderColor"] = QString::fromLatin1(palette[colour % paletteSize]);
    return d;
}

// Chart.js hides axis titles unless display is set. linearX is for data given as x/y points: the x
// axis of a line chart otherwise treats its values as categories and spaces them evenly whatever
// their size.
QJsonObject axes(const QString& x, const QString& y, bool linearX = false) {
    QJsonObject xs, ys, xt, yt;
    xt["display"] = true;
    xt["text"] = x;
    yt["display"] = true;
    yt["text"] = y;
    xs["title"] = xt;
    ys["title"] = yt;
    if (linearX) xs["type"] = QStringLiteral("linear");
    QJsonObject scales;
    scales["x"] = xs;
    scales["y"] = ys;
    return scales;
}

QJsonObject chartConfig(const QString& type, const QJsonArray& labels, const QJsonArray& datasets,
                        const QJsonObject& scales) {
    // With responsive off, the canvas keeps the width and height written in the page. With
    // animation off, the chart is complete as soon as it is constructed, which the script needs
    // because it counts the drawn pixels right afterwards.
    QJsonObject options;
    options["responsive"] = false;
    options["animation"] = false;
    options["scales"] = scales;
    QJsonObject data;
    // Charts made of x/y points pass no labels, and the key is then left out.
    if (!labels.isEmpty()) data["labels"] = labels;
    data["datasets"] = datasets;
    QJsonObject config;
    config["type"] = type;
    config["data"] = data;
    config["options"] = options;
    return config;
}

// A histogram of values in histogramBins bars of equal width.
QJsonObject histogram(const std::vector<double>& values, const QString& what) {
    QJsonArray labels, counts;
    // Without values the chart keeps its axes and has no bars.
    if (!values.empty()) {
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        // For values from 0 to 60 the width is 2: a 7 falls into bar 3, which covers 6 to 8 and is
        // labelled with its middle, 0 + 2 * 3.5 = 7.
        const double low = *lo, width = (*hi - *lo) / histogramBins;
        std::vector<double> bins(histogramBins, 0.0);
        for (double v : values) {
            // Equal values give a width of 0; they go into bar 0 without a division. The highest
            // value comes out as bar 30, one past the end, and the clamp brings it back into the
            // last bar.
            int b = width > 0 ? int((v - low) / width) : 0;
            bins[std::size_t(std::clamp(b, 0, histogramBins - 1))] += 1;
        }
        for (int b = 0; b < histogramBins; ++b) {
            labels.append(shown(low + width * (b + 0.5)));
            counts.append(bins[std::size_t(b)]);
        }
    }
    return chartConfig(QStringLiteral("bar"), labels, QJsonArray{dataset(QStringLiteral("rows"), counts, 0)},
                       axes(what, QStringLiteral("rows")));
}

// Draws one line per series, coloured in the order given. Each series is thinned by itself and its
// points carry their true step numbers, so lines of different lengths still share one x axis.
QJsonObject lineChart(const std::vector<std::pair<QString, std::vector<double>>>& series, const QString& x,
                      const QString& y) {
    QJsonArray datasets;
    int colour = 0;
    for (const auto& [label, values] : series) {
        std::vector<double> steps;
        const std::vector<double> kept = thinned(values, &steps);
        QJsonArray points;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            QJsonObject point;
            point["x"] = steps[i];
            point["y"] = kept[i];
            points.append(point);
        }
        QJsonObject d = dataset(label, points, colour++);
        // Beyond 100 points the markers would run into each other, so the line is drawn alone.
        d["pointRadius"] = kept.size() > 100 ? 0 : 2;
        datasets.append(d);
    }
    return chartConfig(QStringLiteral("line"), {}, datasets, axes(x, y, true));
}

// One figure of the page. The id has to be unique among the charts of a page: the canvas is named
// "chart-" plus the id, and the script looks it up by that name.
struct Chart {
    QString id, title, caption;
    QJsonObject config;
};

// Chooses the charts by the action's type name; an unknown name gives none. The order of push_back
// is the order on the page, and the series names must match those the summary was filled with.
std::vector<Chart> actionCharts(const QString& action, const RunSummary& summary) {
    std::vector<Chart> charts;
    if (action == QLatin1String("KNN")) {
        const int k = int(summary.figureOr("k", 0));
        charts.push_back({QStringLiteral("kth-distance"),
                          QStringLiteral("Distance to the neighbour number %1").arg(k),
                          QStringLiteral("Rows by their distance to the k-th neighbour; a minDist cut above a bar "
                                         "leaves those rows with fewer neighbours."),
                          histogram(summary.seriesOf("kthDistance"), QStringLiteral("distance"))});
        charts.push_back({QStringLiteral("first-distance"), QStringLiteral("Distance to the nearest neighbour"),
                          QStringLiteral("Rows by their distance to their nearest neighbour."),
                          histogram(summary.seriesOf("firstDistance"), QStringLiteral("distance"))});
    } else if (action == QLatin1String("DatasetReduction")) {
        charts.push_back({QStringLiteral("segment-sizes"), QStringLiteral("Segment sizes"),
                          QStringLiteral("Segments by their number of rows."),
                          histogram(summary.seriesOf("segmentSizes"), QStringLiteral("rows in the segment"))});
        // The three series describe the same sampled rows by position, so the map is left out when
        // they are empty or their lengths differ.
        const std::vector<double> x = summary.seriesOf("mapX"), y = summary.seriesOf("mapY"),
                                  segment = summary.seriesOf("mapSegment");
        if (!x.empty() && x.size() == y.size() && x.size() == segment.size()) {
            // Segments share a group when their numbers have the same remainder by 10: segments 3,
            // 13 and 23 land in group 3, labelled "segments 3, 13, ...". This keeps the legend
            // short however many segments there are. Segment numbers have to be 0 or more, as the
            // remainder is used as an index.
            std::vector<QJsonArray> groups(paletteSize);
            for (std::size_t i = 0; i < x.size(); ++i) {
                QJsonObject point;
                point["x"] = x[i];
                point["y"] = y[i];
                groups[std::size_t(int(segment[i]) % paletteSize)].append(point);
            }
            QJsonArray datasets;
            for (int g = 0; g < paletteSize; ++g) {
                // A group without points gets no legend entry. The others keep g as their colour
                // number, so a segment's colour does not depend on which groups are filled.
                if (groups[std::size_t(g)].isEmpty()) continue;
                QJsonObject d = dataset(QStringLiteral("segments %1, %2, ...").arg(g).arg(g + paletteSize),
                                        groups[std::size_t(g)], g);
                d["pointRadius"] = 2;
                datasets.append(d);
            }
            const std::vector<double> cx = summary.seriesOf("centerX"), cy = summary.seriesOf("centerY");
            if (!cx.empty()) {
                QJsonArray points;
                // Stops at the shorter of the two series, so that a point has both coordinates.
                for (std::size_t i = 0; i < cx.size() && i < cy.size(); ++i) {
                    QJsonObject point;
                    point["x"] = cx[i];
                    point["y"] = cy[i];
                    points.append(point);
                }
                QJsonObject d = dataset(QStringLiteral("centers"), points, 0);
                // The palette colour set by dataset() is replaced by black, which no segment group
                // has. The crossRot marker consists of strokes alone, so its border colour and
                // width are what makes it visible.
                d["backgroundColor"] = QStringLiteral("#000000");
                d["borderColor"] = QStringLiteral("#000000");
                d["pointStyle"] = QStringLiteral("crossRot");
                d["pointRadius"] = 6;
                d["borderWidth"] = 2;
                datasets.append(d);
            }
            // Changes just the axis titles and the caption; the coordinates are drawn as the
            // summary gives them.
            const bool earth = summary.figureOr("mapIsEarth", 0) != 0;
            charts.push_back(
                {QStringLiteral("segment-map"), QStringLiteral("Rows by segment"),
                 QStringLiteral("A sample of %1 rows (every n-th row) coloured by segment%2, on %3.")
                     .arg(x.size())
                     .arg(cx.empty() ? QString() : QStringLiteral(", centers crossed"))
                     .arg(earth ? QStringLiteral("longitude and latitude")
                                : QStringLiteral("the first two principal components of the variables")),
                 chartConfig(QStringLiteral("scatter"), {}, datasets,
                             earth ? axes(QStringLiteral("longitude"), QStringLiteral("latitude"), true)
                                   : axes(QStringLiteral("first component"), QStringLiteral("second component"),
                                          true))});
        }
        const std::vector<double> potential = summary.seriesOf("potentialByIteration");
        if (!potential.empty())
            charts.push_back({QStringLiteral("potential"), QStringLiteral("Potential by iteration"),
                              QStringLiteral("The potential after each k-means iteration, every retry in turn."),
                              lineChart({{QStringLiteral("potential"), potential}}, QStringLiteral("iteration"),
                                        QStringLiteral("potential"))});
    } else if (action == QLatin1String("AssignmentSolver")) {
        // Product names and the product series belong together by position: the label at index p
        // stands under the values at index p of each series.
        const QStringList products = summary.namesOf("products");
        QJsonArray labels;
        for (const QString& p : products) labels.append(p);
        charts.push_back({QStringLiteral("products-shown"), QStringLiteral("Shown and maximum quantity per product"),
                          QStringLiteral("A product whose bars are equal ran out."),
                          chartConfig(QStringLiteral("bar"), labels,
                                      QJsonArray{dataset(QStringLiteral("shown"),
                                                         numbers(summary.seriesOf("productShown")), 0),
                                                 dataset(QStringLiteral("maximum quantity"),
                                                         numbers(summary.seriesOf("productMaxQuantity")), 1)},
                                      axes(QStringLiteral("product"), QStringLiteral("customers")))});
        // Colour 2 sets the revenue apart from the two quantities in the chart above, which use 0
        // and 1.
        charts.push_back({QStringLiteral("products-revenue"), QStringLiteral("Expected revenue per product"),
                          QStringLiteral("The sum of the expected revenue of the pairs shown."),
                          chartConfig(QStringLiteral("bar"), labels,
                                      QJsonArray{dataset(QStringLiteral("expected revenue"),
                                                         numbers(summary.seriesOf("productRevenue")), 2)},
                                      axes(QStringLiteral("product"), QStringLiteral("expected revenue")))});
        // At most one of the two step charts is added: the bound series wins when it is there, the
        // expected revenue series is used otherwise, and with both empty there is none.
        const std::vector<double> bound = summary.seriesOf("boundByStep");
        const std::vector<double> feasible = summary.seriesOf("feasibleByStep");
        const std::vector<double> er = summary.seriesOf("erByStep");
        if (!bound.empty())
            charts.push_back({QStringLiteral("price-steps"), QStringLiteral("Bound and best total by price step"),
                              QStringLiteral("The upper bound and the best feasible total after each price step; "
                                             "the gap is the distance between them."),
                              lineChart({{QStringLiteral("upper bound"), bound},
                                         {QStringLiteral("best feasible total"), feasible}},
                                        QStringLiteral("price step"), QStringLiteral("expected revenue"))});
        else if (!er.empty())
            charts.push_back({QStringLiteral("search-steps"), QStringLiteral("Expected revenue over the search"),
                              QStringLiteral("The total after each round of the simple search, then the best "
                                             "feasible total after each major iteration of the complex one."),
                              lineChart({{QStringLiteral("expected revenue"), er}}, QStringLiteral("step"),
                                        QStringLiteral("expected revenue"))});
    }
    return charts;
}

// The selectors depend on what reportPage() writes: the class "status-" plus the run's status, and
// the data-value attribute, which aligns number cells to the right. Renaming either there loses
// the style here.
const char* const pageStyle = R"css(
body { font: 15px/1.45 system-ui, sans-serif; margin: 2em auto; max-width: 60em; padding: 0 1em; color: #222; }
h1 { font-size: 1.6em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; border-bottom: 1px solid #ccc; margin-top: 1.6em; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #ddd; padding: 0.2em 0.6em; text-align: left; vertical-align: top; }
td[data-value] { text-align: right; font-variant-numeric: tabular-nums; }
pre { background: #f4f4f4; padding: 0.6em; white-space: pre-wrap; word-break: break-all; }
figure { margin: 1em 0; }
figcaption { color: #555; font-size: 0.9em; }
canvas { max-width: 100%; }
.status-finished { color: #2a7a2a; } .status-failed, .status-stopped { color: #b00; }
.note { background: #fff6d5; padding: 0.4em 0.8em; border-left: 4px solid #e0b000; }
@media print {
  body { margin: 0; max-width: none; font-size: 11pt; }
  section, figure, table { break-inside: avoid; }
  .noprint { display: none; }
}
)css";

// Draws every chart from its configuration and marks each canvas with the
// number of pixels drawn on it.
const char* const drawScript = R"js(
(function () {
  var data = JSON.parse(document.getElementById('report-data').textContent);
  if (typeof Chart === 'undefined') return;
  Chart.defaults.animation = false;
  data.charts.forEach(function (chart) {
    var canvas = document.getElementById('chart-' + chart.id);
    if (!canvas) return;
    new Chart(canvas, chart.config);
    var pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    var drawn = 0;
    for (var i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) drawn++;
    canvas.setAttribute('data-drawn-pixels', String(drawn));
  });
  document.documentElement.setAttribute('data-charts-drawn', String(data.charts.length));
})();
)js";

} // namespace

bool reportHasCharts() {
    return chartJsSource[0] != '\0';
}

// Writes the page from top to bottom into one QString and turns it into UTF-8 near the end, as the
// charset in the head says. The chart data and scripts come last because they need the canvases
// above them.
QByteArray reportPage(const RunFacts& facts, const RunSummary& summary) {
    const QJsonObject document = summary.document(facts);
    QString html;
    html += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                           "<title>brixrun report: %1</title>\n<style>%2</style>\n</head>\n<body>\n")
                .arg(esc(facts.action), QString::fromLatin1(pageStyle));
    html += QStringLiteral("<h1>%1</h1>\n<p>Status: <strong class=\"status-%2\" data-figure=\"status\" "
                           "data-value=\"%2\">%2</strong> (exit status %3), %4 s in all.</p>\n")
                .arg(esc(facts.action), esc(facts.status))
                .arg(facts.exitStatus)
                .arg(shown(summary.totalSeconds()));
    // Quoting for the shell comes before escaping for HTML: the browser undoes the escaping, and
    // what a user copies is the command as the shell needs it.
    html += QStringLiteral("<p>To repeat the run:</p>\n<pre>%1</pre>\n").arg(esc(shellQuoted(facts.commandLine)));

    // A run with another status gets no charts, as its series may be missing or partly filled.
    const std::vector<Chart> charts = facts.status == QLatin1String("finished")
                                          ? actionCharts(facts.action, summary)
                                          : std::vector<Chart>();
    // The result first: what the user came for.
    html += QStringLiteral("<section>\n<h2>Result</h2>\n");
    if (facts.action == QLatin1String("KNN") && summary.figureOr("approximate", 0) != 0)
        html += QStringLiteral("<p class=\"note\">The lists are approximate (algo 0, the pivot index): "
                               "<code>--setting algo=1</code> gives the exact lists.</p>\n");
    // A document without a "result" gives an empty object here, which is how a run without a
    // result is recognised.
    const QJsonObject result = document.value("result").toObject();
    if (result.isEmpty()) {
        html += QStringLiteral("<p>The run did not finish: it has no result.</p>\n");
    } else {
        html += QStringLiteral("<table class=\"figures\">\n<tr><th>figure</th><th>value</th></tr>\n");
        // The paths start with "result" while the visible names do not. Arrays are passed over by
        // figureRows(), so the products need the table of their own below.
        figureRows(result, QStringLiteral("result"), QString(), &html);
        html += QStringLiteral("</table>\n");
        const QJsonArray products = result.value("products").toArray();
        if (!products.isEmpty()) {
            html += QStringLiteral("<table class=\"products\">\n<tr><th>product</th><th>shown</th><th>maximum "
                                   "quantity</th><th>expected revenue</th></tr>\n");
            for (int p = 0; p < products.size(); ++p) {
                const QJsonObject product = products[p].toObject();
                // Makes paths such as "result.products.0.shown", with products counted from 0.
                const QString path = QStringLiteral("result.products.%1.").arg(p);
                html += QStringLiteral("<tr><th scope=\"row\">%1</th>").arg(esc(product["name"].toString()));
                // The strings serve both as keys in the JSON and as the last part of the path.
                // Their order must follow the column headings written above.
                for (const char* field : {"shown", "maxQuantity", "revenue"}) {
                    // A missing or null number is read as 0.
                    const double v = product[field].toDouble();
                    html += QStringLiteral("<td data-figure=\"%1%2\" data-value=\"%3\">%4</td>")
                                .arg(path, QLatin1String(field), QString::number(v, 'g', 17), shown(v));
                }
                html += QStringLiteral("</tr>\n");
            }
            html += QStringLiteral("</table>\n");
        }
    }
    // The canvas size is fixed here, and the style merely shrinks it on narrow screens. The title
    // serves twice, as the label for screen readers and in the caption.
    for (const Chart& chart : charts)
        html += QStringLiteral("<figure>\n<canvas id=\"chart-%1\" width=\"720\" height=\"360\" role=\"img\" "
                               "aria-label=\"%2\"></canvas>\n<figcaption><strong>%2.</strong> %3</figcaption>\n"
                               "</figure>\n")
                    .arg(esc(chart.id), esc(chart.title), esc(chart.caption));
    // Shown just when there are charts that cannot be drawn; their canvases and captions stay in
    // the page, but empty.
    if (!charts.empty() && !reportHasCharts())
        html += QStringLiteral("<p class=\"note\">This brixrun was built without Chart.js (Debian "
                               "libjs-chart.js): the page has its tables but no charts.</p>\n");
    html += QStringLiteral("</section>\n");

    // The run: rows, phases, warnings.
    html += QStringLiteral("<section>\n<h2>Run</h2>\n<table>\n<tr><th>pin</th><th>rows</th></tr>\n");
    const QJsonObject rows = document.value("rows").toObject();
    // The side is the key in the document as well as part of the path, as in "rows.in." plus the
    // pin's name. A side that is missing gives an empty object and so no rows.
    for (const char* side : {"in", "out"}) {
        const QJsonObject pins = rows.value(side).toObject();
        for (auto it = pins.begin(); it != pins.end(); ++it)
            html += QStringLiteral("<tr><th scope=\"row\">%1 %2</th><td data-figure=\"rows.%3.%2\" "
                                   "data-value=\"%4\">%4</td></tr>\n")
                        .arg(QLatin1String(std::string_view(side) == "in" ? "input pin" : "output pin"), it.key(),
                             QLatin1String(side), QString::number(it.value().toDouble(), 'g', 17));
    }
    html += QStringLiteral("</table>\n<table>\n<tr><th>phase</th><th>seconds</th></tr>\n");
    const QJsonArray phases = document.value("seconds").toObject().value("phases").toArray();
    for (int i = 0; i < phases.size(); ++i) {
        // Seconds are rounded for the reader and kept with 17 digits in data-value, as in the
        // result table.
        const QJsonObject phase = phases[i].toObject();
        html += QStringLiteral("<tr><th scope=\"row\">%1</th><td data-value=\"%2\">%3</td></tr>\n")
                    .arg(esc(phase["phase"].toString()), QString::number(phase["seconds"].toDouble(), 'g', 17),
                         shown(phase["seconds"].toDouble()));
    }
    html += QStringLiteral("</table>\n");
    if (!facts.warnings.isEmpty()) {
        html += QStringLiteral("<h3>Warnings</h3>\n<ul>\n");
        for (const QString& w : facts.warnings) html += QStringLiteral("<li>%1</li>\n").arg(esc(w));
        html += QStringLiteral("</ul>\n");
    } else {
        html += QStringLiteral("<p>No warnings.</p>\n");
    }
    html += QStringLiteral("</section>\n");

    // The settings, with the table's meaning and default of each.
    html += QStringLiteral("<section>\n<h2>Settings</h2>\n<table>\n<tr><th>setting</th><th>value</th>"
                           "<th>default</th><th>meaning</th></tr>\n");
    // Holds the settings the run was given, by name; if a name occurs twice, the later value
    // stays. Those found in the action's table are taken out below, so what is left over is
    // unknown to that table.
    QMap<QString, QString> used;
    for (const auto& [name, value] : facts.settings) used[name] = value;
    if (const ActionSettingsTable* table = settingsTableOf(facts.action)) {
        for (const SettingDescriptor& s : table->settings) {
            const QString name = s.qName();
            // A setting the run did not give is listed with its default, so the table shows the
            // value in effect for each one.
            const QString value = used.value(name, s.defaultValue());
            used.remove(name);
            html += QStringLiteral("<tr><th scope=\"row\"><code>%1</code></th><td>%2</td><td>%3</td><td>%4</td></tr>\n")
                        .arg(esc(name), esc(value), esc(s.defaultValue()),
                             esc(QString::fromUtf8(s.meaning.data(), qsizetype(s.meaning.size()))));
        }
    }
    // Settings without a descriptor are still listed, in name order, with default and meaning
    // blank. When the action has no settings table at all, every given setting ends up here.
    for (auto it = used.begin(); it != used.end(); ++it)
        html += QStringLiteral("<tr><th scope=\"row\"><code>%1</code></th><td>%2</td><td></td><td></td></tr>\n")
                    .arg(esc(it.key()), esc(it.value()));
    html += QStringLiteral("<tr><th scope=\"row\">name list</th><td colspan=\"3\">%1</td></tr>\n</table>\n"
                           "</section>\n")
                .arg(esc(facts.list.join(QLatin1String(", "))));

    // The charts' data and the script that draws them.
    QJsonArray chartData;
    // Only the id and the configuration go to the script; title and caption are already in the
    // HTML.
    for (const Chart& chart : charts) {
        QJsonObject c;
        c["id"] = chart.id;
        c["config"] = chart.config;
        chartData.append(c);
    }
    QJsonObject data;
    data["charts"] = chartData;
    QString json = QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
    // A label holding "</script>" would end the element early. In JSON "\/" means the same as "/",
    // so the parsed text is unchanged. HTML escaping would not do here, because browsers do not
    // decode entities inside a script element.
    json.replace(QLatin1String("</"), QLatin1String("<\\/"));
    html += QStringLiteral("<script type=\"application/json\" id=\"report-data\">%1</script>\n").arg(json);
    QByteArray page = html.toUtf8();
    // The library has to stand before the drawing script, since scripts in a page run in order and
    // the second one looks for the global Chart. Without the library the drawing script finds no
    // Chart and returns before touching a canvas.
    if (reportHasCharts()) {
        page += "<script>";
        page += chartJsSource;
        page += "</script>\n";
    }
    // Placed at the end of the body so that the canvases and the JSON block exist by the time the
    // script looks them up.
    page += "<script>";
    page += drawScript;
    page += "</script>\n</body>\n</html>\n";
    return page;
}
