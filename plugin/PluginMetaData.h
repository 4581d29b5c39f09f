#pragma once
// The plug-in's Qt 6 metadata: the interface identifier and the plug-in
// class, in the ELF note that QPluginLoader reads before it loads the
// library, and through the entry point it calls after. With them a Qt 6 host
// loads the library with QPluginLoader; qt_plugin_instance (PluginEntry.h)
// gives the object either way.

#include <QtCore/qplugin.h>

extern "C" {
__attribute__((visibility("default"))) QPluginMetaData qt_plugin_query_metadata_v2();
}
