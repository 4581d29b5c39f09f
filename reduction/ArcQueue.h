#pragma once
// The arcs of graph grouping in the order the walk takes them: the initial
// arcs, sorted once, and the arcs of fresh searches, which arrive while the
// walk goes on and are never shorter than the arc being taken.
//
// The order is that of one sorted array of arcs into which every fresh arc
// is inserted at its length: an arc of length L goes just before the last
// arc of length L not yet taken, or, when there is none, after every shorter
// one. So among the arcs of one length, the last one stays last while it
// waits (the last initial arc of that length, or else the last arc of the
// first fresh search that brought the length back), and the others are
// taken initial arcs first, then fresh arcs in the order they came. A fresh
// search's arcs of one length keep the order the search found them in.
//
// The array had room for headroom arcs more than the initial ones, counted
// from the start of the walk: position() is where the current arc would sit
// in it, and a fresh search brings in no more arcs than fit above
// -headroom (the longest ones are dropped). Fresh arcs wait in a heap of
// their own, so taking an arc and adding one cost O(log pending) instead of
// moving the arcs in between.
//
// Not thread-safe; one walk, one thread.

#include <cstdint>
#include <unordered_map>
#include <vector>

struct Arc {
    float length;
    int source;
    int target;
};

// Sorts n arcs ascending by length, arcs of equal length (-0 and 0 alike)
// in the order they came: the order of the host's sortFloatIntInt, in a few
// linear passes and with less working memory. Falls back to that sort when
// a length is NaN.
void sortArcsByLength(float* length, int* source, int* target, int n);

class ArcQueue {
public:
    // length, source, target: nArcs initial arcs ascending by length (not
    // copied: they must outlive the queue). No length is NaN.
    ArcQueue(const float* length, const int* source, const int* target, int nArcs, int headroom);

    // True while an arc waits after the current one.
    bool hasNext() const { return nWaiting > 0; }
    // The next arc, which becomes the current one. Only while hasNext().
    Arc takeNext();
    // The current arc's position in the array described above: -1 before
    // the first arc, nArcs - 1 when nothing waits.
    int position() const { return nInitial - 1 - nWaiting; }
    // Arcs waiting whose length is at most length (for the current arc's
    // length: the waiting arcs of that very length).
    int waitingAtMost(float length) const;
    // Arcs from row source to rows[0 .. n - 1] (ascending by distance; the
    // distances are narrowed to single precision as lengths, each at least
    // the current arc's length), the first ones, as many as the headroom
    // leaves room for. Returns how many were added.
    int addFresh(int source, const int* rows, const double* distances, int n);

    // The initial arc ahead of the others waiting, ahead arcs on (0: the
    // next one), or -1 past the last: its index in the initial arrays, for
    // fetching what the walk will read for it.
    int initialAhead(int ahead) const { return next + ahead < nInitial ? next + ahead : -1; }

    // Fresh arcs waiting now, and the most that ever waited at once.
    std::size_t pendingCount() const { return pending.size(); }
    std::size_t pendingPeak() const { return peakPending; }

private:
    struct Pending {
        float length;
        int source;
        int target;
        // Taken in ascending order among equal lengths: the order of
        // arrival, with lastOfLength set on the arc that stays last.
        std::uint64_t order;
    };
    static constexpr std::uint64_t lastOfLength = std::uint64_t(1) << 63;
    // The heap keeps the arc to take next at the front.
    static bool takenLater(const Pending& a, const Pending& b) {
        return a.length > b.length || (a.length == b.length && a.order > b.order);
    }
    // -0 and 0 are one length.
    static std::uint32_t lengthKey(float length);
    // Initial arcs waiting whose length equals length.
    bool initialWaitingOf(float length) const;
    // The first waiting initial arc (nInitial: none) whose length is not
    // before: through every sampleStep-th length first, which stays in the
    // cache, then within one block of the array.
    template <class Before> int firstInitialNotBefore(Before before) const;

    const float* initialLength;
    const int* initialSource;
    const int* initialTarget;
    int nInitial;
    int headroom;
    int next = 0;     // the first initial arc not yet taken
    int nWaiting = 0; // initial and fresh arcs after the current one
    std::uint64_t nArrived = 0;
    std::vector<Pending> pending; // a heap by takenLater
    std::unordered_map<std::uint32_t, int> pendingOfLength;
    std::size_t peakPending = 0;
    static constexpr int sampleStep = 256;
    std::vector<float> sampled; // initialLength[0], [sampleStep], [2 sampleStep], ...
};
