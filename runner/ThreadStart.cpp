// brixrun's own pthread_create, in front of the C library's, for every thread
// the process starts (the OpenMP runtime's workers among them). A thread that
// cannot be started ends the run as memory that cannot be had does: the
// runner's message, saying what to do, and exit status 99. Without it the
// OpenMP runtime ends the process itself with status 1, the status of an
// action's error, and a line of its own.
//
// The program exports the symbol (runner/CMakeLists.txt), so the libraries
// loaded with the plug-in reach this definition first; the C library's is
// the next one. The sanitizers' runtimes have a pthread_create of their own
// that must see every thread: their builds keep the C library's alone.
#ifndef BRIX_SANITIZED

#include "RunnerLog.h"
#include "RunnerOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>

namespace {

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateThread libraryCreateThread() {
    static const CreateThread next = reinterpret_cast<CreateThread>(::dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

[[noreturn]] void endForThread(int error) {
    QStringList remedies{QStringLiteral("give the run fewer threads (--setting ncpu=N, or OMP_NUM_THREADS=N)")};
    for (const char* name : {"OMP_STACKSIZE", "GOMP_STACKSIZE"})
        if (const char* value = std::getenv(name))
            remedies << QStringLiteral("each thread a smaller stack than %1=%2")
                            .arg(QLatin1String(name), QString::fromLocal8Bit(value));
    remedies << QStringLiteral("the process more room (ulimit -v, ulimit -u)");
    logError(QStringLiteral("a thread for the run could not be started (%1): %2")
                 .arg(QString::fromLocal8Bit(std::strerror(error)), remedies.join(QStringLiteral(", or "))));
    std::exit(exitAllocation);
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    const CreateThread next = libraryCreateThread();
    if (!next) endForThread(ENOSYS);
    const int error = next(thread, attributes, start, argument);
    if (error != 0) endForThread(error);
    return 0;
}

#endif
