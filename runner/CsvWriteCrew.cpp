/*
 * Turns rows into CSV text on several threads and writes them in their original order. add()
 * copies each row into the current batch in a compact binary form; a full batch joins the inFlight
 * queue, where a thread formats it. Whichever thread finds the front batch formatted writes it,
 * and the emptied batch goes to spare for reuse. The mutex guards the queue, nextToFormat, spare
 * and the flags quit and writing, but it is released during formatting and writing. Without
 * threads, submit() does both jobs itself. drain() ends a run with its rows written, cancel()
 * without.
 */
#include "CsvWriteCrew.h"

#include "host/OneRow.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <csv.h>
#include <cstdint>
#include <cstring>
#include <sched.h>

namespace {

// The crew's threads beside the host's: enough to keep ahead of a disk at
// several hundred MB/s without crowding a machine that runs other work.
constexpr int maxCrewThreads = 6;

// The byte in front of each copied cell, telling appendCsvRows() how to read what follows:
// nothing, 8 bytes of double, a 4-byte key, or a length and that many bytes of text.
enum CellKind : char { nullCell, doubleCell, keyCell, textCell };

// Counts the processors this process may run on, less one for the host's thread. With 16 allowed
// the limit gives 6; with one allowed the result is 0 and no thread is started.
int crewThreadsWanted() {
    cpu_set_t allowed;
    int nCpus = 1;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) nCpus = CPU_COUNT(&allowed);
    return std::clamp(nCpus - 1, 0, maxCrewThreads);
}

bool needsQuotes(const char* text, std::size_t length) {
    if (length == 0) return true; // an empty text, told apart from a null cell
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
    }
    return false;
}

// Each cell's text takes at most this many bytes per byte copied for it
// (a double: 9 copied, at most 24 written and its separator).
constexpr std::size_t textBytesPerCopiedByte = 3;

} // namespace

// The caller must provide 2 * length + 2 bytes at out. Returns the position after the last byte
// written.
char* putCsvField(char* out, const char* text, std::size_t length) {
    if (!needsQuotes(text, length)) {
        std::memcpy(out, text, length);
        return out + length;
    }
    // csv_write encloses the field in quotes and doubles the inner ones.
    return out + csv_write(out, 2 * length + 2, text, length);
}

void appendCsvRows(std::string& out, const std::string& cells, int nColumns) {
    const std::size_t start = out.size();
    // The bound holds for every kind: a null copies 1 byte and writes at most a separator, a key
    // copies 5 and writes up to 10 digits and a separator, and a text of n bytes copies n + 9 and
    // writes at most 2n + 3.
    out.resize(start + textBytesPerCopiedByte * cells.size());
    char* put = out.data() + start;
    const char* p = cells.data();
    const char* const end = p + cells.size();
    while (p < end) {
        for (int i = 0; i < nColumns; ++i) {
            if (i) *put++ = ',';
            switch (*p++) {
            case doubleCell: {
                double value;
                std::memcpy(&value, p, sizeof value);
                p += sizeof value;
                // As OneRow::formatCellUtf8 writes a double.
                if (std::isnan(value)) {
                    std::memcpy(put, "nan", 3);
                    put += 3;
                } else if (std::isinf(value)) {
                    const std::size_t n = value > 0 ? 3 : 4;
                    std::memcpy(put, value > 0 ? "inf" : "-inf", n);
                    put += n;
                } else {
                    put = std::to_chars(put, put + 32, value).ptr;
                }
                break;
            }
            case keyCell: {
                std::uint32_t value;
                std::memcpy(&value, p, sizeof value);
                p += sizeof value;
                put = std::to_chars(put, put + 16, value).ptr;
                break;
            }
            case textCell: {
                std::size_t length;
                std::memcpy(&length, p, sizeof length);
                p += sizeof length;
                put = putCsvField(put, p, length);
                p += length;
                break;
            }
            default:
                break;
            }
        }
        *put++ = '\n';
    }
    out.resize(std::size_t(put - out.data()));
}

namespace {

// Copies the values themselves, since the batch is formatted after add() has returned.
void copyCells(std::string& out, const OneRow& row, int nColumns) {
    // One resize for the row: a kind byte and at most 8 bytes per cell, and
    // the texts' own bytes.
    std::size_t textBytes = 0;
    for (int i = 0; i < nColumns; ++i) {
        const void* cell = row.getCell(i);
        const int type = row.getMetaType(i).type;
        if (cell && type != MetaInfo::Double && type != MetaInfo::Key)
            textBytes += std::strlen(static_cast<const char*>(cell) + 1);
    }
    const std::size_t start = out.size();
    // Reserves the most a row can need, and the end trims it. With 8-byte lengths, a double, a
    // null and "abc" reserve 30 bytes and use 9 + 1 + 12 = 22.
    out.resize(start + std::size_t(nColumns) * (1 + sizeof(std::size_t)) + textBytes);
    char* put = out.data() + start;
    for (int i = 0; i < nColumns; ++i) {
        const void* cell = row.getCell(i);
        if (!cell) {
            *put++ = nullCell;
            continue;
        }
        switch (row.getMetaType(i).type) {
        case MetaInfo::Double:
            *put++ = doubleCell;
            std::memcpy(put, cell, sizeof(double));
            put += sizeof(double);
            break;
        case MetaInfo::Key:
            *put++ = keyCell;
            std::memcpy(put, cell, sizeof(std::uint32_t));
            put += sizeof(std::uint32_t);
            break;
        default: {
            const char* text = static_cast<const char*>(cell) + 1;
            const std::size_t length = std::strlen(text);
            *put++ = textCell;
            std::memcpy(put, &length, sizeof length);
            std::memcpy(put + sizeof length, text, length);
            put += sizeof length + length;
        }
        }
    }
    out.resize(std::size_t(put - out.data()));
}

} // namespace

