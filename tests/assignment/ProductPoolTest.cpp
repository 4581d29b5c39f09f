// The product pool against an ordered-tree pool that keeps the same rules
// with tree iterators: long random streams of refills, re-inserts of equal
// keys, removals (with the entry's key and with another), reads of every
// length with and without a restart, holder and tabu changes and filters must
// give the same entries, keys to the bit, and the same resume entry and
// checkpoints, step by step.

#include "assignment/ProductPool.h"
#include "SearchFixture.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

// The pool's rules on a std::multimap: an insert goes before every entry of
// an equal key; the cursor, the resume entry and the checkpoints are tree
// iterators.
class TreePool {
public:
    TreePool(AssignmentModel& model, int product) : model(&model), productIndex(product) {}

    void clear() {
        entries.clear();
        checkpoints.clear();
        cursor = entries.end();
        resume = entries.end();
        counter = 0;
        savedCounter = 0;
        firstFlag = false;
        std::fill(entryOf.begin(), entryOf.end(), entries.end());
    }

    void rebuild(const float* keys) {
        std::vector<std::pair<float, int>> ordered;
        for (int c = 0; c < model->nCustomers; ++c) ordered.push_back({keys[c], c});
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
            return a.first < b.first || (a.first == b.first && a.second > b.second);
        });
        clear();
        entryOf.resize(std::size_t(model->nCustomers), entries.end());
        for (const auto& [key, c] : ordered) entryOf[std::size_t(c)] = entries.emplace_hint(entries.end(), key, c);
    }

    void insert(float key, int customer) {
        const Entry e = entries.emplace_hint(entries.lower_bound(key), key, customer);
        if (customer >= 0 && customer < model->nCustomers) {
            if (entryOf.size() < std::size_t(model->nCustomers))
                entryOf.resize(std::size_t(model->nCustomers), entries.end());
            entryOf[std::size_t(customer)] = e;
        }
        if (resume != entries.end() && key <= resume->first && isReturned(customer)) placeResumeBefore(key);
    }

    void remove(float key, int customer) {
        Entry target = entries.end();
        if (customer >= 0 && std::size_t(customer) < entryOf.size()) {
            const Entry e = entryOf[std::size_t(customer)];
            if (e != entries.end() && e->first == key) target = e;
        } else {
            const auto range = entries.equal_range(key);
            for (Entry e = range.first; e != range.second; ++e)
                if (e->second == customer) {
                    target = e;
                    break;
                }
        }
        bool cursorCleared = false;
        if (resume != entries.end() && resume->first == key) {
            stepBackOffKey(resume, key, &savedCounter);
            ++rules.resumeSteppedBack;
            if (resume == entries.begin()) {
                ++rules.resumeDiscarded;
                resume = entries.end();
                cursor = entries.end();
                cursorCleared = true;
                checkpoints.clear();
                savedCounter = 0;
            }
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < checkpoints.size(); ++i) {
            Entry cp = checkpoints[i];
            if (cp->first == key) {
                stepBackOffKey(cp, key, nullptr);
                if (cp == entries.begin() || (kept > 0 && cp == checkpoints[kept - 1])) {
                    ++rules.checkpointDropped;
                    continue;
                }
            }
            checkpoints[kept++] = cp;
        }
        checkpoints.resize(kept);
        if (cursor != entries.end() && cursor->first == key) {
            stepBackOffKey(cursor, key, &counter);
            if (cursor == entries.begin()) {
                cursorCleared = true;
                ++rules.cursorCleared;
            }
        }
        if (target != entries.end()) {
            entries.erase(target);
            if (customer >= 0 && std::size_t(customer) < entryOf.size()) entryOf[std::size_t(customer)] = entries.end();
        }
        if (cursorCleared) {
            cursor = entries.begin();
            counter = -1;
        }
    }

    void restart() {
        if (resume != entries.end()) {
            cursor = resume;
            if (counter >= 0) counter = savedCounter;
        } else {
            cursor = entries.begin();
            counter = 0;
        }
        firstFlag = true;
    }

    void setFilter(const PoolFilter* f) {
        filtered = f != nullptr;
        if (f) filter = *f;
    }

    bool next(float& key, int& customer) {
        while (cursor != entries.end()) {
            const Entry e = cursor++;
            if (counter >= 0) {
                if (++counter == ProductPool::checkpointSpacing) {
                    checkpoints.push_back(e);
                    counter = 0;
                }
            } else if (checkpoints.empty() || checkpoints.back()->first < e->first) {
                counter = 0;
            }
            const int c = e->second;
            if (c < 0 || c >= model->nCustomers) {
                MainUI::addLog(3, QStringLiteral("warning: invalid index=%1").arg(c));
                continue;
            }
            if (model->flagsRow(c)[productIndex] || (filtered && !isReturned(c))) continue;
            if (firstFlag) {
                resume = e;
                savedCounter = counter - 1;
                firstFlag = false;
            }
            key = e->first;
            customer = c;
            return true;
        }
        return false;
    }

    std::size_t size() const { return entries.size(); }
    int checkpointCount() const { return int(checkpoints.size()); }
    bool hasResumeEntry() const { return resume != entries.end(); }

    // How often each rule that moves a resume entry, a checkpoint or the
    // cursor took effect, so that a stream can show it reached them all.
    struct Rules {
        int resumeToFirst = 0, resumeToLastCheckpoint = 0, resumeToInnerCheckpoint = 0;
        int resumeSteppedBack = 0, resumeDiscarded = 0, checkpointDropped = 0, cursorCleared = 0;
    } rules;

