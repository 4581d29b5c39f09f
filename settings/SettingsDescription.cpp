/*
 * Turns a settings table into text for people: paragraphs from describeSettings, a Markdown table
 * from settingsMarkdownTable. Both begin with an entry for the name list, which has no descriptor
 * of its own, then follow the table's order. Types and ranges come from settingTypeName and
 * settingRangeText, so a change of wording there shows up in both.
 */
#include "SettingsDescription.h"

namespace {

// A string_view need not end in a null character, so the size is passed along.
QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

QString shownDefault(const SettingDescriptor& setting) {
    return setting.defaultText.empty() ? QStringLiteral("(empty)") : setting.defaultValue();
}

// A flag's named values are left out of the meaning, but describeSettings still lists their names
// on its last line.
QString meaningWithValues(const SettingDescriptor& setting) {
    QString meaning = text(setting.meaning);
    const QString values = namedValuesText(setting);
    if (!values.isEmpty() && setting.type != SettingType::Flag) meaning += QStringLiteral(": ") + values;
    return meaning;
}

} // namespace

QString namedValuesText(const SettingDescriptor& setting) {
    QStringList values;
    // The number is filled in first; the call with two texts then takes the lowest markers left,
    // %2 and %3.
    for (const NamedSettingValue& value : setting.namedValues)
        values << QStringLiteral("%1 %2 (%3)").arg(value.value).arg(text(value.name), text(value.meaning));
    return values.join(QLatin1String("; "));
}

QString describeSettings(const ActionSettingsTable& table) {
    QString out = QStringLiteral("%1 settings (--setting NAME=VALUE, or attributes of a settings file):\n\n")
                      .arg(text(table.action));
    out += QStringLiteral("name list (--list)\n    %1\n").arg(text(table.listMeaning));
    for (const SettingDescriptor& s : table.settings) {
        const QString range = settingRangeText(s);
        // The range part depends on its wording: "1..255" becomes ", range 1..255", "any whole
        // number" becomes ", any whole number", and a text setting, whose range is empty, adds
        // nothing. The test relies on settingRangeText starting its unbounded texts with "any".
        out += QStringLiteral("%1  %2, default %3%4\n    read by: %5; %6\n    %7\n")
                   .arg(s.qName(), settingTypeName(s.type), shownDefault(s),
                        range.isEmpty()              ? QString()
                        : range.startsWith(u"any") ? QStringLiteral(", ") + range
                                                   : QStringLiteral(", range ") + range,
                        text(s.usedBy),
                        s.defaultRunUses ? QStringLiteral("a default run reads it")
                                         : QStringLiteral("a default run does not read it"),
                        meaningWithValues(s));
        // For values named pivot and exact this shows NAME=pivot|exact.
        if (!s.namedValues.empty()) {
            QStringList names;
            for (const NamedSettingValue& v : s.namedValues) names << text(v.name);
            out += QStringLiteral("    (--setting %1=%2 also takes the names)\n").arg(s.qName(), names.join('|'));
        }
    }
    return out;
}

QString settingsMarkdownTable(const ActionSettingsTable& table) {
    QString out = QStringLiteral("| setting | type | default | range | read by | meaning |\n|---|---|---|---|---|---|\n");
    out += QStringLiteral("| name list (`--list`) | names | (empty) | | every run | %1 |\n").arg(text(table.listMeaning));
    for (const SettingDescriptor& s : table.settings) {
        // The placeholder for an empty default stays outside backticks, so it does not look like a
        // literal value.
        const QString shown = s.defaultText.empty() ? QStringLiteral("(empty)") : QStringLiteral("`%1`").arg(s.defaultValue());
        QString meaning = meaningWithValues(s);
        // A bare | in the meaning would start a new cell and break the row.
        meaning.replace(QLatin1Char('|'), QLatin1String("\\|"));
        out += QStringLiteral("| `%1` | %2 | %3 | %4 | %5%6 | %7 |\n")
                   .arg(s.qName(), settingTypeName(s.type), shown, settingRangeText(s), text(s.usedBy),
                        s.defaultRunUses ? QString() : QStringLiteral(" (not a default run)"), meaning);
    }
    return out;
}
