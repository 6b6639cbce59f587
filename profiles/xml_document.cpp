/*
 * Turns XML text held in memory into a tree of owned nodes and answers path queries on it. Both
 * load_file and parse drop the old tree, fill source and pass through parse_source, which reads
 * the declaration, then the root tag, then everything inside it. read_content moves cursor through
 * source tag by tag, hands each start tag to ReadStartTag and hangs the result under the innermost
 * open element. Nodes own their children, while parent, next, previous, current and last_found are
 * plain pointers that dangle once the tree is cleared. Queries therefore belong after a load, and
 * kept node pointers must be dropped before the next one.
 */
#include "xml_document.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

constexpr const char* kWhitespace = " \t\r\n";
// Doubles as "not found" and "no attribute read yet" throughout the parser.
constexpr size_t kNone = std::string::npos;
// cursor is a 32-bit offset, so longer texts cannot be indexed.
constexpr size_t kMaxSource = static_cast<size_t>(std::numeric_limits<int32_t>::max());

void WriteToStdout(const char* text, void*) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// One sink serves every document. It is never null, because XmlSetMessageSink puts WriteToStdout
// in place of null, so Message calls it without a check.
XmlMessageSink g_sink = WriteToStdout;
void* g_sinkContext = nullptr;

// The text passed to the sink lives only for the duration of the call; a sink that wants to keep
// it must copy it.
void Message(const std::string& text) { g_sink(text.c_str(), g_sinkContext); }

// Returns a view into the caller's text, not a copy, so it lasts only as long as that text. A
// blank or empty input gives an empty view.
std::string_view Trim(std::string_view s) {
    size_t b = s.find_first_not_of(kWhitespace);
    if (b == kNone) return {};
    size_t e = s.find_last_not_of(kWhitespace);
    return s.substr(b, e - b + 1);
}

// Finds a character from positions that only grow, remembering the last
// answer, so a tag with many attributes costs one pass per quote kind
// instead of one pass per attribute.
class ForwardFinder {
public:
    ForwardFinder(std::string_view text, char c) : text_(text), c_(c) {}
    size_t next(size_t from) {
        // The remembered answer still holds when the new start lies between the old start and that
        // answer, as nothing was found in between: after next(3) gave 4, next(4) gives 4 without a
        // search. A remembered "none" holds for every later start. A smaller start just searches
        // again.
        if (known_ && from >= from_ && (result_ == kNone || result_ >= from)) return result_;
        from_ = from;
        result_ = text_.find(c_, from);
        known_ = true;
        return result_;
    }

private:
    std::string_view text_;
    char c_;
    bool known_ = false;
    size_t from_ = 0;
    size_t result_ = kNone;
};

// Reads a start tag into the node's name and attributes. On failure the
// node keeps an empty name and no attributes.
bool ReadStartTag(std::string_view tag, XmlNode* node) {
    tag = Trim(tag);
    node->attributes.clear();
    size_t space = tag.find_first_of(kWhitespace);
    if (space == kNone) {
        node->name = std::string(tag);
        return true;
    }
    // Collected aside and moved into the node only at the end, so that a failure halfway leaves no
    // partial attributes behind.
    std::map<std::string, std::string> attributes;
    ForwardFinder dq(tag, '"'), sq(tag, '\'');
    size_t scan = space + 1;
    size_t lastClose = kNone;
    for (;;) {
        // The search resumes after the previous closing quote, so an equals sign inside a value
        // does not start another attribute.
        size_t eq = tag.find('=', scan);
        if (eq == kNone) break;
        std::string_view name = Trim(tag.substr(scan, eq - scan));
        size_t open = dq.next(eq + 1);
        if (open == kNone) open = sq.next(eq + 1);
        if (open == kNone) return false;
        size_t close = dq.next(open + 1);
        if (close == kNone) close = sq.next(open + 1);
        if (close == kNone) return false;
        // emplace does not overwrite: when a name is repeated, the first value stays.
        attributes.emplace(std::string(name), std::string(Trim(tag.substr(open + 1, close - open - 1))));
        scan = close + 1;
        lastClose = close;
    }
    // A tag with a space in it must hold at least one quoted value and end right at the last
    // closing quote; "br clear" fails here, as does stray text after the final value.
    if (lastClose == kNone || lastClose + 1 != tag.size()) return false;
    node->name = std::string(tag.substr(0, space));
    node->attributes = std::move(attributes);
    return true;
}

// Destroys whole subtrees one node at a time, so a deep tree does not
// exhaust the stack through nested destructors.
void DestroyAll(std::vector<std::unique_ptr<XmlNode>> pending) {
    while (!pending.empty()) {
        std::unique_ptr<XmlNode> node = std::move(pending.back());
        pending.pop_back();
        // The children are moved out before the node dies at the end of this pass, so its own
        // destructor finds an empty list and goes no deeper.
        for (auto& child : node->children) pending.push_back(std::move(child));
        node->children.clear();
    }
}

}  // namespace

