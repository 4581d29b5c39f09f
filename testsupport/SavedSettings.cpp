/*
 * Writes an action's settings to a wide string stream, then parses that text and has the same
 * action's createFromXML build another from it.
 */
#include "SavedSettings.h"

#include <sstream>

QString saved(ActionItem& action, const QString& hostText) {
    std::wostringstream stream;
    action.saveToXML(stream, hostText);
    return QString::fromStdWString(stream.str());
}

std::unique_ptr<ActionItem> reloadedAction(ActionItem& action) {
    const XMLNode node = XMLNode::parseString(saved(action));
    if (node.isEmpty()) return nullptr;
    return std::unique_ptr<ActionItem>(action.createFromXML(node, nullptr));
}
