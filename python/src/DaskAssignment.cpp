// The AssignmentSolver's price method (algo 1) one part of the customers at
// a time, for brixomer.dask.assign: the cells of a part, its customers'
// priced lists and the terms of a price step (run on the workers, one call
// per part), and what must see every customer in order (the price chosen
// from all thresholds, the sums of the bound in customer order, the
// repair and polish of the assignment), run where the parts' results are
// gathered. Each call does what the one-machine search does for the same
// customers, with the same functions, so the steps agree to the bit.
//
// Arrays in and out are numpy arrays; the work runs with the interpreter's
// lock released.

#include "DaskAssignment.h"

#include "assignment/AssignmentSolver.h"
#include "assignment/PriceSearch.h"
#include "assignment/PricedLists.h"
#include "host/MainUI.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <QString>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

using Cells = py::array_t<float, py::array::c_style | py::array::forcecast>;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Ints = py::array_t<int, py::array::c_style | py::array::forcecast>;

template <class T> py::array_t<T> arrayOf(std::vector<T>&& values) {
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule free(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(py::ssize_t(owned->size()), owned->data(), free);
}

template <class T> py::array_t<T> matrixOf(std::vector<T>&& values, py::ssize_t rows, py::ssize_t columns) {
    py::array_t<T> flat = arrayOf(std::move(values));
    return flat.reshape({rows, columns});
}

std::vector<int> intsOf(const Ints& a) {
    return std::vector<int>(a.data(), a.data() + a.size());
}

std::vector<double> doublesOf(const Doubles& a) {
    return std::vector<double>(a.data(), a.data() + a.size());
}

// A part's rows of cells: rows x products.
struct PartCells {
    const float* data;
    int rows;
    int products;
};

PartCells partCells(const Cells& cells) {
    if (cells.ndim() != 2) throw std::invalid_argument("the cells of a part are rows x products");
    return {cells.data(), int(cells.shape(0)), int(cells.shape(1))};
}

// The search's cells of a part: rows x products probabilities (the kept
// products' columns) and their margins. Returns (cells, the probabilities
// above 1). A probability that is not a number or a cell beyond single
// precision is refused with its row and product place.
py::tuple partCellsOf(const Doubles& probabilities, const Doubles& margins) {
    if (probabilities.ndim() != 2 || probabilities.shape(1) != margins.size())
        throw std::invalid_argument("probabilities are rows x products, one margin per product");
    const std::size_t rows = std::size_t(probabilities.shape(0));
    const std::size_t products = std::size_t(probabilities.shape(1));
    std::vector<float> cells(rows * products);
    long long aboveOne = 0;
    std::size_t badRow = 0, badProduct = 0;
    int fault = 0; // 1: not a number, 2: beyond single precision
    {
        py::gil_scoped_release released;
        const double* p = probabilities.data();
        const double* margin = margins.data();
        for (std::size_t r = 0; r < rows && fault == 0; ++r) {
            for (std::size_t j = 0; j < products; ++j) {
                const double probability = p[r * products + j];
                const float value = searchValue(probability, margin[j]);
                if (probability > 1.0) ++aboveOne;
                if (std::isnan(probability) || !std::isfinite(value)) {
                    fault = std::isnan(probability) ? 1 : 2;
                    badRow = r;
                    badProduct = j;
                    break;
                }
                cells[r * products + j] = value;
            }
        }
    }
    if (fault == 1)
        throw std::invalid_argument("row " + std::to_string(badRow) + ", product " + std::to_string(badProduct) +
                                    ": probability is not a number");
    if (fault == 2)
        throw std::invalid_argument("row " + std::to_string(badRow) + ", product " + std::to_string(badProduct) +
                                    ": the expected revenue is beyond the single-precision range (3.40282e+38)");
    return py::make_tuple(matrixOf(std::move(cells), py::ssize_t(rows), py::ssize_t(products)), aboveOne);
}

// A part's priced lists at prices: every stride-th of its rows from first.
py::array_t<int> partLists(const Cells& cells, const Ints& active, const Doubles& prices, int nAds, int stride,
                           int first) {
    const PartCells part = partCells(cells);
    std::vector<int> products = intsOf(active);
    std::vector<double> price = doublesOf(prices);
    std::vector<int> out;
    int keep = 0;
    {
        py::gil_scoped_release released;
        PricedLists lists(part.data, part.rows, part.products, nAds, products, price, stride, first);
        lists.rebuildAll(RunSignal());
        keep = lists.keptProducts();
        out.assign(lists.list(0), lists.list(0) + std::size_t(lists.count()) * std::size_t(keep));
    }
    return matrixOf(std::move(out), py::ssize_t(out.size() / std::size_t(std::max(keep, 1))), keep);
}

// A price step on a part: the lists (as partLists left them) follow the
// price of product changed from old (prices hold the new one; changed -1:
// none), then give their terms along product p (-1: none). Returns (the
// lists, each list's best without p, the thresholds above 0 in list order).
py::tuple partStep(const Cells& cells, const Ints& listsIn, const Ints& active, const Doubles& prices, int nAds,
                   int stride, int first, int changed, double old, int p) {
    const PartCells part = partCells(cells);
    std::vector<int> products = intsOf(active);
    std::vector<double> price = doublesOf(prices);
    std::vector<int> out;
    std::vector<double> withouts, thresholds;
    int keep = 0;
    {
        py::gil_scoped_release released;
        PricedLists lists(part.data, part.rows, part.products, nAds, products, price, stride, first);
        keep = lists.keptProducts();
        const std::size_t size = std::size_t(lists.count()) * std::size_t(keep);
        if (std::size_t(listsIn.size()) != size) throw std::invalid_argument("the lists do not fit the part");
        if (size > 0) std::memcpy(lists.list(0), listsIn.data(), size * sizeof(int));
        if (changed >= 0) lists.priceChanged(changed, old);
        if (p >= 0) {
            withouts.resize(std::size_t(lists.count()));
            thresholds.reserve(std::size_t(lists.count()));
            for (int i = 0; i < lists.count(); ++i) {
                double threshold = 0.0;
                withouts[std::size_t(i)] = lists.stepTerms(i, p, threshold);
                if (threshold > 0.0) thresholds.push_back(threshold);
            }
        }
        if (size > 0) out.assign(lists.list(0), lists.list(0) + size);
    }
    const py::ssize_t listed = py::ssize_t(out.size() / std::size_t(std::max(keep, 1)));
    return py::make_tuple(matrixOf(std::move(out), listed, keep), arrayOf(std::move(withouts)),
                          arrayOf(std::move(thresholds)));
}

// L's terms of a part at prices (every row listed): its lists rebuilt, the
// positive best sums in row order and the priced demand per product.
py::tuple partEvaluate(const Cells& cells, const Ints& active, const Doubles& prices, int nAds) {
    const PartCells part = partCells(cells);
    std::vector<int> products = intsOf(active);
    std::vector<double> price = doublesOf(prices);
    std::vector<int> out;
    std::vector<double> bests;
    std::vector<long long> demand(std::size_t(part.products), 0);
    int keep = 0;
    {
        py::gil_scoped_release released;
        PricedLists lists(part.data, part.rows, part.products, nAds, products, price, 1, 0);
        keep = lists.keptProducts();
        for (int i = 0; i < lists.count(); ++i) {
            lists.rebuild(i);
            const double best = lists.bestSum(i);
            if (!(best > 0.0)) continue;
            bests.push_back(best);
            const int* l = lists.list(i);
            for (int j = 0; j < nAds; ++j) ++demand[std::size_t(l[j])];
        }
        const std::size_t size = std::size_t(lists.count()) * std::size_t(keep);
        if (size > 0) out.assign(lists.list(0), lists.list(0) + size);
    }
    const py::ssize_t listed = py::ssize_t(out.size() / std::size_t(std::max(keep, 1)));
    return py::make_tuple(matrixOf(std::move(out), listed, keep), arrayOf(std::move(bests)),
                          arrayOf(std::move(demand)));
}

// start, then every value of the arrays added in order: a sum in the order
// one machine adds the customers' terms.
double sumInOrder(double start, const std::vector<Doubles>& parts) {
    double s = start;
    py::gil_scoped_release released;
    for (const Doubles& part : parts) {
        const double* v = part.data();
        for (py::ssize_t i = 0; i < part.size(); ++i) s += v[i];
    }
    return s;
}

// The price of a step from every part's terms, in part order: returns
// (price, the sum of the bests without p, the gain of the thresholds).
py::tuple priceFromParts(const std::vector<Doubles>& withouts, const std::vector<Doubles>& thresholds,
                         double quantity) {
    const double rest = sumInOrder(0.0, withouts);
    std::vector<double> all;
    double price = 0.0, gain = 0.0;
    {
        py::gil_scoped_release released;
        std::size_t n = 0;
        for (const Doubles& t : thresholds) n += std::size_t(t.size());
        all.reserve(n);
        for (const Doubles& t : thresholds) all.insert(all.end(), t.data(), t.data() + t.size());
        price = priceAlong(all.data(), all.size(), quantity, gain);
    }
    return py::make_tuple(price, rest, gain);
}

// The lines the calls below log, taken instead of going to the host's log.
class LogCapture {
public:
    LogCapture() {
        previous = MainUI::setLogSink(
            [this](int level, const QString& text) { lines.emplace_back(level, text.toStdString()); });
    }
    ~LogCapture() { MainUI::setLogSink(std::move(previous)); }
    std::vector<std::pair<int, std::string>> lines;

private:
    MainUI::LogSink previous;
};

// Every customer's cells in one model, for what needs all of them at once:
// the assignment of the prices and its polish.
class GatheredCustomers {
public:
    // Room for nCustomers customers' cells, filled part by part (add) in
    // customer order: only one part is held twice at a time.
    GatheredCustomers(int nCustomers, int nProducts, int nAds, const std::vector<int>& maxQuantity) {
        if (int(maxQuantity.size()) != nProducts) throw std::invalid_argument("one maximum quantity per product");
        model.nProducts = nProducts;
        model.nCustomers = nCustomers;
        model.nAds = nAds;
        model.maxQuantity = maxQuantity;
        model.minQuantity.assign(maxQuantity.size(), 0);
        const std::size_t cells = std::size_t(nCustomers) * std::size_t(nProducts);
        model.erMatrix = static_cast<float*>(std::malloc(sizeof(float) * (cells + std::size_t(nProducts))));
        if (!model.erMatrix) throw std::bad_alloc();
        std::memset(model.erMatrix + cells, 0, sizeof(float) * std::size_t(nProducts)); // the sentinel customer
    }

    // The next part's cells.
    void add(const Cells& part) {
        if (part.ndim() != 2 || part.shape(1) != model.nProducts)
            throw std::invalid_argument("a part's cells do not fit");
        if (filled + std::size_t(part.size()) > model.cellCount())
            throw std::invalid_argument("more cells than customers");
        std::memcpy(model.erMatrix + filled, part.data(), sizeof(float) * std::size_t(part.size()));
        filled += std::size_t(part.size());
    }

    // The escapes' trial: the ER of the prices' feasible assignment.
    double trialEr(const Doubles& prices) {
        checkFilled();
        std::vector<double> price = doublesOf(prices);
        py::gil_scoped_release released;
        const std::vector<int> active = activeProducts(model);
        PricedLists lists(model, active, price, 1);
        lists.rebuildAll(RunSignal());
        return pricedAssignmentEr(model, active, lists, RunSignal());
    }

    // The result: (lists as customers x nAds products, -1 for none; ER,
    // nViolations, totalAds; the log lines of the polish).
    py::tuple build(const Doubles& prices, double bound) {
        checkFilled();
        std::vector<double> price = doublesOf(prices);
        std::vector<int> shown;
        AssignmentEvaluation e;
        std::vector<std::pair<int, std::string>> lines;
        {
            py::gil_scoped_release released;
            LogCapture capture;
            const std::vector<int> active = activeProducts(model);
            PricedLists lists(model, active, price, 1);
            lists.rebuildAll(RunSignal());
            buildPricedAssignment(model, active, lists, bound, RunSignal());
            e = model.evaluateAssignment(model.bestAssignment);
            shown.assign(std::size_t(model.nCustomers) * std::size_t(model.nAds), -1);
            for (std::size_t c = 0; c < model.bestAssignment.size(); ++c) {
                const CustomerList& l = model.bestAssignment[c];
                for (std::size_t j = 0; j < l.size() && j < std::size_t(model.nAds); ++j)
                    shown[c * std::size_t(model.nAds) + j] = l[j];
            }
            lines = std::move(capture.lines);
        }
        return py::make_tuple(matrixOf(std::move(shown), model.nCustomers, model.nAds), e.er, e.nViolations, e.totalAds,
                              lines);
    }

private:
    void checkFilled() const {
        if (filled != model.cellCount()) throw std::invalid_argument("the customers' cells are not all added");
    }

    AssignmentModel model;
    std::size_t filled = 0;
};

// A number as the search's log lines write it ('g', precision digits).
std::string logNumber(double value, int precision) {
    return QStringLiteral("%1").arg(value, 0, 'g', precision).toStdString();
}

} // namespace

