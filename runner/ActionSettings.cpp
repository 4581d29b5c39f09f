#include "ActionSettings.h"

#include "RunnerLog.h"

#include "host/HostVariables.h"
#include "host/OneRow.h"
#include "settings/ActionSettingsTables.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <sstream>

namespace {

QString escaped(const QString& text) {
    return QString::fromStdWString(escapeXmlText(text));
}

// Attribute names match ignoring ASCII case, as the host's lookup does.
void setAttribute(QList<QPair<QString, QString>>& attributes, const QString& name, const QString& value) {
    for (auto& attribute : attributes) {
        if (attribute.first.compare(name, Qt::CaseInsensitive) == 0) {
            attribute.second = value;
            return;
        }
    }
    attributes.append({name, value});
}

std::unique_ptr<ActionItem> rebuild(const PluginLibrary& library, int index, const QString& elementText,
                                    GlobalParameters* parameters, QString* error) {
    QString parseError;
    int parseLine = 0;
    const XMLNode node = XMLNode::parseString(elementText, &parseError, &parseLine);
    if (node.isEmpty()) {
        *error = QStringLiteral("the settings do not make an XML element: %1").arg(parseError);
        return nullptr;
    }
    std::unique_ptr<ActionItem> made(library.create(index));
    if (!made) {
        *error = QStringLiteral("the plug-in could not make a %1").arg(library.actionTypes().value(index));
        return nullptr;
    }
    std::unique_ptr<ActionItem> built(made->createFromXML(node, parameters));
    if (!built)
        *error = QStringLiteral("the plug-in could not build a %1 from its settings")
                     .arg(library.actionTypes().value(index));
    return built;
}

} // namespace

QString actionElementText(const QString& type, const QList<QPair<QString, QString>>& attributes,
                          const QStringList& list) {
    QString text = QLatin1Char('<') + type;
    for (const auto& attribute : attributes)
        text +=
            QLatin1Char(' ') + attribute.first + QLatin1String("='") + escaped(attribute.second) + QLatin1Char('\'');
    text += QLatin1Char('>');
    std::wostringstream names;
    toXML(list, names);
    text += QString::fromStdWString(names.str());
    text += QLatin1String("</") + type + QLatin1Char('>');
    return text;
}

QString savedSettings(ActionItem& action) {
    std::wostringstream stream;
    action.saveToXML(stream, QString());
    return QString::fromStdWString(stream.str());
}

