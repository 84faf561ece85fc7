/*
 * Converts between XML text and Element trees, with lookup and editing of a tree's attributes and
 * children in between. ElementParser::parse checks the size, lets prepare reset the shared State,
 * then runs expat once over the whole input; the callbacks grow State::root through a stack of
 * open elements, and parse moves the finished tree out. A callback cannot return an error, so it
 * records a condition in State and stops expat, and parse turns that into a thrown Error.
 * Serialization walks the tree recursively, passing down the default namespace in force so that
 * xmlns is written where it changes.
 */
#include "xmpp/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "common/error.hpp"
#include "common/utf8.hpp"

namespace veltra::xmpp {

namespace {

constexpr char SEPARATOR = '\x1F';  // cannot occur in XML 1.0 text
constexpr std::string_view XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";

// Gives the getters that return a reference something that outlives the call when there is nothing
// to return.
const std::string& emptyString() {
    static const std::string empty;
    return empty;
}

// Takes the condition first, whereas Error receives it last, after the text.
[[noreturn]] void fail(const std::string& condition, const std::string& text) {
    throw Error("XMLError", text, condition);
}

}  // namespace

// ---------------------------------------------------------------- Element

const std::string* Element::findAttribute(std::string_view name) const noexcept {
    // Matches the stored spelling exactly, such as "xml:lang" or "{urn:x}id". The returned pointer
    // aims into the attribute vector, so adding or removing attributes can invalidate it.
    for (const auto& attribute : attributes_) {
        if (attribute.name == name) return &attribute.value;
    }
    return nullptr;
}

const std::string& Element::attribute(std::string_view name) const noexcept {
    const auto* value = findAttribute(name);
    return value != nullptr ? *value : emptyString();
}

Element& Element::setAttribute(std::string_view name, std::string value) {
    // Replacing a value in place keeps the attribute's position, which shows both in the
    // serialized order and in operator==, since that compares the vectors in order.
    for (auto& attribute : attributes_) {
        if (attribute.name == name) {
            attribute.value = std::move(value);
            return *this;
        }
    }
    attributes_.push_back(Attribute{std::string(name), std::move(value)});
    return *this;
}

void Element::removeAttribute(std::string_view name) {
    std::erase_if(attributes_, [&](const Attribute& attribute) { return attribute.name == name; });
}

Element& Element::addChild(Element child) {
    // The returned reference lasts only until the next child is added to the same parent, because
    // the vector may reallocate.
    children_.push_back(std::move(child));
    return children_.back();
}

const Element* Element::findChild(std::string_view name, std::string_view ns) const noexcept {
    for (const auto& child : children_) {
        if (child.name_ == name && child.ns_ == ns) return &child;
    }
    return nullptr;
}

Element* Element::findChild(std::string_view name, std::string_view ns) noexcept {
    for (auto& child : children_) {
        if (child.name_ == name && child.ns_ == ns) return &child;
    }
    return nullptr;
}

const Element* Element::findChildInNamespace(std::string_view ns) const noexcept {
    for (const auto& child : children_) {
        if (child.ns_ == ns) return &child;
    }
    return nullptr;
}

const std::string& Element::childText(std::string_view name, std::string_view ns) const noexcept {
    // An absent child and a child without text both give "", so use findChild where the difference
    // matters.
    const auto* child = findChild(name, ns);
    return child != nullptr ? child->text_ : emptyString();
}

std::vector<const Element*> Element::findChildren(std::string_view name, std::string_view ns) const {
    // The pointers follow the order of the children and refer into this element, so they go stale
    // once its child list changes.
    std::vector<const Element*> found;
    for (const auto& child : children_) {
        if (child.name_ == name && child.ns_ == ns) found.push_back(&child);
    }
    return found;
}

// ---------------------------------------------------------------- parser

struct ElementParser::State {
    ParseLimits limits;
    // Null until the first prepare, then kept and reset for each later parse.
    XML_Parser parser = nullptr;
    Element root;
    // The open elements, innermost last. The pointers stay valid while the child vectors grow:
    // only the innermost element gains children, and its earlier children have already been
    // popped.
    std::vector<Element*> stack;
    // Stays true after the root closes and the stack is empty; parse needs it to tell truncated
    // input from input with no element.
    bool haveRoot = false;
    std::string failCondition;
    std::string failText;

