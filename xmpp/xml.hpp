#pragma once
// A small namespace-aware XML element tree for XMPP stanzas, its parser (expat)
// and its serializer. Over WebSocket every message carries exactly one complete
// element, so the parser turns one frame into one Element.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::xmpp {

// Attribute names: the local name for plain attributes; "xml:lang" style for the
// XML namespace; "{uri}local" for attributes in any other namespace.
struct Attribute {
    std::string name;
    std::string value;
    bool operator==(const Attribute& other) const = default;
};

class Element {
public:
    Element() = default;
    explicit Element(std::string name, std::string ns = {}) : name_(std::move(name)), ns_(std::move(ns)) {}

    const std::string& name() const noexcept { return name_; }
    const std::string& ns() const noexcept { return ns_; }
    bool is(std::string_view name, std::string_view ns) const noexcept { return name_ == name && ns_ == ns; }
    void setNamespace(std::string ns) { ns_ = std::move(ns); }

    // Attributes.
    const std::string* findAttribute(std::string_view name) const noexcept;
    // The attribute's value, or "" when absent.
    const std::string& attribute(std::string_view name) const noexcept;
    bool hasAttribute(std::string_view name) const noexcept { return findAttribute(name) != nullptr; }
    Element& setAttribute(std::string_view name, std::string value);
    void removeAttribute(std::string_view name);
    const std::vector<Attribute>& attributes() const noexcept { return attributes_; }

    // Character data directly inside this element (concatenated).
    const std::string& text() const noexcept { return text_; }
    Element& setText(std::string text) {
        text_ = std::move(text);
        return *this;
    }
    void appendText(std::string_view text) { text_.append(text); }

    // Children.
    const std::vector<Element>& children() const noexcept { return children_; }
    std::vector<Element>& children() noexcept { return children_; }
    // Adds a child; it inherits nothing, so give it its namespace. Returns the stored child.
    Element& addChild(Element child);
    Element& addChild(std::string name, std::string ns) {
        return addChild(Element(std::move(name), std::move(ns)));
    }
    // The first child with this name and namespace, or nullptr.
    const Element* findChild(std::string_view name, std::string_view ns) const noexcept;
    Element* findChild(std::string_view name, std::string_view ns) noexcept;
    // The first child in this namespace, whatever its name, or nullptr.
    const Element* findChildInNamespace(std::string_view ns) const noexcept;
    // The text of the first matching child, or "" when there is none.
    const std::string& childText(std::string_view name, std::string_view ns) const noexcept;
    // All children with this name and namespace.
    std::vector<const Element*> findChildren(std::string_view name, std::string_view ns) const;

    bool operator==(const Element& other) const = default;

private:
    std::string name_;
    std::string ns_;
    std::vector<Attribute> attributes_;
    std::vector<Element> children_;
    std::string text_;
};

struct ParseLimits {
    std::size_t maxBytes = 10 * 1024 * 1024;
    std::size_t maxDepth = 64;
};

// Parses exactly one complete element. Throws veltra::Error named "XMLError"
// with condition "not-well-formed", "restricted-xml" (DTDs, entities, processing
// instructions, comments) or "policy-violation" (a limit exceeded); input that
// is well-formed as far as it goes but ends inside an element fails with the
// name "XMLTruncated" (condition "not-well-formed").
Element parseElement(std::string_view xml, const ParseLimits& limits = {});

// A reusable parser: the same as parseElement, without building a new expat
// parser for every frame.
class ElementParser {
public:
    explicit ElementParser(ParseLimits limits = {});
    ~ElementParser();
    ElementParser(const ElementParser&) = delete;
    ElementParser& operator=(const ElementParser&) = delete;

    Element parse(std::string_view xml);

private:
    struct State;
    State* state_;
};

// Serializes an element with its namespace declarations (xmlns on the root and
// wherever a child's namespace differs from its parent's). Text and attribute
// values are escaped; characters XML 1.0 cannot carry become U+FFFD.
std::string serialize(const Element& element);
void serializeTo(const Element& element, std::string& out);

// Escapes text for character data or an attribute value (both safe in either place).
void appendEscaped(std::string_view text, std::string& out);

}  // namespace veltra::xmpp
