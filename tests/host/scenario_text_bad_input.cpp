// host-scenario: heap-check
//
// Start-up with a text folder full of malformed files: a few hundred generated files
// of binary bytes, NUL bytes, missing final line feeds, 0x1A bytes, lines of any
// length up to several KB, UTF-16 text, and very long file names, between a few good
// files. The load must succeed, the heap must stay sound (Wine's heap checking is on
// for this exe), and every entry of the good files must answer.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <cwchar>

#include "host_sim.h"

namespace {

constexpr int kBadFiles = 320;
constexpr int kGoodFiles = 5;
constexpr int kGoodLines = 40;

uint32_t seed = 20261222;
uint32_t Next() {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}
uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }

std::string RandomBytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(Next() & 0xFF));
  return s;
}

// Printable text with the bytes that steer the reader mixed in; 0x1A, which ends the
// file, only when asked for.
std::string RandomLine(size_t n, bool endOfFileBytes = true) {
  static const char kMix[] = "abcXYZ019 \t;;\r\xE9\xFF\x1A";
  size_t choices = sizeof kMix - (endOfFileBytes ? 1 : 2);
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(kMix[Below(static_cast<uint32_t>(choices))]);
  return s;
}

std::string BadFile(int i) {
  std::string s;
  switch (i % 10) {
    case 0:  // binary bytes
      return RandomBytes(Below(6000));
    case 1:  // lines without a final line feed
      for (int l = Below(5) + 1; l > 0; --l) s += "B" + std::to_string(i) + " " + RandomLine(Below(80), false) + "\n";
      return s + "NOLF" + std::to_string(i) + " last line";
    case 2:  // NUL bytes inside lines
      for (int l = Below(20) + 1; l > 0; --l) {
        std::string line = "N" + std::to_string(l) + " " + RandomLine(Below(60));
        line.insert(Below(static_cast<uint32_t>(line.size())), 1, '\0');
        s += line + "\n";
      }
      return s;
    case 3:  // lines of several KB, with and without separators
      for (int l = Below(3) + 1; l > 0; --l) {
        size_t n = 1000 + Below(8000);
        s += (Below(2) ? std::string("LK ") : std::string()) + std::string(n, static_cast<char>('a' + Below(26))) + "\n";
      }
      return s;
    case 4:  // lines around the 511-byte limit
      for (size_t n : {509u, 510u, 511u, 512u, 513u, 1021u, 1022u, 1023u, 1024u})
        s += "EDGE " + std::string(n - 5, 'e') + "\n";
      return s;
    case 5:  // 0x1A anywhere
      s = "SUB" + std::to_string(i) + " before\n" + RandomLine(Below(200));
      s.insert(Below(static_cast<uint32_t>(s.size())), 1, '\x1A');
      return s + "\nSUBAFT after\n";
    case 6:  // CR-only and mixed line ends
      for (int l = Below(30) + 1; l > 0; --l) s += "CR" + std::to_string(l) + " text" + (Below(2) ? "\r" : "\r\r\n");
      return s;
    case 7: {  // UTF-16 with its byte-order mark: NUL after every character
      std::string text = "\xFF\xFE";
      for (char c : std::string("WIDE text in sixteen bits\r\n")) text += std::string(1, c) + '\0';
      return text;
    }
    case 8:  // separators and comments only
      for (int l = Below(50) + 1; l > 0; --l) s += std::string(Below(4), ' ') + (Below(2) ? ";" : "\t") + "\n";
      return s;
    default:  // empty
      return s;
  }
}

std::string GoodKey(int file, int line) {
  char key[8];
  std::snprintf(key, sizeof key, "G%d_%03d", file, line);
  return key;
}
std::wstring GoodText(int file, int line) {
  return L"good text " + std::to_wstring(file) + L" of line " + std::to_wstring(line);
}
std::string GoodFile(int file) {
  std::string s = "; good file " + std::to_string(file) + "\r\n";
  for (int l = 0; l < kGoodLines; ++l) {
    std::wstring t = GoodText(file, l);
    s += GoodKey(file, l) + " " + std::string(t.begin(), t.end()) + (l % 2 ? "\r\n" : "\n");
  }
  return s;
}

