// libFuzzer target: arbitrary bytes into the XML reader, then the queries,
// sibling steps and walk the profile catalogue makes on whatever was built.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xml_document.h"

namespace {

void Discard(const char*, void*) {}

int32_t Visit(XmlNode* node, void* context) {
    auto* count = static_cast<size_t*>(context);
    *count += node->name.size() + node->attributes.size() + (node->text ? node->text->size() : 0);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    XmlSetMessageSink(Discard, nullptr);
    XmlDocument doc;
    doc.parse(std::string(reinterpret_cast<const char*>(data), size));

    std::string out;
    doc.rewind();
    if (XmlNode* profile = doc.find("xml/profileList/profile")) {
        doc.set_current(profile);
        profile->attribute("name", out);
        while (XmlNode* next = doc.next_sibling(true)) next->attribute("vcodec", out);
    }
    doc.rewind();
    for (const char* key : {"vcodec", "vsize", "avolume"}) {
        doc.text_at(std::string("xml/datalist/zune/") + key, out);
        doc.attribute_at(std::string("/xml/datalist/zune/") + key, "default", out);
    }
    // Paths made from the input itself reach names the fixed ones do not.
    if (size > 0) {
        std::string path(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
        doc.find(path);
        doc.next_sibling(false);
    }
    doc.find("//");
    doc.find("\\a/b//c/");
    size_t count = 0;
    doc.root.traverse(Visit, &count);
    return 0;
}