private:
    using Map = std::multimap<float, int>;
    using Entry = Map::iterator;

    bool isReturned(int c) const {
        if (c < 0 || c >= model->nCustomers) return false;
        if (model->flagsRow(c)[productIndex]) return false;
        if (!filtered) return true;
        const std::size_t cell = std::size_t(c) * std::size_t(model->nProducts) + std::size_t(productIndex);
        return filter.assignmentFrequency[cell] < filter.frequencyLimit &&
               (!filter.tabuRespected || filter.tabuUntil[cell] < filter.tabuClock);
    }

    void placeResumeBefore(float key) {
        if (checkpoints.empty() || !(checkpoints.front()->first < key)) {
            resume = entries.begin();
            counter = -1;
            ++rules.resumeToFirst;
        } else if (checkpoints.back()->first < key) {
            ++rules.resumeToLastCheckpoint;
            resume = checkpoints.back();
            counter = 0;
            savedCounter = 0;
        } else {
            const auto at = std::partition_point(checkpoints.begin(), checkpoints.end(),
                                                 [key](const Entry& e) { return e->first < key; });
            resume = *(at - 1);
            savedCounter = 0;
            counter = -1;
            ++rules.resumeToInnerCheckpoint;
        }
    }

    void stepBackOffKey(Entry& entry, float key, int* counterToLower) {
        while (entry != entries.begin() && entry->first == key) {
            --entry;
            if (counterToLower) --*counterToLower;
        }
    }

    Map entries;
    AssignmentModel* model;
    int productIndex;
    int counter = 0;
    int savedCounter = 0;
    std::vector<Entry> checkpoints;
    Entry cursor = entries.end();
    Entry resume = entries.end();
    bool firstFlag = false;
    std::vector<Entry> entryOf;
    PoolFilter filter;
    bool filtered = false;
};

struct Read {
    std::uint32_t keyBits;
    int customer;
    bool operator==(const Read&) const = default;
};

// What up to count calls of next return (all of them: -1), with the log
// lines they write.
template <class Pool> std::pair<std::vector<Read>, QStringList> read(Pool& pool, int count) {
    LogCapture log;
    std::vector<Read> out;
    float key = 0.0f;
    int c = -1;
    while ((count < 0 || int(out.size()) < count) && pool.next(key, c))
        out.push_back({std::bit_cast<std::uint32_t>(key), c});
    return {out, log.texts()};
}

} // namespace

