/*
 * Returns the version text fixed when this source is compiled, which must define the macro.
 */
#include "ConsoleCoreVersion.h"

#ifndef BRIX_CONSOLE_CORE_VERSION
#error "BRIX_CONSOLE_CORE_VERSION must give the library's version"
#endif

const char* consoleCoreVersion() {
    return BRIX_CONSOLE_CORE_VERSION;
}