namespace {

using Attributes = QList<QPair<QString, QString>>;

// What the options ask for, before the plug-in makes the action: the factory
// index, the attributes (the file's, then the --setting ones on top) and
// the list of names.
struct ActionRequest {
    int index = -1;
    QString type;
    Attributes attributes;
    QStringList list;
    XMLNode fileNode; // the settings file's element; empty without one
    // Where each attribute came from, for messages: "--setting" or the file.
    QMap<QString, QString> origin;
};

QString knownTypes(const PluginLibrary& library) {
    return library.actionTypes().join(QLatin1String(", "));
}

// The --action option: a type name or a factory index; -1 when not given.
bool resolveActionOption(const PluginLibrary& library, const RunnerOptions& options, int* index, QString* error) {
    *index = -1;
    if (options.action.isEmpty()) return true;
    bool isNumber = false;
    const int number = options.action.toInt(&isNumber);
    *index = isNumber ? (number >= 0 && number < library.actionTypes().size() ? number : -1)
                      : library.indexOf(options.action);
    if (*index < 0) {
        *error = QStringLiteral("unknown action '%1' (the plug-in makes: %2)").arg(options.action, knownTypes(library));
        return false;
    }
    return true;
}

// The settings file: one action element, whose tag must agree with
// --action when both are given.
bool readSettingsFile(const PluginLibrary& library, const QString& path, ActionRequest* request, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the settings file '%1': %2").arg(path, file.errorString());
        return false;
    }
    // One action's settings and its list of names: a file beyond the cap
    // (or /dev/zero, or a pipe that never ends) is refused, not read
    // until memory runs out.
    const QByteArray bytes = file.read(maxSettingsFileBytes + 1);
    if (bytes.size() > maxSettingsFileBytes) {
        *error = QStringLiteral("%1: the settings file is larger than %2 MiB, more than one action's settings")
                     .arg(path)
                     .arg(maxSettingsFileBytes >> 20);
        return false;
    }
    QString parseError;
    int parseLine = 0;
    XMLNode node = XMLNode::parseString(QString::fromUtf8(bytes), &parseError, &parseLine);
    // The host reads the first element and stops there; a file holds one
    // action, so anything after it (a second action) is refused rather than
    // silently left out.
    if (!node.isEmpty()) {
        QXmlStreamReader whole(bytes);
        while (!whole.atEnd()) {
            // An entity the reader cannot resolve (one the file's DTD names
            // but does not define) would become an empty text.
            if (whole.readNext() == QXmlStreamReader::EntityReference) {
                *error = QStringLiteral("%1 line %2: the entity reference &%3; is not resolved (settings files may "
                                        "use the XML character references only)")
                             .arg(path)
                             .arg(whole.lineNumber())
                             .arg(whole.name().toString());
                return false;
            }
        }
        if (whole.hasError()) {
            node = XMLNode();
            parseError = whole.errorString();
            parseLine = int(whole.lineNumber());
        }
    }
    if (node.isEmpty()) {
        *error = QStringLiteral("%1 line %2: not an action's settings: %3").arg(path).arg(parseLine).arg(parseError);
        return false;
    }
    const int fileIndex = library.indexOf(node.getName());
    if (fileIndex < 0) {
        *error = QStringLiteral("%1: unknown action '%2' (the plug-in makes: %3)")
                     .arg(path, node.getName(), knownTypes(library));
        return false;
    }
    if (request->index >= 0 && request->index != fileIndex) {
        *error = QStringLiteral("%1 holds the settings of a %2, not of a %3")
                     .arg(path, node.getName(), library.actionTypes().value(request->index));
        return false;
    }
    request->index = fileIndex;
    // The command line's rules: a name is given once, a list once, a list
    // names each column once.
    for (int i = 0; i < node.nAttribute(); ++i) {
        const QString name = node.getAttributeName(i);
        for (int j = 0; j < i; ++j) {
            if (node.getAttributeName(j).compare(name, Qt::CaseInsensitive) == 0) {
                *error = QStringLiteral("%1: the setting %2 is given twice ('%3' and '%4'): the names of settings "
                                        "ignore case")
                             .arg(path, name, node.getAttributeName(j), name);
                return false;
            }
        }
        request->attributes.append({name, node.getAttribute(name) ? *node.getAttribute(name) : QString()});
        request->origin[name.toLower()] = path;
    }
    int lists = 0;
    for (int i = 0; i < node.nChildNode(); ++i)
        if (node.getChildNode(i).getName() == QLatin1String("StringList")) ++lists;
    if (lists > 1) {
        *error = QStringLiteral("%1: the %2 holds %3 name lists (StringList elements); only one is read")
                     .arg(path, node.getName())
                     .arg(lists);
        return false;
    }
    request->list = fromXMLSL(node);
    for (qsizetype i = 0; i < request->list.size(); ++i) {
        if (request->list.indexOf(request->list[i]) < i) {
            *error = QStringLiteral("%1: '%2' is listed twice in the name list").arg(path, request->list[i]);
            return false;
        }
    }
    request->fileNode = node;
    return true;
}

std::unique_ptr<ActionItem> buildFromNode(const PluginLibrary& library, int index, const XMLNode& node,
                                          GlobalParameters* parameters, QString* error) {
    std::unique_ptr<ActionItem> made(library.create(index));
    if (!made) {
        *error = QStringLiteral("the plug-in could not make a %1").arg(library.actionTypes().value(index));
        return nullptr;
    }
    if (node.isEmpty()) return made;
    std::unique_ptr<ActionItem> built(made->createFromXML(node, parameters));
    if (!built)
        *error = QStringLiteral("the plug-in could not build a %1 from its settings")
                     .arg(library.actionTypes().value(index));
    return built;
}

