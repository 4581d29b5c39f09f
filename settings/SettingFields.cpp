/*
 * Moves an action's settings between its bound fields and the attributes of its XML element, with
 * the settings table giving names, defaults and ranges. A binding is matched to its table entry by
 * name, and std::visit then picks the conversion by the type of the field, not by the type in the
 * descriptor. Range checking has two halves: reading reports numbers that a narrow field had to
 * cut, and settingRangeRefusals checks what the fields hold. A caller needs both lists, because a
 * cut value can land inside the range.
 */
#include "SettingFields.h"

#include <cmath>

namespace {

// The match is exact, case included, unlike findSetting. The reference points into the table, so
// it lives as long as the table's data.
const SettingDescriptor& descriptorOf(const ActionSettingsTable& table, std::string_view name) {
    for (const SettingDescriptor& setting : table.settings)
        if (setting.name == name) return setting;
    // A binding names a setting the table lacks: a programming error that
    // every test of the action's save would show at once.
    std::abort();
}

// toInt gives 0 for a text that is not a decimal whole number, so an empty default text counts as
// 0.
int defaultInt(const SettingDescriptor& s) {
    return s.defaultValue().toInt();
}
double defaultDouble(const SettingDescriptor& s) {
    return s.defaultValue().toDouble();
}

} // namespace

QStringList readSettingFields(const ActionSettingsTable& table, const XMLNode& node,
                              std::span<const BoundSetting> fields) {
    QStringList unheld;
    for (const BoundSetting& bound : fields) {
        const SettingDescriptor& s = descriptorOf(table, bound.name);
        // The result is not tested here: the readers below take it together with the default that
        // stands in for an absent attribute.
        const QString* text = node.getAttribute(s.qName());
        std::visit(
            [&](auto* field) {
                using Field = std::remove_pointer_t<decltype(field)>;
                if constexpr (std::is_same_v<Field, QString>)
                    *field = xmltoa(text, s.defaultValue());
                else if constexpr (std::is_same_v<Field, double>)
                    *field = xmltof(text, defaultDouble(s));
                else if constexpr (std::is_same_v<Field, bool>)
                    *field = xmltob(text, defaultInt(s) != 0);
                else {
                    const int read = xmltoi(text, defaultInt(s));
                    *field = Field(read);
                    // Example: 300 read into a uint8 field leaves 44. The two differ, and with a
                    // range of 1..255 the 300 is reported here, as the 44 would pass later. A 0
                    // fits the field, so it is left to settingRangeRefusals.
                    if (int(*field) != read && (read < s.minimum || read > s.maximum))
                        unheld << QStringLiteral("%1=%2 is outside its range: %3")
                                      .arg(s.qName())
                                      .arg(read)
                                      .arg(settingRangeText(s));
                }
            },
            bound.field);
    }
    return unheld;
}

bool settingIsDefault(const ActionSettingsTable& table, const BoundSetting& bound) {
    const SettingDescriptor& s = descriptorOf(table, bound.name);
    // The default goes through the same conversion as in readSettingFields, narrowing included, so
    // a field set from an absent attribute compares equal, doubles too.
    return std::visit(
        [&](auto* field) -> bool {
            using Field = std::remove_pointer_t<decltype(field)>;
            if constexpr (std::is_same_v<Field, QString>)
                return *field == s.defaultValue();
            else if constexpr (std::is_same_v<Field, double>)
                return *field == defaultDouble(s);
            else if constexpr (std::is_same_v<Field, bool>)
                return *field == (defaultInt(s) != 0);
            else
                return *field == Field(defaultInt(s));
        },
        bound.field);
}

void writeSettingFields(const ActionSettingsTable& table, std::wostream& stream, std::span<const BoundSetting> fields,
                        ToXMLStringTool& escaper) {
    // The table is the outer loop, so the order of the bindings does not affect the saved element.
    // A setting without a binding is skipped silently.
    for (const SettingDescriptor& s : table.settings) {
        for (const BoundSetting& bound : fields) {
            if (bound.name != s.name) continue;
            if (s.saved == SettingSaved::WhenChanged && settingIsDefault(table, bound)) break;
            stream << L' ' << s.qName().toStdWString() << L"='";
            std::visit(
                [&](auto* field) {
                    using Field = std::remove_pointer_t<decltype(field)>;
                    // Only texts can hold a quote and need the escaper. The cast to int writes a
                    // flag as 0 or 1 whatever the stream's boolalpha state.
                    if constexpr (std::is_same_v<Field, QString>)
                        stream << escaper.toXML(*field);
                    else if constexpr (std::is_same_v<Field, double>)
                        stream << *field;
                    else
                        stream << int(*field);
                },
                bound.field);
            stream << L'\'';
            break;
        }
    }
}

QStringList settingRangeRefusals(const ActionSettingsTable& table, std::span<const BoundSetting> fields,
                                 const QStringList& skip) {
    QStringList refusals;
    for (const BoundSetting& bound : fields) {
        const SettingDescriptor& s = descriptorOf(table, bound.name);
        // The *Text types are not numbers here: their range applies only to the text with the host
        // variables put in.
        if (!s.isNumber() || skip.contains(s.qName())) continue;
        std::visit(
            [&](auto* field) {
                using Field = std::remove_pointer_t<decltype(field)>;
                // The lambda is compiled for each pointer type of the variant, and a QString has
                // no conversion to double.
                if constexpr (!std::is_same_v<Field, QString>) {
                    const double value = double(*field);
                    // The isfinite test is needed for infinities: with an unbounded maximum,
                    // infinity <= infinity would pass. NaN fails the comparisons anyway.
                    if (std::isfinite(value) && value >= s.minimum && value <= s.maximum) return;
                    const QString text = std::is_same_v<Field, double> ? QString::number(value, 'g', 15)
                                                                       : QString::number(qlonglong(value));
                    refusals << QStringLiteral("%1=%2 is outside its range: %3")
                                    .arg(s.qName(), text, settingRangeText(s));
                }
            },
            bound.field);
    }
    return refusals;
}
