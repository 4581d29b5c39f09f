#pragma once
// A file the runner writes (a result table, saved settings), or standard
// output.
//
// A file is written under a temporary name in the same folder
// (".<name>.brixrun-XXXXXX") and renamed into place by commit(), so a run
// that fails or is interrupted never leaves a file under the final name that
// looks complete. An uncommitted temporary file is removed when the object
// goes, and also when the process ends through exit() (an allocation failure
// ends it with 99 from inside an action) or through a second stop signal;
// only an uncatchable kill leaves it.
//
// A target that exists and is not a regular file (a device, a FIFO) is
// written straight, like standard output; a symbolic link is followed and
// kept, the file it points to replaced.
//
// Writes are buffered; the first failure (a full disk, a closed pipe) is kept
// and every later write is ignored. One thread at a time.

#include <QString>
#include <atomic>
#include <string>
#include <string_view>
#include <sys/types.h>

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // path "-" is standard output (written straight, nothing to rename).
    bool open(const QString& path, QString* error);
    void write(std::string_view bytes);
    void write(char c) { write(std::string_view(&c, 1)); }
    bool failed() const { return !failure.isEmpty(); }
    QString failureText() const { return failure; }

    // Flushes, syncs and renames the file into place (standard output: only
    // flushes). False with the reason when any write or the rename failed;
    // the temporary file is gone then.
    bool commit(QString* error);
    // Removes the temporary file; the final name is left as it was.
    void discard();

    // The final path, or "standard output".
    QString displayName() const;
    bool isStandardOutput() const { return toStdout; }
    // Standard output, a FIFO or a device: what was flushed is out for good.
    bool writesStraight() const { return toStdout || direct; }
    // Counted piece by piece, and readable from another thread while a write
    // waits on a stalled reader: a stop then still knows what went out.
    long long bytesFlushed() const { return flushed.load(std::memory_order_relaxed); }
    // The reader of the pipe went away (`| head -1`): not an error of the
    // run, which ends quietly as other programs in a pipeline do.
    bool readerGone() const { return pipeClosed; }

private:
    bool flushBuffer();
    void writeOut(const char* bytes, std::size_t size);
    void fail(const QString& what, int errorNumber);

    int fd = -1;
    bool toStdout = false;
    bool direct = false; // a device or FIFO: no temporary file
    bool pipe = false;   // a pipe or FIFO: written in pieces it has room for, so a stop is seen
    std::string renameTarget;
    bool done = false;
    QString finalPath;
    std::string tempPath; // local encoding, for the system calls
    std::string buffer;
    QString failure;
    std::atomic<long long> flushed{0};
    bool pipeClosed = false;
};

// Standard input, output and error closed when the program started
// (`<&-`, `>&-`): each is opened onto /dev/null so that no file the run
// opens takes its number, and remembered, so that a table read from or
// written to it is refused as closed. Call first thing.
void guardStandardStreams();
bool standardStreamClosed(int fd);

// A temporary file of another writer (an SQLite database made under a
// temporary name) that a stop signal or exit() must remove too; false when
// there is no room left. forgetPendingFile once it is renamed or removed.
bool addPendingFile(const std::string& path);
void forgetPendingFile(const std::string& path);
// The mode a new file gets from open(2): 0666 less the process's umask.
mode_t newFileMode();

// Removes every temporary file not yet committed or discarded. Safe in a
// signal handler (no locks, no allocation): a signal that ends the process
// calls it first.
void removePendingOutputFiles();