void addDaskAssignment(py::module_& m) {
    m.def("assign_part_cells", &partCellsOf, py::arg("probabilities"), py::arg("margins"),
          "The price method's cells of a part of the customers.");
    m.def("assign_part_lists", &partLists, py::arg("cells"), py::arg("active"), py::arg("prices"), py::arg("n_ads"),
          py::arg("stride"), py::arg("first"), "A part's priced lists at the prices.");
    m.def("assign_part_step", &partStep, py::arg("cells"), py::arg("lists"), py::arg("active"), py::arg("prices"),
          py::arg("n_ads"), py::arg("stride"), py::arg("first"), py::arg("changed"), py::arg("old"), py::arg("product"),
          "A price step's terms on a part.");
    m.def("assign_part_evaluate", &partEvaluate, py::arg("cells"), py::arg("active"), py::arg("prices"),
          py::arg("n_ads"), "L's terms of a part at the prices.");
    m.def("assign_sum_in_order", &sumInOrder, py::arg("start"), py::arg("parts"),
          "start plus every value of the parts, added in order.");
    m.def("assign_price_from_parts", &priceFromParts, py::arg("withouts"), py::arg("thresholds"), py::arg("quantity"),
          "A price step's price from every part's terms.");
    m.def("assign_listed_quantities", &listedQuantities, py::arg("max_quantity"), py::arg("listed"),
          py::arg("customers"), "The quantities a sample of the customers sees.");
    m.def("assign_log_number", &logNumber, py::arg("value"), py::arg("precision"),
          "A number as the search's log lines write it.");
    py::class_<GatheredCustomers>(m, "AssignGatheredCustomers")
        .def(py::init<int, int, int, const std::vector<int>&>(), py::arg("customers"), py::arg("products"),
             py::arg("n_ads"), py::arg("max_quantity"))
        .def("add", &GatheredCustomers::add, py::arg("cells"))
        .def("trial_er", &GatheredCustomers::trialEr, py::arg("prices"))
        .def("build", &GatheredCustomers::build, py::arg("prices"), py::arg("bound"));
}
