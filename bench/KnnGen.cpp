// Writes a CSV table for whole-run KNN benchmarks: a key column "id" and
// nVars numeric columns "v1".."vN" drawn from a mixture of Gaussian
// clusters (benchClusters), so that neighbour searches meet dense and
// sparse regions alike. The same arguments always give the same file
// (fixed seed).
//
//   bench_KnnGen <rows> <vars> <output.csv> [seed] [clusters]

#include "testsupport/RowGenerator.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <rows> <vars> <output.csv> [seed] [clusters]\n", argv[0]);
        return 2;
    }
    const long nRows = std::atol(argv[1]);
    const int nVars = std::atoi(argv[2]);
    const unsigned seed = argc > 4 ? unsigned(std::atol(argv[4])) : 12345u;
    const int nClusters = argc > 5 ? std::atoi(argv[5]) : 50;
    if (nRows < 1 || nVars < 1 || nClusters < 1) {
        std::fprintf(stderr, "rows, vars and clusters must be at least 1\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[3], "w");
    if (!out) {
        std::perror(argv[3]);
        return 1;
    }

    auto clusters = benchClusters(nVars, nClusters, seed);
    std::vector<float> values(static_cast<std::size_t>(nVars));

    std::string line = "id";
    for (int v = 1; v <= nVars; ++v) line += ",v" + std::to_string(v);
    line += '\n';
    std::fputs(line.c_str(), out);

    char number[32];
    for (long r = 0; r < nRows; ++r) {
        clusters.next(values.data());
        line = "r" + std::to_string(r);
        for (const float value : values) {
            const auto written = std::to_chars(number, number + sizeof number, value);
            line += ',';
            line.append(number, written.ptr);
        }
        line += '\n';
        if (std::fputs(line.c_str(), out) < 0) {
            std::perror(argv[3]);
            return 1;
        }
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
