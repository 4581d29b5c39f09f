#pragma once
// An action's settings saved and read back, as the host stores them in a
// project and rebuilds the action from them.

#include "host/ActionItem.h"
#include "testsupport/QStringPrint.h"

#include <QString>
#include <memory>

// The element saveToXML writes, with the host's own attribute text.
QString saved(ActionItem& action, const QString& hostText = QString());

// A new action built by createFromXML from the saved element; null when
// the element does not parse.
std::unique_ptr<ActionItem> reloadedAction(ActionItem& action);

template <class Action>
std::unique_ptr<Action> reloaded(Action& action) {
    return std::unique_ptr<Action>(static_cast<Action*>(reloadedAction(action).release()));
}
