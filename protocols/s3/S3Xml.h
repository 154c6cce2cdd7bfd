#pragma once
// Reading S3's XML answers: a small element tree made with libxml2 (no network, no entity expansion).

#include <memory>
#include <string>
#include <vector>

namespace s3 {

struct XmlElement {
    std::string name; // local name, without namespace
    std::string text; // the element's own character data
    std::vector<XmlElement> children;

    // The first child of that name, or NULL.
    const XmlElement* Child(const std::string& childName) const;
    // The first child's text of that name, or "".
    std::string ChildText(const std::string& childName) const;
};

// The document's root, or NULL when the bytes are not well-formed XML.
std::unique_ptr<XmlElement> ParseXml(const std::string& bytes);

// "2026-12-12T20:00:00.000Z" as seconds since 1970; -1 when it is not such a text.
int64_t ParseIsoTime(const std::string& text);

} // namespace s3
