// The program's own small XML reader: elements, attributes and character
// data into a tree, slash-separated path queries and sibling steps. It reads
// only, and knows no comments, CDATA, document types, references or
// namespaces: such text is taken literally or makes the load fail. Text is
// kept byte for byte.
//
// Load failures give -1 and, for some, one exact line on the message sink
// (standard output by default). Nodes built before a failure stay in the
// tree. Any byte sequence is safe to parse: nothing reads past the text,
// and neither parsing, walking nor destroying a tree recurses, so nesting
// depth is bounded only by memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using XmlMessageSink = void (*)(const char* text, void* context);

// Where the reader's messages go; nullptr restores standard output.
void XmlSetMessageSink(XmlMessageSink sink, void* context);

class XmlNode;

// A non-zero result stops a traversal and becomes its result.
using XmlVisitor = int32_t (*)(XmlNode* node, void* context);

class XmlNode {
public:
    XmlNode() = default;
    virtual ~XmlNode();
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    // Creates a child owned by this node, appended and linked at once.
    XmlNode* append_child();

    // out becomes empty, then the attribute's value when present.
    void attribute(const std::string& attribute_name, std::string& out) const;

    // Pre-order over this node's subtree, this node first.
    int32_t traverse(XmlVisitor visitor, void* context);

    // Drops children, attributes, text and name.
    void clear();

    std::string name;
    std::optional<std::string> text;
    int32_t depth = 0;
    XmlNode* parent = nullptr;
    XmlNode* next = nullptr;
    XmlNode* previous = nullptr;
    std::vector<std::unique_ptr<XmlNode>> children;
    std::map<std::string, std::string> attributes;
};

class XmlDocument {
public:
    XmlDocument() = default;
    virtual ~XmlDocument() = default;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // 0 or -1. Reads the file's bytes up to its end or first NUL; a missing,
    // unreadable or empty file, or one of 2 GiB or more, gives -1. current
    // becomes root whatever the result.
    int32_t load_file(const std::string& path);

    // 0 or -1; null gives -1. The text ends at its first NUL, as a C text
    // does. A second parse replaces the tree and clears current and
    // last_found.
    int32_t parse(const char* text);
    int32_t parse(const std::string& text);

    // A leading '/' or '\' starts at root, otherwise at current (root when
    // current is null). Each segment matches the first node of that name
    // in pre-order at any depth below the node reached, itself included.
    XmlNode* find(const std::string& path);
    bool text_at(const std::string& path, std::string& out);
    bool attribute_at(const std::string& path, const std::string& attribute_name, std::string& out);

    void rewind() { current = &root; }
    void set_current(XmlNode* node) { current = node; }
    // current's next sibling; moves current there when advance is set and
    // there is one. Null when current is null.
    XmlNode* next_sibling(bool advance);

    int32_t cursor = 0;
    std::string source;
    std::string version = "1.0";
    std::string encoding = "GB2312";
    XmlNode root;
    XmlNode* current = nullptr;
    XmlNode* last_found = nullptr;

private:
    int32_t parse_source();
    void read_declaration();
    int32_t read_root();
    int32_t read_content(XmlNode* element);
};
