/*
 * Turns a step's error or warning into a log line plus flags on the action. Only a failure changes
 * runStatus, so a computation polling that status stops, while a warning leaves it running.
 */
#include "RunReport.h"

#include "ActionItem.h"
#include "MainUI.h"

bool failRun(ActionItem& action, const QString& message) {
    MainUI::addLog(LogLevel::error, message);
    action.runStatus = RunStatus::Failed;
    action.hasError = 1;
    return true;
}

void warnRun(ActionItem& action, const QString& message) {
    MainUI::addLog(LogLevel::warning, message);
    action.hasWarning = 1;
}

QString missingColumnText(const QString& name, int pin) {
    // Joined, not arg()-filled: a column name may itself hold "%1".
    return QStringLiteral("\nERROR cannot find column '") + name + QStringLiteral("' on pin ") + QString::number(pin);
}
