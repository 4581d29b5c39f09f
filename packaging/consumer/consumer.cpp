// Reads an action's settings element and expands a host variable in it with
// the installed host library; the plug-in interface header must compile on
// its own headers alone. Prints "KNN k=5 (host library <version>)".
#include "host/ConsoleCoreVersion.h"
#include "host/HostVariables.h"
#include "host/XMLNode.h"
#include "plugin/BrixomerPluginInterface.h"

#include <cstdio>

int main() {
    setHostVariable(QStringLiteral("K"), QStringLiteral("5"));
    const XMLNode node = XMLNode::parseString(QStringLiteral("<KNN k=\"${K}\"/>"));
    const QString* k = node.getAttribute(QStringLiteral("k"));
    if (!k) return 1;
    std::printf("%s k=%s (host library %s)\n", qPrintable(node.getName()), qPrintable(expandString(*k)),
                consoleCoreVersion());
    return 0;
}
