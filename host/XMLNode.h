#pragma once
// XML access for action settings.
//
// An XMLNode is one element: its tag, attributes, child elements and text.
// Copies share the same parsed data (cheap to pass by value).
// Attribute names are matched ignoring ASCII case: actions write "m" and
// read "M", and the two must meet.
//
// A list of names is stored inside an element as
//   <StringList><S>first name</S><S>second</S></StringList>
// with every character that XML would change or refuse written as a
// character reference, so any name round-trips: blanks, quotes, <, &,
// line breaks, non-ASCII, empty names.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <ostream>
#include <string>

class XMLNode {
public:
    XMLNode() = default;
    static XMLNode emptyNode() { return XMLNode(); }
    // Parses the first element of the text. On malformed XML returns an
    // empty node and, when asked, the parser's message and its line.
    static XMLNode parseString(const QString& xml, QString* errorMessage = nullptr, int* errorLine = nullptr);

    bool isEmpty() const { return !data; }
    QString getName() const;
    // The attribute's text, or null when the element has none of that name.
    // The pointer stays valid as long as any copy of the node lives.
    const QString* getAttribute(const QString& name, const QString* null = nullptr) const;
    int nAttribute() const;
    QString getAttributeName(int i) const;

    int nChildNode() const;
    XMLNode getChildNode(int i) const;
    // First child element with this tag, or an empty node.
    XMLNode getChildNode(const QString& tag) const;
    // The element's own text (character data directly inside it).
    QString getText() const;

    struct Data {
        QString name;
        QList<QPair<QString, QString>> attributes;
        QList<XMLNode> children;
        QString text;
    };

private:
    std::shared_ptr<Data> data;
    friend class XMLNodeBuilder;
};

// Readers of attribute texts; each gives the default when text is null.
// xmltoi: a decimal integer (text that is not one gives 0);
// xmltof: a number in the C locale (text that is not one gives 0);
// xmltob: "1" (or any other non-zero integer) true, "0" false;
// xmltoa: the text itself.
int xmltoi(const QString* text, int defaultValue);
double xmltof(const QString* text, double defaultValue);
bool xmltob(const QString* text, bool defaultValue);
QString xmltoa(const QString* text, const QString& defaultValue);

// The names stored in the node's <StringList> child (empty when there is none).
QStringList fromXMLSL(const XMLNode& node);
// Writes the list in the form fromXMLSL reads.
void toXML(const QStringList& list, std::wostream& stream);

// Escapes texts for attribute values written between single quotes. The
// returned pointer stays valid until freeBuffer, which ends every save.
class ToXMLStringTool {
public:
    const wchar_t* toXML(const QString& text);
    void freeBuffer();

private:
    std::deque<std::wstring> buffers;
};

// The escaped form used by both the attribute escaper and the name lists.
std::wstring escapeXmlText(const QString& text);
