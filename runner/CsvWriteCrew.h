#pragma once
// The rows of a CSV output turned into text on threads of their own and
// written in row order.
//
// The host hands an output one row at a time and may change the row's cells
// as soon as the call returns, so add() first copies the cells as they stand
// (a double's or a key's bytes, a text's bytes) into the current batch; a full
// batch goes to the crew, whose threads make the CSV text of several batches
// side by side. The thread that finishes the oldest batch not yet written
// writes it, and every later one already done, to the file: one thread at a
// time, in batch order. So the file gets exactly the bytes one thread writing
// row after row would give.
//
// Threads: every call comes from one thread (the host's). The crew's threads
// are started with the first full batch (an output that fits into one batch
// starts none) and take no signals, so a stop signal still reaches the
// host's thread; a pipe they write to is watched for a stop as before
// (OutputFile). When no thread can be started, batches are formatted and
// written on the calling thread.
//
// Memory: a few batches per thread at most are in flight (add() waits for
// room), each about batchBytes of copied cells and its text.
//
// Failures: the first failed write (a full disk, a closed pipe) stops the
// crew; every later add() returns false, and the file keeps the reason.

#include "OutputFile.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

class OneRow;

class CsvWriteCrew {
public:
    // Copied cells that make a batch full.
    static constexpr std::size_t batchBytes = 256 << 10;

    // file: open, its header written; nColumns: the width of every row.
    CsvWriteCrew(OutputFile& file, int nColumns);
    ~CsvWriteCrew();
    CsvWriteCrew(const CsvWriteCrew&) = delete;
    CsvWriteCrew& operator=(const CsvWriteCrew&) = delete;

    // Copies the row's cells; false once a write has failed.
    bool add(const OneRow& row);
    // Writes every row added, then stops the threads; false when a write
    // failed. The file is the caller's again afterwards.
    bool drain();
    // Drops the rows not yet written and stops the threads.
    void cancel();

    bool failed() const { return writeFailed.load(std::memory_order_acquire); }
    // The bytes the file has flushed (standard output, a FIFO: gone out for
    // good), and whether the reader of its pipe closed it; readable while
    // the crew writes.
    long long bytesFlushed() const { return file.bytesFlushed(); }
    bool readerGone() const { return pipeClosed.load(std::memory_order_relaxed); }

private:
    struct Batch {
        std::string cells; // per row, per column: a kind byte and its bytes
        std::string text;
        bool formatted = false;
    };

    void submit();
    void startThreads();
    void stopThreads();
    static void* threadMain(void* self);
    void work();
    // With the lock held: writes the oldest batches that are formatted, unless
    // another thread is writing. Unlocks while it writes.
    void writeReady(std::unique_lock<std::mutex>& lock);
    void writeText(const std::string& text);

    OutputFile& file;
    int nColumns;
    std::unique_ptr<Batch> current;
    std::vector<std::unique_ptr<Batch>> spare;

    std::mutex mutex;
    std::condition_variable workReady; // a batch to format, or quit
    std::condition_variable roomReady; // a batch written, or a failure
    std::deque<std::unique_ptr<Batch>> inFlight; // oldest first
    std::size_t nextToFormat = 0;                // in inFlight
    std::size_t maxInFlight = 0;
    bool writing = false;
    bool quit = false;
    std::vector<pthread_t> threads;
    bool threadsTried = false;

    std::atomic<bool> writeFailed{false};
    std::atomic<bool> pipeClosed{false};
};

// The CSV text of a batch of copied cells: the rows as CsvOutput writes
// them, each ending with a line feed.
void appendCsvRows(std::string& out, const std::string& cells, int nColumns);

// Puts one text field at out as the writer writes it: as it is, or enclosed
// in quotes (inner quotes doubled) when it is empty or holds a comma, a
// quote or a line break; out has room for 2 * length + 2 bytes. Returns the
// end of what it put.
char* putCsvField(char* out, const char* text, std::size_t length);
