// The engine's command-line vocabulary: one table row per option. A row
// either names the EngineState field that the parser fills itself, or the
// handler that interprets the argument.
#pragma once

#include <cstdint>

enum OptionFlags : int32_t {
    kOptHasArg = 0x001,
    kOptBool = 0x002,
    kOptExpert = 0x004,
    kOptString = 0x008,
    kOptVideo = 0x010,
    kOptAudio = 0x020,
    kOptGrab = 0x040,
    kOptInt = 0x080,
    kOptFloat = 0x100,
    kOptSubtitle = 0x200,
    kOptFunc2 = 0x400,
    kOptInt64 = 0x800,
};

using OptionHandler = void (*)(const char* arg);
using OptionHandler2 = int (*)(const char* name, const char* arg);

struct OptionDef {
    const char* name;      // without the dash; nullptr ends the table
    int32_t flags;
    void* field;           // EngineState field for the value types
    OptionHandler handler;
    OptionHandler2 handler2;
    const char* help;
    const char* argName;   // nullptr when the row has none
};

using OutputFileHandler = void (*)(const char* filename);

// The 96 rows in lookup order, then the terminating row.
extern const OptionDef kOptionTable[];
constexpr int kOptionCount = 96;

const OptionDef* FindOption(const OptionDef* table, const char* name);

// Parses words 1 to argc-1. Words that are not options go to the output-file
// handler. No error ends the process: a missing argument or an unknown option
// is reported and parsing stops. The result carries no meaning.
int ParseOptions(int argc, char** argv, const OptionDef* table, OutputFileHandler outputFileHandler);

// Decimal parses with the parser's rules: leading white space and a sign,
// stop at the first character that does not fit, 0 when there is no number,
// saturating at the type's range instead of overflowing.
int32_t ParseDecimalInt(const char* text);
int32_t ParseAutoBaseInt(const char* text);  // 0x prefix hexadecimal, leading 0 octal
double ParseDecimalFloat(const char* text);