    void stop(std::string condition, std::string text) {
        // Keeps the first reason, since expat may still deliver a callback after being stopped,
        // such as the end of an empty element.
        if (failCondition.empty()) {
            failCondition = std::move(condition);
            failText = std::move(text);
        }
        // XML_FALSE makes the stop final: XML_Parse returns an error, and the parser works again
        // only after a reset.
        XML_StopParser(parser, XML_FALSE);
    }

    // Expat joins namespace URI and local name with SEPARATOR, so "urn:x", 0x1F, "id" splits into
    // "urn:x" and "id". A name without a namespace arrives with no separator and leaves ns empty.
    static void splitName(const char* expanded, std::string& ns, std::string& local) {
        std::string_view view(expanded);
        auto pos = view.find(SEPARATOR);
        if (pos == std::string_view::npos) {
            ns.clear();
            local.assign(view);
        } else {
            ns.assign(view.substr(0, pos));
            local.assign(view.substr(pos + 1));
        }
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* self = static_cast<State*>(data);
        // The size counts the ancestors already open. With maxDepth 64 the root sees 0 and the
        // 64th level sees 63, so the 65th nested element is the first refused.
        if (self->stack.size() >= self->limits.maxDepth) {
            self->stop("policy-violation", "XML nested too deeply");
            return;
        }
        std::string ns;
        std::string local;
        splitName(name, ns, local);
        Element* element = nullptr;
        // An empty stack means the root, as expat itself rejects a second top-level element.
        if (self->stack.empty()) {
            self->root = Element(std::move(local), std::move(ns));
            self->haveRoot = true;
            element = &self->root;
        } else {
            element = &self->stack.back()->addChild(Element(std::move(local), std::move(ns)));
        }
        // Expat passes alternating names and values ending in a null pointer. Namespace
        // declarations are not among them, so they survive only as the namespaces of elements and
        // attributes.
        for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
            std::string attributeNs;
            std::string attributeName;
            splitName(attribute[0], attributeNs, attributeName);
            // An attribute without a prefix has no namespace, even where a default xmlns applies
            // to its element.
            if (attributeNs.empty()) {
                element->setAttribute(attributeName, attribute[1]);
            } else if (attributeNs == XML_NAMESPACE) {
                element->setAttribute("xml:" + attributeName, attribute[1]);
            } else {
                element->setAttribute("{" + attributeNs + "}" + attributeName, attribute[1]);
            }
        }
        self->stack.push_back(element);
    }

    static void XMLCALL onEnd(void* data, const XML_Char* /*name*/) {
        auto* self = static_cast<State*>(data);
        if (!self->stack.empty()) self->stack.pop_back();
    }

    static void XMLCALL onText(void* data, const XML_Char* text, int length) {
        auto* self = static_cast<State*>(data);
        if (!self->stack.empty()) {
            // Expat may split one run of text over several calls, so the pieces are appended. Text
            // on both sides of a child ends up joined: "a", child, "c" is stored as "ac".
            self->stack.back()->appendText(std::string_view(text, static_cast<std::size_t>(length)));
        }
    }

