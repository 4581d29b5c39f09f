// The exact index of one part of a table, built once and searched by the
// rows of every part (brixomer.dask): the kernels' own exact index through
// buildExactIndex / searchExactIndex, on numpy arrays, the interpreter's
// lock released while it works.

#include "DaskIndex.h"

#include "common/Allocation.h"
#include "kernels/DistanceFunction.h"
#include "kernels/ExactNeighbours.h"
#include "kernels/RunThreads.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace py = pybind11;

namespace {

using Floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
using Ints = py::array_t<int, py::array::c_style | py::array::forcecast>;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Counts = py::array_t<unsigned char, py::array::c_style | py::array::forcecast>;

// Row vectors as the routines read them: each on a 16-byte boundary, padded
// with zeros to a multiple of four floats.
struct AlignedRows {
    float* values = nullptr;
    std::vector<const float*> at;

    AlignedRows(const Floats& rows, int nVars) {
        const py::ssize_t n = rows.shape(0);
        // Rounds the row length up to a multiple of four: 2 variables take 4 floats, 5 take 8, and
        // 8 stay 8.
        const std::size_t stride = std::size_t(nVars + 3) / 4 * 4;
        // Room for at least one row, so that a part without rows does not ask for zero bytes; the
        // last factor is the size of a float.
        values = static_cast<float*>(allocateAligned16(std::size_t(std::max<py::ssize_t>(n, 1)) * stride * 4));
        if (!values) throw std::bad_alloc();
        at.resize(std::size_t(n));
        const float* source = rows.data();
        for (py::ssize_t r = 0; r < n; ++r) {
            float* slot = values + std::size_t(r) * stride;
            std::memcpy(slot, source + std::size_t(r) * std::size_t(nVars), std::size_t(nVars) * sizeof(float));
            // The padding is cleared because the memory comes uninitialised, and a routine reading
            // whole groups of four would otherwise take in stray values.
            std::fill(slot + nVars, slot + stride, 0.0f);
            at[std::size_t(r)] = slot;
        }
    }
    ~AlignedRows() { freeAligned16(values); }
    // A copy would free the same memory twice, and its pointers in at would still lead into the
    // first object's block.
    AlignedRows(const AlignedRows&) = delete;
    AlignedRows& operator=(const AlignedRows&) = delete;
};

// Checks the shape before shape(1) is read, and bounds the row count so that the callers' casts of
// it to int lose nothing; 2147483647 rows are still accepted.
int variablesOf(const Floats& rows) {
    if (rows.ndim() != 2) throw std::invalid_argument("rows must be a two-dimensional array (rows x variables)");
    if (rows.shape(0) > py::ssize_t(2147483647)) throw std::invalid_argument("more than 2^31 - 1 rows");
    return int(rows.shape(1));
}

// One part's index with the rows it was built from, which a copy of it on
// another worker is rebuilt from.
class PartIndex {
public:
    // Takes over both arrays, checks them while the interpreter's lock is still held, then builds
    // the index from an aligned copy of the rows. That copy lasts only as long as the constructor;
    // the arrays themselves stay as members for state().
    PartIndex(Floats rows, Ints rowNumbers, int distanceDefinition, int threads)
        : rows_(std::move(rows)), rowNumbers_(std::move(rowNumbers)), distanceDefinition_(distanceDefinition) {
        nVars_ = variablesOf(rows_);
        if (rowNumbers_.ndim() != 1 || rowNumbers_.shape(0) != rows_.shape(0))
            throw std::invalid_argument("row_numbers must hold one number per row");
        if (distanceDefinition < 0 || distanceDefinition > earthDefinition)
            throw std::invalid_argument("the distance kind is 0 .. 4");
        if (distanceDefinition == earthDefinition && nVars_ != 2)
            throw std::invalid_argument("the Earth kind takes two variables (latitude, longitude)");
        const int n = int(rows_.shape(0));
        const AlignedRows aligned(rows_, nVars_);
        // Declared after aligned, so on leaving, also by an exception, the lock is taken back
        // before the aligned copy is freed.
        py::gil_scoped_release released;
        applyRunThreadCount(threads);
        index_ = buildExactIndex(n, nVars_, aligned.at.data(), rowNumbers_.data(), distanceDefinition);
    }

