/*
 * Pins down how XmlDocument turns text or a file into a node tree, what it reports on failure and
 * how path queries work on the result. Table-driven cases parse an input and compare the return
 * code, the messages and a one-line Dump of the tree; single tests follow node links, lookups and
 * sibling steps. The document carries two pointers between calls: current, where relative queries
 * start, and last_found, the latest query's result. parse() leaves current null, so a test sets it
 * through rewind(), set_current() or a relative find() before it steps through siblings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "profiles_test_util.h"
#include "xml_document.h"

using profilestest::Dump;
using profilestest::XmlMessages;

namespace {

struct ParseCase {
    const char* name;
    std::string input;
    int32_t result;
    // Compared whole, line breaks included. Some failures are silent, so an empty string can go
    // with a result of -1, as in BareAttributeFails.
    std::string messages;
    std::string tree;  // Dump of root afterwards
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in failure reports
// instead of the struct's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// The result becomes part of the test's name, so it must be unique within the suite and hold only
// letters, digits and underscores.
std::string CaseName(const testing::TestParamInfo<ParseCase>& info) { return info.param.name; }

class XmlParseTest : public testing::TestWithParam<ParseCase> {};

// Nodes built before a failure stay in the tree, so failed loads are dumped too. The check for the
// root's end is met by a slash and the root name even in plain text: <xml><a/> stops there with
// "Root tag nomatch", while <xml><b>/xml</b><a> gets past it through b's text and fails later, at
// <a>.
TEST_P(XmlParseTest, ResultMessagesAndTree) {
    const ParseCase& c = GetParam();
    XmlDocument doc;
    // Nothing ties this object to doc, yet the parser's messages land in it, so it has to exist
    // before parse() runs.
    XmlMessages messages;
    EXPECT_EQ(doc.parse(c.input), c.result);
    EXPECT_EQ(messages.text, c.messages);
    // Dump puts a space between children, and a nameless node adds nothing but its place. So r{}
    // has one nameless child where plain r has none, and the space before the brace in xml{a }
    // stands for the half-read node after a.
    EXPECT_EQ(Dump(doc.root), c.tree);
}

// Trees that load.
INSTANTIATE_TEST_SUITE_P(
    Wellformed, XmlParseTest,
    testing::Values(
        ParseCase{"ElementsAttributesText", "<xml><a x=\"1\">hi</a><b/></xml>", 0, "", "xml{a[x=1]\"hi\" b}"},
        ParseCase{"DeclarationAndWhitespace",
                  "<?xml version=\"1.0\"?>\n<xml>\n  <a\tx = \" v \" />\r\n</xml>\n", 0, "", "xml{a[x=v]}"},
        ParseCase{"RootAttributesAreNotRead", "<xml version=\"2\" a=\"b\"><c/></xml>", 0, "", "xml{c}"},
        ParseCase{"FirstOfTwinAttributesStays", "<r><a x=\"1\" x=\"2\"/></r>", 0, "", "r{a[x=1]}"},
        ParseCase{"AttributesNeedNoSpaceBetween", "<r><a x=\"1\"y=\"2\"/></r>", 0, "", "r{a[x=1,y=2]}"},
        ParseCase{"SingleQuotes", "<r><a x='1' y='2'/></r>", 0, "", "r{a[x=1,y=2]}"},
        // The later double quote opens the first value, so it reads across.
        ParseCase{"SingleThenDoubleQuotesReadAcross", "<r><a x='1' y=\"2\"/></r>", 0, "", "r{a[x=2]}"},
        ParseCase{"QuotesOfMixedKinds", "<r><a x=\"1'/></r>", 0, "", "r{a[x=1]}"},
        ParseCase{"EntitiesStayAsWritten", "<r><a x=\"&amp;\">a &lt; b</a></r>", 0, "", "r{a[x=&amp;]\"a &lt; b\"}"},
        ParseCase{"MultiLineTextKeepsFinalLineBreak", "<r><list>\n   a;b;c\n</list></r>", 0, "",
                  "r{list\"a;b;c\n\"}"},
        ParseCase{"TextIsLastRunBeforeATag", "<r>one<a/>two<b/>  </r>", 0, "", "r\"two\"{a b}"},
        ParseCase{"TrailingWhitespaceOfTextKept", "<r><a>x  </a></r>", 0, "", "r{a\"x  \"}"},
        ParseCase{"EmptyElementHasNoText", "<r><a></a><b> </b></r>", 0, "", "r{a b}"},
        ParseCase{"TextAfterRootIsIgnored", "<r></r>garbage<", 0, "", "r"},
        ParseCase{"EmptyTagIsANamelessElement", "<r><></></r>", 0, "", "r{}"},
        ParseCase{"NestedSameNames", "<a><a><a/></a></a>", 0, "", "a{a{a}}"}),
    CaseName);

// Loads that fail, with the nodes built before the failure.
INSTANTIATE_TEST_SUITE_P(
    Malformed, XmlParseTest,
    testing::Values(
        ParseCase{"EmptyText", "", -1, "ERROR: It is not XML Document.\n", ""},
        ParseCase{"OnlyADeclaration", "<?xml version=\"1.0\"?>\n", -1, "ERROR: It is not XML Document.\n", ""},
        ParseCase{"NoTagAfterLastPrologEnd", "<r></r><?pi ?>", -1, "ERROR: It is not XML Document.\n", ""},
        ParseCase{"EmptyRootTag", "<>", -1, "ERROR: There is no tag name int the XML root.\n", ""},
        ParseCase{"RootTagNeverClosed", "<xml", -1, "ERROR: There is no tag name int the XML root.\n", ""},
        ParseCase{"NoEndTagForRoot", "<xml><a/>", -1, "ERROR: Root tag nomatch.\n", "xml"},
        ParseCase{"SelfClosingRootKeepsSlash", "<xml/>", -1, "ERROR: Root tag nomatch.\n", "xml/"},
        ParseCase{"CommentBeforeRoot", "<!--c--><xml></xml>", -1, "ERROR: Root tag nomatch.\n", "!--c--"},
        ParseCase{"MismatchedEndTag", "<xml><a></b></xml>", -1, "ERROR: Can't find a end tag for <a>.\n", "xml{a}"},
        ParseCase{"EndTagWithSpace", "<xml><a></a ></xml>", -1, "ERROR: Can't find a end tag for <a>.\n", "xml{a}"},
        ParseCase{"NothingAfterLastToken", "<xml><b>/xml</b><a>", -1, "Error: without a finish tag for <a>.\n",
                  "xml{b\"/xml\" a}"},
        ParseCase{"OnlyWhitespaceAfterLastToken", "<xml><b>/xml</b><a>  \n", -1,
                  "Error: Without a finish tag for <a>.\n", "xml{b\"/xml\" a}"},
        ParseCase{"TextWithoutTagAfterLastToken", "<xml><b>/xml</b><a> text", -1,
                  "Error: Without a finish tag for <a>.\n", "xml{b\"/xml\" a}"},
        ParseCase{"TagWithoutCloseAtEnd", "<xml><b>/xml</b><a><c", -1, "Error: Without a finish tag for <a>.\n",
                  "xml{b\"/xml\" a}"},
        ParseCase{"CommentInsideFailsSilently", "<xml><a>1</a><!-- note --><b>2</b></xml>", -1, "",
                  "xml{a\"1\" }"},
        ParseCase{"BareAttributeFails", "<xml><a/><b c/></xml>", -1, "", "xml{a }"},
        ParseCase{"UnquotedValueFails", "<xml><b c=1/></xml>", -1, "", "xml{}"},
        ParseCase{"GreaterThanInValueEndsTag", "<xml><a x=\"1>2\"/></xml>", -1, "", "xml{}"},
        ParseCase{"TextAfterLastValueFails", "<xml><a x=\"1\" y/></xml>", -1, "", "xml{}"},
        ParseCase{"FailureKeepsEarlierNodes", "<xml><a>1</a><b x=\"2\"/><c><d/></c><e></xml>", -1,
                  "ERROR: Can't find a end tag for <e>.\n", "xml{a\"1\" b[x=2] c{d} e}"}),
    CaseName);

struct DeclarationCase {
    const char* name;
    std::string input;
    std::string version;
    // GB2312 is the default. It also stays when the text names an encoding but no version, because
    // the encoding is read only once a version was found.
    std::string encoding;
};

void PrintTo(const DeclarationCase& c, std::ostream* os) { *os << c.name; }

class XmlDeclarationTest : public testing::TestWithParam<DeclarationCase> {};

TEST_P(XmlDeclarationTest, VersionAndEncoding) {
    XmlDocument doc;
    // Keeps parser messages off standard output, where they go by default; neither they nor the
    // return code are checked here.
    XmlMessages quiet;
    doc.parse(GetParam().input);
    EXPECT_EQ(doc.version, GetParam().version);
    EXPECT_EQ(doc.encoding, GetParam().encoding);
}

// In EmptyVersionReadsOn the second quote is passed over as a possible end, so it becomes the
// first character of the value, which then runs up to the quote before x. WordsFoundAnywhere shows
// that the search for version is not confined to a declaration: the one inside the root's
// attribute counts.
INSTANTIATE_TEST_SUITE_P(
    All, XmlDeclarationTest,
    testing::Values(
        DeclarationCase{"DoubleQuoted", "<?xml version=\"1.1\" encoding=\"UTF-8\"?><r></r>", "1.1", "UTF-8"},
        DeclarationCase{"SingleQuoted", "<?xml version='1.0' encoding='ISO-8859-1'?><r></r>", "1.0", "ISO-8859-1"},
        DeclarationCase{"NoDeclaration", "<r></r>", "1.0", "GB2312"},
        DeclarationCase{"EncodingIgnoredWithoutVersion", "<?xml encoding=\"UTF-8\"?><r></r>", "1.0", "GB2312"},
        DeclarationCase{"UnquotedVersion", "<?xml version=1?><r></r>", "1.0", "GB2312"},
        // The closing quote is sought from the second character after the opening one.
        DeclarationCase{"EmptyVersionReadsOn", "<?xml version=\"\" encoding=\"x\"?><r></r>", "\" encoding=", "x"},
        DeclarationCase{"WordsFoundAnywhere", "<r a=\"version='7'\"></r>", "7", "GB2312"}),
    [](const testing::TestParamInfo<DeclarationCase>& info) { return std::string(info.param.name); });

TEST(XmlNodeTest, CreationLinksSiblingsParentAndDepth) {
    XmlDocument doc;
    ASSERT_EQ(doc.parse("<r><a><x/></a><b/><c/></r>"), 0);
    const XmlNode& r = doc.root;
    // Has to stop the test on a mismatch, since the lines below index three children.
    ASSERT_EQ(r.children.size(), 3u);
    XmlNode* a = r.children[0].get();
    XmlNode* b = r.children[1].get();
    XmlNode* c = r.children[2].get();
    EXPECT_EQ(r.depth, 0);
    EXPECT_EQ(r.parent, nullptr);
    EXPECT_EQ(a->depth, 1);
    EXPECT_EQ(a->children[0]->depth, 2);
    EXPECT_EQ(a->children[0]->parent, a);
    // The root is a member of the document, not a separately allocated node, so the parent links
    // of its children point into doc itself.
    EXPECT_EQ(b->parent, &doc.root);
    EXPECT_EQ(a->previous, nullptr);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->previous, a);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->next, nullptr);
    // Sibling links stay within one parent: x is followed by b in the text, but b belongs to r, so
    // x has no next.
    EXPECT_EQ(a->children[0]->next, nullptr);
}

TEST(XmlNodeTest, AttributeLookup) {
    XmlNode n;
    n.attributes = {{"a", "1"}, {"", "empty name"}};
    std::string out = "stale";
    n.attribute("a", out);
    EXPECT_EQ(out, "1");
    // A missing attribute clears the output rather than leaving the old value in it.
    n.attribute("missing", out);
    EXPECT_EQ(out, "");
    // The empty string is a key like the others and does not mean "no name".
    n.attribute("", out);
    EXPECT_EQ(out, "empty name");
}

TEST(XmlNodeTest, TraverseIsPreorderAndStopsOnNonZero) {
    XmlDocument doc;
    ASSERT_EQ(doc.parse("<r><a><x/><y/></a><b><z/></b></r>"), 0);
    struct Walk {
        std::string names;
        // Left empty, it stops nothing here, because each node in this tree has a name.
        std::string stopAt;
    };
    // State travels through the void pointer, so the lambda captures nothing and can be passed as
    // a plain function.
    auto visit = [](XmlNode* n, void* ctx) -> int32_t {
        auto* w = static_cast<Walk*>(ctx);
        w->names += n->name;
        return n->name == w->stopAt ? 7 : 0;
    };
    Walk all;
    EXPECT_EQ(doc.root.traverse(visit, &all), 0);
    EXPECT_EQ(all.names, "raxybz");
    Walk part{"", "y"};
    // The visitor's 7 comes back unchanged as the result of traverse(). The walk ends right at y,
    // so b and z are not visited.
    EXPECT_EQ(doc.root.traverse(visit, &part), 7);
    EXPECT_EQ(part.names, "raxy");
    Walk sub;
    // A walk started below the root covers that node and its descendants and does not climb back
    // to the parent.
    EXPECT_EQ(doc.root.children[1]->traverse(visit, &sub), 0);
    EXPECT_EQ(sub.names, "bz");
}

// The first profile is empty and only the second holds an inner, so a query that settles on the
// first match can be told from one that tries them all. The other element between them shows
// whether sibling steps filter by name.
const char* kQueryDocument =
    "<xml>\n"
    "  <profileList>\n"
    "    <profile name=\"p1\"/>\n"
    "    <other name=\"o\"/>\n"
    "    <profile name=\"p2\"><inner name=\"i\"/></profile>\n"
    "  </profileList>\n"
    "  <datalist><zune><vcodec default=\"1\">a;b</vcodec></zune></datalist>\n"
    "</xml>\n";

struct QueryCase {
    const char* name;
    std::string path;
    std::string found;  // the "name" attribute or the tag name; "null" for none
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class XmlQueryTest : public testing::TestWithParam<QueryCase> {};

TEST_P(XmlQueryTest, FindFromRoot) {
    XmlDocument doc;
    ASSERT_EQ(doc.parse(kQueryDocument), 0);
    // Needed for the last check in the cases with a leading slash: find() leaves current alone for
    // those, so it would still be null.
    doc.rewind();
    XmlNode* n = doc.find(GetParam().path);
    std::string found = "null";
    if (n) {
        n->attribute("name", found);
        // The lookup has already replaced "null". An empty result means the node has no name
        // attribute, so the tag name stands for it, as for xml/xml.
        if (found.empty()) found = n->name;
    }
    EXPECT_EQ(found, GetParam().found);
    EXPECT_EQ(doc.last_found, n);
    EXPECT_EQ(doc.current, &doc.root);
}

// Each segment takes the first match in document order from the previous match downwards, that
// node included, and there is no going back. For profileList/profile/inner the second segment
// settles on p1, which has no children, so the result is null although p2 holds an inner. Runs of
// slashes count as one, and a backslash is accepted only at the start.
INSTANTIATE_TEST_SUITE_P(
    All, XmlQueryTest,
    testing::Values(QueryCase{"Relative", "xml/profileList/profile", "p1"},
                    QueryCase{"LeadingSlash", "/xml/profileList/profile", "p1"},
                    QueryCase{"LeadingBackslash", "\\xml/profileList/profile", "p1"},
                    QueryCase{"DoubledAndTrailingSlashes", "xml//profileList///profile/", "p1"},
                    QueryCase{"EmptyPath", "", "null"}, QueryCase{"OnlySlash", "/", "null"},
                    QueryCase{"OnlySlashes", "//", "null"}, QueryCase{"MatchesAtAnyDepth", "profile", "p1"},
                    QueryCase{"SegmentMayMatchItself", "xml/xml", "xml"},
                    QueryCase{"SearchesBelowFirstMatchOnly", "profileList/profile/inner", "null"},
                    QueryCase{"DeepMatch", "xml/inner", "i"}, QueryCase{"CaseSensitive", "Profile", "null"},
                    QueryCase{"BackslashInsideIsNotASeparator", "xml/profileList\\profile", "null"},
                    QueryCase{"Missing", "xml/nosuch", "null"},
                    QueryCase{"ListElement", "xml/datalist/zune/vcodec", "vcodec"}),
    [](const testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

TEST(XmlQueryRulesTest, RelativeQueriesStartAtCurrentAndDoNotMoveIt) {
    XmlDocument doc;
    ASSERT_EQ(doc.parse(kQueryDocument), 0);
    // parse() alone leaves current null, unlike load_file(), after which it is the root.
    EXPECT_EQ(doc.current, nullptr);
    // An absolute query leaves current alone; a relative one sets it first.
    ASSERT_NE(doc.find("/xml"), nullptr);
    EXPECT_EQ(doc.current, nullptr);
    ASSERT_NE(doc.find("zune"), nullptr);
    EXPECT_EQ(doc.current, &doc.root);

    // Index 2 is p2: the children of profileList are p1, other and p2, and whitespace between tags
    // makes no nodes.
    XmlNode* second = doc.root.children[0]->children[2].get();
    doc.set_current(second);
    std::string name;
    // The search begins with current itself, so p2 matches at once and p1, which comes earlier in
    // the document, is not considered.
    ASSERT_TRUE(doc.attribute_at("profile", "name", name));
    EXPECT_EQ(name, "p2");
    // datalist lies outside the subtree of p2. The failed query also resets last_found, so no
    // older result lingers there.
    EXPECT_FALSE(doc.attribute_at("datalist", "name", name));
    EXPECT_EQ(doc.last_found, nullptr);
    ASSERT_TRUE(doc.attribute_at("/xml/profileList/profile", "name", name));
    EXPECT_EQ(name, "p1");
    EXPECT_EQ(doc.current, second);
}

TEST(XmlQueryRulesTest, TextAndAttributeOutputs) {
    XmlDocument doc;
    ASSERT_EQ(doc.parse(kQueryDocument), 0);
    std::string out = "stale";
    EXPECT_TRUE(doc.text_at("xml/datalist/zune/vcodec", out));
    EXPECT_EQ(out, "a;b");
    out = "stale";
    // The element exists but has no text: the call succeeds and empties the output. When the path
    // itself is not found, as below, the output keeps its old value.
    EXPECT_TRUE(doc.text_at("xml/profileList/profile", out));
    EXPECT_EQ(out, "");
    out = "stale";
    EXPECT_FALSE(doc.text_at("xml/none", out));
    EXPECT_EQ(out, "stale");
    EXPECT_TRUE(doc.attribute_at("vcodec", "default", out));
    EXPECT_EQ(out, "1");
    // The result tells whether the element was found, not the attribute; a missing attribute still
    // gives true and an empty string.
    EXPECT_TRUE(doc.attribute_at("vcodec", "missing", out));
    EXPECT_EQ(out, "");
}

TEST(XmlQueryRulesTest, SiblingStepsFollowLinksWhateverTheName) {
    XmlDocument doc;
    ASSERT_EQ(doc.parse(kQueryDocument), 0);
    EXPECT_EQ(doc.next_sibling(true), nullptr);  // no current yet
    doc.rewind();
    doc.set_current(doc.find("xml/profileList/profile"));
    // With false the step only looks ahead and current stays put, so a second call returns the
    // same node.
    XmlNode* peek = doc.next_sibling(false);
    ASSERT_NE(peek, nullptr);
    EXPECT_EQ(peek->name, "other");
    EXPECT_EQ(doc.next_sibling(false), peek);
    std::string names;
    while (XmlNode* n = doc.next_sibling(true)) names += n->name + ";";
    EXPECT_EQ(names, "other;profile;");
    // Running off the end returns null but leaves current on the last sibling instead of clearing
    // it.
    EXPECT_EQ(doc.current->attributes.at("name"), "p2");
}

TEST(XmlQueryRulesTest, QueriesOnAPartlyLoadedDocument) {
    XmlDocument doc;
    XmlMessages quiet;
    // The comment makes the load fail without a message. By then both earlier p elements are
    // linked, a nameless node stands where the comment was, and the third p is not built.
    ASSERT_EQ(doc.parse("<xml><list><p name=\"a\"/><p name=\"b\"/><!-- cut --><p name=\"c\"/></list></xml>"), -1);
    doc.rewind();
    std::vector<std::string> names;
    doc.set_current(doc.find("xml/list/p"));
    names.push_back(doc.current->attributes["name"]);
    while (XmlNode* n = doc.next_sibling(true)) names.push_back(n->name.empty() ? "<failed>" : n->attributes["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "<failed>"}));
}

TEST(XmlDocumentTest, QueryBeforeAnyLoadStartsAtEmptyRoot) {
    XmlDocument doc;
    std::string out;
    EXPECT_EQ(doc.find("xml"), nullptr);
    // The relative find() moves current to the root even though nothing was loaded and nothing is
    // found.
    EXPECT_EQ(doc.current, &doc.root);
    EXPECT_FALSE(doc.text_at("/xml", out));
}

TEST(XmlDocumentTest, NullTextFails) {
    XmlDocument doc;
    XmlMessages messages;
    // The cast makes this a null const char*. It fails silently, whereas an empty string reports
    // that it is not an XML document.
    EXPECT_EQ(doc.parse(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(messages.text, "");
}

TEST(XmlDocumentTest, SecondParseReplacesTheTree) {
    XmlDocument doc;
    ASSERT_EQ(doc.parse("<?xml version=\"2\"?><a><b/></a>"), 0);
    doc.rewind();
    ASSERT_NE(doc.find("b"), nullptr);
    ASSERT_EQ(doc.parse("<c></c>"), 0);
    EXPECT_EQ(Dump(doc.root), "c");
    // Version falls back to the default because the second text has no declaration; the 2 from the
    // first must not carry over.
    EXPECT_EQ(doc.version, "1.0");
    // Both pointers referred to nodes of the replaced tree, so they have to be cleared with it.
    EXPECT_EQ(doc.current, nullptr);
    EXPECT_EQ(doc.last_found, nullptr);
}

struct FileCase {
    const char* name;
    std::string content;  // written as bytes; "<dir>" makes a folder, "<none>" nothing
    int32_t result;
    std::string tree;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class XmlLoadFileTest : public testing::TestWithParam<FileCase> {};

TEST_P(XmlLoadFileTest, LoadsBytesUpToFirstNul) {
    const FileCase& c = GetParam();
    const std::string path = profilestest::NewFolder("load") + "/f.xml";
    if (c.content == "<dir>") std::filesystem::create_directory(path);
    else if (c.content != "<none>") profilestest::WriteFile(path, c.content);
    XmlDocument doc;
    XmlMessages quiet;
    EXPECT_EQ(doc.load_file(path), c.result);
    EXPECT_EQ(Dump(doc.root), c.tree);
    // Holds after failed loads too, so relative queries have a starting point whatever the result.
    EXPECT_EQ(doc.current, &doc.root);
}

// The explicit lengths 19 and 14 carry the bytes past the NUL into the file; built from the
// literal alone, the strings would end at it. In NulCutsTheTree the /r before the NUL satisfies
// the check for the root's end, so the load fails only after a was built.
INSTANTIATE_TEST_SUITE_P(
    All, XmlLoadFileTest,
    testing::Values(FileCase{"Wellformed", "<r><a>1</a></r>", 0, "r{a\"1\"}"},
                    FileCase{"CrLfKeptAsBytes", "<r><a>1\r\n</a></r>", 0, "r{a\"1\r\n\"}"},
                    FileCase{"Missing", "<none>", -1, ""}, FileCase{"Empty", "", -1, ""},
                    FileCase{"Folder", "<dir>", -1, ""},
                    FileCase{"NulEndsTheText", std::string("<r><a/></r>\0<b></b>", 19), 0, "r{a}"},
                    FileCase{"NulCutsTheTree", std::string("<r><a/>/r\0</r>", 14), -1, "r{a}"}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(XmlMessageSinkTest, DefaultWritesToStandardOutput) {
    XmlDocument doc;
    // No XmlMessages exists here, so the default sink is in use. Capturing has to start before
    // parse() writes.
    testing::internal::CaptureStdout();
    doc.parse("<>");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: There is no tag name int the XML root.\n");
}

TEST(XmlMessageSinkTest, NamesAreWrittenVerbatim) {
    XmlDocument doc;
    XmlMessages messages;
    // The percent signs must come through as plain characters, not as printf conversions. b%s is
    // the element named because a%d closes itself and the next end tag belongs to the root.
    doc.parse("<x%s%n><a%d/><b%s></x%s%n>");
    EXPECT_EQ(messages.text, "ERROR: Can't find a end tag for <b%s>.\n");
}

}  // namespace