    static void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<State*>(data)->stop("restricted-xml", "document type declarations are not allowed");
    }

    static void XMLCALL onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
        static_cast<State*>(data)->stop("restricted-xml", "entity declarations are not allowed");
    }

    // The XML declaration at the start of a document is not reported here, so it does not trigger
    // this refusal.
    static void XMLCALL onProcessingInstruction(void* data, const XML_Char*, const XML_Char*) {
        static_cast<State*>(data)->stop("restricted-xml", "processing instructions are not allowed");
    }

    static void XMLCALL onComment(void* data, const XML_Char*) {
        static_cast<State*>(data)->stop("restricted-xml", "comments are not allowed");
    }

    void prepare() {
        if (parser == nullptr) {
            parser = XML_ParserCreateNS("UTF-8", SEPARATOR);
            if (parser == nullptr) throw Error("XMLError", "cannot create the XML parser");
        } else {
            XML_ParserReset(parser, "UTF-8");
        }
        // A reset also clears the user data and handlers, so they are set again for every parse,
        // not just after creation.
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &onStart, &onEnd);
        XML_SetCharacterDataHandler(parser, &onText);
        XML_SetStartDoctypeDeclHandler(parser, &onDoctype);
        XML_SetEntityDeclHandler(parser, &onEntity);
        XML_SetProcessingInstructionHandler(parser, &onProcessingInstruction);
        XML_SetCommentHandler(parser, &onComment);
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        // Clears what the previous parse left behind, including a root that was moved from and the
        // stack of a parse that failed midway.
        root = Element();
        stack.clear();
        haveRoot = false;
        failCondition.clear();
        failText.clear();
    }
};

ElementParser::ElementParser(ParseLimits limits) : state_(new State) {
    // The expat parser is created on the first parse that passes the size checks, which is why the
    // destructor tests for null.
    state_->limits = limits;
}

ElementParser::~ElementParser() {
    if (state_->parser != nullptr) XML_ParserFree(state_->parser);
    delete state_;
}

Element ElementParser::parse(std::string_view xml) {
    if (xml.size() > state_->limits.maxBytes) fail("policy-violation", "XML frame too large");
    // Expat takes the length as an int, so this bound still holds when maxBytes is configured
    // above it.
    if (xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        fail("policy-violation", "XML frame too large");
    }
    state_->prepare();
    auto status = XML_Parse(state_->parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    // Must come before the status check: a stop also makes XML_Parse fail, and the recorded
    // condition would be lost behind "not-well-formed".
    if (!state_->failCondition.empty()) fail(state_->failCondition, state_->failText);
    if (status != XML_STATUS_OK) {
        const auto code = XML_GetErrorCode(state_->parser);
        const auto* message = XML_ErrorString(code);
        const std::string text = std::string("XML not well-formed: ") + (message != nullptr ? message : "?");
        // Only the end of the input can leave a token or an element open.
        const bool cut = code == XML_ERROR_UNCLOSED_TOKEN || code == XML_ERROR_PARTIAL_CHAR ||
                         code == XML_ERROR_UNCLOSED_CDATA_SECTION ||
                         (code == XML_ERROR_NO_ELEMENTS && state_->haveRoot);
        // Input that ends after one opening tag gives XML_ERROR_NO_ELEMENTS with haveRoot set,
        // hence "XMLTruncated"; empty input gives the same code without a root and stays a plain
        // "XMLError".
        if (cut) throw Error("XMLTruncated", text, "not-well-formed");
        fail("not-well-formed", text);
    }
    if (!state_->haveRoot) fail("not-well-formed", "XML frame without an element");
    // The caller owns the tree, which keeps no tie to the parser, so the next parse cannot disturb
    // it.
    return std::move(state_->root);
}

Element parseElement(std::string_view xml, const ParseLimits& limits) {
    ElementParser parser(limits);
    return parser.parse(xml);
}

// ---------------------------------------------------------------- serializer

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of a valid UTF-8 sequence allowed by XML 1.0 at `text[i]`, or 0.
std::size_t validSequence(std::string_view text, std::size_t i) {
    char32_t code = 0;
    const std::size_t length = utf8::decodeAt(text, i, code);
    if (code == 0xFFFE || code == 0xFFFF) return 0;  // not XML characters
    return length;
}

void serializeElement(const Element& element, std::string& out, std::string_view parentNs, bool root) {
    // The XML namespace cannot be declared as a default namespace; its
    // prefix is predeclared, so such an element keeps that prefix instead.
    const bool inXmlNamespace = element.ns() == XML_NAMESPACE;
    const std::string_view elementPrefix = inXmlNamespace ? "xml:" : "";
    out.push_back('<');
    out.append(elementPrefix).append(element.name());
    // An element under the xml prefix needs no declaration for itself. The empty xmlns cancels an
    // inherited default, so its children can be written against an empty parent namespace.
    if (inXmlNamespace) {
        if (!root && !parentNs.empty()) out.append(" xmlns=\"\"");
    } else if (!element.ns().empty() && (root || element.ns() != parentNs)) {
        out.append(" xmlns=\"");
        appendEscaped(element.ns(), out);
        out.push_back('"');
    } else if (element.ns().empty() && !parentNs.empty() && !root) {
        out.append(" xmlns=\"\"");
    }
    // Numbering restarts at each element, and each attribute in braces declares its own prefix,
    // even when two share a URI.
    int prefixCounter = 0;
    for (const auto& attribute : element.attributes()) {
        std::string_view name = attribute.name;
        if (name.size() > 2 && name.front() == '{') {
            auto close = name.find('}');
            // A name with no closing brace, or with nothing after it, is left out together with
            // its value.
            if (close == std::string_view::npos || close + 1 >= name.size()) continue;
            std::string prefix = "ns" + std::to_string(prefixCounter++);
            out.append(" xmlns:").append(prefix).append("=\"");
            // For "{urn:x}id" the brace is at 6, so the URI is the 5 characters from 1 and the
            // local name starts at 7, giving xmlns:ns0="urn:x" ns0:id.
            appendEscaped(name.substr(1, close - 1), out);
            out.append("\" ").append(prefix).push_back(':');
            out.append(name.substr(close + 1));
        } else {
            // Stored names such as "xml:lang" go out as they are, since the xml prefix needs no
            // declaration.
            out.push_back(' ');
            out.append(name);
        }
        out.append("=\"");
        appendEscaped(attribute.value, out);
        out.push_back('"');
    }
    if (element.children().empty() && element.text().empty()) {
        out.append("/>");
        return;
    }
    out.push_back('>');
    // All text precedes the children, as the tree does not record where between them it stood.
    appendEscaped(element.text(), out);
    // A prefixed element leaves the default namespace as its parent set it.
    const std::string_view childParentNs =
        inXmlNamespace ? std::string_view{} : std::string_view{element.ns()};
    for (const auto& child : element.children()) serializeElement(child, out, childParentNs, false);
    out.append("</");
    out.append(elementPrefix).append(element.name());
    out.push_back('>');
}

}  // namespace

