/*
 * Pins down how the XML wrapper reads elements, attributes and text, which input it refuses and
 * with what message, and how counted acquires and releases start and stop Xerces. Tests on the
 * fixture hold one acquire around their body, while the plain tests manage their own. A test
 * parses a string or file and queries the root obtained through rootOf, or runs the failing call
 * inside xmlFailure and compares the message. The entity, DTD and growth tests feed each text
 * through both parseString and parseFile. Element handles are used only while their document
 * lives.
 */
#include "common/Xml.h"

#include <gtest/gtest.h>
#include <xercesc/util/PlatformUtils.hpp>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/LoopbackHttpServer.h"
#include "TemporaryDirectory.h"
#include "common/Exception.h"

namespace Halvo::Common {
namespace {

// Holds the library up for the test's duration.
class XmlTest : public ::testing::Test
{
protected:
    // The library is up before the test body starts and released after it ends, so documents local
    // to the body are destroyed while the library still runs.
    void SetUp() override { acquireXmlPlatform(); }
    void TearDown() override { releaseXmlPlatform(); }
};

// The root of a parsed document; the document lives until the end of the full expression only, so
// callers that keep the handle keep the document too.
XmlElement rootOf(const std::unique_ptr<XmlDocument>& document)
{
    // The check is not fatal: an invalid root is reported and still returned, and the caller's
    // next query then shows its own failure.
    XmlElement root = document->getRootElement();
    EXPECT_TRUE(root.isValid());
    return root;
}

using Testing::TemporaryDirectory;

// Writes a file of the test's directory and gives its path.
std::string writeFile(const TemporaryDirectory& directory, const std::string& name, const std::string& content)
{
    const std::string path = directory / name;
    Testing::writeTextFile(path, content);
    return path;
}

// The message of the ExceptionXml that the work raised; fails the test when it raised none.
std::string xmlFailure(const std::function<void()>& work)
{
    // Only ExceptionXml is caught. Another exception type passes through to the test framework,
    // which reports it as a failure of the running test.
    try {
        work();
    } catch (const ExceptionXml& error) {
        EXPECT_EQ(error.getClassName(), "ExceptionXml");
        EXPECT_EQ(error.getLine(), 0);
        return error.getMessage();
    }
    ADD_FAILURE() << "no ExceptionXml raised";
    return "";
}

TEST(XmlPlatformTest, LibraryStaysUpUntilTheLastRelease)
{
    // Counts are compared with these starting values, because other holders in the same process
    // may already have the library up.
    const int users = xmlPlatformUseCount();
    const int starts = xmlPlatformStartCount();
    const bool firstUser = users == 0;

    acquireXmlPlatform();
    acquireXmlPlatform();
    // Two acquires in a row start the library at most once: with no earlier user the start count
    // grows by 1, otherwise by 0.
    EXPECT_EQ(xmlPlatformStartCount(), starts + (firstUser ? 1 : 0));
    releaseXmlPlatform();
    EXPECT_EQ(xmlPlatformUseCount(), users + 1);
    // Xerces sets this pointer when it initializes and clears it when it terminates, so it shows
    // whether the library is really up after one of two releases.
    EXPECT_NE(xercesc::XMLPlatformUtils::fgMemoryManager, nullptr);
    // The temporary document lives to the end of this full expression, which is long enough for
    // the tag name to be read from its root.
    EXPECT_EQ(rootOf(XmlDocument::parseString("<up/>")).getTagName(), "up");
    releaseXmlPlatform();
    EXPECT_EQ(xmlPlatformUseCount(), users);

    if (firstUser) {
        // Shut down for real: parsing now needs a new acquire, which starts the library again.
        EXPECT_EQ(xercesc::XMLPlatformUtils::fgMemoryManager, nullptr);
        // Parsing while the library is down has to surface as an ExceptionXml. The file variant
        // adds the path to its message, and the file need not exist for that.
        EXPECT_EQ(xmlFailure([] { XmlDocument::parseString("<down/>"); }), "XML API Exception");
        EXPECT_EQ(xmlFailure([] { XmlDocument::parseFile("/tmp/down.xml"); }),
                  "XML API Exception parsing file /tmp/down.xml");
    }
    acquireXmlPlatform();
    // With no earlier user this is the second start, after the real shutdown, hence 2. With an
    // earlier user the library never stopped, hence 0.
    EXPECT_EQ(xmlPlatformStartCount(), starts + (firstUser ? 2 : 0));
    EXPECT_EQ(rootOf(XmlDocument::parseString("<again/>")).getTagName(), "again");
    releaseXmlPlatform();
}

TEST_F(XmlTest, BoolAttributeIsTrueOnlyForTrueOrOne)
{
    // The word matches in any letter case, but nothing is trimmed: ' true' and '1 ' are false. An
    // absent attribute is false too and raises nothing, unlike the integer getter.
    const auto document = XmlDocument::parseString(
        "<flags a='TRUE' b='True' c='true' d='1' e='yes' f='01' g='' h=' true' i='0' j='false' k='1 '/>");
    const XmlElement root = rootOf(document);
    struct Case
    {
        const char* name;
        bool expected;
    };
    const Case cases[] = {{"a", true},  {"b", true},  {"c", true},  {"d", true},  {"e", false}, {"f", false},
                          {"g", false}, {"h", false}, {"i", false}, {"j", false}, {"k", false}, {"absent", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(root.getBoolAttribute(c.name), c.expected);
    }
}

TEST_F(XmlTest, IntAttributeParsesDecimalOrRaises)
{
    // The values sit on both sides of the 32-bit limits: 2147483647 is accepted and 2147483648
    // refused, -2147483648 is accepted and -2147483649 refused. Blanks around a number are
    // tolerated, so ' 8 ' gives 8.
    const auto document =
        XmlDocument::parseString("<n plain='42' negative='-17' max='2147483647' min='-2147483648' padded=' 8 ' "
                                 "empty='' word='abc' mixed='12abc' above='2147483648' below='-2147483649' "
                                 "huge='99999999999' fraction='1.5'/>");
    const XmlElement root = rootOf(document);
    EXPECT_EQ(root.getIntAttribute("plain"), 42);
    // A stale overflow indication from earlier work does not spoil the next number.
    errno = ERANGE;
    EXPECT_EQ(root.getIntAttribute("plain"), 42);
    EXPECT_EQ(root.getIntAttribute("negative"), -17);
    EXPECT_EQ(root.getIntAttribute("max"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would not give an int.
    EXPECT_EQ(root.getIntAttribute("min"), -2147483647 - 1);
    EXPECT_EQ(root.getIntAttribute("padded"), 8);
    // Absent, empty, non-numeric and out-of-range values share one message. '12abc' and '1.5' show
    // that a valid leading number is not enough: the rest of the text must not be ignored.
    for (const char* name : {"absent", "empty", "word", "mixed", "above", "below", "huge", "fraction"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(xmlFailure([&] { root.getIntAttribute(name); }), "Invalid attribute");
    }
}

TEST_F(XmlTest, AttributeDefaultOnlyWhenAbsent)
{
    // An attribute that is present but empty keeps its empty value even when a fallback is given,
    // so hasAttribute is what tells it from an absent one when no fallback is passed. Names are
    // case-sensitive.
    const auto document = XmlDocument::parseString("<a name='value' empty=''/>");
    const XmlElement root = rootOf(document);
    EXPECT_EQ(root.getAttribute("name"), "value");
    EXPECT_EQ(root.getAttribute("absent"), "");
    EXPECT_EQ(root.getAttribute("name", "fallback"), "value");
    EXPECT_EQ(root.getAttribute("empty", "fallback"), "");
    EXPECT_EQ(root.getAttribute("absent", "fallback"), "fallback");
    EXPECT_TRUE(root.hasAttribute("empty"));
    EXPECT_FALSE(root.hasAttribute("absent"));
    EXPECT_FALSE(root.hasAttribute("Name"));
    EXPECT_FALSE(root.hasAttribute(""));
}

TEST_F(XmlTest, ChildElementsSkipOtherNodesAndMatchNamesExactly)
{
    // The module's direct children mix text, a comment and a processing instruction with four
    // elements. The element with id 'nested' is a grandchild and must not show up in the root's
    // lists or counts.
    const auto document = XmlDocument::parseString(
        "<module>text<function id='1'/><!-- note --><Function id='2'/>\n<type id='3'/><function id='4'>"
        "<function id='nested'/></function><?pi data?></module>");
    const XmlElement root = rootOf(document);

    const auto ids = [](const std::vector<XmlElement>& elements) {
        std::vector<std::string> result;
        for (const XmlElement& element : elements)
            result.push_back(element.getAttribute("id"));
        return result;
    };
    // An empty name selects each direct child element, in document order. A given name is matched
    // with its case, so 'Function' with id 2 is left out of the 'function' list.
    EXPECT_EQ(ids(root.getChildElements("")), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(ids(root.getChildElements("function")), (std::vector<std::string>{"1", "4"}));
    EXPECT_TRUE(root.getChildElements("group").empty());
    EXPECT_EQ(root.countChildElements(""), 4);
    EXPECT_EQ(root.countChildElements("Function"), 1);
    EXPECT_EQ(root.countChildElements("group"), 0);

    EXPECT_EQ(root.getChildElement("").getAttribute("id"), "1");
    EXPECT_EQ(root.getChildElement("type").getAttribute("id"), "3");
    EXPECT_EQ(root.getChildElements("function")[1].getChildElement("").getAttribute("id"), "nested");
    // A missing child comes back as an invalid handle, not as an exception. Callers have to test
    // isValid before querying it, since a query on such a handle raises.
    EXPECT_FALSE(root.getChildElement("function").getChildElement("").isValid());
    EXPECT_FALSE(root.getChildElement("group").isValid());
    EXPECT_EQ(root.getChildElement("type").getTagName(), "type");
}

TEST_F(XmlTest, TextIsTheValueOfTheFirstChild)
{
    // Only the first child node counts, whatever its kind. In 'element' that is the empty b
    // element, which has no value, so 'after' is not returned; in 'comment' it is the comment, so
    // the result is 'note' and not 'text'.
    const auto document = XmlDocument::parseString(
        "<root><plain>hello world</plain><empty/><element><b/>after</element><comment><!--note-->text</comment>"
        "<unicode>caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80</unicode><escaped>a &lt; b &amp; c</escaped></root>");
    const XmlElement root = rootOf(document);
    struct Case
    {
        const char* tag;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "hello world"},
        {"empty", ""},
        {"element", ""},
        {"comment", "note"},
        {"unicode", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"},
        {"escaped", "a < b & c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(root.getChildElement(c.tag).getText(), c.expected);
    }
}

TEST_F(XmlTest, NamesAndValuesCrossAsUtf8)
{
    const auto document = XmlDocument::parseString(
        "<?xml version='1.0' encoding='UTF-8'?><r\xc3\xa9sum\xc3\xa9 na\xc3\xafve='\xe2\x82\xac 5'/>");
    const XmlElement root = rootOf(document);
    EXPECT_EQ(root.getTagName(), "r\xc3\xa9sum\xc3\xa9");
    EXPECT_EQ(root.getAttribute("na\xc3\xafve"), "\xe2\x82\xac 5");
    // A name that is no UTF-8 cannot be looked up.
    EXPECT_EQ(xmlFailure([&] { root.getAttribute("\xff"); }), "Unknown attribute");
}

TEST_F(XmlTest, NullHandleRaisesInsteadOfCrashing)
{
    // A default-constructed handle refers to no element. Asking isValid is harmless, while the
    // queries below raise; getAttribute and getIntAttribute do so with the same messages they use
    // for a bad name or value.
    const XmlElement none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(xmlFailure([&] { none.getTagName(); }), "XML API Exception");
    EXPECT_EQ(xmlFailure([&] { none.getText(); }), "XML API Exception");
    EXPECT_EQ(xmlFailure([&] { none.hasAttribute("a"); }), "XML API Exception");
    EXPECT_EQ(xmlFailure([&] { none.getChildElements(""); }), "XML API Exception");
    EXPECT_EQ(xmlFailure([&] { none.getChildElement("a"); }), "XML API Exception");
    EXPECT_EQ(xmlFailure([&] { none.getAttribute("a"); }), "Unknown attribute");
    EXPECT_EQ(xmlFailure([&] { none.getIntAttribute("a"); }), "Invalid attribute");
}

TEST_F(XmlTest, MalformedTextIsRefused)
{
    // Covers missing or unclosed roots, mismatched tags, a second root, a repeated attribute, an
    // undeclared entity, bytes that are not UTF-8, and a reference to character zero, which XML
    // forbids.
    const std::string cases[] = {
        "",
        "not xml",
        "<a>",
        "<a></b>",
        "<a/><b/>",
        "<a x='1' x='2'/>",
        "<a>&undeclared;</a>",
        "<a>\xff\xfe</a>",
        "<a>&#0;</a>",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(xmlFailure([&] { XmlDocument::parseString(text); }), "XML API Exception");
    }
}

TEST_F(XmlTest, FilesAreReadAsLocalFiles)
{
    const TemporaryDirectory directory;
    const std::string valid = writeFile(directory, "module.xml", "<module name='Core'><group/></module>");
    const std::string broken = writeFile(directory, "broken.xml", "<module>");
    // The colon and the blank must be taken as plain characters of the file name.
    const std::string odd = writeFile(directory, "file:odd name.xml", "<odd/>");

    EXPECT_EQ(rootOf(XmlDocument::parseFile(valid)).getAttribute("name"), "Core");
    // A path is never read as a URL, and backslashes separate directories like slashes.
    EXPECT_EQ(rootOf(XmlDocument::parseFile(odd)).getTagName(), "odd");
    std::string backslashed = valid;
    // On Linux a backslash is an ordinary file name character, so this path opens only if the
    // separators are converted first.
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_EQ(rootOf(XmlDocument::parseFile(backslashed)).getTagName(), "module");

    const std::string missing = directory / "missing.xml";
    // A file that cannot be opened and one that is malformed give the same message, so callers
    // learn the path but not the cause.
    for (const std::string& path : {missing, broken, std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(xmlFailure([&] { XmlDocument::parseFile(path); }), "XML API Exception parsing file " + path);
    }
    // A zero byte would make the path name another file: refused, not cut short.
    const std::string cut = valid + std::string(1, '\0') + "ignored";
    // The message shows the path only up to the zero byte, which is why the expected text ends
    // with the valid path.
    EXPECT_EQ(xmlFailure([&] { XmlDocument::parseFile(cut); }), "XML API Exception parsing file " + valid);
}

// Documents must not reach outside themselves: no file, no URL, no DTD is loaded for them.
TEST_F(XmlTest, ExternalEntitiesAreRefused)
{
    const TemporaryDirectory directory;
    // The file exists and is readable, so a refusal below cannot be explained by a missing target.
    const std::string secret = writeFile(directory, "secret.txt", "top secret");
    Halvo::Testing::LoopbackHttpServer server;
    // The first three refer to an external general entity from the content, by file URL, plain
    // path and HTTP. The last two use a parameter entity, which would be expanded inside the DTD
    // before any element is reached.
    const std::string documents[] = {
        "<!DOCTYPE r [<!ENTITY e SYSTEM 'file://" + secret + "'>]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM '" + secret + "'>]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM '" + server.url("/entity") + "'>]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + server.url("/parameter") + "'> %p;]><r/>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + secret + "'> %p;]><r/>",
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        EXPECT_EQ(xmlFailure([&] { XmlDocument::parseString(text); }), "XML API Exception");
        const std::string file = writeFile(directory, "entity.xml", text);
        EXPECT_EQ(xmlFailure([&] { XmlDocument::parseFile(file); }), "XML API Exception parsing file " + file);
    }
    // The exceptions alone would not rule out a request made before the refusal; the empty request
    // log does.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(XmlTest, ExternalDtdIsNotLoaded)
{
    const TemporaryDirectory directory;
    // If this declaration were applied, a root without attributes would gain origin='dtd'. The
    // attribute therefore reveals whether the DTD was read.
    const std::string declarations = "<!ATTLIST r origin CDATA 'dtd'>";
    const std::string dtd = writeFile(directory, "types.dtd", declarations);
    // The server offers the same declaration with status 200, so a missing attribute cannot be put
    // down to a failed download.
    Halvo::Testing::LoopbackHttpServer server(Halvo::Testing::Reply{200, "OK", declarations, {}, false});

    // Declared inline the default refuses the document, so an external DTD that was read would
    // refuse it too.
    EXPECT_EQ(xmlFailure([&] { XmlDocument::parseString("<!DOCTYPE r [" + declarations + "]><r/>"); }),
              "XML API Exception");
    const std::string documents[] = {
        "<!DOCTYPE r SYSTEM '" + dtd + "'><r/>",
        "<!DOCTYPE r SYSTEM 'types.dtd'><r/>",
        "<!DOCTYPE r SYSTEM '" + server.url("/types.dtd") + "'><r/>",
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(rootOf(XmlDocument::parseString(text)).hasAttribute("origin"));
        // This file lies beside types.dtd, so the relative system identifier would resolve to a
        // real file if it were followed.
        const std::string file = writeFile(directory, "with-dtd.xml", text);
        EXPECT_FALSE(rootOf(XmlDocument::parseFile(file)).hasAttribute("origin"));
    }
    EXPECT_TRUE(server.requests().empty());
}

std::string repeated(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// A document may not grow beyond its own text: each of these is a few kilobytes and would give a
// thousand times that or more if its declarations were honoured.
TEST_F(XmlTest, DeclarationsThatGrowTheDocumentAreRefused)
{
    const std::string kilobyte(1024, 'x');
    // Each level repeats the previous one ten times, so l4 stands for 10,000 copies of 'lol'. Ten
    // references to it would turn about 300 characters of text into 300,000.
    std::string nested = "<!DOCTYPE r [<!ENTITY l0 'lol'>";
    for (int level = 1; level <= 4; ++level) {
        const std::string previous = "&l" + std::to_string(level - 1) + ";";
        nested += "<!ENTITY l" + std::to_string(level) + " '" + repeated(previous, 10) + "'>";
    }
    nested += "]><r>" + repeated("&l4;", 10) + "</r>";
    struct Case
    {
        const char* name;
        std::string text;
    };
    // The wide entity would give 1000 times 1024 characters, about a megabyte, from roughly 4 KB.
    // The unused entity grows nothing and is refused as well, so the declaration alone is enough,
    // with or without a reference to it.
    const Case cases[] = {
        {"nested entities", nested},
        {"wide entity", "<!DOCTYPE r [<!ENTITY e '" + kilobyte + "'>]><r>" + repeated("&e;", 1000) + "</r>"},
        {"entity in attributes",
         "<!DOCTYPE r [<!ENTITY e '" + kilobyte + "'>]><r>" + repeated("<i a='&e;&e;&e;'/>", 500) + "</r>"},
        {"unused entity", "<!DOCTYPE r [<!ENTITY e 'x'>]><r/>"},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p '<!ENTITY e \"" + kilobyte + "\">'> %p;]><r>" +
                                 repeated("&e;", 1000) + "</r>"},
        {"attribute default",
         "<!DOCTYPE r [<!ATTLIST i a CDATA '" + kilobyte + "'>]><r>" + repeated("<i/>", 1000) + "</r>"},
        {"fixed attribute",
         "<!DOCTYPE r [<!ATTLIST i a CDATA #FIXED '" + kilobyte + "'>]><r>" + repeated("<i/>", 1000) + "</r>"},
        // Every element would still get its own attribute nodes.
        {"empty attribute defaults",
         "<!DOCTYPE r [<!ATTLIST i a CDATA '' b CDATA '' c CDATA ''>]><r>" + repeated("<i/>", 1000) + "</r>"},
    };
    const TemporaryDirectory directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xmlFailure([&] { XmlDocument::parseString(c.text); }), "XML API Exception");
        const std::string file = writeFile(directory, "growing.xml", c.text);
        EXPECT_EQ(xmlFailure([&] { XmlDocument::parseFile(file); }), "XML API Exception parsing file " + file);
    }
}

TEST_F(XmlTest, DocumentsThatKeepTheirSizeAreRead)
{
    // Predefined entities and character references need no declaration and only shrink the text:
    // '&#65;' is five characters for 'A', and '&#x42;' is hexadecimal 42, which is 'B'.
    const auto predefined = XmlDocument::parseString("<r>" + repeated("<i>&amp;&lt;&#65;&#x42;</i>", 1000) + "</r>");
    EXPECT_EQ(rootOf(predefined).countChildElements("i"), 1000);
    EXPECT_EQ(rootOf(predefined).getChildElement("i").getText(), "&<AB");

    // The counterpart to the refused declarations: #IMPLIED and #REQUIRED supply no default value,
    // so these attribute declarations add nothing to the document. A DOCTYPE with element,
    // notation, comment and processing instruction parts is accepted, and the external DTD it
    // names is not needed.
    const std::string declared =
        "<?xml version='1.0'?><!DOCTYPE r SYSTEM 'r.dtd' [<!ELEMENT r ANY><!ATTLIST r id CDATA #IMPLIED "
        "kind CDATA #REQUIRED><!NOTATION n SYSTEM 'n'><!-- note --><?pi data?>]><r kind='k'>text</r>";
    const auto document = XmlDocument::parseString(declared);
    const XmlElement root = rootOf(document);
    EXPECT_EQ(root.getAttribute("kind"), "k");
    EXPECT_FALSE(root.hasAttribute("id"));
    EXPECT_EQ(root.getText(), "text");
}

TEST(XmlStringTest, ConvertsToUtf8)
{
    // This test does not use the fixture, so it brackets the conversions with its own acquire and
    // release.
    acquireXmlPlatform();
    // A null pointer converts to an empty string, the same result as for an empty one.
    EXPECT_EQ(xmlStringToUtf8(nullptr), "");
    EXPECT_EQ(xmlStringToUtf8(u""), "");
    EXPECT_EQ(xmlStringToUtf8(u"plain"), "plain");
    // The last character is a surrogate pair in UTF-16 and has to become one four-byte sequence,
    // not two separate ones.
    EXPECT_EQ(xmlStringToUtf8(u"caf\u00e9 \u4e2d \U0001F600"), "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80");
    // Each unit becomes three bytes, so 40,000 units need 120,000 bytes. Output limited to the
    // unit count, or to one small fixed block, would come out short.
    const std::u16string longText(40000, u'\u20ac');
    std::string expected;
    for (int i = 0; i < 40000; ++i)
        expected += "\xe2\x82\xac";
    EXPECT_EQ(xmlStringToUtf8(longText.c_str()), expected);
    releaseXmlPlatform();
}

} // namespace
} // namespace Halvo::Common
