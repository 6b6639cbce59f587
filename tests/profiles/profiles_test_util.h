// Helpers shared by the profiles tests: a scratch folder, files, captured
// reader messages and a readable dump of trees and settings.
#pragma once

#include <string>

#include "output_settings.h"
#include "profile_catalogue.h"
#include "xml_document.h"

namespace profilestest {

// A fresh folder of this test process, removed at exit.
const std::string& ScratchRoot();
// A new empty folder below ScratchRoot.
std::string NewFolder(const std::string& hint);

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// Collects the reader's messages for its lifetime.
class XmlMessages {
public:
    XmlMessages();
    ~XmlMessages();
    XmlMessages(const XmlMessages&) = delete;
    XmlMessages& operator=(const XmlMessages&) = delete;
    std::string text;
};

// name[attr=value,...]"text"{children} with absent parts left out.
std::string Dump(const XmlNode& node);

// Every field as "name=value" lines, in the settings table's order.
std::string Describe(const OutputSettings& s);

// The custom lists' texts at the given positions; a position outside a list
// gives an empty text (and no channel selection).
using ListPositions = std::array<int32_t, kChoiceListCount>;
CustomChoice ChoiceAt(const ChoiceLists& lists, const ListPositions& positions);
ListPositions DefaultPositions(const ChoiceLists& lists);

// Sets an environment variable for its lifetime (nullptr unsets).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace profilestest
