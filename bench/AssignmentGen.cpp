// Writes the two CSV tables of a whole-run AssignmentSolver benchmark:
//   customers: "id" and one purchase-probability column "P1".."Pn" per product;
//   products:  "ProductName", "Margin", "MaxQuantity".
// The probabilities, margins and maximum quantities are those of
// LogisticCustomers (testsupport/RowGenerator.h): a logistic model with a
// per-customer propensity and a per-product appeal, maximum quantities at
// 80 % or 40 % of each product's demand; with a share (0 < share <= 1), the
// correlated instances, every maximum quantity that share of the demand.
// The same arguments always give the same files (fixed seed).
//
//   bench_AssignmentGen <customers> <products> <nAds> <customers.csv> <products.csv> [seed [share]]

#include "testsupport/RowGenerator.h"

#include <cstdio>
#include <cstdlib>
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
    if (argc > 7 && !(share > 0.0 && share <= 1.0)) {
        std::fprintf(stderr, "share must lie in (0, 1]\n");
        return 2;
    }
    if (nCustomers < 1 || nProducts < 1 || nAds < 1 || nAds > nProducts) {
        std::fprintf(stderr, "customers and products must be at least 1, nAds between 1 and the products\n");
        return 2;
    }
    std::FILE* customers = std::fopen(argv[4], "w");
    if (!customers) {
        std::perror(argv[4]);
        return 1;
    }

    LogisticCustomers model(nProducts, nAds, seed, share);

    std::string line = "id";
    for (int p = 1; p <= nProducts; ++p) line += ",P" + std::to_string(p);
    line += '\n';
    std::fputs(line.c_str(), customers);

    std::vector<double> probability(static_cast<std::size_t>(nProducts));
    char number[32];
    for (long c = 0; c < nCustomers; ++c) {
        model.next(probability.data());
        line = "C" + std::to_string(c + 1);
        for (const double value : probability) {
            std::snprintf(number, sizeof number, ",%.4f", value);
            line += number;
        }
        line += '\n';
        std::fputs(line.c_str(), customers);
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
    for (int p = 0; p < nProducts; ++p)
        std::fprintf(products, "P%d,%.2f,%ld\n", p + 1, model.margin(p), model.maxQuantity(p));
    if (std::fclose(products) != 0) {
        std::perror(argv[5]);
        return 1;
    }
    return 0;
}