QString settingText(const ActionRequest& request, const QString& name, const QString& value) {
    const QString from = request.origin.value(name.toLower());
    if (from.isEmpty() || from == QLatin1String("--setting"))
        return QStringLiteral("--setting %1=%2").arg(name, shownValue(value));
    return QStringLiteral("%1: %2='%3'").arg(from, name, shownValue(value));
}

// Attributes the host writes into every saved element beside the action's
// own settings.
bool isHostAttribute(const QString& name) {
    return name.compare(QLatin1String("version"), Qt::CaseInsensitive) == 0;
}

// A name the action does not know is a likely typo: say so, with the
// closest name, but run. Of a setting given more than once, the last
// counts, and the warning is about that one.
void warnUnknownSettings(const ActionSettingsTable& table, const ActionRequest& request) {
    for (const auto& [name, value] : request.attributes) {
        if (findSetting(table, name) || isHostAttribute(name)) continue;
        const QString closest = closestSettingName(table, name);
        const QString hint = closest.isEmpty()
                                 ? QStringLiteral("brixrun --describe %1 lists its settings").arg(request.type)
                                 : QStringLiteral("did you mean %1?").arg(closest);
        logWarning(QStringLiteral("%1 changes nothing: the %2 has no setting %3 (%4)")
                       .arg(settingText(request, name, value), request.type, name, hint));
    }
}

// Refuses a setting the action would read as a number it was not given: a
// number setting whose text is not one of its type (k=abc and k=3.5 read as
// 0, algo=1.0 as 0), and a number held as text (minDist, nAds) that is no
// number once the host variables are put in, or names one that is not set.
// Numbers held as text are checked only for a run: settings saved for later
// may name host variables that the later runs set. Ranges are the action's
// to check: a host that is not brixrun gets the same refusals.
bool checkNumberSettings(const ActionSettingsTable& table, const ActionRequest& request, bool forRun, QString* error) {
    static const QRegularExpression reference(QStringLiteral("\\$\\{([^}]*)\\}"));
    for (const auto& [name, value] : request.attributes) {
        const SettingDescriptor* setting = findSetting(table, name);
        if (!setting) continue;
        const QString trimmed = value.trimmed();
        if (setting->isNumber()) {
            bool ok = false;
            double read = 0;
            if (setting->isWhole())
                read = trimmed.toInt(&ok, 10);
            else
                read = trimmed.toDouble(&ok);
            if (!ok) {
                const QString readText = QString::number(setting->isWhole() ? xmltoi(&value, 0) : xmltof(&value, 0));
                const bool isDefault = readText == setting->defaultValue();
                *error = QStringLiteral("%1: the %2 reads %3 as a number, and '%4' is not one it reads (it would be "
                                        "%5%6): %3 takes %7")
                             .arg(settingText(request, name, value), request.type, setting->qName(), shownValue(value),
                                  readText, isDefault ? QStringLiteral(", the default") : QString(),
                                  setting->isWhole() ? QStringLiteral("a whole number, %1").arg(settingRangeText(*setting))
                                                     : QStringLiteral("a number"));
                return false;
            }
            if (setting->type == SettingType::Flag && read != 0 && read != 1) {
                *error = QStringLiteral("%1: %2 takes 0 or 1").arg(settingText(request, name, value), setting->qName());
                return false;
            }
            continue;
        }
        if (!forRun || (setting->type != SettingType::IntegerText && setting->type != SettingType::NumberText))
            continue;
        // Every variable left as written: one that refers to itself, and
        // those not set (a long list cut, with the count).
        QStringList unset;
        for (auto match = reference.globalMatch(value); match.hasNext();) {
            const QString variable = match.next().captured(1);
            const QString written = QStringLiteral("${%1}").arg(variable);
            if (expandString(written) != written) continue;
            if (hostVariableIsSet(variable)) {
                *error = QStringLiteral("%1: the host variable %2 refers to itself (--set %2=%3)")
                             .arg(settingText(request, name, value), variable, written);
                return false;
            }
            if (!unset.contains(variable)) unset << variable;
        }
        if (unset.size() == 1) {
            *error = QStringLiteral("%1: the host variable %2 is not set (give --set %2=VALUE)")
                         .arg(settingText(request, name, value), unset.front());
            return false;
        }
        if (!unset.isEmpty()) {
            constexpr qsizetype shown = 5;
            QString names = unset.mid(0, shown).join(QLatin1String(", "));
            if (unset.size() > shown) names += QStringLiteral(" and %1 more").arg(unset.size() - shown);
            *error = QStringLiteral("%1: %2 host variables are not set: %3 (give --set NAME=VALUE for each)")
                         .arg(settingText(request, name, value))
                         .arg(unset.size())
                         .arg(names);
            return false;
        }
        const QString expanded = expandString(value);
        const bool whole = setting->type == SettingType::IntegerText;
        bool ok = false;
        if (whole) {
            expanded.trimmed().toInt(&ok, 10);
        } else {
            const QByteArray bytes = expanded.trimmed().toUtf8();
            parseFiniteNumber(bytes.constData(), std::size_t(bytes.size()), &ok);
        }
        if (!ok) {
            const QString after =
                expanded == value ? QString()
                                  : QStringLiteral(" ('%1' with the host variables put in)").arg(shownValue(expanded));
            *error = QStringLiteral("%1: %2 must be a %3%4")
                         .arg(settingText(request, name, value), setting->qName(),
                              QLatin1String(whole ? "whole number" : "number"), after);
            return false;
        }
    }
    return true;
}

} // namespace

