// Add-on texts and the status label in the stand-in game: text files lie in the
// working directory before the plug-in loads, every lookup goes through the host's own
// call of its text lookup (whose entry is now a jump), and the print site draws the
// label with the count of add-on scripts really loaded from krix\*.kx.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_sim.h"
#include "kx_builder.h"
#include "krix_version.h"

namespace {

using host::Fn;

// The order in which the folder search delivered the three files sharing a key,
// seen from the test before the load.
std::vector<std::string> duplicateOrder;

// Everything has to be on disk before LoadKrix, since the expectations below rest on what the load
// found in the folder. Each file or line stands for one rule of the text format or of the folder
// search.
void WriteTextFiles() {
  // ABCDEFGHIJ is longer than the seven characters of a key that are kept, so its text answers
  // under ABCDEFG. A semicolon ends the text but the blank before it stays, giving "kept " for
  // NOTE, and EMPTY becomes a real entry with an empty text.
  host::WriteText("KRIX/KRIX_TEXT/menu.fxt",
                  "HELLO Hello world\r\n"
                  "SHARED ours\r\n"
                  "ABCDEFGHIJ cut key\r\n"
                  "; a comment line\r\n"
                  "TAB\ttabbed text\r\n"
                  "NOTE kept ;dropped\r\n"
                  "EMPTY ;\r\n");
  host::WriteText("KRIX/KRIX_TEXT/dup_one.fxt", "DUP dup_one.fxt\n");
  host::WriteText("KRIX/KRIX_TEXT/dup_two.fxt", "DUP dup_two.fxt\n");
  host::WriteText("KRIX/KRIX_TEXT/dup_three.fxt", "DUP dup_three.fxt\n");
  // "LONG " and 506 x make 511 bytes, the most one line may hold. What follows is taken as a line
  // of its own, so TAIL becomes a key although no line feed precedes it. AFTER ends the file
  // without a line feed and must load as well.
  host::WriteText("KRIX/KRIX_TEXT/long.fxt",
                  "LONG " + std::string(506, 'x') + "TAIL " + std::string(84, 'y') + "\nAFTER ok");
  // Saved as UTF-8 with its mark, as authors' editors do.
  host::WriteText("KRIX/KRIX_TEXT/utf8.fxt", "\xEF\xBB\xBFUTF caf\xC3\xA9 \xE2\x82\xAC\r\n");
  // A directory whose name matches the extension: it must be neither opened as a text file nor
  // searched for inner.fxt.
  host::MakeDir("KRIX/KRIX_TEXT/folder.fxt");
  host::WriteText("KRIX/KRIX_TEXT/folder.fxt/inner.fxt", "INNER not read\n");
  host::WriteText("KRIX/KRIX_TEXT/notes.txt", "TXT not read\n");
  host::WriteText("KRIX/outside.fxt", "OUTSIDE not read\n");

  // The order of a folder search depends on the file system, so it is recorded here instead of
  // being assumed. If the search fails the vector stays empty, and the size check in the test that
  // uses it reports that.
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA("KRIX\\KRIX_TEXT\\dup_*.fxt", &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do duplicateOrder.push_back(found.cFileName);
  while (FindNextFileA(h, &found));
  FindClose(h);
}

// The plug-in is loaded once per process and stays loaded, so the files and host texts are set up
// on the first call only. The later lines run for each test and undo what an earlier one may have
// left.
bool Ready() {
  if (!host::KrixLoaded()) {
    host::Prepare(host::Image::Build(0));
    WriteTextFiles();
    host::AddHostText(0, "MAINONE", L"host main");
    host::AddHostText(0, "SHARED", L"host shared");
    host::AddHostText(0, "ZZZ", L"host zzz");
    host::AddHostText(1, "SECOND", L"host second");
    host::SetTextFlags(1, 1);
    if (!host::LoadKrix()) return false;
  }
  // The flag test ends with both flags at 0, which would hide the second table from the tests
  // after it. The call log is cleared last, so a test sees only its own calls.
  host::StopHostScripts();
  host::SetTextFlags(1, 1);
  host::ClearCalls();
  return true;
}

std::wstring Lookup(const char* key) {
  const wchar_t* t = host::ReachTextLookup(key);
  EXPECT_NE(t, nullptr) << key;
  EXPECT_TRUE(host::SiteBalanced(host::kSiteTextCall)) << key;
  // A null answer has already failed the expectation above. The placeholder keeps the string
  // constructor from reading a null pointer and matches no expected text.
  return t ? std::wstring(t) : L"<null>";
}

struct LookupCase {
  const char* key;
  std::wstring expect;
};

TEST(TextLookup, TextTableEntriesAnswerWithoutTheHostsTables) {
  ASSERT_TRUE(Ready());
  const LookupCase cases[] = {
      {"HELLO", L"Hello world"},
      {"hello", L"Hello world"},
      {"SHARED", L"ours"},  // the host's main table has it too
      {"ABCDEFG", L"cut key"},
      {"TAB", L"tabbed text"},
      {"NOTE", L"kept "},
      {"EMPTY", L""},
      {"LONG", std::wstring(506, L'x')},
      {"TAIL", std::wstring(84, L'y')},
      {"AFTER", L"ok"},
      {"UTF", L"caf\u00E9 \u20AC"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Lookup(c.key), c.expect);
  }
  // The log has not been cleared since Ready, so this covers all the lookups of the loop at once,
  // including EMPTY: an empty text that was found must not be mistaken for a missing key.
  EXPECT_TRUE(host::CallsOf(Fn::KeySearch).empty()) << "every key above is in the text table";
  EXPECT_TRUE(host::CallsOf(Fn::HostTextLookup).empty()) << "the host's own lookup ran";
}

// A key that is asked for is not cut as a key in a file is: ABCDEFGH has eight characters and must
// not match the stored ABCDEFG. A miss everywhere gives an empty text, not null.
TEST(TextLookup, KeysTheTablesDoNotHoldGoToTheHost) {
  ASSERT_TRUE(Ready());
  // Not loaded: cut away, in a folder, the wrong extension, outside the folder.
  for (const char* key : {"ABCDEFGHIJ", "ABCDEFGH", "INNER", "TXT", "OUTSIDE", "a comment", ""}) {
    SCOPED_TRACE(key);
    // Cleared for each key, so the count of two belongs to this lookup alone. Ready has set both
    // flags, without which the second table would not be searched.
    host::ClearCalls();
    EXPECT_EQ(Lookup(key), L"");
    EXPECT_EQ(host::CallsOf(Fn::KeySearch).size(), 2u) << "both host tables are searched";
  }
}

TEST(TextLookup, TheHostsMainTableIsSearchedWithItsBounds) {
  ASSERT_TRUE(Ready());
  const char* key = "MAINONE";
  EXPECT_EQ(Lookup(key), L"host main");
  std::vector<host::Call> searches = host::CallsOf(Fn::KeySearch);
  ASSERT_EQ(searches.size(), 1u);
  host::TextObject* o = host::HostTextObject();
  // The search gets the text object itself as its table, the caller's key pointer unchanged, and
  // the first and last index. The last index is inclusive, hence the count less one.
  EXPECT_EQ(searches[0].self, reinterpret_cast<uint32_t>(o));
  EXPECT_EQ(searches[0].a[0], reinterpret_cast<uint32_t>(key));
  EXPECT_EQ(searches[0].a[1], reinterpret_cast<uint32_t>(o->mainEntries));
  EXPECT_EQ(searches[0].a[2], 0u);
  EXPECT_EQ(searches[0].a[3], static_cast<uint32_t>(o->mainCount - 1));
  EXPECT_TRUE(host::CallsOf(Fn::HostTextLookup).empty());
}

struct FlagCase {
  uint8_t flag33, flag34;
  const wchar_t* expect;
  size_t searches;
};

TEST(TextLookup, TheSecondTableIsSearchedOnlyWithBothFlags) {
  ASSERT_TRUE(Ready());
  const FlagCase cases[] = {
      {1, 1, L"host second", 2},
      {0, 1, L"", 1},
      {1, 0, L"", 1},
      {0, 0, L"", 1},
  };
  host::TextObject* o = host::HostTextObject();
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int(c.flag33) << "," << int(c.flag34));
    host::SetTextFlags(c.flag33, c.flag34);
    host::ClearCalls();
    EXPECT_EQ(Lookup("SECOND"), c.expect);
    std::vector<host::Call> searches = host::CallsOf(Fn::KeySearch);
    ASSERT_EQ(searches.size(), c.searches);
    if (c.searches == 2) {
      // The second table's search runs on the address 16 bytes into the text object, with bounds
      // of its own.
      EXPECT_EQ(searches[1].self, reinterpret_cast<uint32_t>(o) + 16);
      EXPECT_EQ(searches[1].a[1], reinterpret_cast<uint32_t>(o->secondEntries));
      EXPECT_EQ(searches[1].a[2], 0u);
      EXPECT_EQ(searches[1].a[3], static_cast<uint32_t>(o->secondCount - 1));
    }
  }
}