// A name that fits the loader's path buffer whole (15 + 244 = 259 characters), and
// one too long for it, which the loader skips.
const std::string kFitsName = std::string(240, 'f') + ".fxt";
const std::string kTooLongName = std::string(246, 't') + ".fxt";
bool longNamesWritten = false;

bool Ready() {
  if (!host::KrixLoaded()) {
    host::Prepare(host::Image::Build0);
    const std::string dir = "KRIX/KRIX_TEXT/";
    // Good files are spread among the bad ones in the folder's order.
    for (int i = 0; i < kBadFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "bad_%03d.fxt", i);
      if (!host::WriteText(dir + name, BadFile(i))) return false;
    }
    for (int g = 0; g < kGoodFiles; ++g) {
      const char* names[kGoodFiles] = {"aaa_good.fxt", "bad_100_good.fxt", "bad_200_good.fxt",
                                       "m_good.fxt", "zzz_good.fxt"};
      if (!host::WriteText(dir + names[g], GoodFile(g))) return false;
    }
    longNamesWritten = host::WriteText(dir + kFitsName, "LONGFIT fits\n") &&
                       host::WriteText(dir + kTooLongName, "LONGOUT skipped\n");
    if (!host::LoadKrix()) return false;
  }
  host::StopHostScripts();
  return true;
}

TEST(MalformedTexts, TheLoadSucceedsAndEveryGoodEntryAnswers) {
  ASSERT_TRUE(Ready()) << "the plug-in did not load";
  int wrong = 0;
  for (int g = 0; g < kGoodFiles; ++g) {
    for (int l = 0; l < kGoodLines; ++l) {
      std::string key = GoodKey(g, l);
      const wchar_t* t = host::ReachTextLookup(key.c_str());
      ASSERT_NE(t, nullptr);
      if (GoodText(g, l) != t && ++wrong <= 5) ADD_FAILURE() << key << " answers wrong";
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(host::SiteBalanced(host::kSiteTextCall));
}

TEST(MalformedTexts, LongFileNamesLoadWhenTheyFitAndAreSkippedOtherwise) {
  ASSERT_TRUE(Ready());
  if (!longNamesWritten) GTEST_SKIP() << "the file system refused the long names";
  EXPECT_STREQ(host::ReachTextLookup("LONGFIT"), L"fits");
  EXPECT_STREQ(host::ReachTextLookup("LONGOUT"), L"");
}

TEST(MalformedTexts, EntriesOfTheBadFilesThatAreWellFormedAnswerToo) {
  ASSERT_TRUE(Ready());
  // A last line without a line feed, and the first 511 bytes of the last line of the
  // files with lines around the limit (1024 bytes: its rest has no separator).
  EXPECT_STREQ(host::ReachTextLookup("NOLF1"), L"last line");
  EXPECT_STREQ(host::ReachTextLookup("NOLF301"), L"last line");
  EXPECT_STREQ(host::ReachTextLookup("EDGE"), std::wstring(506, L'e').c_str());
}

TEST(MalformedTexts, AnyKeyAtAllGetsAText) {
  ASSERT_TRUE(Ready());
  for (int i = 0; i < 2000; ++i) {
    std::string key = RandomBytes(Below(12));
    key.erase(std::find(key.begin(), key.end(), '\0'), key.end());
    const wchar_t* t = host::ReachTextLookup(key.c_str());
    ASSERT_NE(t, nullptr);
    ASSERT_LT(std::wcslen(t), 511u);
  }
  EXPECT_TRUE(host::SiteBalanced(host::kSiteTextCall));
  // And the process draws on.
  host::ClearCalls();
  host::ReachPrintSite(1.0f, 2.0f, L"still here");
  EXPECT_EQ(host::CallsOf(host::Fn::PrintString).size(), 2u);
}

}  // namespace
