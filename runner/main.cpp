// brixrun's program entry: the application object, then the run.
#include "OutputFile.h"
#include "RunnerMain.h"
#include "RunnerOptions.h"

#include <QCoreApplication>
#include <cstdio>
#include <new>

int main(int argc, char** argv) {
    // Before anything opens a file that could take a closed stream's number.
    guardStandardStreams();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brixrun"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRIX_VERSION));
    try {
        return brixrunMain(QCoreApplication::arguments());
    } catch (const std::bad_alloc&) {
        // The plug-in's own policy for a failed allocation, for the host's part.
        std::fputs("error: Memory Allocation Error: Aborting...\n", stderr);
        return exitAllocation;
    }
}
