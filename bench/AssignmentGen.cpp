// Writes the two CSV tables of a whole-run AssignmentSolver benchmark:
//   customers: "id" and one purchase-probability column "P1".."Pn" per product;
//   products:  "ProductName", "Margin", "MaxQuantity".
// Probabilities follow a logistic model with a per-customer propensity and a
// per-product appeal, so that some customers buy everything more readily and
// some products sell better everywhere. A product's demand is the number of
// customers for whom it is among their nAds most valuable products; the
// maximum quantities are 80 % of that demand for odd-numbered products and
// 40 % for even-numbered ones, so both scarce and plentiful products occur.
// The same arguments always give the same files (fixed seed).
//
// With a share (0 < share <= 1), the correlated instances instead: the
// logit is a rank-3 customer x product factor plus noise (median probability
// about 0.07), and every product's maximum quantity is that share of its
// demand.
//
//   bench_AssignmentGen <customers> <products> <nAds> <customers.csv> <products.csv> [seed [share]]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <customers> <products> <nAds> <customers.csv> <products.csv> [seed]\n",
                     argv[0]);
        return 2;
    }
    const long nCustomers = std::atol(argv[1]);
    const int nProducts = std::atoi(argv[2]);
    const int nAds = std::atoi(argv[3]);
    const unsigned seed = argc > 6 ? unsigned(std::atol(argv[6])) : 12345u;
    const double share = argc > 7 ? std::atof(argv[7]) : 0.0;
    const bool correlated = share > 0.0;
    if (argc > 7 && !(share > 0.0 && share <= 1.0)) {
        std::fprintf(stderr, "share must lie in (0, 1]\n");
        return 2;
    }
    constexpr int factorRank = 3;
    if (nCustomers < 1 || nProducts < 1 || nAds < 1 || nAds > nProducts) {
        std::fprintf(stderr, "customers and products must be at least 1, nAds between 1 and the products\n");
        return 2;
    }
    std::FILE* customers = std::fopen(argv[4], "w");
    if (!customers) {
        std::perror(argv[4]);
        return 1;
    }

    std::mt19937_64 generator(seed);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> marginDraw(1.0, 50.0);
    std::vector<double> appeal(static_cast<std::size_t>(nProducts));
    std::vector<double> margin(static_cast<std::size_t>(nProducts));
    for (int p = 0; p < nProducts; ++p) {
        appeal[std::size_t(p)] = 0.8 * unit(generator);
        margin[std::size_t(p)] = std::round(marginDraw(generator) * 100.0) / 100.0;
    }
    std::vector<double> productFactor(std::size_t(nProducts) * factorRank);
    if (correlated)
        for (double& f : productFactor) f = 0.6 * unit(generator);
    std::vector<double> customerFactor(factorRank);

    std::string line = "id";
    for (int p = 1; p <= nProducts; ++p) line += ",P" + std::to_string(p);
    line += '\n';
    std::fputs(line.c_str(), customers);

    std::vector<long> demand(static_cast<std::size_t>(nProducts), 0);
    std::vector<double> probability(static_cast<std::size_t>(nProducts));
    std::vector<int> rank(static_cast<std::size_t>(nProducts));
    char number[32];
    for (long c = 0; c < nCustomers; ++c) {
        const double propensity = unit(generator);
        if (correlated)
            for (double& f : customerFactor) f = unit(generator);
        line = "C" + std::to_string(c + 1);
        for (int p = 0; p < nProducts; ++p) {
            double z = -2.5 + propensity + appeal[std::size_t(p)] + 0.7 * unit(generator);
            if (correlated) {
                z = -2.6 + 0.5 * unit(generator);
                for (int k = 0; k < factorRank; ++k)
                    z += customerFactor[std::size_t(k)] * productFactor[std::size_t(p) * factorRank + std::size_t(k)];
            }
            // Four decimals, as a scoring table would hold them.
            const double value = std::round(10000.0 / (1.0 + std::exp(-z))) / 10000.0;
            probability[std::size_t(p)] = value;
            std::snprintf(number, sizeof number, ",%.4f", value);
            line += number;
        }
        line += '\n';
        std::fputs(line.c_str(), customers);
        for (int p = 0; p < nProducts; ++p) rank[std::size_t(p)] = p;
        std::partial_sort(rank.begin(), rank.begin() + nAds, rank.end(), [&](int a, int b) {
            return probability[std::size_t(a)] * margin[std::size_t(a)] >
                   probability[std::size_t(b)] * margin[std::size_t(b)];
        });
        for (int i = 0; i < nAds; ++i) ++demand[std::size_t(rank[std::size_t(i)])];
    }
    if (std::fclose(customers) != 0) {
        std::perror(argv[4]);
        return 1;
    }

    std::FILE* products = std::fopen(argv[5], "w");
    if (!products) {
        std::perror(argv[5]);
        return 1;
    }
    std::fputs("ProductName,Margin,MaxQuantity\n", products);
    for (int p = 0; p < nProducts; ++p) {
        const double part = correlated ? share : p % 2 == 0 ? 0.8 : 0.4; // P1, P3, ... at 80 %
        const long quantity = std::max(1L, std::lround(part * double(demand[std::size_t(p)])));
        std::fprintf(products, "P%d,%.2f,%ld\n", p + 1, margin[std::size_t(p)], quantity);
    }
    if (std::fclose(products) != 0) {
        std::perror(argv[5]);
        return 1;
    }
    return 0;
}
