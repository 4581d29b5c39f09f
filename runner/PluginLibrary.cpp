/*
 * Finds the plug-in file, opens it with the dynamic loader and turns its factory into a list of
 * action types. locatePlugin() picks a path, and load() takes it through entry points,
 * verification text, plug-in object and interface, stopping at the first check that fails with a
 * message in error. create() gives an action only after load() has set the interface and filled
 * the type list.
 */
#include "PluginLibrary.h"

#include "plugin/PluginEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QVersionNumber>
#include <cstdlib>
#include <dlfcn.h>

// The installed plug-in folder relative to the installed program's folder,
// from the install layout (e.g. ../lib/brixomer/plugins).
#ifndef BRIX_PLUGIN_DIR_FROM_BIN
#error "BRIX_PLUGIN_DIR_FROM_BIN must give the plug-in folder relative to the program's"
#endif

namespace {

// The factory's index range is the plug-in's; this only bounds the probe.
constexpr int maxActionTypes = 256;

// Splits at the first '=' of a line, so "version=6.4.2" gives the field version with the value
// 6.4.2. Lines without '=' or with nothing before it are skipped, and a repeated name keeps its
// last value.
QMap<QString, QString> verificationFields(const QString& text) {
    QMap<QString, QString> fields;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0) fields.insert(line.left(equals), line.mid(equals + 1));
    }
    return fields;
}

} // namespace

bool locatePlugin(const QString& option, QString* path, QString* error) {
    // A path from the option or a non-empty environment variable is taken unchecked, as load()
    // reports a missing file; existence is tested here for the two default places alone.
    if (!option.isEmpty()) {
        *path = option;
        return true;
    }
    if (const char* named = std::getenv(pluginEnvironmentVariable); named && *named) {
        *path = QFile::decodeName(named);
        return true;
    }
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QStringList places = {programDir.filePath(QLatin1String(pluginFileName)),
                                QDir::cleanPath(programDir.filePath(QStringLiteral(BRIX_PLUGIN_DIR_FROM_BIN "/") +
                                                                    QLatin1String(pluginFileName)))};
    for (const QString& place : places) {
        if (QFileInfo(place).isFile()) {
            *path = place;
            return true;
        }
    }
    *error = QStringLiteral("cannot find the plug-in library: neither '%1' nor '%2' exists (give its path with "
                            "--plugin or in %3)")
                 .arg(places[0], places[1], QLatin1String(pluginEnvironmentVariable));
    return false;
}

QString loadedFileOf(const void* address) {
    Dl_info info;
    if (!::dladdr(address, &info) || !info.dli_fname) return QString();
    return QDir::cleanPath(QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath());
}

PluginLibrary::~PluginLibrary() {
    delete instance;
}

bool PluginLibrary::load(const QString& path, QString* error) {
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("cannot find the plug-in library '%1' (give its path with --plugin)").arg(path);
        return false;
    }
    // RTLD_NOW makes an unresolved function fail here with a message instead of in the middle of a
    // run; RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle) loadedPath = path;
    if (!handle) {
        *error =
            QStringLiteral("cannot load the plug-in library '%1': %2").arg(path, QString::fromLocal8Bit(::dlerror()));
        return false;
    }
    const auto verify =
        reinterpret_cast<QtPluginVerificationFunction>(::dlsym(handle, "qt_plugin_query_verification_data"));
    const auto make = reinterpret_cast<QtPluginInstanceFunction>(::dlsym(handle, "qt_plugin_instance"));
    if (!verify || !make) {
        *error = QStringLiteral("'%1' is not a plug-in: it has no entry point %2")
                     .arg(path, QLatin1String(verify ? "qt_plugin_instance" : "qt_plugin_query_verification_data"));
        return false;
    }

    // The text is read before make() runs, so a plug-in for another Qt is refused before its
    // object is built.
    verification = QString::fromLatin1(verify());
    const QMap<QString, QString> fields = verificationFields(verification);
    if (fields.value(QStringLiteral("pattern")) != QLatin1String("QT_PLUGIN_VERIFICATION_DATA")) {
        *error = QStringLiteral("'%1' is not a Qt plug-in: its verification text has no QT_PLUGIN_VERIFICATION_DATA "
                                "pattern")
                     .arg(path);
        return false;
    }
    // Qt's loader rule: the same major version, and no newer than the Qt
    // the host runs.
    const QVersionNumber built = QVersionNumber::fromString(fields.value(QStringLiteral("version")));
    const QVersionNumber running = QVersionNumber::fromString(QString::fromLatin1(qVersion()));
    // Patch numbers are left out: with Qt 6.4.1 running, a plug-in built for 6.4.3 or 6.2 passes,
    // one for 6.5 or 5.15 is refused. A missing version parses as null and is refused too.
    if (built.isNull() || built.majorVersion() != running.majorVersion() ||
        QVersionNumber(built.majorVersion(), built.minorVersion()) >
            QVersionNumber(running.majorVersion(), running.minorVersion())) {
        *error =
            QStringLiteral("'%1' was built for Qt %2; brixrun runs Qt %3")
                .arg(path, fields.value(QStringLiteral("version"), QStringLiteral("(no version)")), running.toString());
        return false;
    }

    instance = make();
    if (!instance) {
        *error = QStringLiteral("the plug-in '%1' made no plug-in object").arg(path);
        return false;
    }
    // qt_metacast() returns an untyped pointer already adjusted to the interface part of the
    // object, so the static_cast needs no further offset.
    interface = static_cast<BrixomerPluginInterface*>(instance->qt_metacast(BrixomerPluginInterface_iid));
    if (!interface) {
        *error = QStringLiteral("the plug-in '%1' (%2) does not provide the interface %3")
                     .arg(path, QLatin1String(instance->metaObject()->className()),
                          QLatin1String(BrixomerPluginInterface_iid));
        return false;
    }
    // An action is made just to read its type name and deleted at once. Names are appended in
    // probing order, so a position in types is the factory index create() passes on.
    for (int index = 0; index < maxActionTypes; ++index) {
        ActionItem* action = interface->createActionItem(index, 0);
        if (!action) break;
        types << action->getTypeName();
        delete action;
    }
    return true;
}

ActionItem* PluginLibrary::create(int index) const {
    // An index the probe did not reach is refused here and never gets to the factory.
    if (!interface || index < 0 || index >= types.size()) return nullptr;
    return interface->createActionItem(index, 0);
}