void XmlSetMessageSink(XmlMessageSink sink, void* context) {
    g_sink = sink ? sink : WriteToStdout;
    g_sinkContext = sink ? context : nullptr;
}

XmlNode::~XmlNode() { DestroyAll(std::move(children)); }

// The sibling links are set before push_back, while back() is still the previous last child. Node
// addresses stay valid when the vector grows, since only the owning pointers move.
XmlNode* XmlNode::append_child() {
    auto child = std::make_unique<XmlNode>();
    child->parent = this;
    child->depth = depth + 1;
    if (!children.empty()) {
        children.back()->next = child.get();
        child->previous = children.back().get();
    }
    children.push_back(std::move(child));
    return children.back().get();
}

// An absent attribute and an empty one look the same to the caller.
void XmlNode::attribute(const std::string& attribute_name, std::string& out) const {
    out.clear();
    auto it = attributes.find(attribute_name);
    if (it != attributes.end()) out = it->second;
}

int32_t XmlNode::traverse(XmlVisitor visitor, void* context) {
    if (!visitor) return 0;
    std::vector<XmlNode*> stack{this};
    while (!stack.empty()) {
        XmlNode* node = stack.back();
        stack.pop_back();
        // The visitor runs before the node's children are stacked, so it may append children to
        // this node and they are visited too. It must not destroy nodes still waiting on the
        // stack, such as later siblings.
        if (int32_t r = visitor(node, context)) return r;
        // Pushed in reverse so that the first child is popped first, which gives document order.
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(it->get());
    }
    return 0;
}

void XmlNode::clear() {
    DestroyAll(std::move(children));
    children.clear();
    attributes.clear();
    text.reset();
    name.clear();
}

int32_t XmlDocument::load_file(const std::string& path) {
    root.clear();
    current = last_found = nullptr;
    source.clear();
    version = "1.0";
    encoding = "GB2312";
    cursor = 0;

    int32_t result = -1;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        // Stays -1 when seeking fails, so the size test below rejects that case together with an
        // empty file.
        off_t size = -1;
        if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
        if (size > 0 && static_cast<unsigned long long>(size) <= kMaxSource && fseeko(f, 0, SEEK_SET) == 0) {
            std::string bytes(static_cast<size_t>(size), '\0');
            size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
            if (!std::ferror(f)) {
                bytes.resize(got);
                source = bytes.substr(0, bytes.find('\0'));
                result = parse_source();
            }
        }
        std::fclose(f);
    }
    current = &root;
    return result;
}

int32_t XmlDocument::parse(const char* text) {
    // Checked here because building a std::string from a null pointer is undefined.
    if (!text) return -1;
    return parse(std::string(text));
}

int32_t XmlDocument::parse(const std::string& text) {
    root.clear();
    current = last_found = nullptr;
    version = "1.0";
    encoding = "GB2312";
    cursor = 0;
    source = text.substr(0, text.find('\0'));
    // Measured after the cut at the first NUL, whereas load_file measures the whole file.
    if (source.size() > kMaxSource) {
        source.clear();
        return -1;
    }
    return parse_source();
}

int32_t XmlDocument::parse_source() {
    read_declaration();
    return read_root();
}

void XmlDocument::read_declaration() {
    cursor = 0;
    size_t word = source.find("version");
    // Without the word "version" the encoding is not looked for either, and both keep their
    // defaults. The encoding is only recorded; no bytes are converted by it.
    if (word == kNone) return;
    // The closing quote is sought from the second character after the
    // opening one, as the original reader did.
    auto quoted = [this](size_t from, const char* fallback) {
        for (char q : {'"', '\''}) {
            size_t open = source.find(q, from);
            if (open == kNone) continue;
            size_t close = source.find(q, open + 2);
            if (close != kNone) return source.substr(open + 1, close - open - 1);
        }
        return std::string(fallback);
    };
    version = quoted(word + 7, "1.0");
    size_t enc = source.find("encoding");
    encoding = enc == kNone ? std::string("GB2312") : quoted(enc + 8, "GB2312");
}

