#pragma once
// Loading the plug-in library the way the host does: dlopen, the two entry
// points qt_plugin_query_verification_data and qt_plugin_instance, the check
// of the verification text, and the interface through
// qt_metacast("BrixomerPluginInterface/1.0"). Then the plug-in's actions by
// factory index or by type name.
//
// The library stays loaded until the process ends: its actions and the
// OpenMP runtime it brought in must not lose their code under them.

#include "plugin/BrixomerPluginInterface.h"

#include <QObject>
#include <QString>
#include <QStringList>

// The plug-in's file name, as it is built and installed.
inline constexpr const char* pluginFileName = "libBrixomerCPluginAssignementSolver.so";
// The environment variable that names the plug-in file when --plugin does not.
inline constexpr const char* pluginEnvironmentVariable = "BRIXRUN_PLUGIN";

// The plug-in file brixrun loads: the path of --plugin (option) if given,
// else the file the environment variable names, else the first that exists
// of: beside the program (a build tree, or a folder carried around whole)
// and the installed tree's plug-in folder, found relative to the program so
// that a moved installation still finds its own. False with a message naming
// the places looked at when none is there.
bool locatePlugin(const QString& option, QString* path, QString* error);

// The file of the shared library that holds the code at address, as the
// dynamic loader mapped it; empty when unknown.
QString loadedFileOf(const void* address);

class PluginLibrary {
public:
    PluginLibrary() = default;
    // Deletes the plug-in object, as the host's loader does when it unloads.
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool load(const QString& path, QString* error);

    BrixomerPluginInterface* plugin() const { return interface; }
    // The file loaded (as load was given it), or empty.
    const QString& path() const { return loadedPath; }
    QString verificationText() const { return verification; }
    // The type of every action the factory makes, by index (the first index
    // that gives null ends the list).
    const QStringList& actionTypes() const { return types; }
    // A new action (the caller owns it), or null for an unknown index or when
    // the factory had no memory.
    ActionItem* create(int index) const;
    // The factory index of a type name (exact), or -1.
    int indexOf(const QString& type) const { return int(types.indexOf(type)); }

private:
    QString loadedPath;
    void* handle = nullptr;
    QObject* instance = nullptr;
    BrixomerPluginInterface* interface = nullptr;
    QString verification;
    QStringList types;
};
