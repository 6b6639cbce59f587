// Inputs that once crashed or stalled the reader, kept as files, and
// generated inputs built to hit stack depth, buffer ends and quadratic
// searches. Each must load or fail cleanly; the suite's time limit catches
// a search that turned quadratic again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "profiles_test_util.h"
#include "xml_document.h"

namespace {

// Returning 0 keeps traverse() going, so the count covers the whole tree.
int32_t CountNodes(XmlNode* n, void* count) {
    ++*static_cast<size_t*>(count);
    return 0;
}

// The queries the catalogue makes, plus a walk over everything built.
void Exercise(XmlDocument& doc) {
    std::string out;
    doc.rewind();
    if (XmlNode* p = doc.find("xml/profileList/profile")) {
        doc.set_current(p);
        // The call in the condition does the work: each one moves current to the next sibling
        // until null ends the loop.
        while (doc.next_sibling(true)) {
        }
    }
    // The loop left current on the last sibling, and the relative path below would start from
    // there.
    doc.rewind();
    doc.text_at("xml/datalist/zune/vcodec", out);
    doc.attribute_at("/xml/datalist/zune/vcodec", "default", out);
    size_t count = 0;
    doc.root.traverse(CountNodes, &count);
    // The root is a member of the document and is visited even when the load failed, so the count
    // is at least 1.
    EXPECT_GE(count, 1u);
}

std::vector<std::string> KeptInputs() {
    std::vector<std::string> files;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception; the caller's check for an empty list then reports it.
    for (const auto& e : std::filesystem::directory_iterator(CORVANE_XML_REGRESSIONS, ec))
        if (e.is_regular_file()) files.push_back(e.path().string());
    // Directory order is unspecified, so sorting keeps runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(XmlKeptInputsTest, EveryKeptInputLoadsOrFailsCleanly) {
    const std::vector<std::string> files = KeptInputs();
    ASSERT_FALSE(files.empty()) << "no inputs in " << CORVANE_XML_REGRESSIONS;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        profilestest::XmlMessages quiet;
        XmlDocument fromFile;
        int32_t r = fromFile.load_file(file);
        EXPECT_TRUE(r == 0 || r == -1);
        Exercise(fromFile);
        XmlDocument fromText;
        // The same bytes must give the same result and tree by both routes. That includes files
        // with a NUL, where load_file() stops reading the text, so parse() has to stop there as
        // well.
        EXPECT_EQ(fromText.parse(profilestest::ReadFile(file)), r);
        EXPECT_EQ(profilestest::Dump(fromText.root), profilestest::Dump(fromFile.root));
    }
}

std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Deep enough that one nested call per level could exhaust the stack.
constexpr size_t kDeep = 100000;
constexpr size_t kMegabyte = 1 << 20;

struct HostileCase {
    const char* name;
    // A function rather than a string, so each large input is built when its test runs and freed
    // after it, not held from start-up for all the cases.
    std::string (*make)();
    int32_t result;
    std::string messages;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class XmlHostileInputTest : public testing::TestWithParam<HostileCase> {};

TEST_P(XmlHostileInputTest, LoadsOrFailsCleanly) {
    const HostileCase& c = GetParam();
    const std::string input = c.make();
    XmlDocument doc;
    profilestest::XmlMessages messages;
    EXPECT_EQ(doc.parse(input), c.result);
    // Limits what a mismatch prints. The expected texts are shorter than 200 characters, so a
    // longer message still compares unequal.
    EXPECT_EQ(messages.text.substr(0, 200), c.messages);
    Exercise(doc);
}

// LongRepetitiveRootName is a near miss. With two repeats instead of 262144, the name is a/a/ and
// its end would be /a/a/, but the text offers /a/ab, which differs only in the last character.
// DeepNestingNeverClosed closes just the innermost element, so the one around it meets the end of
// the text.
INSTANTIATE_TEST_SUITE_P(
    All, XmlHostileInputTest,
    testing::Values(
        HostileCase{"DeepNesting", [] { return Repeat("<a>", kDeep) + Repeat("</a>", kDeep); }, 0, ""},
        HostileCase{"DeepNestingNeverClosed", [] { return Repeat("<a>", kDeep) + "</a>"; }, -1,
                    "Error: without a finish tag for <a>.\n"},
        HostileCase{"DeepSelfClosingSiblings", [] { return "<r>" + Repeat("<b x=\"1\"/>", kDeep) + "</r>"; }, 0, ""},
        HostileCase{"MegabyteOfLessThan", [] { return std::string(kMegabyte, '<'); }, -1,
                    "ERROR: There is no tag name int the XML root.\n"},
        HostileCase{"TagWithoutGreaterThan", [] { return std::string("<xml><a x=\"1\">/xml</a><b "); }, -1,
                    "Error: Without a finish tag for <xml>.\n"},
        HostileCase{"NulInTheMiddle", [] { return std::string("<xml><a>/xml\0</a></xml>", 23); }, -1,
                    "Error: Without a finish tag for <a>.\n"},
        HostileCase{"ManySingleQuotedAttributes",
                    [] { return "<r><a" + Repeat(" x='1'", kMegabyte / 6) + "/></r>"; }, 0, ""},
        HostileCase{"ManyEqualsWithoutQuotes", [] { return "<r><a " + std::string(kMegabyte, '=') + "/></r>"; }, -1,
                    ""},
        HostileCase{"LongRepetitiveRootName",
                    [] { return "<" + Repeat("a/", kMegabyte / 4) + ">" + Repeat("/a", kMegabyte / 4) + "b"; }, -1,
                    "ERROR: Root tag nomatch.\n"},
        HostileCase{"ManyPrologEnds", [] { return Repeat("?>", kMegabyte / 2); }, -1,
                    "ERROR: It is not XML Document.\n"},
        HostileCase{"LongTextRuns", [] { return "<r>" + Repeat(std::string(1000, 't') + "<b/>", 1000) + "</r>"; }, 0,
                    ""},
        HostileCase{"WhitespaceOnly", [] { return std::string(kMegabyte, ' '); }, -1,
                    "ERROR: It is not XML Document.\n"},
        HostileCase{"HighBytes", [] { return std::string("<\xff\xfe>\x80\x81</\xff\xfe>"); }, 0, ""}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST(XmlDeepTreeTest, DeepTreeIsWalkedQueriedAndDestroyedWithoutRecursion) {
    // Held by pointer so that reset() at the end destroys the deep tree inside the test body.
    auto doc = std::make_unique<XmlDocument>();
    ASSERT_EQ(doc->parse(Repeat("<a>", kDeep) + "<leaf name=\"deep\"/>" + Repeat("</a>", kDeep)), 0);
    std::string name;
    // The first segment matches the root, and leaf is then found at whatever depth it lies below.
    ASSERT_TRUE(doc->attribute_at("/a/leaf", "name", name));
    EXPECT_EQ(name, "deep");
    // The root has depth 0, so the 100000 nested elements take depths 0 to 99999 and the leaf gets
    // 100000.
    EXPECT_EQ(doc->last_found->depth, static_cast<int32_t>(kDeep));
    size_t count = 0;
    doc->root.traverse(CountNodes, &count);
    EXPECT_EQ(count, kDeep + 1);
    doc.reset();
}

}  // namespace
