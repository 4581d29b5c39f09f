/*
 * Looks up settings by name, suggests a setting for a misspelled name, and checks a value's text
 * against the type and range of its setting. The functions keep no state and work only from the
 * table or descriptor they are given. settingValueProblem words its refusals with
 * settingRangeText, so messages and documentation name a range alike. A name that findSetting does
 * not know can go to closestSettingName for a suggestion.
 */
#include "SettingsTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// The bounds in a descriptor are doubles, which hold both int limits exactly, so the comparisons
// below lose nothing.
constexpr double intMin = std::numeric_limits<int>::min();
constexpr double intMax = std::numeric_limits<int>::max();

QString numberText(const SettingDescriptor& setting, double value) {
    if (setting.isWhole()) return QString::number(qlonglong(value));
    return QString::number(value, 'g', 15);
}

// Other characters pass unchanged, so a difference in case between accented letters counts as an
// edit.
char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

// Edit distance (insertions, deletions, substitutions, swaps of neighbours),
// ASCII case ignored.
int editDistance(QStringView a, QStringView b) {
    const qsizetype n = a.size(), m = b.size();
    // d[i][j] is the distance between the first i characters of a and the first j of b. Row 0 and
    // column 0 stand for an empty side, hence the extra one in both sizes.
    std::vector<std::vector<int>> d(std::size_t(n + 1), std::vector<int>(std::size_t(m + 1)));
    for (qsizetype i = 0; i <= n; ++i) d[i][0] = int(i);
    for (qsizetype j = 0; j <= m; ++j) d[0][j] = int(j);
    for (qsizetype i = 1; i <= n; ++i)
        for (qsizetype j = 1; j <= m; ++j) {
            const bool same = asciiLower(a[i - 1].unicode()) == asciiLower(b[j - 1].unicode());
            int best = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
            // Two neighbours in swapped order cost one edit instead of two substitutions: "nAsd"
            // is 1 away from "nAds". The test on i and j keeps the indexes from going below 0.
            if (i > 1 && j > 1 && asciiLower(a[i - 1].unicode()) == asciiLower(b[j - 2].unicode()) &&
                asciiLower(a[i - 2].unicode()) == asciiLower(b[j - 1].unicode()))
                best = std::min(best, d[i - 2][j - 2] + 1);
            d[i][j] = best;
        }
    return d[n][m];
}

} // namespace

QString settingTypeName(SettingType type) {
    switch (type) {
    case SettingType::Integer: return QStringLiteral("integer");
    case SettingType::Number: return QStringLiteral("number");
    case SettingType::Flag: return QStringLiteral("flag");
    case SettingType::Text: return QStringLiteral("text");
    case SettingType::IntegerText: return QStringLiteral("integer text");
    case SettingType::NumberText: return QStringLiteral("number text");
    }
    // Reached only by a value that is none of the enumerators.
    return QString();
}

QString settingRangeText(const SettingDescriptor& setting) {
    if (setting.type == SettingType::Text) return QString();
    if (setting.type == SettingType::Flag) return QStringLiteral("0 or 1");
    const bool whole = setting.isWhole();
    // A whole-number setting counts as unbounded from the int limits outwards, infinities
    // included. An infinite bound therefore never reaches numberText, where the cast to qlonglong
    // would be undefined.
    const bool noMinimum = whole ? setting.minimum <= intMin : std::isinf(setting.minimum);
    const bool noMaximum = whole ? setting.maximum >= intMax : std::isinf(setting.maximum);
    if (noMinimum && noMaximum) return whole ? QStringLiteral("any whole number") : QStringLiteral("any finite number");
    if (noMaximum) return QStringLiteral("at least %1").arg(numberText(setting, setting.minimum));
    if (noMinimum) return QStringLiteral("at most %1").arg(numberText(setting, setting.maximum));
    return QStringLiteral("%1..%2").arg(numberText(setting, setting.minimum), numberText(setting, setting.maximum));
}

const SettingDescriptor* findSetting(const ActionSettingsTable& table, QStringView name) {
    for (const SettingDescriptor& setting : table.settings)
        if (name.compare(QLatin1StringView(setting.name.data(), qsizetype(setting.name.size())), Qt::CaseInsensitive) ==
            0)
            return &setting;
    return nullptr;
}

QString closestSettingName(const ActionSettingsTable& table, QStringView name) {
    QString best;
    int bestDistance = std::numeric_limits<int>::max();
    for (const SettingDescriptor& setting : table.settings) {
        const QString candidate = setting.qName();
        const int distance = editDistance(name, candidate);
        // The strict comparison keeps the earlier setting of the table on a tie.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    // A likely misspelling: a few edits, fewer than a third of the letters
    // for long names.
    const int allowed = std::max<int>(2, int(std::max(name.size(), best.size()) / 3));
    return bestDistance <= allowed && bestDistance < name.size() ? best : QString();
}

QStringList settingNames(const ActionSettingsTable& table) {
    QStringList names;
    for (const SettingDescriptor& setting : table.settings) names << setting.qName();
    return names;
}

QString settingValueProblem(const SettingDescriptor& setting, const QString& text, bool expanded) {
    if (setting.type == SettingType::Text) return QString();
    // Before the host variables are put in, the text may still hold a ${NAME}, so it cannot be
    // judged yet.
    if ((setting.type == SettingType::IntegerText || setting.type == SettingType::NumberText) && !expanded)
        return QString();
    const QString trimmed = text.trimmed();
    double value = 0;
    if (setting.isWhole()) {
        bool ok = false;
        value = double(trimmed.toInt(&ok, 10));
        if (!ok) {
            bool isNumber = false;
            const double number = trimmed.toDouble(&isNumber);
            // toInt also fails on overflow, and this tells the two failures apart: 3000000000 is
            // whole but above the int maximum, so it is reported as out of range, while "3.0" lies
            // within int and is reported as not a whole number.
            if (isNumber && std::isfinite(number) && std::abs(number) < 1e300 && number == std::trunc(number) &&
                (number < intMin || number > intMax))
                return QStringLiteral("%1 is outside its range: %2").arg(trimmed, settingRangeText(setting));
            return QStringLiteral("'%1' is not a whole number").arg(trimmed);
        }
    } else {
        bool ok = false;
        value = trimmed.toDouble(&ok);
        if (!ok) return QStringLiteral("'%1' is not a number").arg(trimmed);
        if (!std::isfinite(value)) return QStringLiteral("'%1' is not a finite number").arg(trimmed);
    }
    if (value < setting.minimum || value > setting.maximum)
        return QStringLiteral("%1 is outside its range: %2").arg(trimmed, settingRangeText(setting));
    return QString();
}