    // The lists of queries merged with their neighbours here: new arrays,
    // the given ones left as they are.
    py::tuple query(const Floats& queries, const Ints& queryRows, int k, double minDist, const Doubles& distances,
                    const Ints& rows, const Counts& counts, int threads) const {
        // The row length of the aligned queries must be the one the index was built with, as the
        // search is not told the number of variables.
        if (variablesOf(queries) != nVars_)
            throw std::invalid_argument("the queries have " + std::to_string(queries.shape(1)) +
                                        " variables, the index " + std::to_string(nVars_));
        // The upper limit comes from the counts, which are single bytes.
        if (k < 1 || k > 255) throw std::invalid_argument("k is 1 .. 255");
        const py::ssize_t n = queries.shape(0);
        if (queryRows.ndim() != 1 || queryRows.shape(0) != n)
            throw std::invalid_argument("query_rows must hold one number per query");
        // Only the total sizes are compared, so flat lists of n * k entries pass as well; the
        // results are shaped n x k either way.
        if (distances.size() != n * k || rows.size() != n * k || counts.size() != n)
            throw std::invalid_argument("the lists must be n x k (distances, rows) and n (counts)");
        Doubles outDistances({n, py::ssize_t(k)});
        Ints outRows({n, py::ssize_t(k)});
        Counts outCounts(n);
        // The search updates its lists in place, and an argument that already has the right type
        // and layout is the caller's own memory, so it works on copies. The counts are copied too,
        // as they tell how many entries of each list are filled.
        std::memcpy(outDistances.mutable_data(), distances.data(), std::size_t(n * k) * sizeof(double));
        std::memcpy(outRows.mutable_data(), rows.data(), std::size_t(n * k) * sizeof(int));
        std::memcpy(outCounts.mutable_data(), counts.data(), std::size_t(n));
        const AlignedRows aligned(queries, nVars_);
        {
            py::gil_scoped_release released;
            applyRunThreadCount(threads);
            searchExactIndex(*index_, int(n), aligned.at.data(), queryRows.data(), k, minDist,
                             outDistances.mutable_data(), outRows.mutable_data(), outCounts.mutable_data());
        }
        return py::make_tuple(outDistances, outRows, outCounts);
    }

    // The row numbers in the tree's order.
    Ints order() const {
        const int n = exactIndexRows(*index_);
        const int* order = exactIndexOrder(*index_);
        // Built without a base object, the array copies the numbers, so it stays valid after this
        // index is gone.
        return Ints(py::ssize_t(n), order);
    }

