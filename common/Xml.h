#pragma once

#include <memory>
#include <string>
#include <vector>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
class InputSource;
class XercesDOMParser;
XERCES_CPP_NAMESPACE_END

namespace Halvo::Common {

// Process-wide start-up of the XML library, counted by its users: the first acquire starts it, the
// release that brings the count to 0 shuts it down. Every parse, element access and document
// deletion happens between an acquire and its release.
void acquireXmlPlatform();
void releaseXmlPlatform();
void initXmlPlatform();
void terminateXmlPlatform();

// One use of the XML library for a scope: acquired when made, released when destroyed.
class XmlPlatformUse
{
public:
    XmlPlatformUse();
    XmlPlatformUse(const XmlPlatformUse&) = delete;
    XmlPlatformUse& operator=(const XmlPlatformUse&) = delete;
    ~XmlPlatformUse();
};

// Living users of the XML library, and how many times it was started: for diagnostics.
int xmlPlatformUseCount();
int xmlPlatformStartCount();

// The library's UTF-16 text as UTF-8; no text gives an empty one.
std::string xmlStringToUtf8(const XMLCh* text);

// Handle on an element of a parsed document, or the null handle. Copies share the element; a handle
// is valid while its document lives. Names are UTF-8. Every failure raises ExceptionXml.
class XmlElement
{
public:
    XmlElement() = default;
    explicit XmlElement(xercesc::DOMElement* element) : element(element) {}

    bool isValid() const { return element != nullptr; }
    std::string getTagName() const;
    // A missing attribute gives an empty text.
    std::string getAttribute(const std::string& name) const;
    // The default only when the attribute is absent: a present empty value stays empty.
    std::string getAttribute(const std::string& name, const std::string& defaultValue) const;
    bool hasAttribute(const std::string& name) const;
    // True for "true" in any case and for exactly "1"; false otherwise, also when absent.
    bool getBoolAttribute(const std::string& name) const;
    // A decimal number read by the XML library; absent, empty or not a number raises.
    int getIntAttribute(const std::string& name) const;
    // Element children in document order; an empty name matches every element, any other only
    // children whose tag equals it exactly.
    std::vector<XmlElement> getChildElements(const std::string& name) const;
    int countChildElements(const std::string& name) const;
    // The first matching element child, or the null handle.
    XmlElement getChildElement(const std::string& name) const;
    // The value of the first child (a text node's text, a comment's content); empty when there is
    // no child or the first child has no value, such as an element.
    std::string getText() const;

private:
    xercesc::DOMElement* element = nullptr;
};

// A parsed XML document, owned by the caller. Parsing never fetches anything: files are read as
// local files only, external DTDs and external entities are not loaded. Nothing makes a document
// grow beyond its text: one whose DTD declares an entity or an attribute default is refused, as is
// a document with any error.
class XmlDocument
{
public:
    // Raises ExceptionXml "XML API Exception parsing file <path>" on any failure.
    static std::unique_ptr<XmlDocument> parseFile(const std::string& path);
    // Raises ExceptionXml "XML API Exception" on any failure.
    static std::unique_ptr<XmlDocument> parseString(const std::string& text);

    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // The document element, or the null handle when there is no document.
    XmlElement getRootElement() const;

private:
    XmlDocument(xercesc::DOMDocument* document, xercesc::XercesDOMParser* parser);
    // Parses a source that the caller has checked; raises whatever the parse raises.
    static std::unique_ptr<XmlDocument> parseSource(const xercesc::InputSource& source);

    xercesc::DOMDocument* document;
    // Owns the document when present; otherwise the document is released on its own.
    xercesc::XercesDOMParser* parser;
};

} // namespace Halvo::Common
