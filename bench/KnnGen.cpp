// Writes a CSV table for whole-run KNN benchmarks: a key column "id" and
// nVars numeric columns "v1".."vN" drawn from a mixture of Gaussian
// clusters, so that neighbour searches meet dense and sparse regions alike.
// The same arguments always give the same file (fixed seed).
//
//   bench_KnnGen <rows> <vars> <output.csv> [seed] [clusters]

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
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

    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> centerDraw(-100.0, 100.0);
    std::uniform_real_distribution<double> spreadDraw(0.5, 8.0);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::vector<double> centers(std::size_t(nClusters) * std::size_t(nVars));
    std::vector<double> spreads(static_cast<std::size_t>(nClusters));
    for (double& c : centers) c = centerDraw(generator);
    for (double& s : spreads) s = spreadDraw(generator);
    std::uniform_int_distribution<int> clusterDraw(0, nClusters - 1);

    std::string line = "id";
    for (int v = 1; v <= nVars; ++v) line += ",v" + std::to_string(v);
    line += '\n';
    std::fputs(line.c_str(), out);

    char number[32];
    for (long r = 0; r < nRows; ++r) {
        const int c = clusterDraw(generator);
        line = "r" + std::to_string(r);
        for (int v = 0; v < nVars; ++v) {
            const float value = float(centers[std::size_t(c) * std::size_t(nVars) + std::size_t(v)] +
                                      spreads[std::size_t(c)] * unit(generator));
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