TEST(TextLookup, TheFileDeliveredLastByTheFolderSearchWins) {
  ASSERT_TRUE(Ready());
  ASSERT_EQ(duplicateOrder.size(), 3u);
  const std::string& last = duplicateOrder.back();
  // Each of the three files holds its own name as the text of DUP, so the answer tells which one
  // won. The names are plain ASCII, so widening them character by character is enough.
  EXPECT_EQ(Lookup("DUP"), std::wstring(last.begin(), last.end()));
}

// Callers may keep the pointer, so repeated lookups must return the same address, whatever the
// case of the key. Reading the first text again after a hundred misses also shows that hits and
// misses do not share one buffer.
TEST(TextLookup, TextsStayWhereTheyWereHandedOut) {
  ASSERT_TRUE(Ready());
  const wchar_t* first = host::ReachTextLookup("HELLO");
  const wchar_t* none = host::ReachTextLookup("NOSUCH");
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(host::ReachTextLookup("hello"), first);
    ASSERT_EQ(host::ReachTextLookup("NOSUCH"), none);
  }
  EXPECT_STREQ(first, L"Hello world");
  EXPECT_STREQ(none, L"");
}

// ---- the label ----

// An add-on that waits on every pass; `ends` makes it end itself on its first pass.
kx::Script Addon(bool ends) {
  kx::Script s;
  s.op(host::op::kNop);
  if (ends) return s.op(1500);
  // The jump leads back to the wait, so the script gives up control once per pass and never runs
  // off its end.
  s.label("top").op(host::op::kWait).op(host::op::kJump).target("top");
  return s;
}

