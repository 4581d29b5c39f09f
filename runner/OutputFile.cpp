#include "OutputFile.h"

#include "RunControl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t bufferBytes = 1 << 16;

// Temporary files not yet committed or discarded: removed at process exit,
// and by a second stop signal that ends the process in the middle of the
// clean-up. The signal handler walks these slots, so they are plain arrays
// with a lock-free flag each, never memory that is allocated or freed.
constexpr int pendingSlots = 32;
struct PendingSlot {
    std::atomic<bool> used{false};
    char path[PATH_MAX];
};
PendingSlot pendingFiles[pendingSlots];
std::mutex pendingMutex; // between threads that add and drop; never taken by the handler
bool exitHookInstalled = false;

static_assert(std::atomic<bool>::is_always_lock_free);

void removePendingAtExit() {
    removePendingOutputFiles();
}

// False when every slot is taken or the path does not fit.
bool addPending(const std::string& path) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    if (!exitHookInstalled) {
        std::atexit(removePendingAtExit);
        exitHookInstalled = true;
    }
    if (path.size() >= PATH_MAX) return false;
    for (PendingSlot& slot : pendingFiles) {
        if (slot.used.load()) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.used.store(true);
        return true;
    }
    return false;
}

void dropPending(const std::string& path) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    for (PendingSlot& slot : pendingFiles)
        if (slot.used.load() && path == slot.path) slot.used.store(false);
}

QString systemError(int errorNumber) {
    // SIGXFSZ is ignored (RunControl), so a file-size limit shows as EFBIG.
    if (errorNumber == EFBIG)
        return QStringLiteral("the file would grow beyond the file-size limit of this process (ulimit -f)");
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

} // namespace

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool addPendingFile(const std::string& path) {
    return addPending(path);
}

void forgetPendingFile(const std::string& path) {
    dropPending(path);
}

namespace {
bool closedAtStart[3] = {false, false, false};
}

void guardStandardStreams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closedAtStart[fd] = true;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

bool standardStreamClosed(int fd) {
    return fd >= 0 && fd < 3 && closedAtStart[fd];
}

void removePendingOutputFiles() {
    for (PendingSlot& slot : pendingFiles)
        if (slot.used.exchange(false)) ::unlink(slot.path);
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const QString& path, QString* error) {
    if (path == QLatin1String("-")) {
        if (standardStreamClosed(STDOUT_FILENO)) {
            *error = QStringLiteral("standard output is closed: give the table a file (--out PIN=FILE)");
            return false;
        }
        toStdout = true;
        fd = STDOUT_FILENO;
        struct stat out;
        pipe = ::fstat(fd, &out) == 0 && S_ISFIFO(out.st_mode);
        return true;
    }
    finalPath = path;
    const QFileInfo info(path);
    if (info.isDir()) {
        *error = QStringLiteral("cannot write '%1': it is a folder").arg(path);
        return false;
    }
    // A device, a FIFO or a socket is written into as it is: renaming a file
    // onto it would replace the node (/dev/null for everyone) and leave a
    // FIFO's reader waiting for nothing.
    struct stat target;
    const QByteArray encoded = QFile::encodeName(path);
    if (::stat(encoded.constData(), &target) != 0 && errno == ELOOP) {
        *error = QStringLiteral("cannot write '%1': a loop of symbolic links").arg(path);
        return false;
    }
    if (::stat(encoded.constData(), &target) == 0 && !S_ISREG(target.st_mode)) {
        fd = ::open(encoded.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = QStringLiteral("cannot write '%1': %2").arg(path, systemError(errno));
            return false;
        }
        direct = true;
        pipe = S_ISFIFO(target.st_mode);
        buffer.reserve(bufferBytes);
        return true;
    }
    // A symbolic link stays a link: the file it points to is the one
    // replaced.
    QString replaced = path;
    if (info.isSymLink()) replaced = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
    const QFileInfo replacedInfo(replaced);
    const QString folder = replacedInfo.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        *error = QStringLiteral("cannot write '%1': there is no folder '%2'").arg(path, folder);
        return false;
    }
    renameTarget = QFile::encodeName(replacedInfo.absoluteFilePath()).toStdString();
    const QString pattern = folder + QLatin1String("/.") + replacedInfo.fileName() + QLatin1String(".brixrun-XXXXXX");
    std::string name = QFile::encodeName(pattern).toStdString();
    fd = ::mkstemp(name.data());
    if (fd < 0) {
        *error = QStringLiteral("cannot write in folder '%1': %2").arg(folder, systemError(errno));
        return false;
    }
    tempPath = name;
    if (!addPending(tempPath)) {
        ::close(fd);
        ::unlink(tempPath.c_str());
        fd = -1;
        tempPath.clear();
        *error = QStringLiteral("cannot write '%1': too many output files at once").arg(path);
        return false;
    }
    buffer.reserve(bufferBytes);
    return true;
}

