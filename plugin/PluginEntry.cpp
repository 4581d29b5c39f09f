#include "PluginEntry.h"

#include "MyBrixomerAssignmentSolverPlugin.h"

#include <QPointer>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#define BRIX_BUILD_OS "Linux"
#elif defined(__APPLE__)
#define BRIX_BUILD_OS "macOS"
#else
#define BRIX_BUILD_OS "Unix"
#endif

#if defined(__x86_64__)
#define BRIX_BUILD_CPU "x86_64"
#elif defined(__aarch64__)
#define BRIX_BUILD_CPU "arm64"
#elif defined(__i386__)
#define BRIX_BUILD_CPU "i386"
#else
#define BRIX_BUILD_CPU "unknown-cpu"
#endif

#if defined(__clang__)
#define BRIX_BUILD_COMPILER "clang"
#elif defined(__GNUC__)
#define BRIX_BUILD_COMPILER "gcc"
#else
#define BRIX_BUILD_COMPILER "cc"
#endif

#if defined(QT_NO_DEBUG)
#define BRIX_BUILD_DEBUG "false"
#define BRIX_BUILD_MODE "release"
#else
#define BRIX_BUILD_DEBUG "true"
#define BRIX_BUILD_MODE "debug"
#endif

namespace {

// The guarded pointer lives in raw storage so that its life is ours to
// end: it must let go of Qt's guard bookkeeping when the library is unloaded
// (the at-exit list of a shared library runs at dlclose) or the process
// ends, whichever comes first.
alignas(QPointer<QObject>) unsigned char instanceStorage[sizeof(QPointer<QObject>)];
QPointer<QObject>* instance = nullptr;

void releaseInstanceGuard() {
    if (!instance) return;
    instance->~QPointer<QObject>();
    instance = nullptr;
}

} // namespace

extern "C" const char* qt_plugin_query_verification_data() {
    return "pattern=QT_PLUGIN_VERIFICATION_DATA\n"
           "version=" QT_VERSION_STR "\n"
           "debug=" BRIX_BUILD_DEBUG "\n"
           "buildkey=" BRIX_BUILD_OS " " BRIX_BUILD_CPU " " BRIX_BUILD_COMPILER " " BRIX_BUILD_MODE " full-config";
}

extern "C" QObject* qt_plugin_instance() {
    if (!instance) {
        instance = new (instanceStorage) QPointer<QObject>();
        std::atexit(releaseInstanceGuard);
    }
    if (!instance->isNull()) return instance->data();
    *instance = new (std::nothrow) MyBrixomerAssignmentSolverPlugin();
    return instance->data();
}
