#pragma once
// The plug-in object: a QObject that implements BrixomerPluginInterface and
// makes the library's three actions by index:
//   0 AssignmentSolver, 1 KNN, 2 DatasetReduction.
// Each is built from the host's empty node and no GlobalParameters, so every
// setting takes its default. The actions do not refer to the plug-in object
// and outlive it.
//
// The host reaches the object through qt_plugin_instance (PluginEntry.h) and
// its interface through qt_metacast with "BrixomerPluginInterface/1.0" or
// "BrixomerPluginInterface".

#include "plugin/BrixomerPluginInterface.h"

#include <QObject>

class MyBrixomerAssignmentSolverPlugin : public QObject, public BrixomerPluginInterface {
    Q_OBJECT
    Q_INTERFACES(BrixomerPluginInterface)

public:
    MyBrixomerAssignmentSolverPlugin();
    ~MyBrixomerAssignmentSolverPlugin() override;

    ActionItem* createActionItem(int index, int flags) override;
    void pluginNotify() override;
    // 3.39
    double pluginVersion() override;
    // Both 0.
    int pluginQueryA() override;
    int pluginQueryB() override;
    // Releases the node; 0.
    int pluginReadXML(XMLNode node) override;
};
