#pragma once
// The settings tables as people read them: the text of brixrun --describe
// (and of the man page's action sections), and the Markdown settings table
// of each action's documentation page.

#include "SettingsTable.h"

#include <QString>

// The named values of a setting: "0 pivot (pivot index, approximate), 1 exact
// (exact lists)"; empty when it has none.
QString namedValuesText(const SettingDescriptor& setting);

// Every setting of the action, one paragraph each: name, type, default,
// range, which runs read it and whether a default run does, meaning, named
// values.
QString describeSettings(const ActionSettingsTable& table);

// The Markdown table of the action's settings (the name list first), one
// row per setting: setting, type, default, range, read by, meaning.
QString settingsMarkdownTable(const ActionSettingsTable& table);
