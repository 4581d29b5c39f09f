#pragma once
// Readable QStrings in test failures: googletest finds PrintTo beside the
// type it prints.

#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
