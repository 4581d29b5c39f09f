#include "ArcQueue.h"

#include "common/Allocation.h"
#include "host/Sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace {

struct SortedArc {
    float length;
    int source;
    int target;
};

// Unsigned keys in the order of the lengths, -0 and 0 one key.
inline std::uint32_t orderKey(float length) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(length + 0.0f);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

} // namespace

void sortArcsByLength(float* length, int* source, int* target, int n) {
    if (n < 2) return;
    for (int i = 0; i < n; ++i)
        if (std::isnan(length[i])) {
            sortFloatIntInt(length, source, target, 0, n);
            return;
        }
    // A radix sort, a byte of the key per pass from the lowest, is stable;
    // the passes go from the three arrays to one array of arcs and back.
    MallocHandle<SortedArc> arcs(static_cast<SortedArc*>(std::malloc(sizeof(SortedArc) * std::size_t(n))));
    checkAllocation(arcs.get());
    int count[4][256] = {};
    for (int i = 0; i < n; ++i) {
        const std::uint32_t key = orderKey(length[i]);
        for (int d = 0; d < 4; ++d) ++count[d][key >> (8 * d) & 255];
    }
    for (int d = 0; d < 4; ++d) {
        int at = 0;
        for (int b = 0; b < 256; ++b) {
            const int c = count[d][b];
            count[d][b] = at;
            at += c;
        }
    }
    for (int d = 0; d < 4; d += 2) {
        int* place = count[d];
        for (int i = 0; i < n; ++i)
            arcs[place[orderKey(length[i]) >> (8 * d) & 255]++] = {length[i], source[i], target[i]};
        place = count[d + 1];
        for (int i = 0; i < n; ++i) {
            const SortedArc& a = arcs[i];
            const int j = place[orderKey(a.length) >> (8 * (d + 1)) & 255]++;
            length[j] = a.length;
            source[j] = a.source;
            target[j] = a.target;
        }
    }
}

ArcQueue::ArcQueue(const float* length, const int* source, const int* target, int nArcs, int headroom)
    : initialLength(length), initialSource(source), initialTarget(target), nInitial(nArcs), headroom(headroom),
      nWaiting(nArcs) {
    for (int i = 0; i < nArcs; i += sampleStep) sampled.push_back(length[i]);
}

std::uint32_t ArcQueue::lengthKey(float length) {
    return std::bit_cast<std::uint32_t>(length + 0.0f);
}

template <class Before> int ArcQueue::firstInitialNotBefore(Before before) const {
    // The samples up to next's block lie at or before next, where the
    // answer is at the earliest.
    const std::size_t firstSample = std::min(std::size_t(next / sampleStep + 1), sampled.size());
    const auto sampleFrom = sampled.begin() + std::ptrdiff_t(firstSample);
    const int block = int(std::partition_point(sampleFrom, sampled.end(), before) - sampled.begin());
    const int from = std::max(next, (block - 1) * sampleStep);
    const int to = std::min(nInitial, block * sampleStep);
    return int(std::partition_point(initialLength + from, initialLength + to, before) - initialLength);
}

bool ArcQueue::initialWaitingOf(float length) const {
    const int at = firstInitialNotBefore([length](float l) { return l < length; });
    return at < nInitial && initialLength[at] == length;
}

Arc ArcQueue::takeNext() {
    --nWaiting;
    bool initial = next < nInitial;
    if (initial && !pending.empty()) {
        const float a = initialLength[next];
        const float f = pending.front().length;
        // Fresh arcs of a length wait before the last initial arc of it.
        initial = a < f || (a == f && next + 1 < nInitial && initialLength[next + 1] == a);
    }
    if (initial) {
        const Arc arc{initialLength[next], initialSource[next], initialTarget[next]};
        ++next;
        return arc;
    }
    std::pop_heap(pending.begin(), pending.end(), takenLater);
    const Pending& p = pending.back();
    const Arc arc{p.length, p.source, p.target};
    pending.pop_back();
    const auto count = pendingOfLength.find(lengthKey(arc.length));
    if (--count->second == 0) pendingOfLength.erase(count);
    return arc;
}

int ArcQueue::waitingAtMost(float length) const {
    int n = firstInitialNotBefore([length](float l) { return !(length < l); }) - next;
    // Every waiting arc is at least as long as the current one, so for its
    // length only the fresh arcs of exactly that length count.
    const auto count = pendingOfLength.find(lengthKey(length));
    if (count != pendingOfLength.end()) n += count->second;
    return n;
}

int ArcQueue::addFresh(int source, const int* rows, const double* distances, int n) {
    const int room = position() + headroom;
    if (n > room) n = room;
    for (int first = 0; first < n;) {
        const float length = float(distances[first]);
        int end = first + 1;
        while (end < n && float(distances[end]) == length) ++end;
        int& ofLength = pendingOfLength[lengthKey(length)];
        // With no arc of this length waiting, the last of these stays last.
        const bool startsLength = ofLength == 0 && !initialWaitingOf(length);
        for (int e = first; e < end; ++e) {
            std::uint64_t order = nArrived++;
            if (startsLength && e == end - 1) order |= lastOfLength;
            pending.push_back(Pending{float(distances[e]), source, rows[e], order});
            std::push_heap(pending.begin(), pending.end(), takenLater);
        }
        ofLength += end - first;
        first = end;
    }
    nWaiting += n;
    peakPending = std::max(peakPending, pending.size());
    return n;
}
