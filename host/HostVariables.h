#pragma once
// Host variables: named texts the host sets (the runner takes them from its
// command line) and that settings may refer to as ${NAME}.

#include <QString>

void setHostVariable(const QString& name, const QString& value);
void clearHostVariables();
// True when the name was set (to any value, itself included).
bool hostVariableIsSet(const QString& name);

// Replaces every ${NAME} by the variable's value. A name that is not set,
// or a "${" without its closing brace, is left as written.
QString expandString(const QString& text);