void appendEscaped(std::string_view text, std::string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Where char is signed, bytes from 0x80 up would be negative and be taken for control
        // characters below.
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            case '\'':
                out.append("&apos;");
                break;
            // Written literally, tabs and line breaks in an attribute value would be read back as
            // spaces, and a carriage return in text as a newline. Character references survive
            // parsing unchanged.
            case '\t':
                out.append("&#9;");
                break;
            case '\n':
                out.append("&#10;");
                break;
            case '\r':
                out.append("&#13;");
                break;
            default:
                if (c < 0x20) {
                    out.append(REPLACEMENT);
                } else if (c < 0x80) {
                    out.push_back(static_cast<char>(c));
                } else {
                    auto length = validSequence(text, i);
                    if (length == 0) {
                        // Only one byte is skipped after a rejected sequence, so a single bad
                        // sequence can yield several replacements.
                        out.append(REPLACEMENT);
                    } else {
                        out.append(text.substr(i, length));
                        i += length;
                        // Continues the while loop past the increment at its end, because i
                        // already stands after the sequence: a two-byte character at 3 moves it to
                        // 5.
                        continue;
                    }
                }
        }
        ++i;
    }
}

void serializeTo(const Element& element, std::string& out) {
    // Appends to out without clearing it. Being written as root, the element declares its own
    // namespace and can stand alone as a message.
    serializeElement(element, out, {}, true);
}

std::string serialize(const Element& element) {
    std::string out;
    out.reserve(256);
    serializeTo(element, out);
    return out;
}

}  // namespace veltra::xmpp
