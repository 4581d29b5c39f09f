#pragma once
// The two entry points of the plug-in library, exported under these plain C
// names (with the Qt 6 metadata of PluginMetaData.h, the only symbols the
// library exports). A host finds them with dlsym; the typedefs give their
// types.
//
// qt_plugin_query_verification_data: the text by which a loader checks that
// the plug-in suits its Qt:
//   "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=<Qt version>\n"
//   "debug=<true|false>\nbuildkey=<os> <cpu> <compiler> <release|debug> full-config"
// qt_plugin_instance: the plug-in object. Every call returns the same object
// as long as it lives; after somebody deleted it, the next call makes a new
// one. Called by the host's loader from one thread at a time.

class QObject;

extern "C" {
__attribute__((visibility("default"))) const char* qt_plugin_query_verification_data();
__attribute__((visibility("default"))) QObject* qt_plugin_instance();
}

using QtPluginVerificationFunction = const char* (*)();
using QtPluginInstanceFunction = QObject* (*)();
