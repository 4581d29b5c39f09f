#pragma once
// What every setting of an action is: its attribute name, type, default,
// range, meaning and the method that reads it. One table per action type
// (ActionSettingsTables.h) is the source that the actions' XML reading and
// writing, the runner's checks and "did you mean", brixrun --describe, the
// man page, the bash completion and the documentation's settings tables are
// made from.
//
// The tables are plain data with static storage: any caller (the runner, the
// Python package, a test) may keep pointers into them.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <span>
#include <string_view>

enum class SettingType {
    Integer,     // a decimal whole number ("3"; "3.0" and "3e0" are not one)
    Number,      // a finite number in the C locale ("0.5", "1e-3")
    Flag,        // 0 or 1 (any other whole number counts as 1)
    Text,        // any text; most name a column
    IntegerText, // text, read as a whole number once the host variables (${NAME}) are put in
    NumberText,  // text, read as a number once the host variables are put in
};

// When the saved element holds the attribute.
enum class SettingSaved {
    Always,
    WhenChanged, // only when it differs from the default
};

// A value of a setting that has a name of its own (an algo, a distance kind).
struct NamedSettingValue {
    int value;
    std::string_view name; // one word, for completion: "exact"
    std::string_view meaning;
};

struct SettingDescriptor {
    std::string_view name; // the attribute name as saved; read ignoring ASCII case
    SettingType type;
    std::string_view defaultText; // as written in a saved element; "" for an empty text
    // The range of a number (inclusive), checked before a run; for the *Text
    // types the range of the number read once the host variables are put in.
    double minimum;
    double maximum;
    std::string_view meaning;
    // Which runs read it: "every run", "algo 0", "algo 1 and 2", "kept and
    // saved only", ...
    std::string_view usedBy;
    bool defaultRunUses; // whether a run with every other setting at its default reads it
    SettingSaved saved;
    std::span<const NamedSettingValue> namedValues = {};

    bool isNumber() const { return type == SettingType::Integer || type == SettingType::Number || type == SettingType::Flag; }
    bool isWhole() const { return type == SettingType::Integer || type == SettingType::Flag || type == SettingType::IntegerText; }
    QString qName() const { return QString::fromLatin1(name.data(), qsizetype(name.size())); }
    QString defaultValue() const { return QString::fromUtf8(defaultText.data(), qsizetype(defaultText.size())); }
};

struct ActionSettingsTable {
    std::string_view action; // the action's type name, as getTypeName gives it
    std::span<const SettingDescriptor> settings; // in the order the saved element holds them
    std::string_view listMeaning; // what the element's name list (--list) holds
};

// The type name of a setting type, as --describe and the docs show it.
QString settingTypeName(SettingType type);
// The range as the docs and messages show it: "1..255", "at least 1", "any
// whole number", "" for a text.
QString settingRangeText(const SettingDescriptor& setting);
// The setting of this name (ASCII case ignored, as the XML lookup does), or null.
const SettingDescriptor* findSetting(const ActionSettingsTable& table, QStringView name);
// The name of the table's setting closest to name (edit distance, case
// ignored), or empty when none is close enough to be a likely misspelling.
QString closestSettingName(const ActionSettingsTable& table, QStringView name);
// Every setting name of the table, in table order.
QStringList settingNames(const ActionSettingsTable& table);

// Whether text is a value of the setting's type that lies in its range:
// empty when it is, else why not, naming the value and the range
// ("'1.0' is not a whole number", "300 is outside 1..255"). The *Text types
// are checked only once the host variables are put in (expanded true).
QString settingValueProblem(const SettingDescriptor& setting, const QString& text, bool expanded = false);
