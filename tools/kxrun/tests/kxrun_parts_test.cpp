// The runner's pure parts: reading KRIX's debug lines back, showing values, key names.
#include <gtest/gtest.h>

#include <cstring>

#include "debug_line.h"
#include "options.h"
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

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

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

TEST(Keys, NamesLettersDigitsAndCodes) {
  struct Case {
    const char* name;
    uint8_t code;
  } cases[] = {{"K", 'K'}, {"k", 'K'}, {"7", '7'}, {"F1", 0x70}, {"F24", 0x87}, {"space", 0x20}, {"ESC", 0x1B},
               {"0x4B", 0x4B}, {"75", 75}, {"F25", 0}, {"F0", 0}, {"KX", 0}, {"0x100", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(kxrun::KeyCode(c.name), c.code) << c.name;
}

}  // namespace
