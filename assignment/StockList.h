#pragma once
// The products with stock left (remainingQuantity above 0), in the order the
// stock moves read them: built in decreasing product index order; a product
// whose quantity drops to 0 is taken out (the others keep their order) and
// one whose quantity rises from 0 to 1 is appended. The moves read it from
// its end.

#include "assignment/AssignmentModel.h"

#include <vector>

class StockList {
public:
    void build(const AssignmentModel& model);
    // One more customer holds product: its quantity falls, and at 0 it
    // leaves the list.
    void take(AssignmentModel& model, int product);
    // One fewer customer holds product: its quantity rises, and from 0 to 1
    // it joins the list at the end.
    void giveBack(AssignmentModel& model, int product);
    bool contains(int product) const;

    bool empty() const { return list.empty(); }
    int size() const { return int(list.size()); }
    int operator[](int i) const { return list[std::size_t(i)]; }
    const std::vector<int>& products() const { return list; }

private:
    std::vector<int> list;
};
