#include "common/Xml.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/validators/DTD/DTDAttDef.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/Exception.h"
#include "common/LogText.h"
#include "common/Text.h"
#include "common/detail/LibraryUse.h"

using namespace xercesc;

namespace Halvo::Common {

namespace {

// Built on first use and never destroyed, like the HTTP library's count.
detail::LibraryUse& xmlUse()
{
    static detail::LibraryUse* const use = new detail::LibraryUse(initXmlPlatform, terminateXmlPlatform);
    return *use;
}

// A UTF-8 name or path in the library's UTF-16. Malformed UTF-8 raises the library's exception.
class XmlText
{
public:
    explicit XmlText(const std::string& text)
    {
        if (!text.empty())
            transcoded = std::make_unique<TranscodeFromStr>(reinterpret_cast<const XMLByte*>(text.data()),
                                                            text.size(), "UTF-8");
    }

    const XMLCh* get() const { return transcoded ? transcoded->str() : u""; }

private:
    std::unique_ptr<TranscodeFromStr> transcoded;
};

// Without a started library the parser's constructor would crash instead of failing.
void requireStartedPlatform()
{
    if (xmlUse().users() <= 0)
        throw ExceptionXml("XML API Exception", "", "", 0);
}

// Raised out of the library's scanner to stop a parse; the parse functions turn it into their
// ExceptionXml like any other failure.
struct DeclarationRefused
{
};

// A parser that reads only what it is given: no external DTD, no default resolution of external
// entities (a reference to one is an error). A document cannot grow beyond its own text either:
// entity declarations are refused, since a small document could expand one into gigabytes, and so
// are attribute defaults, which would be copied into every element of their type.
class BoundedParser : public XercesDOMParser
{
public:
    BoundedParser()
    {
        setValidationScheme(XercesDOMParser::Val_Never);
        setLoadExternalDTD(false);
        setDisableDefaultEntityResolution(true);
    }

    void entityDecl(const DTDEntityDecl&, const bool, const bool) override { throw DeclarationRefused(); }

    void attDef(const DTDElementDecl& element, const DTDAttDef& attribute, const bool ignoring) override
    {
        if (attribute.getValue() || attribute.getDefaultType() == XMLAttDef::Default ||
            attribute.getDefaultType() == XMLAttDef::Fixed)
            throw DeclarationRefused();
        XercesDOMParser::attDef(element, attribute, ignoring);
    }
};

std::unique_ptr<XercesDOMParser> makeParser()
{
    return std::make_unique<BoundedParser>();
}

// The library reports most errors to its error count without throwing: any error refuses the document.
void requireCleanParse(XercesDOMParser& parser)
{
    if (parser.getErrorCount() != 0 || !parser.getDocument())
        throw ExceptionXml("XML API Exception", "", "", 0);
}

const DOMElement& requireElement(const DOMElement* element)
{
    if (!element)
        throw ExceptionXml("XML API Exception", "", "", 0);
    return *element;
}

// Runs one element operation; any failure becomes the operation's ExceptionXml.
template <typename Work>
auto guarded(const char* message, Work work) -> decltype(work())
{
    try {
        return work();
    } catch (...) {
        throw ExceptionXml("%s", "", "", 0, message);
    }
}

bool matches(const DOMNode* node, const std::string& name, const XMLCh* xmlName)
{
    return node->getNodeType() == DOMNode::ELEMENT_NODE &&
           (name.empty() || XMLString::equals(node->getNodeName(), xmlName));
}

// Used when the strict transcoder refuses the text: unrepresentable characters become the
// replacement character, the rest is kept whole.
std::string transcodeWithReplacement(const XMLCh* text)
{
    constexpr XMLSize_t kBlockSize = 16384;
    XMLTransService::Codes code;
    std::unique_ptr<XMLTranscoder> transcoder(
        XMLPlatformUtils::fgTransService->makeNewTranscoderFor("UTF-8", code, kBlockSize));
    if (!transcoder)
        return {};
    std::string result;
    XMLByte block[kBlockSize];
    const XMLSize_t length = XMLString::stringLen(text);
    XMLSize_t done = 0;
    while (done < length) {
        XMLSize_t eaten = 0;
        const XMLSize_t written = transcoder->transcodeTo(text + done, length - done, block, kBlockSize, eaten,
                                                          XMLTranscoder::UnRep_RepChar);
        if (eaten == 0)
            break;
        result.append(reinterpret_cast<const char*>(block), written);
        done += eaten;
    }
    return result;
}

} // namespace

void acquireXmlPlatform()
{
    xmlUse().acquire();
}

void releaseXmlPlatform()
{
    xmlUse().release();
}

void initXmlPlatform()
{
    try {
        XMLPlatformUtils::Initialize();
    } catch (const XMLException&) {
        throw ExceptionXml("XML API Exception", "", "", 0);
    }
}

void terminateXmlPlatform()
{
    XMLPlatformUtils::Terminate();
}

int xmlPlatformUseCount()
{
    return xmlUse().users();
}

int xmlPlatformStartCount()
{
    return xmlUse().startCount();
}

std::string xmlStringToUtf8(const XMLCh* text)
{
    if (!text || *text == 0)
        return {};
    try {
        TranscodeToStr utf8(text, "UTF-8");
        if (utf8.length() == 0)
            return {};
        return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
    } catch (const XMLException&) {
        try {
            return transcodeWithReplacement(text);
        } catch (...) {
            return {};
        }
    } catch (...) {
        return {};
    }
}

// ---- XmlDocument

XmlDocument::XmlDocument(DOMDocument* document, XercesDOMParser* parser) : document(document), parser(parser) {}

XmlDocument::~XmlDocument()
{
    try {
        if (parser)
            delete parser;
        else if (document)
            document->release();
    } catch (...) {
        logText(kLevelError, "XML API Exception");
    }
}

std::unique_ptr<XmlDocument> XmlDocument::parseFile(const std::string& path)
{
    try {
        requireStartedPlatform();
        // A zero byte would silently cut the path short and open another file.
        if (path.empty() || path.find('\0') != std::string::npos)
            throw ExceptionXml("XML API Exception", "", "", 0);
        std::string localPath = path;
        std::replace(localPath.begin(), localPath.end(), '\\', '/');
        const XmlText systemId(localPath);
        // A local-file source: the path is never taken for a URL.
        LocalFileInputSource source(systemId.get());
        return parseSource(source);
    } catch (...) {
        throw ExceptionXml("XML API Exception parsing file %s", "", "", 0, path.c_str());
    }
}

std::unique_ptr<XmlDocument> XmlDocument::parseString(const std::string& text)
{
    try {
        requireStartedPlatform();
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "FromString",
                                 false);
        return parseSource(source);
    } catch (...) {
        throw ExceptionXml("XML API Exception", "", "", 0);
    }
}

