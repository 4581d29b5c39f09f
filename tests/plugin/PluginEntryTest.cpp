// The plug-in as a host meets it: through its two exported entry points,
// qt_metacast and the factory.
#include "plugin/PluginEntry.h"
#include "plugin/BrixomerPluginInterface.h"

#include "assignment/AssignmentSolver.h"
#include "knn/KNN.h"
#include "reduction/DatasetReduction.h"
#include "testsupport/SavedSettings.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace {

// qt_metacast hands back a void pointer already adjusted to the interface part of the object.
// Casting the QObject address itself to the interface would be wrong, because the two addresses
// differ.
BrixomerPluginInterface* interfaceOf(QObject* plugin) {
    return static_cast<BrixomerPluginInterface*>(plugin->qt_metacast(BrixomerPluginInterface_iid));
}

} // namespace

TEST(PluginEntry, InstanceIsKeptUntilDeletedThenRemade) {
    QObject* first = qt_plugin_instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(qt_plugin_instance(), first);

    // The mark tells the objects apart even if the new one reuses the
    // address of the deleted one.
    first->setObjectName(QStringLiteral("first"));
    // QPointer resets itself when its object is destroyed, so a null watch proves that the delete
    // really ended the first instance.
    QPointer<QObject> watch(first);
    delete first;
    ASSERT_TRUE(watch.isNull());

    // The entry point has to notice that its object is gone and make another one. Returning the
    // remembered address would hand out a dangling pointer.
    QObject* second = qt_plugin_instance();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->objectName().isEmpty());
    EXPECT_STREQ(second->metaObject()->className(), "MyBrixomerAssignmentSolverPlugin");
    EXPECT_EQ(qt_plugin_instance(), second);
}

TEST(PluginEntry, VerificationTextFollowsTheLoaderPattern) {
    // Exactly four parts also means no newline at the end, which would give a fifth, empty part.
    // The size check is fatal because the lines below index the list.
    const QStringList lines = QString::fromLatin1(qt_plugin_query_verification_data()).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("pattern=QT_PLUGIN_VERIFICATION_DATA"));
    EXPECT_EQ(lines[1], QStringLiteral("version=" QT_VERSION_STR));
    // The value depends on how the library was built, so both are accepted.
    EXPECT_TRUE(lines[2] == QLatin1String("debug=false") || lines[2] == QLatin1String("debug=true"));
    EXPECT_TRUE(lines[3].startsWith(QLatin1String("buildkey=")));
    EXPECT_TRUE(lines[3].endsWith(QLatin1String(" full-config")));
}

TEST(PluginEntry, MetacastAnswersExactNamesOnly) {
    QObject* plugin = qt_plugin_instance();
    // Kept as void pointers so that the table compares plain addresses, without any conversion
    // between the bases.
    void* const self = plugin;
    void* const asInterface = interfaceOf(plugin);
    ASSERT_NE(asInterface, nullptr);
    ASSERT_NE(asInterface, self); // the interface is the second base

    struct Case {
        const char* name;
        void* want;
    };
    const Case cases[] = {
        {"MyBrixomerAssignmentSolverPlugin", self},
        {"BrixomerPluginInterface", asInterface},
        {"BrixomerPluginInterface/1.0", asInterface},
        {"QObject", self}, // QObject's own answer
        {"BrixomerPluginInterface/1.1", nullptr},
        {"brixomerplugininterface/1.0", nullptr},
        {"brixomerplugininterface", nullptr},
        {"BrixomerPluginInterface/1.0 ", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(plugin->qt_metacast(c.name), c.want);
    }
}

// The counts of a meta object include what it inherits, so equality with QObject's own counts
// means that the plug-in adds no method, signal, slot or property.
TEST(PluginEntry, MetaObjectDeclaresNothingOfItsOwn) {
    const QMetaObject* meta = qt_plugin_instance()->metaObject();
    EXPECT_STREQ(meta->className(), "MyBrixomerAssignmentSolverPlugin");
    EXPECT_EQ(meta->superClass(), &QObject::staticMetaObject);
    EXPECT_EQ(meta->methodCount(), QObject::staticMetaObject.methodCount());
    EXPECT_EQ(meta->propertyCount(), QObject::staticMetaObject.propertyCount());
    EXPECT_EQ(meta->classInfoCount(), 0);
}

TEST(PluginEntry, SimpleOperations) {
    BrixomerPluginInterface* plugin = interfaceOf(qt_plugin_instance());
    // The comparison is exact: a version that had passed through a float on its way would no
    // longer equal the double 3.39.
    EXPECT_EQ(plugin->pluginVersion(), 3.39);
    EXPECT_EQ(plugin->pluginQueryA(), 0);
    EXPECT_EQ(plugin->pluginQueryB(), 0);
    plugin->pluginNotify();
    EXPECT_EQ(plugin->pluginReadXML(XMLNode::parseString(QStringLiteral("<A x='1'/>"))), 0);
    EXPECT_EQ(plugin->pluginReadXML(XMLNode::emptyNode()), 0);
}

TEST(PluginFactory, MakesTheThreeActionsByIndex) {
    BrixomerPluginInterface* plugin = interfaceOf(qt_plugin_instance());
    // The position in this list is the index a host passes in, so the order is part of the
    // contract: 0, 1 and 2 must keep their meaning.
    const char* const types[] = {"AssignmentSolver", "KNN", "DatasetReduction"};
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        // The caller owns the returned action and has to delete it, here through the unique_ptr.
        std::unique_ptr<ActionItem> action(plugin->createActionItem(index, 0));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->getTypeName(), QLatin1String(types[index]));
        // The flags word changes nothing.
        std::unique_ptr<ActionItem> flagged(plugin->createActionItem(index, -1));
        ASSERT_NE(flagged, nullptr);
        EXPECT_EQ(saved(*flagged), saved(*action));
    }
    // Any index outside 0 to 2 gives null instead of an action; 3 is the first one past the end.
    for (const int index : {3, -1, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(plugin->createActionItem(index, 0), nullptr);
    }
}

TEST(PluginFactory, ActionsHaveDefaultSettingsAndOutliveThePlugin) {
    QObject* pluginObject = qt_plugin_instance();
    BrixomerPluginInterface* plugin = interfaceOf(pluginObject);
    std::unique_ptr<ActionItem> made[3];
    for (int index = 0; index < 3; ++index) made[index].reset(plugin->createActionItem(index, 0));
    // The plug-in goes first while its three actions live on. Saving them afterwards shows that
    // they do not depend on it, and comparing with directly built objects shows that the factory
    // changed no saved setting.
    delete pluginObject;

    AssignmentSolver assignment(XMLNode::emptyNode(), nullptr);
    KNN knn(XMLNode::emptyNode(), nullptr);
    DatasetReduction reduction(XMLNode::emptyNode(), nullptr);
    ActionItem* const ownBuilt[3] = {&assignment, &knn, &reduction};
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        ASSERT_NE(made[index], nullptr);
        EXPECT_EQ(saved(*made[index]), saved(*ownBuilt[index]));
    }
    EXPECT_EQ(made[0]->inputPinCount, 2);
    // The instance was deleted above, so this call makes a new one.
    EXPECT_NE(qt_plugin_instance(), nullptr);
}
