#pragma once
// The version of the host's core library, for a program to report which one
// it runs with: the library's own, which may be newer than the headers the
// program was compiled against (the same major version: one SONAME).
const char* consoleCoreVersion();
