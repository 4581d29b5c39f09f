// The product pool against its definition read by brute force: long random
// streams of refills, re-inserts of equal keys, removals (with the entry's
// key and with another), reads of every length after a restart and reads
// that go on where the last one stopped must return, step by step, the
// entries a scan of every entry in the pool's order returns, keys to the bit,
// and log the strays they pass.

#include "assignment/ProductPool.h"
#include "SearchFixture.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

struct Read {
    std::uint32_t keyBits;
    int customer;
    bool operator==(const Read&) const = default;
};

// What the pool must answer, from its definition alone: the entries it holds
// in ascending key order, among equal keys the one inserted last first (a
// refill inserts customer 0, 1, ... in turn); a read returns, in that order,
// the entries whose customer lies in 0 .. nCustomers - 1, does not hold the
// product and passes the filter, and logs each entry it passes whose
// customer lies outside that range. A read after a restart returns what a read from the first entry
// returns. A read without one goes on from the entry that followed the last
// one returned, which stays on its entry while others come in, as an
// iterator of an ordered tree does; after a refill there is nothing to read
// until a restart.
class DefinitionPool {
public:
    DefinitionPool(const AssignmentModel& model, int product) : model(model), product(product) {}

    void refill(const float* keys) {
        entries.clear();
        for (int c = 0; c < model.nCustomers; ++c) entries.push_back({keys[c], stamp++, c});
        std::sort(entries.begin(), entries.end(), before);
        cursor = atEnd;
    }
    void insert(float key, int customer) {
        const Entry e{key, stamp++, customer};
        entries.insert(std::upper_bound(entries.begin(), entries.end(), e, before), e);
    }
    // The first entry of customer whose key equals key, if any, goes.
    void remove(float key, int customer) {
        const auto at = std::find_if(entries.begin(), entries.end(),
                                     [&](const Entry& e) { return e.customer == customer && e.key == key; });
        if (at != entries.end()) entries.erase(at);
    }
    void setFilter(const PoolFilter* f) {
        filtered = f != nullptr;
        if (f) filter = *f;
    }

    struct Answer {
        std::vector<Read> reads;
        QStringList logged; // the strays passed, from the first entry (after a restart) or the last read
        int mustLog = 0;    // of them, those after the first entry returned
    };
    // Up to count entries (all of them: -1).
    Answer read(int count, bool restarted) {
        Answer a;
        std::size_t at = restarted ? 0 : cursorPlace();
        std::size_t strayAfterFirst = 0;
        for (; at < entries.size() && (count < 0 || int(a.reads.size()) < count); ++at) {
            const Entry& e = entries[at];
            if (e.customer < 0 || e.customer >= model.nCustomers) {
                a.logged << QStringLiteral("warning: invalid index=%1").arg(e.customer);
                strayAfterFirst += !a.reads.empty();
                continue;
            }
            if (returned(e.customer)) a.reads.push_back({std::bit_cast<std::uint32_t>(e.key), e.customer});
        }
        cursor = at < entries.size() ? entries[at].stamp : atEnd;
        a.mustLog = int(strayAfterFirst);
        return a;
    }
    std::size_t size() const { return entries.size(); }
    // Whether an entry of customer inserted now would be the first a read
    // returns: what moves a resume entry back.
    bool comesFirst(float key, int customer) const {
        if (!returned(customer)) return false;
        for (const Entry& e : entries)
            if (returned(e.customer)) return key <= e.key;
        return true;
    }

private:
    struct Entry {
        float key;
        long long stamp; // insertion order
        int customer;
    };
    static bool before(const Entry& a, const Entry& b) {
        return a.key < b.key || (a.key == b.key && a.stamp > b.stamp);
    }
    bool returned(int c) const {
        if (c < 0 || c >= model.nCustomers) return false;
        const std::size_t cell = std::size_t(c) * std::size_t(model.nProducts) + std::size_t(product);
        if (model.assignedFlags[cell]) return false;
        return !filtered || (filter.assignmentFrequency[cell] < filter.frequencyLimit &&
                             (!filter.tabuRespected || filter.tabuUntil[cell] < filter.tabuClock));
    }

    std::size_t cursorPlace() const {
        if (cursor == atEnd) return entries.size();
        return std::size_t(
            std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.stamp == cursor; }) -
            entries.begin());
    }

    static constexpr long long atEnd = -1;
    const AssignmentModel& model;
    int product;
    std::vector<Entry> entries; // in the pool's order
    long long stamp = 0;
    long long cursor = atEnd; // the stamp of the entry a read without a restart starts at
    PoolFilter filter;
    bool filtered = false;
};

