// Graph grouping's exact segments and potential on small fixed tables, for
// every distance kind, factors from 2 to 255, tables with ties and
// duplicates, and the shapes whose fresh searches pass many rows they do not
// keep (one column on a scale far above the others, a few rows repeated many
// times, dense cities, factors 3 to 7 on two or three uniform columns). The
// expected values were produced by the arc walk that merged each fresh
// search's arcs into the sorted arcs by shifting them (the later shapes by
// the heap walk that replaced it); any other walk must take the arcs in the
// same order and so give the same bytes.

#include "ReductionRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace {

// FNV-1a over the segment cells as written.
std::uint64_t segmentHash(const CollectingSink& out) {
    // The hash depends on the order of the rows as well as on their segments, so swapping two
    // different cells changes it.
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t r = 0; r < out.rows.size(); ++r) {
        const QByteArray cell = out.cell(int(r), 1).toUtf8();
        // The cast to an unsigned byte matters where char is signed: a negative char would
        // otherwise be widened with ones across the upper bits of h.
        for (char c : cell) h = (h ^ std::uint8_t(c)) * 1099511628211ull;
        // The separator keeps cell borders in the hash: without it the cells 1, 23 and 12, 3 would
        // feed the same bytes.
        h = (h ^ std::uint8_t(',')) * 1099511628211ull;
    }
    return h;
}

// Latitude and longitude in degrees, some points repeated.
std::vector<std::vector<double>> placeRows(int nRows, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::vector<double>> rows;
    for (int r = 0; r < nRows; ++r) {
        // Rows 6, 13, 20 and so on repeat an earlier row. Each pass adds exactly one row, so rows
        // holds r entries here, and r is at least 6, which keeps the modulus above zero and the
        // index in range.
        if (r % 7 == 6) {
            rows.push_back(rows[std::size_t(gen() % unsigned(r))]);
            continue;
        }
        // Gives latitudes from -90.0 to 89.9 and longitudes from -180.0 to 179.9 in steps of 0.1;
        // a first draw of 1234 modulo 1800 becomes 33.4. Braces evaluate their elements left to
        // right, so latitude always takes the earlier draw.
        rows.push_back({double(gen() % 1800) / 10.0 - 90.0, double(gen() % 3600) / 10.0 - 180.0});
    }
    return rows;
}

// Customers on their natural scales: an income column in hundreds around
// 60000 beside small counts, so one column decides every distance and the
// others repeat.
std::vector<std::vector<double>> rawScaleRows(int nRows, unsigned seed) {
    std::mt19937 gen(seed);
    std::lognormal_distribution<double> income(std::log(60000.0), 0.5);
    std::vector<std::vector<double>> rows;
    for (int r = 0; r < nRows; ++r)
        rows.push_back(
            {std::round(income(gen) / 100.0) * 100.0, double(18 + gen() % 73), double(gen() % 6), double(gen() % 12)});
    return rows;
}

// Points of a few dense cities, coordinates on a 1/1000 degree grid and a
// third of them repeated exactly.
std::vector<std::vector<double>> cityRows(int nRows, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> spread(0.0, 0.03);
    const double centres[4][2] = {{48.85, 2.35}, {40.71, -74.0}, {35.68, 139.69}, {-33.87, 151.21}};
    std::vector<std::vector<double>> rows;
    for (int r = 0; r < nRows; ++r) {
        if (r % 3 == 2) {
            rows.push_back(rows[std::size_t(gen() % unsigned(r))]);
            continue;
        }
        const double* c = centres[gen() % 4];
        rows.push_back(
            {std::round((c[0] + spread(gen)) * 1000.0) / 1000.0, std::round((c[1] + spread(gen)) * 1000.0) / 1000.0});
    }
    return rows;
}

// Uniform values in [0, 1).
std::vector<std::vector<double>> uniformRows(int nRows, int nVars, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    std::vector<std::vector<double>> rows(std::size_t(nRows), std::vector<double>(std::size_t(nVars), 0.0));
    for (auto& row : rows)
        for (double& v : row) v = value(gen);
    return rows;
}

enum class Shape { Blobs, Grid, FineGrid, Places, Same, RawScale, Repeated, Cities, Uniform3, Uniform2 };

std::vector<std::vector<double>> tableOf(Shape shape) {
    switch (shape) {
    case Shape::Blobs:
        return gaussianRows(600, 3, 12, 5);
    case Shape::Grid:
        return gridRows(500, 3, 4, 11);
    case Shape::FineGrid:
        return gridRows(700, 2, 30, 3);
    case Shape::Places:
        return placeRows(400, 9);
    case Shape::Same:
        return std::vector<std::vector<double>>(60, std::vector<double>{1.5, -2.0});
    case Shape::RawScale:
        return rawScaleRows(500, 21);
    case Shape::Repeated:
        return repeatedRows(400, 25, 8);
    case Shape::Cities:
        return cityRows(450, 4);
    case Shape::Uniform3:
        return uniformRows(600, 3, 17);
    case Shape::Uniform2:
        return uniformRows(500, 2, 23);
    }
    return {};
}

} // namespace

