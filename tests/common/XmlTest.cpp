#include "common/Xml.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <xercesc/util/PlatformUtils.hpp>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackHttpServer.h"
#include "common/Exception.h"

namespace Halvo::Common {
namespace {

// Holds the library up for the test's duration.
class XmlTest : public ::testing::Test
{
protected:
    void SetUp() override { acquireXmlPlatform(); }
    void TearDown() override { releaseXmlPlatform(); }
};

// The root of a parsed document; the document lives until the end of the full expression only, so
// callers that keep the handle keep the document too.
XmlElement rootOf(const std::unique_ptr<XmlDocument>& document)
{
    XmlElement root = document->getRootElement();
    EXPECT_TRUE(root.isValid());
    return root;
}

// A fresh directory for the test's files, removed at the end.
class TempDirectory
{
public:
    TempDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvo-xml-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string file = (path / name).string();
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    std::filesystem::path path;
};

// The message of the ExceptionXml that the work raised; fails the test when it raised none.
std::string xmlFailure(const std::function<void()>& work)
{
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

std::string billionLaughs()
{
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        text += "<!ENTITY lol" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            text += "&lol" + std::to_string(level - 1) + ";";
        text += "\">\n";
    }
    return text + "]>\n<lolz>&lol9;</lolz>\n";
}

TEST(XmlPlatformTest, LibraryStaysUpUntilTheLastRelease)
{
    const int users = xmlPlatformUseCount();
    const int starts = xmlPlatformStartCount();
    const bool firstUser = users == 0;

    acquireXmlPlatform();
    acquireXmlPlatform();
    EXPECT_EQ(xmlPlatformStartCount(), starts + (firstUser ? 1 : 0));
    releaseXmlPlatform();
    EXPECT_EQ(xmlPlatformUseCount(), users + 1);
    EXPECT_NE(xercesc::XMLPlatformUtils::fgMemoryManager, nullptr);
    EXPECT_EQ(rootOf(XmlDocument::parseString("<up/>")).getTagName(), "up");
    releaseXmlPlatform();
    EXPECT_EQ(xmlPlatformUseCount(), users);

    if (firstUser) {
        // Shut down for real: parsing now needs a new acquire, which starts the library again.
        EXPECT_EQ(xercesc::XMLPlatformUtils::fgMemoryManager, nullptr);
        EXPECT_EQ(xmlFailure([] { XmlDocument::parseString("<down/>"); }), "XML API Exception");
        EXPECT_EQ(xmlFailure([] { XmlDocument::parseFile("/tmp/down.xml"); }),
                  "XML API Exception parsing file /tmp/down.xml");
    }
    acquireXmlPlatform();
    EXPECT_EQ(xmlPlatformStartCount(), starts + (firstUser ? 2 : 0));
    EXPECT_EQ(rootOf(XmlDocument::parseString("<again/>")).getTagName(), "again");
    releaseXmlPlatform();
}

TEST_F(XmlTest, BoolAttributeIsTrueOnlyForTrueOrOne)
{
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
    EXPECT_EQ(root.getIntAttribute("min"), -2147483647 - 1);
    EXPECT_EQ(root.getIntAttribute("padded"), 8);
    for (const char* name : {"absent", "empty", "word", "mixed", "above", "below", "huge", "fraction"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(xmlFailure([&] { root.getIntAttribute(name); }), "Invalid attribute");
    }
}

TEST_F(XmlTest, AttributeDefaultOnlyWhenAbsent)
{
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
    EXPECT_EQ(ids(root.getChildElements("")), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(ids(root.getChildElements("function")), (std::vector<std::string>{"1", "4"}));
    EXPECT_TRUE(root.getChildElements("group").empty());
    EXPECT_EQ(root.countChildElements(""), 4);
    EXPECT_EQ(root.countChildElements("Function"), 1);
    EXPECT_EQ(root.countChildElements("group"), 0);

    EXPECT_EQ(root.getChildElement("").getAttribute("id"), "1");
    EXPECT_EQ(root.getChildElement("type").getAttribute("id"), "3");
    EXPECT_EQ(root.getChildElements("function")[1].getChildElement("").getAttribute("id"), "nested");
    EXPECT_FALSE(root.getChildElement("function").getChildElement("").isValid());
    EXPECT_FALSE(root.getChildElement("group").isValid());
    EXPECT_EQ(root.getChildElement("type").getTagName(), "type");
}

TEST_F(XmlTest, TextIsTheValueOfTheFirstChild)
{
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
    const TempDirectory directory;
    const std::string valid = directory.write("module.xml", "<module name='Core'><group/></module>");
    const std::string broken = directory.write("broken.xml", "<module>");
    const std::string odd = directory.write("file:odd name.xml", "<odd/>");

    EXPECT_EQ(rootOf(XmlDocument::parseFile(valid)).getAttribute("name"), "Core");
    // A path is never read as a URL, and backslashes separate directories like slashes.
    EXPECT_EQ(rootOf(XmlDocument::parseFile(odd)).getTagName(), "odd");
    std::string backslashed = valid;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_EQ(rootOf(XmlDocument::parseFile(backslashed)).getTagName(), "module");

    const std::string missing = (directory.path / "missing.xml").string();
    for (const std::string& path : {missing, broken, std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(xmlFailure([&] { XmlDocument::parseFile(path); }), "XML API Exception parsing file " + path);
    }
    // A zero byte would make the path name another file: refused, not cut short.
    const std::string cut = valid + std::string(1, '\0') + "ignored";
    EXPECT_EQ(xmlFailure([&] { XmlDocument::parseFile(cut); }), "XML API Exception parsing file " + valid);
}

// Documents must not reach outside themselves: no file, no URL, no DTD is loaded for them.
TEST_F(XmlTest, ExternalEntitiesAreRefused)
{
    const TempDirectory directory;
    const std::string secret = directory.write("secret.txt", "top secret");
    Testing::LoopbackHttpServer server;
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
        const std::string file = directory.write("entity.xml", text);
        EXPECT_EQ(xmlFailure([&] { XmlDocument::parseFile(file); }), "XML API Exception parsing file " + file);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(XmlTest, ExternalDtdIsNotLoaded)
{
    const TempDirectory directory;
    const std::string declarations = "<!ATTLIST r origin CDATA 'dtd'>";
    const std::string dtd = directory.write("types.dtd", declarations);
    Testing::LoopbackHttpServer server(Testing::Reply{200, "OK", declarations, {}, false});

    // Declared inline the default shows, so an external DTD that was read would show as well.
    EXPECT_EQ(rootOf(XmlDocument::parseString("<!DOCTYPE r [" + declarations + "]><r/>")).getAttribute("origin"),
              "dtd");
    const std::string documents[] = {
        "<!DOCTYPE r SYSTEM '" + dtd + "'><r/>",
        "<!DOCTYPE r SYSTEM 'types.dtd'><r/>",
        "<!DOCTYPE r SYSTEM '" + server.url("/types.dtd") + "'><r/>",
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(rootOf(XmlDocument::parseString(text)).hasAttribute("origin"));
        const std::string file = directory.write("with-dtd.xml", text);
        EXPECT_FALSE(rootOf(XmlDocument::parseFile(file)).hasAttribute("origin"));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(XmlTest, EntityExpansionIsBounded)
{
    EXPECT_EQ(xmlFailure([] { XmlDocument::parseString(billionLaughs()); }), "XML API Exception");
    const TempDirectory directory;
    const std::string file = directory.write("laughs.xml", billionLaughs());
    EXPECT_EQ(xmlFailure([&] { XmlDocument::parseFile(file); }), "XML API Exception parsing file " + file);

    // Ordinary use of declared and predefined entities stays well inside the bound.
    std::string text = "<!DOCTYPE r [<!ENTITY product 'Halvo'>]><r>";
    for (int i = 0; i < 1000; ++i)
        text += "<i>&product; &amp; &#65;</i>";
    text += "</r>";
    EXPECT_EQ(rootOf(XmlDocument::parseString(text)).countChildElements("i"), 1000);
}

TEST(XmlStringTest, ConvertsToUtf8)
{
    acquireXmlPlatform();
    EXPECT_EQ(xmlStringToUtf8(nullptr), "");
    EXPECT_EQ(xmlStringToUtf8(u""), "");
    EXPECT_EQ(xmlStringToUtf8(u"plain"), "plain");
    EXPECT_EQ(xmlStringToUtf8(u"caf\u00e9 \u4e2d \U0001F600"), "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80");
    const std::u16string longText(40000, u'\u20ac');
    std::string expected;
    for (int i = 0; i < 40000; ++i)
        expected += "\xe2\x82\xac";
    EXPECT_EQ(xmlStringToUtf8(longText.c_str()), expected);
    releaseXmlPlatform();
}

} // namespace
} // namespace Halvo::Common