    // The built index itself is left out: these three values are enough for the constructor to
    // build it again.
    py::tuple state() const { return py::make_tuple(rows_, rowNumbers_, distanceDefinition_); }
    py::ssize_t size() const { return rows_.shape(0); }
    std::size_t bytes() const {
        // The rows kept here, and the index's copy, tree and row numbers.
        const std::size_t n = std::size_t(rows_.shape(0));
        // An estimate, not a measurement: the values and the row number of each row counted twice,
        // plus 48 bytes a row. With 1000 rows of 10 variables that is 1000 * 44 * 2 + 48000 =
        // 136000.
        return n * (std::size_t(nVars_) * 4 + 4) * 2 + n * 48;
    }

private:
    Floats rows_;
    Ints rowNumbers_;
    int distanceDefinition_;
    int nVars_ = 0;
    ExactIndexHandle index_;
};

// Two sets of lists of the same queries merged: per query the k smallest
// (distance, row number) of both, an entry in both taken once.
py::tuple mergeLists(const Doubles& d1, const Ints& r1, const Counts& c1, const Doubles& d2, const Ints& r2,
                     const Counts& c2) {
    // Walks each query's two lists side by side, which relies on both being ascending by distance
    // and then by row number. With k = 3, the lists (1.0, 4), (2.0, 7) and (1.0, 4), (2.0, 5),
    // (3.0, 9) give rows 4, 5, 7: the shared 4 goes in once, 5 comes before 7 at equal distance,
    // and 9 no longer fits.
    if (d1.ndim() != 2 || r1.ndim() != 2 || d2.ndim() != 2 || r2.ndim() != 2)
        throw std::invalid_argument("the lists must be n x k");
    const py::ssize_t n = d1.shape(0), k = d1.shape(1);
    // The first list sets n and k; the other three arrays must match it exactly, since one offset
    // serves them all below.
    for (const py::array* a : {static_cast<const py::array*>(&r1), static_cast<const py::array*>(&d2),
                               static_cast<const py::array*>(&r2)})
        if (a->shape(0) != n || a->shape(1) != k) throw std::invalid_argument("the lists differ in shape");
    if (c1.size() != n || c2.size() != n) throw std::invalid_argument("one count per query");
    Doubles d({n, k});
    Ints r({n, k});
    Counts c(n);
    const double *a = d1.data(), *b = d2.data();
    const int *ra = r1.data(), *rb = r2.data();
    double* outD = d.mutable_data();
    int* outR = r.mutable_data();
    unsigned char* outC = c.mutable_data();
    {
        py::gil_scoped_release released;
        for (py::ssize_t q = 0; q < n; ++q) {
            const py::ssize_t base = q * k;
            const int na = c1.data()[q], nb = c2.data()[q];
            int i = 0, j = 0, found = 0;
            // Stops at k entries or when both lists are used up, so a result can be shorter than
            // k.
            while (found < k && (i < na || j < nb)) {
                // The tests for an exhausted list come first, so entries past a list's count are
                // not compared. On a full tie the first list wins.
                const bool takeA = j >= nb || (i < na && (a[base + i] < b[base + j] ||
                                                          (a[base + i] == b[base + j] && ra[base + i] <= rb[base + j])));
                // Has to be worked out before i and j move on. Equality is exact, so a shared row
                // is recognised only if both lists carry the identical distance.
                const bool same = i < na && j < nb && a[base + i] == b[base + j] && ra[base + i] == rb[base + j];
                outD[base + found] = takeA ? a[base + i] : b[base + j];
                outR[base + found] = takeA ? ra[base + i] : rb[base + j];
                ++found;
                if (takeA) ++i;
                // A shared entry is taken from the first list, and the second list steps past its
                // copy here; otherwise the same row would come up again in the next round.
                if (!takeA || same) ++j;
            }
            // Unused places get a huge distance and row -1, so the fixed-size arrays hold no
            // uninitialised values.
            for (int e = found; e < k; ++e) outD[base + e] = 1e300, outR[base + e] = -1;
            outC[q] = static_cast<unsigned char>(found);
        }
    }
    return py::make_tuple(d, r, c);
}

} // namespace

void addDaskIndex(py::module_& m) {
    m.def("merge_lists", &mergeLists, py::arg("distances"), py::arg("rows"), py::arg("counts"),
          py::arg("other_distances"), py::arg("other_rows"), py::arg("other_counts"),
          "Per query the k smallest (distance, row number) of two sets of ascending lists, an entry in both "
          "taken once: new arrays (distances, rows, counts).");
    py::class_<PartIndex>(m, "ExactPartIndex",
                          "The exact index of one part of a table's rows (float32, rows x variables), each row "
                          "known by its number in the lists; searched by the rows of every part.")
        .def(py::init<Floats, Ints, int, int>(), py::arg("rows"), py::arg("row_numbers"), py::arg("kind"),
             py::arg("threads") = 0)
        .def("query", &PartIndex::query, py::arg("queries"), py::arg("query_rows"), py::arg("k"), py::arg("min_dist"),
             py::arg("distances"), py::arg("rows"), py::arg("counts"), py::arg("threads") = 0,
             "The lists (distances n x k, row numbers n x k int32, counts n uint8; ascending, the routine's "
             "values) merged with the queries' neighbours among this index's rows, as new arrays; a query "
             "is never its own neighbour (query_rows: its number, -1 none).")
        .def("order", &PartIndex::order, "The row numbers in the tree's order.")
        .def("__len__", &PartIndex::size)
        .def_property_readonly("nbytes", &PartIndex::bytes)
        .def(py::pickle([](const PartIndex& index) { return index.state(); },
                        [](const py::tuple& state) {
                            // Unpickling runs the full constructor, so the checks are repeated and
                            // the index is built anew, with 0 threads passed whatever count the
                            // pickled index was built with.
                            return PartIndex(state[0].cast<Floats>(), state[1].cast<Ints>(), state[2].cast<int>(), 0);
                        }));
}
