#pragma once
// Making the action a run needs, from the command line: by type name or
// factory index, from a settings file (an action's XML element; its tag
// names the action), and with --setting and --list on top.
//
// Settings are never handed to an action half-parsed: the runner writes a
// whole element, with every attribute value escaped, and lets the action
// read it back through createFromXML, exactly as the host rebuilds a saved
// action. The factory-made action that createFromXML is called on is
// deleted afterwards.

#include "PluginLibrary.h"
#include "RunnerOptions.h"

#include "host/GlobalParameters.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>

// The largest settings file read (one action's settings and its list of
// names; a million names fit many times over).
inline constexpr qsizetype maxSettingsFileBytes = qsizetype(64) << 20;

// The element text <type a='v' ...><StringList>...</StringList></type>.
QString actionElementText(const QString& type, const QList<QPair<QString, QString>>& attributes,
                          const QStringList& list);

// The action's settings as saveToXML writes them.
QString savedSettings(ActionItem& action);

// A setting's value as messages show it: whole, or its start and its length
// when it is long (a file's attribute may hold megabytes).
QString shownValue(const QString& value);

// Null with a message (naming the file and line where there is one) when the
// options name no action the plug-in makes, or a settings file cannot be
// read, or a setting would be read as a number it was not given (text for a
// number; a number held as text that is no number once the host variables
// are put in, or names one that is not set). Settings that change nothing in
// the saved element (a name the action does not know, or a default value)
// are reported as warnings.
std::unique_ptr<ActionItem> buildAction(const PluginLibrary& library, const RunnerOptions& options,
                                        GlobalParameters* parameters, QString* error);
