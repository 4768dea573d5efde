// host-scenario: heap-check
//
// Start-up with a text folder full of malformed files: a few hundred generated files
// (see text_test_files.h) and very long file names, between a few good files. The load must succeed, the heap must stay sound (Wine's heap checking is on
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
#include "../unit/text_test_files.h"

namespace {

constexpr int kBadFiles = 320;
constexpr int kGoodFiles = 5;
constexpr int kGoodLines = 40;

text_files::Random random(20261222);
uint32_t Below(uint32_t n) { return random.Below(n); }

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
    host::Prepare(host::Image::Build(0));
    const std::string dir = "KRIX/KRIX_TEXT/";
    // Good files are spread among the bad ones in the folder's order.
    for (int i = 0; i < kBadFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "bad_%03d.fxt", i);
      if (!host::WriteText(dir + name, text_files::BadFile(random, i))) return false;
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
    std::string key = text_files::RandomBytes(random, Below(12));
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