// Streams shaped like the search's use (long runs of low keys held by
// customers a read passes over, re-inserts of customers whose holdings
// change) and unlike it (reads without a restart, removals with another
// customer's key, whole key ranges taken out and put back, impossible
// customer indexes, holder changes without a re-insert). Key sets of 4 to
// 2000 values (negative, both zeros, infinite) make equal keys common or
// rare; streams without refills pile re-inserts onto a few places and split
// blocks, some in pools of a few blocks only.
TEST(ProductPool, SameReadsAsATreePool) {
    struct Stream {
        int nKeys;
        int refillPercent; // of the operations; 0: only the first one
        int nStreams;
        int nCustomers;
        int freeLowOnMove; // 1 in that many re-inserted low keys is free
        int hotPercent;    // re-inserts with the middle key, piling up in one place
    };
    const Stream streams[] = {{4, 2, 4, 3600, 3, 0},
                              {40, 2, 4, 3600, 3, 0},
                              {400, 2, 4, 3600, 3, 0},
                              {2000, 2, 4, 3600, 3, 0},
                              {4, 0, 2, 3600, 3, 0},
                              {2000, 0, 2, 3600, 3, 50},
                              // a few blocks: the cursor and the resume entry near every split
                              {8, 0, 10, 300, 100, 70},
                              {40, 0, 10, 300, 100, 70}};
    std::mt19937 random(2024);
    const auto uniform = [&random](int limit) { return int(random() % unsigned(limit)); };
    int readsWithCheckpoints = 0;
    TreePool::Rules rules;
    for (const Stream& stream : streams) {
        const int nKeys = stream.nKeys;
        const int n = stream.nCustomers;
        for (int trial = 0; trial < stream.nStreams; ++trial) {
            SCOPED_TRACE(testing::Message()
                         << nKeys << " keys, refills " << stream.refillPercent << " %, trial " << trial);
            AssignmentModel m;
            auto search = setUpSearch(m, 1, {n}, std::vector<float>(std::size_t(n), 0.5f), {});
            ProductPool pool(m, 0);
            TreePool tree(m, 0);
            // Negative and positive keys, both zeros, and the largest as
            // infinite (as a rho grown past the float range makes them).
            const auto keyOf = [&](int value) {
                const int shifted = value - nKeys / 4;
                if (shifted == 0) return uniform(2) ? 0.0f : -0.0f;
                if (value == nKeys - 1 && nKeys > 4) return std::numeric_limits<float>::infinity();
                return float(shifted) * 0.25f;
            };
            const float lowKey = float(nKeys * 7 / 10 - nKeys / 4) * 0.25f;
            std::vector<float> keys(static_cast<std::size_t>(n));
            std::vector<bool> present(static_cast<std::size_t>(n), false);
            // After a refill, low keys nearly all belong to customers a read
            // passes over, so reads go far and leave checkpoints; re-inserts
            // bring some receivers back below the resume entry.
            const auto setHolding = [&](int c, float key, int freeLow) {
                const bool low = key < lowKey;
                m.flagsRow(c)[0] = (low ? uniform(freeLow) != 0 : uniform(4) == 0) ? 1 : 0;
                search->tabuRow(c)[0] = uniform(6) == 0 ? 100 : 0;
            };
            const auto insert = [&](int c) {
                pool.insert(keys[std::size_t(c)], c);
                tree.insert(keys[std::size_t(c)], c);
                present[std::size_t(c)] = true;
            };
            const auto remove = [&](float key, int c) {
                pool.remove(key, c);
                tree.remove(key, c);
                if (c < n && present[std::size_t(c)] && key == keys[std::size_t(c)]) present[std::size_t(c)] = false;
            };
            const PoolFilter filter{100, 2, true, search->tabuUntil, search->assignmentFrequency};
            const auto compareState = [&](int op) {
                ASSERT_EQ(pool.size(), tree.size()) << "op " << op;
                ASSERT_EQ(pool.checkpointCount(), tree.checkpointCount()) << "op " << op;
                ASSERT_EQ(pool.hasResumeEntry(), tree.hasResumeEntry()) << "op " << op;
            };
            for (int op = 0; op < 700; ++op) {
                const int kind = uniform(100);
                if (op == 0 || kind < stream.refillPercent) {
                    // New keys for all, or for a few customers only (as
                    // when a minor iteration leaves rho and most holdings as
                    // they were).
                    const int nNew = op == 0 || uniform(2) ? n : uniform(3) * uniform(n / 20);
                    for (int i = 0; i < nNew; ++i) {
                        const int c = nNew == n ? i : uniform(n);
                        keys[std::size_t(c)] = keyOf(uniform(nKeys));
                        setHolding(c, keys[std::size_t(c)], 5000);
                        search->frequencyRow(c)[0] = uniform(30) == 0 ? 2 : 0;
                    }
                    std::fill(present.begin(), present.end(), true);
                    pool.rebuild(keys.data());
                    tree.rebuild(keys.data());
                    ASSERT_EQ(read(pool, 3).first, read(tree, 3).first) << "op " << op; // the cursor at the end
                } else if (kind < 4) {
                    const bool on = uniform(2) == 0;
                    pool.setFilter(on ? &filter : nullptr);
                    tree.setFilter(on ? &filter : nullptr);
                } else if (kind < 40) {
                    // A re-insert, as a move makes it: out with the old key,
                    // holdings changed, in with the new one.
                    const int c = uniform(n);
                    if (present[std::size_t(c)]) remove(keys[std::size_t(c)], c);
                    compareState(op);
                    keys[std::size_t(c)] = keyOf(uniform(100) < stream.hotPercent ? nKeys / 2 : uniform(nKeys));
                    setHolding(c, keys[std::size_t(c)], stream.freeLowOnMove);
                    if (uniform(8) != 0) insert(c); // else it stays out for a while
                } else if (kind < 43) {
                    // A removal whose key is not the customer's: nothing is
                    // deleted, but whatever stands on that key steps back.
                    remove(keyOf(uniform(nKeys)), uniform(n));
                } else if (kind < 44) {
                    // Every customer of a range of keys out, in customer order;
                    // later they come back one by one.
                    const float low = keyOf(uniform(nKeys)), high = low + float(nKeys) * 0.25f * 0.05f;
                    for (int c = 0; c < n; ++c)
                        if (present[std::size_t(c)] && keys[std::size_t(c)] >= low && keys[std::size_t(c)] <= high)
                            remove(keys[std::size_t(c)], c);
                } else if (kind < 46) {
                    for (int c = uniform(n), tries = 0; tries < 50; ++tries, c = (c + 1) % n)
                        if (!present[std::size_t(c)]) {
                            insert(c);
                            break;
                        }
                } else if (kind < 48) {
                    const int c = n + uniform(2); // no such customer
                    const float key = keyOf(uniform(nKeys));
                    if (uniform(2)) {
                        pool.insert(key, c);
                        tree.insert(key, c);
                    } else {
                        remove(key, c);
                    }
                } else if (kind < 52) {
                    m.flagsRow(uniform(n))[0] ^= 1;
                } else {
                    if (kind < 80) {
                        pool.restart();
                        tree.restart();
                    }
                    const int count = uniform(5) == 0 ? -1 : uniform(3) == 0 ? 1500 : 1 + uniform(3);
                    const auto got = read(pool, count);
                    const auto expected = read(tree, count);
                    ASSERT_EQ(got.first, expected.first) << "op " << op;
                    ASSERT_EQ(got.second, expected.second) << "op " << op;
                    readsWithCheckpoints += tree.checkpointCount() >= 2;
                }
                compareState(op);
                if (::testing::Test::HasFatalFailure()) return;
            }
            for (auto [total, one] : {std::pair{&rules.resumeToFirst, tree.rules.resumeToFirst},
                                      {&rules.resumeToLastCheckpoint, tree.rules.resumeToLastCheckpoint},
                                      {&rules.resumeToInnerCheckpoint, tree.rules.resumeToInnerCheckpoint},
                                      {&rules.resumeSteppedBack, tree.rules.resumeSteppedBack},
                                      {&rules.resumeDiscarded, tree.rules.resumeDiscarded},
                                      {&rules.checkpointDropped, tree.rules.checkpointDropped},
                                      {&rules.cursorCleared, tree.rules.cursorCleared}})
                *total += one;
        }
    }
    EXPECT_GT(readsWithCheckpoints, 100);
    EXPECT_GT(rules.resumeToFirst, 0);
    EXPECT_GT(rules.resumeToLastCheckpoint, 0);
    EXPECT_GT(rules.resumeToInnerCheckpoint, 0);
    EXPECT_GT(rules.resumeSteppedBack, 0);
    EXPECT_GT(rules.resumeDiscarded, 0);
    EXPECT_GT(rules.checkpointDropped, 0);
    EXPECT_GT(rules.cursorCleared, 0);
}
