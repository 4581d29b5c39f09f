#pragma once
// The customers' best products at the capacity prices of the price method
// (algo 1), and the terms of L(lambda) one price step reads from them.
//
// A customer's priced value of product p is its value v - lambda[p], v =
// erMatrix[c][p] - adCost; its priced best is the first nAds products of its
// list by priced value (the lower product index on a tie), taken when their
// sum is positive. Every list is a function of the cells and the prices
// alone: rebuilt or kept up by priceChanged, it holds the same products in
// the same order, so a table split by customers gives the lists one table
// gives.
//
// Single-threaded; lists are reached by their place i, customer first + i *
// stride of the cells given.

#include "assignment/AssignmentModel.h"
#include "host/RunSignal.h"

#include <cstddef>
#include <vector>

class PricedLists {
public:
    // Every stride-th customer of the model's erMatrix from the first.
    PricedLists(const AssignmentModel& model, const std::vector<int>& active, std::vector<double>& prices, int stride);
    // Every stride-th of nCustomers rows of cells (nProducts each) from row
    // first: the lists of one part of a table.
    PricedLists(const float* cells, int nCustomers, int nProducts, int nAds, const std::vector<int>& active,
                std::vector<double>& prices, int stride, int first);

    int count() const { return listed; }
    int customer(int i) const { return first + i * stride; }
    int keptProducts() const { return keep; }
    int* list(int i) { return lists.data() + std::size_t(i) * std::size_t(keep); }
    double value(int c, int p) const {
        return double(cells[std::size_t(c) * std::size_t(nProducts) + std::size_t(p)]) - adCost;
    }
    double priced(int c, int p) const { return value(c, p) - price[std::size_t(p)]; }
    // Priced value first, the lower product index on a tie.
    bool before(int c, int a, int b) const {
        const double wa = priced(c, a);
        const double wb = priced(c, b);
        return wa > wb || (wa == wb && a < b);
    }

    void rebuild(int i);
    // False when the run state left Running (polled every 4096 lists).
    bool rebuildAll(const RunSignal& signal);
    double bestSum(int i);

    // Rebuilds every list and returns L at the current prices, with the
    // products' priced demand (the customers whose priced best holds them).
    // NaN when the run state left Running (polled every 4096 lists).
    double evaluate(const std::vector<double>& quantity, std::vector<double>& demand, const RunSignal& signal);

    // Product p's price changed from old (price[p] already holds the new one):
    // restores the order of every list.
    void priceChanged(int p, double old);

    // List i's terms of a step along product p's price: returns the best
    // priced sum without p (0: nothing shown) and sets threshold, the price
    // below which the customer takes p.
    double stepTerms(int i, int p, double& threshold);

private:
    const float* cells;
    const int nProducts;
    const std::vector<int>& products;
    std::vector<double>& price;
    const int nAds;
    const int stride;
    const int first;
    const int listed;
    const int keep;
    std::vector<int> lists;
    std::vector<double> keptValues; // scratch of rebuild
};

// The products of maximum quantity above 0, by index.
std::vector<int> activeProducts(const AssignmentModel& m);

// The products' quantities as listed of nCustomers customers see them: a
// sample of a share of the customers gets the same share of each quantity.
std::vector<double> listedQuantities(const std::vector<int>& maxQuantity, int listed, int nCustomers);

// Sum of price times quantity over the active products, in their order.
double priceTerm(const std::vector<int>& active, const std::vector<double>& prices,
                 const std::vector<double>& quantity);

// The price along which L is least for the count thresholds (each above 0,
// in customer order; reordered here) and the product's quantity: midway
// between the quantity-th and the next largest threshold, or 0 when the
// demand at 0 fits. Sets gain, the sum of max(0, threshold - price).
double priceAlong(double* thresholds, std::size_t count, double quantity, double& gain);
