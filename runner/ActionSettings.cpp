#include "ActionSettings.h"

#include "RunnerLog.h"

#include "host/HostVariables.h"
#include "host/OneRow.h"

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
    const QByteArray bytes = file.readAll();
    QString parseError;
    int parseLine = 0;
    XMLNode node = XMLNode::parseString(QString::fromUtf8(bytes), &parseError, &parseLine);
    // The host reads the first element and stops there; a file holds one
    // action, so anything after it (a second action) is refused rather than
    // silently left out.
    if (!node.isEmpty()) {
        QXmlStreamReader whole(bytes);
        while (!whole.atEnd()) whole.readNext();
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
    for (int i = 0; i < node.nAttribute(); ++i) {
        const QString name = node.getAttributeName(i);
        request->attributes.append({name, *node.getAttribute(name)});
        request->origin[name.toLower()] = path;
    }
    request->list = fromXMLSL(node);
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

// A setting that leaves the saved element as it would be without it is a
// likely typo; say so, but run. Of a setting given more than once, the
// last counts, and the warning is about that one.
void warnIneffectiveSettings(const PluginLibrary& library, const RunnerOptions& options, const ActionRequest& request,
                             const QString& withAll, GlobalParameters* parameters) {
    QStringList warned;
    for (auto setting = options.settings.crbegin(); setting != options.settings.crend(); ++setting) {
        if (warned.contains(setting->first, Qt::CaseInsensitive)) continue;
        warned << setting->first;
        Attributes without;
        for (const auto& attribute : request.attributes)
            if (attribute.first.compare(setting->first, Qt::CaseInsensitive) != 0) without.append(attribute);
        QString ignored;
        std::unique_ptr<ActionItem> reference = rebuild(
            library, request.index, actionElementText(request.type, without, request.list), parameters, &ignored);
        if (reference && savedSettings(*reference) == withAll)
            logWarning(QStringLiteral("--setting %1=%2 changes nothing in the %3's settings: not one of its "
                                      "settings, or its default value")
                           .arg(setting->first, shownValue(setting->second), request.type));
    }
}

// Settings held as text that the action reads as a number once the host
// variables (${NAME}) are put in: a text that is no number would be read as
// 0 at run time without a word.
struct NumberText {
    const char* type;
    const char* name;
    bool whole;
};
constexpr NumberText numberTexts[] = {
    {"KNN", "minDist", false},
    {"AssignmentSolver", "nAds", true},
};

bool isNumberText(const QString& text, bool whole) {
    bool ok = false;
    if (whole) {
        text.trimmed().toInt(&ok, 10);
        return ok;
    }
    const QByteArray bytes = text.trimmed().toUtf8();
    parseFiniteNumber(bytes.constData(), std::size_t(bytes.size()), &ok);
    return ok;
}

QString settingText(const ActionRequest& request, const QString& name, const QString& value) {
    const QString from = request.origin.value(name.toLower());
    if (from.isEmpty() || from == QLatin1String("--setting"))
        return QStringLiteral("--setting %1=%2").arg(name, shownValue(value));
    return QStringLiteral("%1: %2='%3'").arg(from, name, shownValue(value));
}

// Refuses a setting the action would read as a number it was not given:
// a number setting whose text is no number (k=abc, k=3.5 become 0), and a
// number held as text (minDist, nAds) that is no number once the host
// variables are put in, or names one that is not set.
// Numbers held as text are checked only for a run: settings saved for later
// may name host variables that the later runs set.
// Whether the action keeps a setting of this name at this value in its saved
// element (a setting at its default value is not saved).
bool keepsSetting(const PluginLibrary& library, const ActionRequest& request, const QString& name,
                  const QString& value, GlobalParameters* parameters) {
    Attributes changed = request.attributes;
    setAttribute(changed, name, value);
    QString ignored;
    const std::unique_ptr<ActionItem> probe =
        rebuild(library, request.index, actionElementText(request.type, changed, request.list), parameters, &ignored);
    return probe && XMLNode::parseString(savedSettings(*probe)).getAttribute(name) != nullptr;
}

// A number setting given a text that is no number reads as 0; where 0 is its
// default the saved element shows nothing of it. It is a number setting when
// a number is kept but another text that is no number is not (a text setting
// keeps every text but its default).
bool readsAsDefaultNumber(const PluginLibrary& library, const ActionRequest& request, const QString& name,
                          const QString& value, GlobalParameters* parameters) {
    return keepsSetting(library, request, name, QStringLiteral("7"), parameters) &&
           !keepsSetting(library, request, name, value + QStringLiteral("x"), parameters);
}

bool checkNumberSettings(const PluginLibrary& library, const ActionRequest& request, const QString& withAll,
                         bool forRun, GlobalParameters* parameters, QString* error) {
    const XMLNode saved = XMLNode::parseString(withAll);
    for (const auto& [name, value] : request.attributes) {
        const QString* kept = saved.getAttribute(name);
        bool givenIsNumber = false;
        const double given = value.trimmed().toDouble(&givenIsNumber);
        if (!kept && !givenIsNumber && readsAsDefaultNumber(library, request, name, value, parameters)) {
            *error = QStringLiteral("%1: the %2 reads %3 as a number, and '%4' is not one it reads (it would be "
                                    "0, the default)")
                         .arg(settingText(request, name, value), request.type, name, shownValue(value));
            return false;
        }
        if (!kept || *kept == value) continue;
        bool keptIsNumber = false;
        const double read = kept->toDouble(&keptIsNumber);
        if (keptIsNumber && read == 0.0 && !(givenIsNumber && given == 0.0)) {
            *error = QStringLiteral("%1: the %2 reads %3 as a number, and '%4' is not one it reads (it would be %5)")
                         .arg(settingText(request, name, value), request.type, name, shownValue(value), *kept);
            return false;
        }
    }
    static const QRegularExpression reference(QStringLiteral("\\$\\{([^}]*)\\}"));
    for (const NumberText& number : numberTexts) {
        if (!forRun || request.type != QLatin1String(number.type)) continue;
        const QString* text = saved.getAttribute(QLatin1String(number.name));
        if (!text) continue;
        for (auto match = reference.globalMatch(*text); match.hasNext();) {
            const QString variable = match.next().captured(1);
            if (expandString(QStringLiteral("${%1}").arg(variable)) == QStringLiteral("${%1}").arg(variable)) {
                *error = QStringLiteral("%1: the host variable %2 is not set (give --set %2=VALUE)")
                             .arg(settingText(request, QLatin1String(number.name), *text), variable);
                return false;
            }
        }
        const QString expanded = expandString(*text);
        if (!isNumberText(expanded, number.whole)) {
            const QString after =
                expanded == *text ? QString()
                                  : QStringLiteral(" ('%1' with the host variables put in)").arg(shownValue(expanded));
            *error = QStringLiteral("%1: %2 must be a %3%4")
                         .arg(settingText(request, QLatin1String(number.name), *text), QLatin1String(number.name),
                              QLatin1String(number.whole ? "whole number" : "number"), after);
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
        for (const auto& [name, value] : options.settings) {
            setAttribute(request.attributes, name, value);
            request.origin[name.toLower()] = QStringLiteral("--setting");
        }
        built = rebuild(library, request.index, actionElementText(request.type, request.attributes, request.list),
                        parameters, error);
    }
    if (!built) return nullptr;
    const QString withAll = savedSettings(*built);
    if (!checkNumberSettings(library, request, withAll, !options.inputs.empty(), parameters, error))
        return nullptr;
    warnIneffectiveSettings(library, options, request, withAll, parameters);
    return built;
}
