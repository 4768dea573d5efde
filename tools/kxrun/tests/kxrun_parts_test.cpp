// The runner's pure parts: reading KRIX's debug lines back, showing values, key names,
// the command line, texts and paths as the report prints them.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "debug_line.h"
#include "options.h"
#include "paths.h"
#include "report.h"

namespace {

TEST(DebugLines, EachFormReadsBackIntoItsParts) {
  struct Case {
    const char* line;
    kxrun::DebugLine::Kind kind;
    const char* subject;
    bool host;
    int32_t offset;
    const char* reason;
    const char* detail;
  } cases[] = {
      {"KRIX: bad.kx +12: held: an opcode with no command (1600)", kxrun::DebugLine::kScript, "bad.kx", false, 12,
       "held: an opcode with no command", "1600"},
      {"KRIX: main @225540: held: the game's own scripts cannot use this command", kxrun::DebugLine::kScript, "main",
       true, 225540, "held: the game's own scripts cannot use this command", ""},
      {"KRIX: a b +0: held: ran past the end of its code", kxrun::DebugLine::kScript, "a b", false, 0,
       "held: ran past the end of its code", ""},
      {"KRIX: krix\\gone.kx: file skipped: it cannot be opened", kxrun::DebugLine::kFile, "krix\\gone.kx", false, 0,
       "file skipped: it cannot be opened", ""},
      // A drive's colon is no separator: only ": " is.
      {"KRIX: C:\\games\\krix\\two words.kx: file skipped: it is empty", kxrun::DebugLine::kFile,
       "C:\\games\\krix\\two words.kx", false, 0, "file skipped: it is empty", ""},
      {"KRIX: too many different events; no more are reported before the next reload", kxrun::DebugLine::kOther, "", false, 0,
       "too many different events; no more are reported before the next reload", ""},
  };
  for (const Case& c : cases) {
    kxrun::DebugLine d;
    ASSERT_TRUE(kxrun::ParseDebugLine(c.line, &d)) << c.line;
    EXPECT_EQ(d.kind, c.kind) << c.line;
    EXPECT_EQ(d.subject, c.subject) << c.line;
    EXPECT_EQ(d.hostScript, c.host) << c.line;
    EXPECT_EQ(d.offset, c.offset) << c.line;
    EXPECT_EQ(d.reason, c.reason) << c.line;
    EXPECT_EQ(d.detail, c.detail) << c.line;
    EXPECT_EQ(d.text, c.line);
  }
  kxrun::DebugLine d;
  EXPECT_FALSE(kxrun::ParseDebugLine("err:heap:HeapFree invalid", &d));
  EXPECT_FALSE(kxrun::ParseDebugLine("KRIX:", &d));
}

// Copies the bits unchanged, so 2.5f becomes 0x40200000, which is the 1075838976 expected below.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The signed integer comes first; a plausible float or a hex form follows only where it helps.
// 65535 stays plain, while 0x005A0000 also gets its hex form.
TEST(Values, FloatsAndAddressesAreShownBesideTheInteger) {
  struct Case {
    uint32_t bits;
    const char* text;
  } cases[] = {
      {5, "5"},
      {0xFFFFFFFFu, "-1"},
      {0, "0"},
      {Bits(2.5f), "1075838976 (2.5f)"},
      {Bits(-1024.0f), "-998244352 (-1024.0f)"},
      {0x005A0000, "5898240 (0x005A0000)"},
      {0xFFFF, "65535"},
      {0x7FC00000, "2143289344 (0x7FC00000)"},  // a NaN is no float worth showing
      {Bits(1e-20f), "507307272 (0x1E3CE508)"},  // nor is a float too small to be meant
  };
  for (const Case& c : cases) EXPECT_EQ(kxrun::ValueText(c.bits), c.text) << std::hex << c.bits;
}

// Case does not matter for letters. One digit names that key, so "7" is '7', but "75" is read as a
// decimal code, the same key as "0x4B". F1 to F24 run from 0x70 to 0x87 (0x70 + 23). Zero means no
// such key, as for F25 or a code too big for a byte.
TEST(Keys, NamesLettersDigitsAndCodes) {
  struct Case {
    const char* name;
    uint8_t code;
  } cases[] = {{"K", 'K'}, {"k", 'K'}, {"7", '7'}, {"F1", 0x70}, {"F24", 0x87}, {"space", 0x20}, {"ESC", 0x1B},
               {"0x4B", 0x4B}, {"75", 75}, {"F25", 0}, {"F0", 0}, {"KX", 0}, {"0x100", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(kxrun::KeyCode(c.name), c.code) << c.name;
}

// A hold is refused when a pass it names never comes; "N-" names no last pass.
TEST(CommandLine, AHoldInAPassThatNeverComesIsRefusedByName) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // empty: accepted
  } cases[] = {
      {{"--hold", "K@20", "x"}, "--hold K@20: pass 20 comes after the last pass, 10 (--passes sets how many)"},
      {{"--passes", "30", "--hold", "K@20", "x"}, ""},
      {{"--hold", "K@20", "--passes", "30", "x"}, ""},  // the count may come after the hold
      {{"--hold", "K@10", "x"}, ""},
      {{"--hold", "SPACE@5-11", "x"}, "--hold SPACE@5-11: pass 11 comes after the last pass"},
      {{"--passes", "4", "--hold", "F5@4-", "x"}, ""},
      {{"--passes", "4", "--hold", "F5@5-", "x"}, "--hold F5@5-: pass 5 comes after the last pass, 4"},
      {{"--passes", "0", "--hold", "K@1", "x"}, "--hold K@1: pass 1 comes after the last pass, 0"},
      {{"--hold", "K@2", "--hold", "J@12", "x"}, "--hold J@12: pass 12"},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("kxrun")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    kxrun::Options o;
    std::string error;
    bool ok = kxrun::ParseOptions(static_cast<int>(argv.size()), argv.data(), &o, &error);
    std::string line = testing::PrintToString(c.args);
    if (!*c.error) {
      EXPECT_TRUE(ok) << line << ": " << error;
    } else {
      EXPECT_FALSE(ok) << line;
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << line << ": " << error;
    }
  }
}

TEST(Texts, SixteenBitUnitsPrintAsUtf8) {
  struct Case {
    std::wstring units;
    std::string utf8;
  } cases[] = {
      {L"Caf\u00E9", "Caf\xC3\xA9"},
      {L"", ""},
      {L"\u20AC 5", "\xE2\x82\xAC 5"},                                  // three bytes
      {std::wstring{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},              // a pair: one character
      {std::wstring{L'a', 0xD83D, L'b'}, "a\xEF\xBF\xBD" "b"},          // half a pair
      {std::wstring{0xDE00}, "\xEF\xBF\xBD"},                             // the other half alone
      {std::wstring{L'x', 0xD83D}, "x\xEF\xBF\xBD"},                     // half a pair at the end
      {std::wstring{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) EXPECT_EQ(kxrun::Utf8(c.units), c.utf8) << c.utf8;
}

// Three lookups: an entry with a text, an entry whose text is empty, and no entry.
kxrun::Report TextsReport() {
  kxrun::Report r;
  r.loaded = true;
  r.passes.emplace_back();
  auto text = [&](const char* key, const std::wstring& answer, bool found) {
    kxrun::Event e(kxrun::Event::kText);
    e.subject = key;
    e.text = kxrun::Utf8(answer);
    e.found = found;
    r.passes[0].events.push_back(e);
  };
  text("KEYA", L"Caf\u00E9 \"x\"\t\\", true);
  text("DUP", L"", true);
  text("NOPE", L"", false);
  r.files.push_back("krix\\caf\xE9.kx (from caf\xE9.kxs)");  // a path in the system's 8-bit code page
  return r;
}

TEST(Texts, AnEmptyTextIsNotAMissingOne) {
  std::string out = kxrun::TextReport(TextsReport(), false);
  EXPECT_NE(out.find("  text     KEYA -> \"Caf\xC3\xA9 \"x\"\t\\\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  text     DUP -> \"\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  text     NOPE -> (no text has this key)\n"), std::string::npos) << out;
}

TEST(Texts, TheJsonReportEscapesWhatJsonMustAndKeepsEveryCharacter) {
  std::string json = kxrun::JsonReport(TextsReport());
  EXPECT_NE(json.find(R"("subject":"KEYA","text":"Caf)" "\xC3\xA9" R"( \"x\"\t\\","found":true)"), std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("subject":"DUP","text":"","found":true)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("subject":"NOPE","text":"","found":false)"), std::string::npos) << json;
  // A byte that is no UTF-8 still gives a report that a JSON reader takes.
  EXPECT_NE(json.find("krix\\\\caf\xEF\xBF\xBD.kx"), std::string::npos) << json;
  EXPECT_EQ(json.back(), '\n');
}

TEST(Paths, AFolderTheAuthorTypedIsKeptAndJoinedWithTheSystemsSeparator) {
  struct Case {
    const char* folder;
    char separator;
    const char* joined;
  } cases[] = {
      {"my", '\\', "my\\shower.kxs"},
      {"my", '/', "my/shower.kxs"},
      {"my/", '\\', "my/shower.kxs"},
      {"C:\\mods\\", '/', "C:\\mods\\shower.kxs"},
      {"a/b", '\\', "a/b\\shower.kxs"},
      {"", '\\', "shower.kxs"},
  };
  for (const Case& c : cases) EXPECT_EQ(kxrun::JoinPath(c.folder, "shower.kxs", c.separator), c.joined) << c.folder;
  // The tests run under Wine, where the author types Unix paths.
  EXPECT_EQ(kxrun::SystemSeparator(), '/');
}

}  // namespace
