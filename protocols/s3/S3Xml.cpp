/*
 * Turns S3 answer bytes into an XmlElement tree and reads timestamps. ParseXml has libxml2 parse
 * the bytes, copies the root element into an XmlElement tree through Convert, then frees libxml2's
 * document, so the returned tree holds only its own strings. Child and ChildText search direct
 * children only and return the first exact name match. ParseIsoTime turns a UTC timestamp into
 * Unix seconds.
 */
#include "protocols/s3/S3Xml.h"

#include <cstdio>
#include <ctime>
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace s3 {

namespace {
// Answers nest a few levels; anything deeper is not an S3 document and is not read further.
constexpr int kMaxDepth = 16;

// Element children are copied recursively; text and CDATA children are joined in document order,
// so "<a>x<b/>y</a>" gives a.text "xy". Once depth reaches kMaxDepth, child elements are dropped
// along with everything inside them.
void Convert(xmlNode* node, XmlElement* into, int depth) {
    into->name = reinterpret_cast<const char*>(node->name);
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && depth < kMaxDepth) {
            // The pointer to back() stays valid because this vector is not grown again until the
            // recursive call returns.
            into->children.emplace_back();
            Convert(child, &into->children.back(), depth + 1);
        } else if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
                   child->content != nullptr) {
            into->text += reinterpret_cast<const char*>(child->content);
        }
    }
}
} // namespace

const XmlElement* XmlElement::Child(const std::string& childName) const {
    for (const XmlElement& child : children) {
        if (child.name == childName)
            return &child;
    }
    return nullptr;
}

std::string XmlElement::ChildText(const std::string& childName) const {
    const XmlElement* child = Child(childName);
    return child != nullptr ? child->text : std::string();
}

std::unique_ptr<XmlElement> ParseXml(const std::string& bytes) {
    // xmlReadMemory takes an int length, so larger inputs are refused rather than truncated.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX))
        return nullptr;
    xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "answer.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr)
        return nullptr;
    std::unique_ptr<XmlElement> root;
    // A document with no root element also yields null.
    if (xmlNode* top = xmlDocGetRootElement(doc)) {
        root = std::make_unique<XmlElement>();
        Convert(top, root.get(), 0);
    }
    xmlFreeDoc(doc);
    return root;
}

int64_t ParseIsoTime(const std::string& text) {
    struct tm parts = {};
    int year, month, day, hour, minute;
    double second;
    // All six fields must parse; for "…T20:00:07.900Z" second is 7.9 and becomes 7, and the
    // trailing Z is never read.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf", &year, &month, &day, &hour, &minute, &second) !=
        6)
        return -1;
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = static_cast<int>(second);
    // timegm reads the fields as UTC rather than local time.
    return static_cast<int64_t>(timegm(&parts));
}

} // namespace s3
