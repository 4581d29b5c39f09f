#pragma once
// The host's plug-in interface: what the host reaches through the plug-in
// object's qt_metacast("BrixomerPluginInterface/1.0") and uses to create the
// plug-in's actions. The slot order of the virtual operations is the host's
// and must not change.
//
// Shared by the plug-in, which implements it, and by the host (the runner),
// which calls it.

#include "host/ActionItem.h"
#include "host/XMLNode.h"

#include <QtPlugin>

class BrixomerPluginInterface {
public:
    virtual ~BrixomerPluginInterface() = default;
    // A new action of the plug-in's index-th type, or null for an index the
    // plug-in does not know or when no memory is left. The caller owns it and
    // deletes it through ActionItem's virtual destructor. flags: the host's
    // word of flags.
    virtual ActionItem* createActionItem(int index, int flags) = 0;
    virtual void pluginNotify() = 0;
    virtual double pluginVersion() = 0;
    virtual int pluginQueryA() = 0;
    virtual int pluginQueryB() = 0;
    // The callee owns the copy of the node and releases it.
    virtual int pluginReadXML(XMLNode node) = 0;
};

#define BrixomerPluginInterface_iid "BrixomerPluginInterface/1.0"
Q_DECLARE_INTERFACE(BrixomerPluginInterface, BrixomerPluginInterface_iid)