// Loads exactly the given add-on files (true = ends itself) and removes them again, so
// later reloads in this process find none.
void LoadAddons(const std::vector<bool>& ends) {
  std::vector<std::string> names;
  for (size_t i = 0; i < ends.size(); ++i) {
    names.push_back("krix/label" + std::to_string(i) + ".kx");
    kx::Script s = Addon(ends[i]);
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_TRUE(host::WriteFile(names.back(), s.bytes()));
  }
  // The files must exist while the reload runs. Deleting them afterwards does not change the
  // label, which counts loaded scripts and not files.
  host::ReachReloadSite(0);
  for (const std::string& n : names) host::RemoveFile(n);
}

// The two prints of one drawing: the host's, then the label.
std::vector<host::Call> Draw(const wchar_t* text = L"host line") {
  host::ClearCalls();
  host::ReachPrintSite(3.5f, 7.25f, text);
  EXPECT_TRUE(host::SiteBalanced(host::kSitePrint));
  std::vector<host::Call> prints = host::CallsOf(Fn::PrintString);
  EXPECT_EQ(prints.size(), 2u);
  return prints;
}

TEST(StatusLabel, TheLabelCountsTheAddonsReallyLoaded) {
  ASSERT_TRUE(Ready());
  // The cases run in one process, each reload replacing the add-ons of the one before. The last
  // case therefore shows that the label falls back from a count to the version once none are left.
  struct {
    std::vector<bool> addons;
    const wchar_t* label;
  } cases[] = {
      {{}, L"KRIX v" KRIX_VERSION},
      {{false}, L"KRIX: 1 scripts loaded"},
      {std::vector<bool>(12, false), L"KRIX: 12 scripts loaded"},
      {{false, false, false}, L"KRIX: 3 scripts loaded"},
      {{}, L"KRIX v" KRIX_VERSION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.addons.size() << " add-ons");
    LoadAddons(c.addons);
    std::vector<host::Call> prints = Draw();
    ASSERT_EQ(prints.size(), 2u);
    EXPECT_EQ(prints[0].text, L"host line");
    EXPECT_EQ(prints[1].text, c.label);
  }
}

