/*
 * Supplies the defaults and pin bookkeeping that concrete actions build on. Rows are pulled from
 * attached sources through getNextRowFromInPin, filled in a row owned here, then flagged ready;
 * the host reads and clears that flag between compute calls. Saving and cloning share one path,
 * the XML text an action writes about itself.
 */
#include "ActionItem.h"

#include <sstream>

ActionItem::ActionItem(XMLNode node, GlobalParameters* parameters) : node(std::move(node)), parameters(parameters) {}

ActionItem::~ActionItem() = default;

QString ActionItem::getTypeName() { return QStringLiteral("ActionItem"); }

QStringList ActionItem::getAlternativeNames() { return QStringList(); }

ActionItem* ActionItem::clone(GlobalParameters* parameters) {
    // The copy holds just what the save writes and createFromXML reads back. The base
    // createFromXML returns null, so an action that doesn't override it yields a null clone.
    std::wostringstream stream;
    saveToXML(stream, QString());
    const XMLNode saved = XMLNode::parseString(QString::fromStdWString(stream.str()));
    if (saved.isEmpty()) return nullptr;
    return createFromXML(saved, parameters);
}

void ActionItem::saveToXML(std::wostream& stream, const QString& text) {
    // saveAI leaves the start tag open, so the ">" here completes it: the base gives <ActionItem
    // version='1'>, a line feed, then the end tag.
    saveAI(stream, text, 1.0);
    stream << L">\n</" << getTypeName().toStdWString() << L">\n";
}

bool ActionItem::prepareCompute() { return false; }

bool ActionItem::releaseComputeMemory() { return false; }

void ActionItem::installComputeFunction() {}

void ActionItem::wakeAll() {}

double ActionItem::computeCompletion() { return -1.0; }

bool ActionItem::completionIn2Pass() { return false; }

bool ActionItem::canRunInParallel() { return true; }

bool ActionItem::fullTableRequiredToComputeMetas(int, bool& required) {
    required = false;
    return false;
}

QString ActionItem::getHDFile() { return QString(); }

long long ActionItem::getHDTime() { return 0; }

void ActionItem::clearHDFile() {}

ActionItem* ActionItem::createFromXML(XMLNode, GlobalParameters*) { return nullptr; }

void ActionItem::saveAI(std::wostream& stream, const QString& text, double version) {
    // The text goes in unescaped right after the version's closing quote, so it must bring its own
    // leading space and valid attribute syntax.
    stream << L"<" << getTypeName().toStdWString() << L" version='" << version << L"'" << text.toStdWString();
}

OneRow* ActionItem::getNextRowFromInPin(int pin) {
    // An unattached pin reads like an exhausted table.
    if (pin < 0 || std::size_t(pin) >= inputs.size() || !inputs[std::size_t(pin)]) return nullptr;
    return inputs[std::size_t(pin)]->nextRow();
}

OneRow* ActionItem::getOutputRowForOutputPin(int pin) {
    if (pin < 0) return nullptr;
    // Rows and flags grow together, so one index serves both: asking first for pin 2 creates pins
    // 0 to 2. Rows are held by pointer, so earlier ones keep their address.
    while (outputRows.size() <= std::size_t(pin)) {
        outputRows.push_back(std::make_unique<OneRow>());
        ready.push_back(0);
    }
    return outputRows[std::size_t(pin)].get();
}

void ActionItem::setRowReadyForOutput(int pin) {
    if (getOutputRowForOutputPin(pin)) ready[std::size_t(pin)] = 1;
}

void ActionItem::attachInputPin(int pin, RowSource* source) {
    if (pin < 0) return;
    // Skipped pins stay null. Sources are borrowed and must outlive their use.
    if (inputs.size() <= std::size_t(pin)) inputs.resize(std::size_t(pin) + 1, nullptr);
    inputs[std::size_t(pin)] = source;
}

bool ActionItem::isRowReadyForOutput(int pin) const {
    return pin >= 0 && std::size_t(pin) < ready.size() && ready[std::size_t(pin)];
}

void ActionItem::clearRowReady(int pin) {
    if (pin >= 0 && std::size_t(pin) < ready.size()) ready[std::size_t(pin)] = 0;
}