QString shownValue(const QString& value) {
    constexpr qsizetype longest = 200;
    if (value.size() <= longest) return value;
    return value.left(60) + QStringLiteral("... (%1 characters)").arg(value.size());
}

std::unique_ptr<ActionItem> buildAction(const PluginLibrary& library, const RunnerOptions& options,
                                        GlobalParameters* parameters, QString* error) {
    ActionRequest request;
    if (!resolveActionOption(library, options, &request.index, error)) return nullptr;
    if (!options.settingsFile.isEmpty() && !readSettingsFile(library, options.settingsFile, &request, error))
        return nullptr;
    if (request.index < 0) {
        *error =
            QStringLiteral("no action given: use --action TYPE (%1) or --settings FILE.xml").arg(knownTypes(library));
        return nullptr;
    }
    request.type = library.actionTypes().value(request.index);

    std::unique_ptr<ActionItem> built;
    if (options.settings.isEmpty() && !options.list) {
        // The file's element as it is, other children included.
        built = buildFromNode(library, request.index, request.fileNode, parameters, error);
    } else {
        if (options.list) request.list = *options.list;
        const ActionSettingsTable* table = settingsTableOf(request.type);
        for (const auto& [name, given] : options.settings) {
            // A value that has a name (algo=exact) is given by its number.
            QString value = given;
            if (const SettingDescriptor* setting = table ? findSetting(*table, name) : nullptr)
                for (const NamedSettingValue& named : setting->namedValues)
                    if (value.trimmed().compare(QLatin1StringView(named.name.data(), qsizetype(named.name.size())),
                                                Qt::CaseInsensitive) == 0)
                        value = QString::number(named.value);
            setAttribute(request.attributes, name, value);
            request.origin[name.toLower()] = QStringLiteral("--setting");
        }
        built = rebuild(library, request.index, actionElementText(request.type, request.attributes, request.list),
                        parameters, error);
    }
    if (!built) return nullptr;
    if (const ActionSettingsTable* table = settingsTableOf(request.type)) {
        if (!checkNumberSettings(*table, request, !options.inputs.empty(), error)) return nullptr;
        warnUnknownSettings(*table, request);
    }
    return built;
}