// What up to count calls of next return (all of them: -1), with the log
// lines they write.
std::pair<std::vector<Read>, QStringList> read(ProductPool& pool, int count) {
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
// change, a filter set with each refill) and unlike it (reads that go on
// without a restart, removals with another customer's key, whole key ranges
// taken out and put back, impossible customer indexes, a holding given or
// taken with the customer's key kept). Holdings, tabu marks and frequencies
// change only while the customer is out of the pool or at a refill, as the
// pool asks. Key sets of 4 to 2000 values (negative, both zeros, infinite)
// make equal keys common or rare; streams without refills pile re-inserts
// onto a few places and split blocks, some in pools of a few blocks only.
TEST(ProductPool, ReadsAreThoseOfTheDefinition) {
    struct Stream {
        int nKeys;
        int refillPercent; // of the operations; 0: only the first one
        int nStreams;
        int nCustomers;
        int freeLowOnMove; // 1 in that many re-inserted low keys is free
        int hotPercent;    // re-inserts with the middle key, piling up in one place
    };
    const Stream streams[] = {{4, 2, 4, 3600, 3, 0},
                              // two checkpoints before the first receiver, on keys of long runs
                              {8, 2, 4, 3600, 3, 0},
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
    // Signs that the streams reach what the resume entry and the
    // checkpoints are for.
    int readsWithCheckpoints = 0, resumedReads = 0, resumesMovedBack = 0, resumesDropped = 0, checkpointsDropped = 0;
    for (const Stream& stream : streams) {
        const int nKeys = stream.nKeys;
        const int n = stream.nCustomers;
        for (int trial = 0; trial < stream.nStreams; ++trial) {
            SCOPED_TRACE(testing::Message()
                         << nKeys << " keys, refills " << stream.refillPercent << " %, trial " << trial);
            AssignmentModel m;
            auto search = setUpSearch(m, 1, {n}, std::vector<float>(std::size_t(n), 0.5f), {});
            ProductPool pool(m, 0);
            DefinitionPool definition(m, 0);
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
            // Whether a read may go on without a restart: nothing removed
            // since the last read (where a read without a restart goes
            // after a removal is left to the pool).
            bool readOpen = false;
            // After a refill, low keys nearly all belong to customers a read
            // passes over, so reads go far and leave checkpoints; re-inserts
            // bring some receivers back below the resume entry.
            const auto setHolding = [&](int c, float key, int freeLow) {
                const bool low = key < lowKey;
                m.flagsRow(c)[0] = (low ? uniform(freeLow) != 0 : uniform(4) == 0) ? 1 : 0;
                search->tabuRow(c)[0] = uniform(6) == 0 ? 100 : 0;
            };
            const auto insert = [&](int c) {
                const bool resumed = pool.hasResumeEntry();
                resumesMovedBack +=
                    resumed && pool.checkpointCount() > 0 && definition.comesFirst(keys[std::size_t(c)], c);
                pool.insert(keys[std::size_t(c)], c);
                definition.insert(keys[std::size_t(c)], c);
                present[std::size_t(c)] = true;
            };
            const auto remove = [&](float key, int c) {
                const bool resumed = pool.hasResumeEntry();
                const int checkpoints = pool.checkpointCount();
                pool.remove(key, c);
                definition.remove(key, c);
                readOpen = false;
                resumesDropped += resumed && !pool.hasResumeEntry();
                checkpointsDropped += pool.checkpointCount() < checkpoints;
                if (c < n && present[std::size_t(c)] && key == keys[std::size_t(c)]) present[std::size_t(c)] = false;
            };
            const PoolFilter filter{100, 2, true, search->tabuUntil, search->assignmentFrequency};
            for (int op = 0; op < 700; ++op) {
                const int kind = uniform(100);
                if (kind >= 52) {
                    const bool restart = kind < 80 || !readOpen;
                    const bool resumed = pool.hasResumeEntry();
                    if (restart) pool.restart();
                    const int count = uniform(5) == 0 ? -1 : uniform(3) == 0 ? 1500 : 1 + uniform(3);
                    const auto got = read(pool, count);
                    const auto expected = definition.read(count, restart);
                    ASSERT_EQ(got.first, expected.reads) << "op " << op << (restart ? ", restarted" : "");
                    if (!restart || !resumed) {
                        ASSERT_EQ(got.second, expected.logged) << "op " << op;
                    } else {
                        // From a resume entry: the strays before it go
                        // unread, every one after the first entry returned
                        // is logged.
                        const QStringList& all = expected.logged;
                        ASSERT_GE(got.second.size(), expected.mustLog) << "op " << op;
                        ASSERT_LE(got.second.size(), all.size()) << "op " << op;
                        ASSERT_EQ(got.second, all.mid(all.size() - got.second.size())) << "op " << op;
                    }
                    readOpen = true;
                    readsWithCheckpoints += pool.checkpointCount() >= 2;
                    resumedReads += restart && resumed;
                    continue;
                }
                if (op == 0 || kind < stream.refillPercent) {
                    // New keys for all, or for a few customers only (as
                    // when a minor iteration leaves rho and most holdings as
                    // they were), and the minor iteration's filter.
                    const int nNew = op == 0 || uniform(2) ? n : uniform(3) * uniform(n / 20);
                    for (int i = 0; i < nNew; ++i) {
                        const int c = nNew == n ? i : uniform(n);
                        keys[std::size_t(c)] = keyOf(uniform(nKeys));
                        setHolding(c, keys[std::size_t(c)], 5000);
                        search->frequencyRow(c)[0] = uniform(30) == 0 ? 2 : 0;
                    }
                    std::fill(present.begin(), present.end(), true);
                    const bool filtered = uniform(2) == 0;
                    pool.setFilter(filtered ? &filter : nullptr);
                    definition.setFilter(filtered ? &filter : nullptr);
                    pool.rebuild(keys.data());
                    definition.refill(keys.data());
                } else if (kind < 40) {
                    // A re-insert, as a move makes it: out with the old key,
                    // holdings changed, in with the new one.
                    const int c = uniform(n);
                    if (present[std::size_t(c)]) remove(keys[std::size_t(c)], c);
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
                        definition.insert(key, c);
                    } else {
                        remove(key, c);
                    }
                } else {
                    // A product given or taken with the key kept: out,
                    // holding flipped, back in before its equal keys.
                    const int c = uniform(n);
                    if (!present[std::size_t(c)]) continue;
                    remove(keys[std::size_t(c)], c);
                    m.flagsRow(c)[0] ^= 1;
                    insert(c);
                }
                ASSERT_EQ(pool.size(), definition.size()) << "op " << op;
            }
        }
    }
    EXPECT_GT(readsWithCheckpoints, 100);
    EXPECT_GT(resumedReads, 100);
    EXPECT_GT(resumesMovedBack, 0);
    EXPECT_GT(resumesDropped, 0);
    EXPECT_GT(checkpointsDropped, 0);
}