std::unique_ptr<XmlDocument> XmlDocument::parseSource(const xercesc::InputSource& source)
{
    std::unique_ptr<XercesDOMParser> parser = makeParser();
    parser->parse(source);
    requireCleanParse(*parser);
    DOMDocument* parsed = parser->getDocument();
    return std::unique_ptr<XmlDocument>(new XmlDocument(parsed, parser.release()));
}

XmlPlatformUse::XmlPlatformUse()
{
    acquireXmlPlatform();
}

XmlPlatformUse::~XmlPlatformUse()
{
    // A destructor goes on: a failed shutdown of the library is reported, not raised.
    try {
        releaseXmlPlatform();
    } catch (...) {
        logCurrentException();
    }
}

XmlElement XmlDocument::getRootElement() const
{
    return guarded("XML API Exception", [&] {
        if (!document)
            return XmlElement();
        return XmlElement(document->getDocumentElement());
    });
}

// ---- XmlElement

std::string XmlElement::getTagName() const
{
    return guarded("XML API Exception", [&] { return xmlStringToUtf8(requireElement(element).getNodeName()); });
}

std::string XmlElement::getAttribute(const std::string& name) const
{
    return guarded("Unknown attribute", [&] {
        const XmlText xmlName(name);
        return xmlStringToUtf8(requireElement(element).getAttribute(xmlName.get()));
    });
}

std::string XmlElement::getAttribute(const std::string& name, const std::string& defaultValue) const
{
    return hasAttribute(name) ? getAttribute(name) : defaultValue;
}

bool XmlElement::hasAttribute(const std::string& name) const
{
    return guarded("XML API Exception", [&] {
        const XmlText xmlName(name);
        return requireElement(element).hasAttribute(xmlName.get());
    });
}

bool XmlElement::getBoolAttribute(const std::string& name) const
{
    const std::string value = getAttribute(name);
    return value == "1" || upperAscii(value) == "TRUE";
}

int XmlElement::getIntAttribute(const std::string& name) const
{
    return guarded("Invalid attribute", [&] {
        const XmlText xmlName(name);
        const XMLCh* value = requireElement(element).getAttribute(xmlName.get());
        // The library's parser judges overflow by an errno that it does not clear first, and reads
        // through a 64-bit long, keeping only the low 32 bits of a larger number: check both here.
        errno = 0;
        const int parsed = XMLString::parseInt(value);
        errno = 0;
        const long long wide = std::strtoll(xmlStringToUtf8(value).c_str(), nullptr, 10);
        if (errno == ERANGE || wide < INT_MIN || wide > INT_MAX)
            throw ExceptionXml("Invalid attribute", "", "", 0);
        return parsed;
    });
}

std::vector<XmlElement> XmlElement::getChildElements(const std::string& name) const
{
    return guarded("XML API Exception", [&] {
        const XmlText xmlName(name);
        std::vector<XmlElement> children;
        for (DOMNode* child = requireElement(element).getFirstChild(); child; child = child->getNextSibling()) {
            if (matches(child, name, xmlName.get()))
                children.emplace_back(static_cast<DOMElement*>(child));
        }
        return children;
    });
}

int XmlElement::countChildElements(const std::string& name) const
{
    return guarded("XML API Exception", [&] { return static_cast<int>(getChildElements(name).size()); });
}

XmlElement XmlElement::getChildElement(const std::string& name) const
{
    return guarded("XML API Exception", [&] {
        const XmlText xmlName(name);
        for (DOMNode* child = requireElement(element).getFirstChild(); child; child = child->getNextSibling()) {
            if (matches(child, name, xmlName.get()))
                return XmlElement(static_cast<DOMElement*>(child));
        }
        return XmlElement();
    });
}

std::string XmlElement::getText() const
{
    return guarded("XML API Exception", [&] {
        const DOMNode* first = requireElement(element).getFirstChild();
        return first ? xmlStringToUtf8(first->getNodeValue()) : std::string();
    });
}

} // namespace Halvo::Common