TEST(StatusLabel, AnAddonThatEndsItselfLeavesTheCount) {
  ASSERT_TRUE(Ready());
  LoadAddons({false, true, false});
  ASSERT_EQ(Draw()[1].text, L"KRIX: 3 scripts loaded");
  // The second add-on still counts until a pass runs it, so the label reads 3 before this line and
  // 2 after it, without a reload.
  host::PassReport r = host::RunPass();
  EXPECT_EQ(r.deadLinks, 0);
  EXPECT_EQ(host::ActiveAddons().size(), 2u);
  EXPECT_EQ(Draw()[1].text, L"KRIX: 2 scripts loaded");
  LoadAddons({});
  EXPECT_EQ(Draw()[1].text, L"KRIX v" KRIX_VERSION);
}

TEST(StatusLabel, TheHostsPrintIsUnchangedAndTheLabelFollowsInItsOwnFont) {
  ASSERT_TRUE(Ready());
  LoadAddons({});
  host::SetScreen(1920, 1080);
  // A colour the label does not use, so the value logged with each print shows whose colour was in
  // force at that moment.
  host::FontColour() = 0x11223344u;
  const wchar_t* text = L"host line";
  host::ClearCalls();
  host::ReachPrintSite(3.5f, 7.25f, text);
  // Set back before the first assertion, so a failure below cannot leave the large screen to later
  // tests.
  host::SetScreen(640, 480);
  EXPECT_TRUE(host::SiteBalanced(host::kSitePrint));

  std::vector<host::Call> calls = host::Calls();
  // The whole log is checked here, not just the prints, because the order matters: the font calls
  // must come after the host's print, or they would change how it looks.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].fn, Fn::PrintString);
  EXPECT_EQ(calls[0].f[0], 3.5f);
  EXPECT_EQ(calls[0].f[1], 7.25f);
  EXPECT_EQ(calls[0].a[0], reinterpret_cast<uint32_t>(text));
  EXPECT_EQ(calls[0].a[1], 0x11223344u) << "the host's print runs in the host's colour";
  EXPECT_EQ(calls[1].fn, Fn::FontScale);
  // The numbers fit a 640 by 480 layout scaled to the screen, by 3 across and 2.25 down: 0.4 * 3 =
  // 1.2 and 0.5 * 2.25 = 1.125 here, 10 * 3 = 30 and 465 * 2.25 = 1046.25 for the position below.
  EXPECT_EQ(calls[1].f[0], 1.2f);
  EXPECT_EQ(calls[1].f[1], 1.125f);
  EXPECT_EQ(calls[2].fn, Fn::FontSettingA);
  EXPECT_EQ(calls[2].a[0], 0u);
  EXPECT_EQ(calls[3].fn, Fn::FontSettingB);
  EXPECT_EQ(calls[4].fn, Fn::PrintString);
  EXPECT_EQ(calls[4].f[0], 30.0f);
  EXPECT_EQ(calls[4].f[1], 1046.25f);
  EXPECT_EQ(calls[4].a[1], 0xFF00FFFFu);
  EXPECT_EQ(calls[4].text, L"KRIX v" KRIX_VERSION);
  // The label's colour stays set after the drawing; the host's earlier value is not put back.
  EXPECT_EQ(host::FontColour(), 0xFF00FFFFu);
}

}  // namespace
