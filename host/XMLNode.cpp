/*
 * Turns XML text into a tree of shared nodes and writes text back in escaped form. parseString
 * runs a stream reader and keeps the open elements on a stack, so children and text land on the
 * innermost one. Lookups on an empty node give empty or fallback results instead of failing, which
 * lets callers chain getChildNode without checks. escapeXmlText serves both ToXMLStringTool and
 * the name list that fromXMLSL reads back.
 */
#include "XMLNode.h"

#include <QXmlStreamReader>
#include <vector>

// XMLNode has no public way to attach Data, so this friend does it. The node shares the Data,
// which lets parseString hang an element on its parent first and fill it later.
class XMLNodeBuilder {
public:
    static XMLNode make(std::shared_ptr<XMLNode::Data> data) {
        XMLNode node;
        node.data = std::move(data);
        return node;
    }
};

namespace {

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// Folds A to Z alone: "M" meets "m", but accented letters must match exactly.
bool sameAsciiName(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (asciiLower(a[i].unicode()) != asciiLower(b[i].unicode())) return false;
    return true;
}

} // namespace

XMLNode XMLNode::parseString(const QString& xml, QString* errorMessage, int* errorLine) {
    QXmlStreamReader reader(xml);
    std::vector<std::shared_ptr<Data>> open;
    std::shared_ptr<Data> root;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            auto element = std::make_shared<Data>();
            // The tag is stored without its namespace prefix, while attribute names below keep
            // theirs.
            element->name = reader.name().toString();
            for (const QXmlStreamAttribute& a : reader.attributes())
                element->attributes.append({a.qualifiedName().toString(), a.value().toString()});
            if (!open.empty())
                open.back()->children.append(XMLNodeBuilder::make(element));
            else if (!root)
                root = element;
            open.push_back(element);
        } else if (token == QXmlStreamReader::EndElement) {
            open.pop_back();
            // Reading ends here, so malformed text after the first element goes unreported.
            if (open.empty()) break; // the first element is the document
        } else if (token == QXmlStreamReader::Characters && !open.empty()) {
            // Text around child elements is joined: x, a child, then y gives the parent "xy".
            open.back()->text += reader.text();
        }
    }
    if (reader.hasError() || !root || !open.empty()) {
        if (errorMessage) *errorMessage = reader.hasError() ? reader.errorString() : QStringLiteral("no complete element");
        if (errorLine) *errorLine = int(reader.lineNumber());
        return XMLNode();
    }
    return XMLNodeBuilder::make(root);
}

QString XMLNode::getName() const { return data ? data->name : QString(); }

const QString* XMLNode::getAttribute(const QString& name, const QString* null) const {
    if (!data) return null;
    for (const auto& attribute : data->attributes)
        if (sameAsciiName(attribute.first, name)) return &attribute.second;
    return null;
}

int XMLNode::nAttribute() const { return data ? int(data->attributes.size()) : 0; }

QString XMLNode::getAttributeName(int i) const { return data ? data->attributes.value(i).first : QString(); }

int XMLNode::nChildNode() const { return data ? int(data->children.size()) : 0; }

XMLNode XMLNode::getChildNode(int i) const { return data ? data->children.value(i) : XMLNode(); }

// Tags are compared exactly, unlike attribute names.
XMLNode XMLNode::getChildNode(const QString& tag) const {
    if (!data) return XMLNode();
    for (const XMLNode& child : data->children)
        if (child.getName() == tag) return child;
    return XMLNode();
}

QString XMLNode::getText() const { return data ? data->text : QString(); }

// The default stands in for an absent attribute alone: " 12 " gives 12, but "12x", an empty text
// or a number too large for int gives 0.
int xmltoi(const QString* text, int defaultValue) {
    if (!text) return defaultValue;
    bool ok = false;
    const int value = text->trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

double xmltof(const QString* text, double defaultValue) {
    if (!text) return defaultValue;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok); // QString::toDouble uses the C locale
    return ok ? value : 0.0;
}

// The word "true" is no integer, so it reads as 0 and gives false.
bool xmltob(const QString* text, bool defaultValue) {
    if (!text) return defaultValue;
    return xmltoi(text, 0) != 0;
}

QString xmltoa(const QString* text, const QString& defaultValue) { return text ? *text : defaultValue; }

std::wstring escapeXmlText(const QString& text) {
    std::wstring out;
    out.reserve(std::size_t(text.size()));
    // Going by code points keeps a character outside the 16-bit range in one piece; taken as
    // UTF-16 units, its two surrogates would be written separately.
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
        case U'&': out += L"&amp;"; break;
        case U'<': out += L"&lt;"; break;
        case U'>': out += L"&gt;"; break;
        case U'\'': out += L"&apos;"; break;
        case U'"': out += L"&quot;"; break;
        default:
            // Line ends and tabs would be normalised by a reader; other
            // control characters are not allowed in XML 1.0 at all, so they
            // cannot be kept (dropped, as no reader could take them back).
            // U+FEFF is written as a reference too: at the start of a text
            // (an attribute value converted on its own) a decoder takes it
            // for a byte-order mark and drops it.
            if (c == U'\n' || c == U'\r' || c == U'\t' || c == 0xFEFF) {
                out += L"&#" + std::to_wstring(unsigned(c)) + L";";
            } else if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
                // not representable in XML 1.0
            } else {
                out += wchar_t(c); // wchar_t holds a whole code point on this platform
            }
        }
    }
    return out;
}

const wchar_t* ToXMLStringTool::toXML(const QString& text) {
    // push_back on a deque leaves existing strings where they are, so pointers returned earlier
    // stay valid. In a vector, growth could move short strings and their characters with them.
    buffers.push_back(escapeXmlText(text));
    return buffers.back().c_str();
}

void ToXMLStringTool::freeBuffer() { buffers.clear(); }

QStringList fromXMLSL(const XMLNode& node) {
    QStringList list;
    const XMLNode stringList = node.getChildNode(QStringLiteral("StringList"));
    // Without a StringList child the node is empty and the loop runs zero times. Empty S elements
    // still add an empty name, so positions are kept.
    for (int i = 0; i < stringList.nChildNode(); ++i) {
        const XMLNode item = stringList.getChildNode(i);
        if (item.getName() == QLatin1String("S")) list.append(item.getText());
    }
    return list;
}

void toXML(const QStringList& list, std::wostream& stream) {
    if (list.isEmpty()) {
        stream << L"<StringList/>";
        return;
    }
    stream << L"<StringList>";
    for (const QString& name : list) stream << L"<S>" << escapeXmlText(name) << L"</S>";
    stream << L"</StringList>";
}