int32_t XmlDocument::read_root() {
    size_t prolog = source.rfind("?>");
    size_t lt = source.find('<', prolog == kNone ? 0 : prolog + 2);
    if (lt == kNone) {
        Message("ERROR: It is not XML Document.\n");
        return -1;
    }
    size_t gt = source.find('>', lt + 1);
    // Rejects "<>", where the closing bracket directly follows the opening one; a one-letter name
    // such as "<a>" just passes.
    if (gt == kNone || gt < lt + 2) {
        Message("ERROR: There is no tag name int the XML root.\n");
        return -1;
    }
    std::string name = source.substr(lt + 1, gt - lt - 1);
    // Only the name is kept from the root's start tag: list v="1" becomes list, and the root gets
    // no attributes.
    if (size_t space = name.find(' '); space != kNone) name.resize(space);
    root.name = name;
    // The cast cannot overflow, because both callers limit source to kMaxSource bytes.
    cursor = static_cast<int32_t>(gt + 1);
    // Only whether the end tag occurs matters; memmem stays linear where a
    // naive search would be quadratic on a long, repetitive name.
    const std::string end = "/" + root.name;
    if (!memmem(source.data(), source.size(), end.data(), end.size())) {
        Message("ERROR: Root tag nomatch.\n");
        return -1;
    }
    return read_content(&root);
}

// Reads the content of element and, depth first, of every element opened
// inside it. An explicit stack of open elements stands in for recursion;
// messages name the innermost open element, as a recursive reader would.
int32_t XmlDocument::read_content(XmlNode* element) {
    std::vector<XmlNode*> open{element};
    const std::string_view src(source);
    while (!open.empty()) {
        XmlNode* e = open.back();
        if (static_cast<size_t>(cursor) >= src.size()) {
            Message("Error: without a finish tag for <" + e->name + ">.\n");
            return -1;
        }
        size_t start = src.find_first_not_of(kWhitespace, static_cast<size_t>(cursor));
        size_t lt = start == kNone ? kNone : src.find('<', start);
        size_t gt = lt == kNone ? kNone : src.find('>', lt + 1);
        if (gt == kNone) {
            Message("Error: Without a finish tag for <" + e->name + ">.\n");
            return -1;
        }
        // Leading whitespace is skipped but trailing whitespace stays. Each later run of text
        // replaces the earlier one: an element holding "one", a child and then "two" ends with the
        // text "two".
        if (lt > start) e->text = std::string(src.substr(start, lt - start));
        std::string_view tag = src.substr(lt + 1, gt - lt - 1);
        cursor = static_cast<int32_t>(gt + 1);

        if (!tag.empty() && tag.front() == '/') {
            // The end tag must equal the innermost open name byte for byte, so even a space before
            // its bracket fails the load.
            if (tag.substr(1) != e->name) {
                Message("ERROR: Can't find a end tag for <" + e->name + ">.\n");
                return -1;
            }
            // Popping the root's own entry ends the loop; whatever follows its end tag is not
            // read.
            open.pop_back();
            continue;
        }
        // Attached before its tag is read, so a malformed tag leaves a nameless child in the tree.
        XmlNode* child = e->append_child();
        const bool selfClosing = !tag.empty() && tag.back() == '/';
        if (selfClosing) tag.remove_suffix(1);
        if (!ReadStartTag(tag, child)) return -1;
        // A self-closing element has no content to read, so the next tag still belongs to e.
        if (!selfClosing) open.push_back(child);
    }
    return 0;
}

XmlNode* XmlDocument::find(const std::string& path) {
    last_found = nullptr;
    XmlNode* node = nullptr;
    size_t pos = 0;
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
        node = &root;
        pos = 1;
    } else {
        if (!current) current = &root;
        node = current;
    }
    bool anySegment = false;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == kNone) slash = path.size();
        std::string_view segment(path.data() + pos, slash - pos);
        pos = slash + 1;
        // Empty segments are skipped, so doubled and trailing slashes do not matter, but a path
        // with nothing else finds nothing.
        if (segment.empty()) continue;
        anySegment = true;
        XmlNode* match = nullptr;
        std::vector<XmlNode*> stack{node};
        while (!stack.empty() && !match) {
            XmlNode* n = stack.back();
            stack.pop_back();
            // The starting node is tested as well, so "/a/a" on a root named a gives the root
            // twice.
            if (n->name == segment) match = n;
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
        }
        // There is no going back: if the first match for one segment lacks the next, the search
        // fails even when a later node of the same name has it.
        if (!match) return nullptr;
        node = match;
    }
    if (!anySegment) return nullptr;
    last_found = node;
    return node;
}

bool XmlDocument::text_at(const std::string& path, std::string& out) {
    XmlNode* node = find(path);
    // An unknown path leaves out untouched; a node without text gives true and an empty out.
    if (!node) return false;
    out = node->text.value_or("");
    return true;
}

bool XmlDocument::attribute_at(const std::string& path, const std::string& attribute_name, std::string& out) {
    XmlNode* node = find(path);
    if (!node) return false;
    // The result tells only that the node exists; a missing attribute still gives true, with out
    // emptied.
    node->attribute(attribute_name, out);
    return true;
}

XmlNode* XmlDocument::next_sibling(bool advance) {
    if (!current) return nullptr;
    XmlNode* n = current->next;
    if (advance && n) current = n;
    return n;
}
