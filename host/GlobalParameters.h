#pragma once
// Settings of the host that every action of a graph shares. The plug-in's
// actions only carry the pointer along (the factory passes null).

#include <QMap>
#include <QString>

class GlobalParameters {
public:
    QMap<QString, QString> values;
};
