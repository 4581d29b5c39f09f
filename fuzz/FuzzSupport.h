#pragma once
// What the fuzz targets share: a reader that turns the fuzz bytes into
// bounded choices and small tables, a quiet log, a run checked for how it
// ended, and the checks that end the run loudly when an invariant breaks.
//
// A check that fails prints what broke and traps, so libFuzzer keeps the
// input as a crash file.

#include "host/MainUI.h"
#include "testsupport/MemoryRun.h"
#include "testsupport/SavedSettings.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

// Ends the run with a message; libFuzzer saves the input that got here.
[[noreturn]] inline void failCheck(const char* what, const QString& detail = QString()) {
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.toUtf8().constData());
    std::fflush(stderr);
    __builtin_trap();
}

#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition)) ::fuzz::failCheck(#condition, (detail));                                                     \
    } while (0)

// Routes MainUI's log away from stderr for the whole process; a run's own
// lines are captured by runInMemory. Installed once.
inline void quietLog() {
    static const bool installed = [] {
        MainUI::setLogSink([](int, const QString&) {});
        return true;
    }();
    (void)installed;
}

// Consumes the fuzz bytes front to back; past the end every read gives 0, so
// every input decodes to something.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    bool empty() const { return pos >= size; }
    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    std::uint16_t word() {
        const std::uint16_t low = byte();
        return std::uint16_t(low | (std::uint16_t(byte()) << 8));
    }
    // A value in [low, high].
    int range(int low, int high) { return low + int(byte() % unsigned(high - low + 1)); }
    bool flag() { return byte() & 1; }
    // True about once in `n` reads.
    bool rarely(int n) { return byte() % unsigned(n) == 0; }

    // Up to maxLength raw bytes as text (invalid UTF-8 becomes U+FFFD).
    QString shortText(int maxLength) {
        const int n = range(0, maxLength);
        std::string bytes;
        for (int i = 0; i < n; ++i) bytes.push_back(char(byte()));
        // Text cells end at a NUL (tables never hold one: the CSV reader refuses it).
        std::replace(bytes.begin(), bytes.end(), '\0', ' ');
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    }

    // A cell: mostly a plain number, sometimes one of the texts that numeric
    // intake must refuse or treat with care, sometimes null or free text.
    std::optional<QString> cell(bool numericBias) {
        const std::uint8_t kind = byte();
        if (numericBias && kind < 200) return smallNumber();
        static const char* const special[] = {
            "",     "nan",    "-nan", "inf", "-inf",       "1e308",       "-1e308",     "1e39",  "3.4e38", "-3.4e38",
            "1e19", "1e-320", "0",    "-0",  "1",          "-1",          " 2 ",        "+3",    "0x10",   "1,5",
            "abc",  "1e",     ".",    "4e9", "2147483648", "-2147483649", "4294967296", "1e-45", "5e18",   "NaN"};
        constexpr int nSpecial = int(sizeof special / sizeof special[0]);
        switch (kind % 8) {
        case 0:
            return std::nullopt;
        case 1:
        case 2:
            return QString::fromLatin1(special[byte() % nSpecial]);
        case 3:
            return shortText(6);
        default:
            return smallNumber();
        }
    }

    // A number with a few significant digits over a wide but mostly tame range.
    QString smallNumber() {
        const int mantissa = int(word()) - 32768;
        const std::uint8_t scale = byte();
        if (scale < 200) return QString::number(mantissa % 200);
        return QString::number(double(mantissa) * 1e-3, 'g', 6) + QStringLiteral("e") +
               QString::number(int(scale % 40) - 20);
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

// With FUZZ_DUMP set in the environment a target prints what it decoded,
// for turning a kept input into a test case.
inline bool dumpWanted() {
    static const bool wanted = std::getenv("FUZZ_DUMP") != nullptr;
    return wanted;
}

inline void dumpTable(const char* title, const TextTable& table) {
    if (!dumpWanted()) return;
    std::fprintf(stderr, "%s: %s\n", title, table.columns.join(QLatin1Char('|')).toUtf8().constData());
    for (const auto& row : table.rows) {
        QStringList cells;
        for (const auto& cell : row)
            cells << (cell ? QLatin1Char('"') + *cell + QLatin1Char('"') : QStringLiteral("null"));
        std::fprintf(stderr, "  %s\n", cells.join(QLatin1Char(',')).toUtf8().constData());
    }
}

inline void dumpSettings(ActionItem& action) {
    if (!dumpWanted()) return;
    std::fprintf(stderr, "%s", saved(action).toUtf8().constData());
}

// The number of rows the table of an intake target gets: small, so that one
// execution takes milliseconds.
constexpr int maxFuzzRows = 50;

// Row r of such a table: its key (now and then an odd cell instead of "r<r>")
// and its nVars variable cells.
inline std::vector<std::optional<QString>> keyAndVariableCells(ByteReader& in, int r, int nVars, bool clean) {
    std::vector<std::optional<QString>> cells;
    cells.emplace_back(in.rarely(20) ? in.cell(false) : QStringLiteral("r%1").arg(r));
    for (int v = 0; v < nVars; ++v) cells.push_back(in.cell(clean));
    return cells;
}

// Runs action on tables (input pin i reads tables[i]) into out, and checks
// how it ended: a finished run logged no error; a refused or failed one
// logged one and is in the failure state; it never stops by itself. True
// when it finished with every row (the caller then checks the rows).
inline bool runAndCheckOutcome(ActionItem& action, std::initializer_list<const TextTable*> tables, CollectingSink& out,
                               bool computeFull) {
    MemoryRunOptions options;
    options.mustComputeFull = computeFull;
    MemoryRun run = runInMemory(action, tables, options);
    out = std::move(run.out);
    switch (run.outcome) {
    case RunOutcome::Finished:
        FUZZ_CHECK(run.errors.isEmpty(), QStringLiteral("finished with an error logged"));
        return computeFull;
    case RunOutcome::Refused:
    case RunOutcome::Failed:
        FUZZ_CHECK(!run.errors.isEmpty(), QStringLiteral("refused or failed without an error logged"));
        FUZZ_CHECK(action.hasError == 1 && action.runStatus == RunStatus::Failed, QStringLiteral("failure state"));
        return false;
    default:
        failCheck("the run stopped by itself or its sink failed");
    }
}

} // namespace fuzz
