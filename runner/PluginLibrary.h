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

class PluginLibrary {
public:
    PluginLibrary() = default;
    // Deletes the plug-in object, as the host's loader does when it unloads.
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool load(const QString& path, QString* error);

    BrixomerPluginInterface* plugin() const { return interface; }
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
    void* handle = nullptr;
    QObject* instance = nullptr;
    BrixomerPluginInterface* interface = nullptr;
    QString verification;
    QStringList types;
};
