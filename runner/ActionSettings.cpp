#include "ActionSettings.h"

#include "RunnerLog.h"

#include <QFile>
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

std::unique_ptr<ActionItem> buildAction(const PluginLibrary& library, const RunnerOptions& options,
                                        GlobalParameters* parameters, QString* error) {
    const QString known = library.actionTypes().join(QLatin1String(", "));
    int index = -1;
    if (!options.action.isEmpty()) {
        bool isNumber = false;
        const int number = options.action.toInt(&isNumber);
        index = isNumber ? (number >= 0 && number < library.actionTypes().size() ? number : -1)
                         : library.indexOf(options.action);
        if (index < 0) {
            *error = QStringLiteral("unknown action '%1' (the plug-in makes: %2)").arg(options.action, known);
            return nullptr;
        }
    }

    QList<QPair<QString, QString>> attributes;
    QStringList list;
    XMLNode fileNode;
    if (!options.settingsFile.isEmpty()) {
        QFile file(options.settingsFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error =
                QStringLiteral("cannot read the settings file '%1': %2").arg(options.settingsFile, file.errorString());
            return nullptr;
        }
        const QByteArray bytes = file.readAll();
        QString parseError;
        int parseLine = 0;
        fileNode = XMLNode::parseString(QString::fromUtf8(bytes), &parseError, &parseLine);
        // The host reads the first element and stops there; a file holds
        // one action, so anything after it (a second action) is refused
        // rather than silently left out.
        if (!fileNode.isEmpty()) {
            QXmlStreamReader whole(bytes);
            while (!whole.atEnd()) whole.readNext();
            if (whole.hasError()) {
                fileNode = XMLNode();
                parseError = whole.errorString();
                parseLine = int(whole.lineNumber());
            }
        }
        if (fileNode.isEmpty()) {
            *error = QStringLiteral("%1 line %2: not an action's settings: %3")
                         .arg(options.settingsFile)
                         .arg(parseLine)
                         .arg(parseError);
            return nullptr;
        }
        const int fileIndex = library.indexOf(fileNode.getName());
        if (fileIndex < 0) {
            *error = QStringLiteral("%1: unknown action '%2' (the plug-in makes: %3)")
                         .arg(options.settingsFile, fileNode.getName(), known);
            return nullptr;
        }
        if (index >= 0 && index != fileIndex) {
            *error = QStringLiteral("%1 holds the settings of a %2, not of a %3")
                         .arg(options.settingsFile, fileNode.getName(), library.actionTypes().value(index));
            return nullptr;
        }
        index = fileIndex;
        for (int i = 0; i < fileNode.nAttribute(); ++i) {
            const QString name = fileNode.getAttributeName(i);
            attributes.append({name, *fileNode.getAttribute(name)});
        }
        list = fromXMLSL(fileNode);
    }
    if (index < 0) {
        *error = QStringLiteral("no action given: use --action TYPE (%1) or --settings FILE.xml").arg(known);
        return nullptr;
    }
    const QString type = library.actionTypes().value(index);

    if (options.settings.isEmpty() && !options.list) {
        if (fileNode.isEmpty()) {
            std::unique_ptr<ActionItem> made(library.create(index));
            if (!made) *error = QStringLiteral("the plug-in could not make a %1").arg(type);
            return made;
        }
        // The file's element as it is, other children included.
        std::unique_ptr<ActionItem> made(library.create(index));
        if (!made) {
            *error = QStringLiteral("the plug-in could not make a %1").arg(type);
            return nullptr;
        }
        std::unique_ptr<ActionItem> built(made->createFromXML(fileNode, parameters));
        if (!built) *error = QStringLiteral("the plug-in could not build a %1 from its settings").arg(type);
        return built;
    }

    if (options.list) list = *options.list;
    for (const auto& setting : options.settings) setAttribute(attributes, setting.first, setting.second);
    std::unique_ptr<ActionItem> built =
        rebuild(library, index, actionElementText(type, attributes, list), parameters, error);
    if (!built) return nullptr;

    // A setting that leaves the saved element as it would be without it is a
    // likely typo; say so, but run.
    const QString withAll = savedSettings(*built);
    for (const auto& setting : options.settings) {
        QList<QPair<QString, QString>> without;
        for (const auto& attribute : attributes)
            if (attribute.first.compare(setting.first, Qt::CaseInsensitive) != 0) without.append(attribute);
        QString ignored;
        std::unique_ptr<ActionItem> reference =
            rebuild(library, index, actionElementText(type, without, list), parameters, &ignored);
        if (reference && savedSettings(*reference) == withAll)
            logWarning(QStringLiteral("--setting %1=%2 changes nothing in the %3's settings: not one of its "
                                      "settings, or its default value")
                           .arg(setting.first, setting.second, type));
    }
    // The actions read a number setting they cannot parse (text, or a
    // decimal for a whole number) as 0; say so, so that a refusal naming 0
    // makes sense.
    const XMLNode saved = XMLNode::parseString(withAll);
    for (const auto& setting : options.settings) {
        const QString* value = saved.getAttribute(setting.first);
        if (!value || *value == setting.second) continue;
        bool savedIsNumber = false, givenIsNumber = false;
        const double read = value->toDouble(&savedIsNumber);
        const double given = setting.second.trimmed().toDouble(&givenIsNumber);
        if (savedIsNumber && read == 0.0 && !(givenIsNumber && given == 0.0))
            logWarning(QStringLiteral("--setting %1=%2 is not a number the %3 reads: it read it as %4")
                           .arg(setting.first, setting.second, type, *value));
    }
    return built;
}
