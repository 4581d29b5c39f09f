#pragma once
// How an action reports what ends or troubles its run. Every action reports
// the same way, so the host sees the same state and the log the same lines.

#include <QString>

class ActionItem;

// Logs message at level 1 and puts the action in the failure state
// (runStatus Failed, hasError 1). Returns true, the compute callback's
// "finished" value, so a failing step can end with `return failRun(...)`.
bool failRun(ActionItem& action, const QString& message);

// Logs message at level 2 and sets hasWarning: the run goes on.
void warnRun(ActionItem& action, const QString& message);

// The message for a column, named by a setting, that the table on an input
// pin does not have.
QString missingColumnText(const QString& name, int pin);