void OutputFile::fail(const QString& what, int errorNumber) {
    if (failure.isEmpty()) failure = QStringLiteral("%1 %2: %3").arg(what, displayName(), systemError(errorNumber));
}

bool OutputFile::flushBuffer() {
    writeOut(buffer.data(), buffer.size());
    buffer.clear();
    return failure.isEmpty();
}

void OutputFile::writeOut(const char* bytes, std::size_t size) {
    std::size_t written = 0;
    while (written < size && failure.isEmpty()) {
        std::size_t piece = size - written;
        if (pipe) {
            // A reader that stalls would keep a write waiting past any stop
            // signal (another thread may take it): wait for room a moment at
            // a time, then write no more than the room a ready pipe has.
            pollfd ready{fd, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, 50);
            if (stopRequested()) {
                failure = QStringLiteral("stopped while writing %1").arg(displayName());
                break;
            }
            if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
            piece = std::min<std::size_t>(piece, PIPE_BUF);
        }
        const ssize_t n = ::write(fd, bytes + written, piece);
        if (n > 0) {
            written += std::size_t(n);
            flushed.fetch_add(n, std::memory_order_relaxed);
        } else if (n < 0 && errno == EINTR) {
            // A stop signal: a pipe or FIFO whose reader stalls would keep the
            // write waiting, so a stop ends it here.
            if (stopRequested()) failure = QStringLiteral("stopped while writing %1").arg(displayName());
        } else if (n < 0 && errno == EPIPE) {
            pipeClosed = true;
            failure = QStringLiteral("the reader of %1 closed it").arg(displayName());
        } else {
            fail(QStringLiteral("cannot write"), n < 0 ? errno : EIO);
        }
    }
}

void OutputFile::write(std::string_view bytes) {
    if (fd < 0 || !failure.isEmpty()) return;
    if (buffer.size() + bytes.size() > bufferBytes) {
        if (!flushBuffer()) return;
        if (bytes.size() >= bufferBytes) {
            writeOut(bytes.data(), bytes.size());
            return;
        }
    }
    buffer.append(bytes);
}

bool OutputFile::commit(QString* error) {
    if (done) return failure.isEmpty();
    flushBuffer();
    if (toStdout || direct) {
        done = true;
        if (direct) ::close(fd);
        fd = -1;
        if (!failure.isEmpty()) *error = failure;
        return failure.isEmpty();
    }
    if (failure.isEmpty() && ::fsync(fd) != 0 && errno != EINVAL) fail(QStringLiteral("cannot write"), errno);
    // Replacing a file keeps its permissions; a new one gets the usual ones.
    struct stat existing;
    const std::string& target = renameTarget;
    const mode_t mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode();
    if (failure.isEmpty() && ::fchmod(fd, mode) != 0) fail(QStringLiteral("cannot write"), errno);
    if (::close(fd) != 0 && failure.isEmpty()) fail(QStringLiteral("cannot write"), errno);
    fd = -1;
    if (failure.isEmpty() && ::rename(tempPath.c_str(), target.c_str()) != 0)
        fail(QStringLiteral("cannot rename the finished file into place as"), errno);
    if (!failure.isEmpty()) {
        ::unlink(tempPath.c_str());
        *error = failure;
    }
    dropPending(tempPath);
    done = true;
    return failure.isEmpty();
}

void OutputFile::discard() {
    if (done) return;
    done = true;
    if (toStdout || direct) {
        buffer.clear(); // what was streamed already cannot be taken back
        if (direct) ::close(fd);
        fd = -1;
        return;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!tempPath.empty()) {
        ::unlink(tempPath.c_str());
        dropPending(tempPath);
    }
}

QString OutputFile::displayName() const {
    return toStdout ? QStringLiteral("standard output") : finalPath;
}