TEST(GraphGroupingPinned, SegmentsAndPotentialAsBefore) {
    struct Case {
        Shape shape;
        int distanceDefinition;
        int reductionFactor;
        std::uint64_t hash;
        const char* potential;
    };
    const Case cases[] = {
        {Shape::Blobs, 0, 2, 0xd90ba5e2c9db3fcbull, "Potential=840.152 - Mean Error=1.40025"},
        {Shape::Blobs, 0, 10, 0xdf2012d3d3547676ull, "Potential=716.862 - Mean Error=1.19477"},
        {Shape::Blobs, 0, 255, 0xdb5f9eec232d2993ull, "Potential=787.668 - Mean Error=1.31278"},
        {Shape::Blobs, 1, 3, 0x3faa477f67365294ull, "Potential=1280.58 - Mean Error=2.1343"},
        {Shape::Blobs, 1, 10, 0x99f9eb2872118998ull, "Potential=1260.26 - Mean Error=2.10044"},
        {Shape::Blobs, 2, 7, 0xe91ef4f449820328ull, "Potential=872.137 - Mean Error=1.45356"},
        {Shape::Blobs, 3, 40, 0xc0497bd2b17f90bcull, "Potential=745.546 - Mean Error=1.24258"},
        {Shape::Grid, 0, 2, 0x63d8a8041bf10bc9ull, "Potential=214.323 - Mean Error=0.428646"},
        {Shape::Grid, 0, 10, 0x2d2f936590ac53e8ull, "Potential=296.416 - Mean Error=0.592831"},
        {Shape::Grid, 1, 5, 0xc33b437a78d62f8full, "Potential=348 - Mean Error=0.696"},
        {Shape::Grid, 1, 64, 0xae0428a235f4078bull, "Potential=378 - Mean Error=0.756"},
        {Shape::Grid, 2, 10, 0x44e45c9bc0c4c52bull, "Potential=242.4 - Mean Error=0.4848"},
        {Shape::Grid, 3, 255, 0x737d0352dc88b10bull, "Potential=248.95 - Mean Error=0.4979"},
        {Shape::FineGrid, 0, 10, 0x528ee52aec672674ull, "Potential=538.369 - Mean Error=0.769098"},
        {Shape::FineGrid, 1, 25, 0xb2f0195997580dd4ull, "Potential=682 - Mean Error=0.974286"},
        {Shape::FineGrid, 2, 3, 0xdc34b44601610930ull, "Potential=356.1 - Mean Error=0.508714"},
        {Shape::Places, 4, 2, 0xf0cf364bc02b20edull, "Potential=208703 - Mean Error=521.758"},
        {Shape::Places, 4, 10, 0x5e8d693e87da399eull, "Potential=284550 - Mean Error=711.376"},
        {Shape::Places, 4, 100, 0x6a4129d828bd0878ull, "Potential=312416 - Mean Error=781.04"},
        {Shape::Same, 0, 10, 0xcc7c050a394ccf0bull, "Potential=0 - Mean Error=0"},
        {Shape::Same, 1, 255, 0x8c0bd1954ec2d053ull, "Potential=0 - Mean Error=0"},
        {Shape::RawScale, 0, 10, 0x82e69fcd41f6d0c7ull, "Potential=323656 - Mean Error=647.311"},
        {Shape::RawScale, 0, 100, 0x2f02afb347cddad2ull, "Potential=299900 - Mean Error=599.799"},
        {Shape::RawScale, 1, 10, 0x82e69fcd41f6d0c7ull, "Potential=333065 - Mean Error=666.13"},
        {Shape::Repeated, 0, 10, 0x937bb5280f42113cull, "Potential=798.665 - Mean Error=1.99666"},
        {Shape::Repeated, 2, 30, 0x5d20b10d962d2516ull, "Potential=156.195 - Mean Error=0.390487"},
        {Shape::Cities, 4, 10, 0xa9134f1c6c1989ull, "Potential=300.523 - Mean Error=0.66783"},
        {Shape::Cities, 4, 25, 0x591514d863465c85ull, "Potential=8176.25 - Mean Error=18.1694"},
        {Shape::Uniform3, 0, 3, 0x3a8eb024ece7182bull, "Potential=49.0032 - Mean Error=0.081672"},
        {Shape::Uniform3, 0, 4, 0xddc497741bbc2123ull, "Potential=53.4656 - Mean Error=0.0891093"},
        {Shape::Uniform3, 0, 5, 0x45bbf3f684892698ull, "Potential=54.5536 - Mean Error=0.0909226"},
        {Shape::Uniform3, 0, 6, 0xe3a1df14cb425119ull, "Potential=57.8127 - Mean Error=0.0963544"},
        {Shape::Uniform3, 0, 7, 0xf654a8a51bd27d1bull, "Potential=59.1212 - Mean Error=0.0985353"},
        {Shape::Uniform3, 1, 5, 0x536648e271c60bull, "Potential=80.9168 - Mean Error=0.134861"},
        {Shape::Uniform2, 0, 5, 0x16a1fe4a558a83bfull, "Potential=16.2346 - Mean Error=0.0324693"},
        {Shape::Uniform2, 3, 7, 0x1bfc90f582aa1f27ull, "Potential=14.5295 - Mean Error=0.029059"},
    };
    for (const Case& c : cases) {
        const std::string name = "shape " + std::to_string(int(c.shape)) + ", distance " +
                                 std::to_string(c.distanceDefinition) + ", factor " + std::to_string(c.reductionFactor);
        SCOPED_TRACE(name);
        const auto rows = tableOf(c.shape);
        auto a = reductionAction(0, variableNames(int(rows[0].size())));
        a->reductionFactor = c.reductionFactor;
        a->distanceDefinition = std::int8_t(c.distanceDefinition);
        a->maxNeighbour = 40; // fresh searches that stop early, as on large tables
        a->m = 3;
        const auto run = runReduction(*a, numberTable(rows));
        ASSERT_EQ(run->outcome, RunOutcome::Finished);
        ASSERT_EQ(run->out.rows.size(), rows.size());
        const QStringList last = run->progress.filter(" - Mean Error=");
        ASSERT_FALSE(last.isEmpty());
        EXPECT_EQ(segmentHash(run->out), c.hash);
        EXPECT_EQ(last.back().toStdString(), c.potential);
    }
}
