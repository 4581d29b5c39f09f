/*
 * Checks reading and writing of settings as XML: attribute lookup, the typed readers with their
 * defaults, parse errors, and round trips of text that XML would otherwise alter. The round trips
 * write to a wide stream, parse the result with parseString and compare it with the input, so the
 * writer and the reader are tested as a pair.
 */
#include "host/XMLNode.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(XMLNode, AttributesAreFoundIgnoringAsciiCase) {
    const XMLNode node = XMLNode::parseString(QStringLiteral("<KNN m='4' primaryKey='id'/>"));
    ASSERT_FALSE(node.isEmpty());
    EXPECT_EQ(node.getName(), QStringLiteral("KNN"));
    // Written as "m", read as "M": one name.
    EXPECT_EQ(xmltoi(node.getAttribute(QStringLiteral("M")), 1), 4);
    EXPECT_EQ(xmltoa(node.getAttribute(QStringLiteral("PRIMARYKEY")), QString()), QStringLiteral("id"));
    EXPECT_EQ(node.getAttribute(QStringLiteral("k")), nullptr);
}

TEST(XMLNode, ReadersGiveDefaultsForAbsentAttributes) {
    const XMLNode node = XMLNode::parseString(QStringLiteral("<A i='12' f='0.25' t='1' z='0' w='word'/>"));
    // The defaults 7, 7.5 and true show up only for the absent attribute. Text that is present but
    // no number, such as "word", reads as 0 and false instead. The boolean follows the integer
    // reading here: 12 is true, while 0.25 reads as integer 0 and is false.
    struct Case {
        const char* name;
        int wantInt;
        double wantDouble;
        bool wantBool;
    } cases[] = {
        {"i", 12, 12.0, true}, {"f", 0, 0.25, false}, {"t", 1, 1.0, true},
        {"z", 0, 0.0, false},  {"w", 0, 0.0, false},  {"absent", 7, 7.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString* text = node.getAttribute(QString::fromLatin1(c.name));
        EXPECT_EQ(xmltoi(text, 7), c.wantInt);
        EXPECT_DOUBLE_EQ(xmltof(text, 7.5), c.wantDouble);
        EXPECT_EQ(xmltob(text, true), c.wantBool);
    }
    EXPECT_EQ(xmltoa(nullptr, QStringLiteral("dflt")), QStringLiteral("dflt"));
}

TEST(XMLNode, MalformedTextGivesAnEmptyNodeAndTheLine) {
    QString message;
    int line = 0;
    const XMLNode node = XMLNode::parseString(QStringLiteral("<A>\n<B>\n</A>"), &message, &line);
    EXPECT_TRUE(node.isEmpty());
    EXPECT_FALSE(message.isEmpty());
    // The error lies at </A> on the third line, where B is still open.
    EXPECT_EQ(line, 3);
}

TEST(XMLNode, StringListsRoundTripAwkwardNames) {
    // Line breaks and markup are the hard cases: an XML parser turns a raw CR LF into a single LF,
    // and ]]> may not stand unescaped in text. The null QString compares equal to an empty one, so
    // the check does not tell the two apart.
    const QStringList names = {QStringLiteral("plain"),
                               QStringLiteral("  blanks around  "),
                               QStringLiteral("quotes ' and \""),
                               QStringLiteral("<tag> & amp;"),
                               QString::fromUtf8("Prix \xE2\x82\xAC \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"),
                               QString(),
                               QStringLiteral("line\nbreak\tand\r\nreturn"),
                               QStringLiteral("]]> end")};
    // The empty list must come back empty, not as a list holding one empty string.
    for (const QStringList& list : {names, QStringList()}) {
        std::wostringstream stream;
        stream << L"<Action a='1'>\n";
        toXML(list, stream);
        stream << L"\n</Action>\n";
        const XMLNode node = XMLNode::parseString(QString::fromStdWString(stream.str()));
        ASSERT_FALSE(node.isEmpty());
        // fromXMLSL is given the enclosing Action element and finds the list inside it.
        EXPECT_EQ(fromXMLSL(node), list);
    }
}

TEST(XMLNode, EscapedAttributesReadBackUnchanged) {
    ToXMLStringTool tool;
    // A parser replaces a raw tab or line feed in an attribute value by a blank, so these two
    // survive only when escaped.
    const QString value = QStringLiteral("a'b\"c<d>&e\tf\ng");
    std::wostringstream stream;
    stream << L"<A v='" << tool.toXML(value) << L"' w='" << tool.toXML(QStringLiteral("second")) << L"'/>";
    // The buffer is freed only after both escaped texts have gone into the stream.
    tool.freeBuffer();
    const XMLNode node = XMLNode::parseString(QString::fromStdWString(stream.str()));
    EXPECT_EQ(xmltoa(node.getAttribute(QStringLiteral("v")), QString()), value);
    EXPECT_EQ(xmltoa(node.getAttribute(QStringLiteral("w")), QString()), QStringLiteral("second"));
}

// A value that starts with U+FEFF, escaped and converted on its own (as the
// runner builds an element from its --setting values), keeps that character.
TEST(XMLNode, EscapedTextKeepsALeadingZeroWidthNoBreakSpace) {
    const QString value = QString(QChar(0xFEFF)) + QStringLiteral("id") + QChar(0xFEFF);
    const QString escaped = QString::fromStdWString(escapeXmlText(value));
    const XMLNode node = XMLNode::parseString(QStringLiteral("<A v='") + escaped + QStringLiteral("'/>"));
    EXPECT_EQ(xmltoa(node.getAttribute(QStringLiteral("v")), QString()), value);

    const QStringList names = {value};
    std::wostringstream stream;
    stream << L"<A>";
    toXML(names, stream);
    stream << L"</A>";
    EXPECT_EQ(fromXMLSL(XMLNode::parseString(QString::fromStdWString(stream.str()))), names);
}
