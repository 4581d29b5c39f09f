#pragma once
// The settings table of each action type of the plug-in (see SettingsTable.h).
//
// Usage:
//   for (const ActionSettingsTable& table : actionSettingsTables())
//       for (const SettingDescriptor& s : table.settings) ... s.name, s.type ...
//   const ActionSettingsTable* knn = settingsTableOf(u"KNN");

#include "SettingsTable.h"

#include <QStringView>
#include <span>

// AssignmentSolver, KNN, DatasetReduction, in the plug-in's factory order.
std::span<const ActionSettingsTable> actionSettingsTables();
// The table of an action type (exact name), or null.
const ActionSettingsTable* settingsTableOf(QStringView action);
