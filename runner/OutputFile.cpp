#include "OutputFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t bufferBytes = 1 << 16;

// Temporary files not yet committed or discarded, removed at process exit.
std::mutex pendingMutex;
std::set<std::string>* pendingFiles = nullptr;

void removePendingFiles() {
    std::lock_guard<std::mutex> lock(pendingMutex);
    if (!pendingFiles) return;
    for (const std::string& path : *pendingFiles) ::unlink(path.c_str());
    pendingFiles->clear();
}

void addPending(const std::string& path) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    if (!pendingFiles) {
        pendingFiles = new std::set<std::string>();
        std::atexit(removePendingFiles);
    }
    pendingFiles->insert(path);
}

void dropPending(const std::string& path) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    if (pendingFiles) pendingFiles->erase(path);
}

QString systemError(int errorNumber) {
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// The mode a new file gets from open(2): 0666 less the process's umask.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const QString& path, QString* error) {
    if (path == QLatin1String("-")) {
        toStdout = true;
        fd = STDOUT_FILENO;
        return true;
    }
    finalPath = path;
    const QFileInfo info(path);
    if (info.isDir()) {
        *error = QStringLiteral("cannot write '%1': it is a folder").arg(path);
        return false;
    }
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        *error = QStringLiteral("cannot write '%1': there is no folder '%2'").arg(path, folder);
        return false;
    }
    const QString pattern = folder + QLatin1String("/.") + info.fileName() + QLatin1String(".brixrun-XXXXXX");
    std::string name = QFile::encodeName(pattern).toStdString();
    fd = ::mkstemp(name.data());
    if (fd < 0) {
        *error = QStringLiteral("cannot write in folder '%1': %2").arg(folder, systemError(errno));
        return false;
    }
    tempPath = name;
    addPending(tempPath);
    buffer.reserve(bufferBytes);
    return true;
}

void OutputFile::fail(const QString& what, int errorNumber) {
    if (failure.isEmpty()) failure = QStringLiteral("%1 %2: %3").arg(what, displayName(), systemError(errorNumber));
}

bool OutputFile::flushBuffer() {
    std::size_t written = 0;
    while (written < buffer.size() && failure.isEmpty()) {
        const ssize_t n = ::write(fd, buffer.data() + written, buffer.size() - written);
        if (n > 0) {
            written += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue; // a stop signal; the run checks for it on its own
        } else {
            fail(QStringLiteral("cannot write"), n < 0 ? errno : EIO);
        }
    }
    buffer.clear();
    return failure.isEmpty();
}

void OutputFile::write(std::string_view bytes) {
    if (fd < 0 || !failure.isEmpty()) return;
    if (buffer.size() + bytes.size() > bufferBytes) {
        if (!flushBuffer()) return;
        if (bytes.size() >= bufferBytes) {
            buffer.assign(bytes);
            flushBuffer();
            return;
        }
    }
    buffer.append(bytes);
}

bool OutputFile::commit(QString* error) {
    if (done) return failure.isEmpty();
    flushBuffer();
    if (toStdout) {
        done = true;
        fd = -1;
        if (!failure.isEmpty()) *error = failure;
        return failure.isEmpty();
    }
    if (failure.isEmpty() && ::fsync(fd) != 0 && errno != EINVAL) fail(QStringLiteral("cannot write"), errno);
    // Replacing a file keeps its permissions; a new one gets the usual ones.
    struct stat existing;
    const std::string target = QFile::encodeName(finalPath).toStdString();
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
    if (toStdout) {
        buffer.clear(); // what was streamed already cannot be taken back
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
