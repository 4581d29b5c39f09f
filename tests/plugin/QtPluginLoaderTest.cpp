// A Qt 6 host loads the plug-in with QPluginLoader: the metadata it reads
// before loading names the interface and the class, and the instance it
// gives is the plug-in object of qt_plugin_instance.
#include "plugin/BrixomerPluginInterface.h"
#include "plugin/PluginEntry.h"

#include "host/ActionItem.h"

#include <QJsonObject>
#include <QPluginLoader>
#include <gtest/gtest.h>
#include <memory>

TEST(QtPluginLoader, ReadsTheMetadataAndGivesThePluginObject) {
    QPluginLoader loader(QStringLiteral(BRIX_PLUGIN_FILE));
    const QJsonObject metaData = loader.metaData();
    EXPECT_EQ(metaData.value("IID").toString(), QStringLiteral("BrixomerPluginInterface/1.0"));
    EXPECT_EQ(metaData.value("className").toString(), QStringLiteral("MyBrixomerAssignmentSolverPlugin"));
    QObject* object = loader.instance();
    ASSERT_NE(object, nullptr) << loader.errorString().toStdString();
    EXPECT_EQ(object, qt_plugin_instance());
    BrixomerPluginInterface* plugin = qobject_cast<BrixomerPluginInterface*>(object);
    ASSERT_NE(plugin, nullptr);
    const std::unique_ptr<ActionItem> knn(plugin->createActionItem(1, 0));
    ASSERT_NE(knn, nullptr);
    EXPECT_EQ(knn->getTypeName(), QStringLiteral("KNN"));
}
