#pragma once
// An action's settings read from and written to its XML element through its
// settings table: the action binds each table entry to the field that holds
// it, and the table gives the attribute name, the default, when the saved
// element holds the attribute and the range a run accepts.

#include "SettingsTable.h"

#include "host/XMLNode.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>
#include <variant>

using SettingFieldPointer = std::variant<int*, std::int8_t*, std::uint8_t*, double*, bool*, QString*>;

struct BoundSetting {
    std::string_view name; // as in the table
    SettingFieldPointer field;
};

// Sets every bound field from the element: the attribute's value read as the
// host's readers read it (xmltoi, xmltof, xmltob, xmltoa; a field narrower
// than int keeps the low bits), or the table's default when absent. Returns
// one text per value that its field cannot hold and that lies outside its
// range ("name=value is outside its range R"): the run refuses those, since
// the field no longer shows them.
QStringList readSettingFields(const ActionSettingsTable& table, const XMLNode& node, std::span<const BoundSetting> fields);

// Writes " name='value'" for every setting in table order that the saved
// element holds: always, or when the field differs from the default. Texts
// are escaped for single quotes.
void writeSettingFields(const ActionSettingsTable& table, std::wostream& stream, std::span<const BoundSetting> fields,
                        ToXMLStringTool& escaper);

// Whether the field holds the table's default.
bool settingIsDefault(const ActionSettingsTable& table, const BoundSetting& field);

// One text per bound number setting whose value lies outside its range:
// "name=value is outside its range R". Settings named in skip are left out
// (the action reports them in words of its own).
QStringList settingRangeRefusals(const ActionSettingsTable& table, std::span<const BoundSetting> fields,
                                 const QStringList& skip = {});