CsvWriteCrew::CsvWriteCrew(OutputFile& file, int nColumns)
    : file(file), nColumns(nColumns), current(std::make_unique<Batch>()) {}

CsvWriteCrew::~CsvWriteCrew() {
    cancel();
}

bool CsvWriteCrew::add(const OneRow& row) {
    if (failed()) return false;
    copyCells(current->cells, row, nColumns);
    if (current->cells.size() >= batchBytes) submit();
    return !failed();
}

void CsvWriteCrew::writeText(const std::string& text) {
    if (failed()) return;
    file.write(text);
    if (file.failed()) {
        // Stored before writeFailed, whose release order lets a thread that sees the failure with
        // an acquire load see the cause too.
        pipeClosed.store(file.readerGone(), std::memory_order_relaxed);
        writeFailed.store(true, std::memory_order_release);
    }
}

void CsvWriteCrew::submit() {
    if (!threadsTried) startThreads();
    if (threads.empty()) {
        current->text.clear();
        appendCsvRows(current->text, current->cells, nColumns);
        writeText(current->text);
        current->cells.clear();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    // Holds the host back when the disk is slower than the rows come in, which keeps memory
    // bounded. A failure also ends the wait.
    roomReady.wait(lock, [this] { return inFlight.size() < maxInFlight || failed(); });
    if (failed()) {
        current->cells.clear();
        return;
    }
    inFlight.push_back(std::move(current));
    if (spare.empty()) {
        current = std::make_unique<Batch>();
    } else {
        current = std::move(spare.back());
        spare.pop_back();
    }
    workReady.notify_one();
}

void CsvWriteCrew::startThreads() {
    // Set before trying, so a run that got no threads does not try again with each batch.
    threadsTried = true;
    const int wanted = crewThreadsWanted();
    if (wanted == 0) return;
    // Started with every signal blocked, the threads keep that mask: a stop
    // signal goes to the host's thread, whose blocking calls it must end.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    for (int i = 0; i < wanted; ++i) {
        pthread_t thread;
        // Fewer threads than wanted will do, even none, as submit() then formats and writes by
        // itself.
        if (pthread_create(&thread, nullptr, threadMain, this) != 0) break;
        threads.push_back(thread);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    maxInFlight = 2 * threads.size() + 2;
}

void* CsvWriteCrew::threadMain(void* self) {
    static_cast<CsvWriteCrew*>(self)->work();
    return nullptr;
}

void CsvWriteCrew::work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        workReady.wait(lock, [this] { return quit || nextToFormat < inFlight.size(); });
        if (quit) return;
        // The pointer stays good without the lock: writeReady() takes out formatted batches only,
        // and this one is not marked yet.
        Batch* batch = inFlight[nextToFormat++].get();
        lock.unlock();
        if (!failed()) {
            batch->text.clear();
            appendCsvRows(batch->text, batch->cells, nColumns);
        }
        lock.lock();
        // Marked even when formatting was skipped after a failure, so that the batch can leave the
        // queue and not block those behind it.
        batch->formatted = true;
        writeReady(lock);
    }
}

void CsvWriteCrew::writeReady(std::unique_lock<std::mutex>& lock) {
    // One thread writes at a time. Leaving is fine, because the writing thread looks at the front
    // again under the lock after each write. If batch 2 is formatted before batch 1, it waits, and
    // the thread that finishes batch 1 writes both.
    if (writing) return;
    writing = true;
    while (!inFlight.empty() && inFlight.front()->formatted) {
        std::unique_ptr<Batch> batch = std::move(inFlight.front());
        inFlight.pop_front();
        // nextToFormat is an index into the queue, so it moves down with the batches.
        --nextToFormat;
        if (!quit) {
            lock.unlock();
            writeText(batch->text);
            lock.lock();
        }
        batch->cells.clear();
        batch->formatted = false;
        spare.push_back(std::move(batch));
        roomReady.notify_all();
    }
    writing = false;
}

void CsvWriteCrew::stopThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so that a thread about to wait cannot miss it. Batches still queued
        // are dropped, so drain() has to wait for the queue to empty first.
        quit = true;
    }
    workReady.notify_all();
    for (const pthread_t thread : threads) pthread_join(thread, nullptr);
    threads.clear();
    inFlight.clear();
    nextToFormat = 0;
}

bool CsvWriteCrew::drain() {
    if (!current->cells.empty()) submit();
    if (!threads.empty()) {
        std::unique_lock<std::mutex> lock(mutex);
        roomReady.wait(lock, [this] { return inFlight.empty() || failed(); });
        lock.unlock();
        // A batch leaves the queue before it is written, so an empty queue may still have a write
        // going on. Joining the threads waits for it, and failed() below then gives the final
        // result.
        stopThreads();
    }
    return !failed();
}

void CsvWriteCrew::cancel() {
    current->cells.clear();
    if (!threads.empty()) stopThreads();
}
