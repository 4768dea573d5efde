// Reading KRIX\KRIX_TEXT\*.fxt into TextTable, and the replacement text lookup.
//
// Every test runs in a fresh working directory of its own with an empty TextTable, and
// writes its files byte for byte (binary mode), so CR, 0x1A and NUL bytes reach the
// loader exactly as written. Entries are never released by the library; the tests
// just drop the list head between cases.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "engine/debug_channel.h"
#include "text/text_file.h"
#include "text/text_folder.h"
#include "text/text_lookup.h"
#include "text/text_table.h"
#include "text_test_files.h"

using namespace krix;

namespace {

// ---- working directory ----

std::string baseDir;

// Deletes by names relative to each folder, made current in turn: some tests write
// names too long for a full path.
void RemoveTreeHere(const std::string& name) {
  if (!SetCurrentDirectoryA(name.c_str())) return;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA("*", &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string entry = found.cFileName;
      if (entry == "." || entry == "..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTreeHere(entry);
      else
        DeleteFileA(entry.c_str());
    } while (FindNextFileA(h, &found));
    FindClose(h);
  }
  SetCurrentDirectoryA("..");
  RemoveDirectoryA(name.c_str());
}

void RemoveTree(const std::string& dir) {
  char previous[MAX_PATH];
  GetCurrentDirectoryA(sizeof previous, previous);
  RemoveTreeHere(dir);
  SetCurrentDirectoryA(previous);
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

const std::string kFolder = "KRIX\\KRIX_TEXT\\";

class TextFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    baseDir = std::string(tmp) + "krix_text_unit_" + std::to_string(GetCurrentProcessId()) + "_" +
              std::to_string(GetTickCount());
    RemoveTree(baseDir);
    CreateDirectoryA(baseDir.c_str(), nullptr);
  }
  static void TearDownTestSuite() {
    SetCurrentDirectoryA(tmpRoot().c_str());
    RemoveTree(baseDir);
  }
  static std::string tmpRoot() {
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    return tmp;
  }
  void SetUp() override {
    dir_ = baseDir + "\\" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : dir_)
      if (c == '/') c = '_';
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
    ASSERT_TRUE(CreateDirectoryA("KRIX", nullptr));
    ASSERT_TRUE(CreateDirectoryA("KRIX\\KRIX_TEXT", nullptr));
    ResetTextTable();
  }
  void TearDown() override {
    ResetTextTable();
    SetCurrentDirectoryA(baseDir.c_str());
    RemoveTree(dir_);
  }
  void Write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(WriteBytes(kFolder + name, bytes)) << name;
  }
  std::string dir_;
};

// ---- looking at TextTable ----

struct Entry {
  std::string key;
  std::wstring text;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  os << "{\"";
  for (unsigned char c : e.key) {
    if (c >= 0x20 && c < 0x7F) os << c;
    else { char b[8]; std::snprintf(b, sizeof b, "\\x%02X", c); os << b; }
  }
  os << "\", \"";
  for (wchar_t c : e.text) {
    if (c >= 0x20 && c < 0x7F) os << static_cast<char>(c);
    else { char b[10]; std::snprintf(b, sizeof b, "\\u%04X", static_cast<unsigned>(c)); os << b; }
  }
  return os << "\"}";
}

// The list from its head (the entry read last); also checks each key's NUL.
std::vector<Entry> Entries() {
  std::vector<Entry> out;
  for (TextEntry* e = TextTable; e && out.size() < 200000; e = e->next) {
    EXPECT_NE(std::memchr(e->key, 0, 8), nullptr) << "key without its NUL";
    EXPECT_NE(e->text, nullptr);
    out.push_back({std::string(e->key, strnlen(e->key, 8)), e->text ? e->text : L""});
  }
  return out;
}

// FindTextEntry's answer as a string; "<none>" for null.
std::wstring Find(const char* key) {
  const wchar_t* t = FindTextEntry(key);
  return t ? std::wstring(t) : L"<none>";
}

// ---- one file, line by line ----

struct LineCase {
  const char* what;
  std::string bytes;
  std::vector<Entry> expect;  // TextTable from its head: the last line read first
};

std::vector<LineCase> LineCases() {
  using S = std::string;
  std::vector<LineCase> cases = {
      {"key, space, text", "HELLO Hello world\n", {{"HELLO", L"Hello world"}}},
      {"a tab separates like a space", "KEY\tHello world\n", {{"KEY", L"Hello world"}}},
      {"the key keeps 7 characters", "ABCDEFGHIJ long key\n", {{"ABCDEFG", L"long key"}}},
      {"only the first space separates", "K  two\n", {{"K", L" two"}}},
      {"spaces and tabs inside the text stay", "K a\tb  c \n", {{"K", L"a\tb  c "}}},
      {"a space before the comment stays", "K text ;note\n", {{"K", L"text "}}},
      {"a semicolon inside the text cuts it", "K a;b\n", {{"K", L"a"}}},
      {"a line starting with a semicolon adds nothing", ";K text\n", {}},
      {"a semicolon right after the key adds nothing", "K;text\n", {}},
      {"key, space, semicolon: empty text", "K ;\n", {{"K", L""}}},
      {"key and space at the end: empty text", "K \n", {{"K", L""}}},
      {"a leading space gives an empty key", " text\n", {{"", L"text"}}},
      {"key alone, empty line, comment line", "KEYONLY\n\n; comment\n\r\n", {}},
      // A UTF-8 byte-order mark: the file is UTF-8 after it, whatever the code page.
      {"a UTF-8 mark is no part of the first key", "\xEF\xBB\xBFGREET hi\nNEXT two\n",
       {{"NEXT", L"two"}, {"GREET", L"hi"}}},
      {"after a UTF-8 mark, characters of two, three and four bytes",
       "\xEF\xBB\xBF" "CAFE caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n",
       {{"CAFE", L"caf\u00E9 \u20AC \U0001F600"}}},
      {"after a UTF-8 mark, a byte that is no UTF-8 is replaced", "\xEF\xBB\xBF" "BAD a\xFFz\n",
       {{"BAD", L"a\uFFFDz"}}},
      {"a UTF-8 mark alone", "\xEF\xBB\xBF", {}},
      {"a UTF-8 mark after the start is only bytes", "A x\n\xEF\xBB\xBF" "B y\n",
       {{"\xEF\xBB\xBF" "B", L"y"}, {"A", L"x"}}},
      {"half a UTF-8 mark is only bytes", "\xEF\xBBK x\n", {{"\xEF\xBBK", L"x"}}},
      {"CR LF ends a line", "A one\r\nB two\r\n", {{"B", L"two"}, {"A", L"one"}}},
      {"a lone CR cuts the line", "A one\rtwo\n", {{"A", L"one"}}},
      {"0x1A ends the file", "A one\n\x1A" "B two\n", {{"A", L"one"}}},
      {"0x1A inside a line ends the file there", "A on\x1A" "e\nB two\n", {{"A", L"on"}}},
      {"a last line without LF is read", "A one\nB two", {{"B", L"two"}, {"A", L"one"}}},
      {"a NUL inside the text ends it", S("A o\0ne\nB two\n", 14), {{"B", L"two"}, {"A", L"o"}}},
      {"a NUL before the separator drops the line", S("A\0 x\nB two\n", 11), {{"B", L"two"}}},
      {"a NUL at line start drops the line", S("\0A x\nB two\n", 11), {{"B", L"two"}}},
      {"the later line of a key comes first", "K first\nk second\n",
       {{"k", L"second"}, {"K", L"first"}}},
  };

  // 511 bytes fill the line buffer; the rest of the line is read as a line of its own.
  std::string head = "LONG " + std::string(506, 'x');  // 511 bytes
  std::string tail = "TAIL " + std::string(84, 'y');   // 89 bytes
  cases.push_back({"a 600-byte line is read as 511 + 89 bytes", head + tail + "\nZ z\n",
                   {{"Z", L"z"}, {"TAIL", std::wstring(84, L'y')}, {"LONG", std::wstring(506, L'x')}}});
  cases.push_back({"a 511-byte line and its LF", head + "\nZ z\n",
                   {{"Z", L"z"}, {"LONG", std::wstring(506, L'x')}}});
  std::string noSep(600, 'q');
  cases.push_back({"a long line with no separator in its pieces", noSep + "\nZ z\n", {{"Z", L"z"}}});
  return cases;
}

TEST_F(TextFiles, EachLineIsReadAsDocumented) {
  for (const LineCase& c : LineCases()) {
    SCOPED_TRACE(c.what);
    ResetTextTable();
    std::string path = kFolder + "one.fxt";
    ASSERT_TRUE(WriteBytes(path, c.bytes));
    LoadTextFile(path.c_str());
    EXPECT_EQ(Entries(), c.expect);
  }
}

std::vector<std::string> DeliveredOrder();

// ---- the line reader the loader must match ----

// The loader as it was: the file opened in text mode and read a line at a time into a
// 512-byte buffer; each line cut, split and its text converted alone into a zeroed
// 512-unit buffer. Kept here as the reference: the loader, which reads whole files
// and cuts them in memory, must give the same entries, texts and order on any file.
std::vector<Entry> LineReaderEntries(const std::vector<std::string>& paths) {
  std::vector<Entry> read;
  for (const std::string& path : paths) {
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) continue;
    // A UTF-8 byte-order mark first: the file is UTF-8 from the byte after it.
    char mark[3];
    UINT codePage = CP_ACP;
    if (std::fread(mark, 1, 3, f) == 3 && std::memcmp(mark, "\xEF\xBB\xBF", 3) == 0)
      codePage = CP_UTF8;
    else
      std::fseek(f, 0, SEEK_SET);
    char line[512];
    wchar_t converted[512] = {};
    while (std::fgets(line, sizeof line, f)) {
      char* cut = line;
      while (*cut && *cut != ';' && *cut != '\r' && *cut != '\n') ++cut;
      *cut = 0;
      char* sep = line;
      while (*sep && *sep != ' ' && *sep != '\t') ++sep;
      if (!*sep) continue;
      *sep = 0;
      MultiByteToWideChar(codePage, 0, sep + 1, -1, converted, 512);
      read.push_back({std::string(line, strnlen(line, 7)), converted});
      std::memset(converted, 0, sizeof converted);
    }
    std::fclose(f);
  }
  std::reverse(read.begin(), read.end());  // TextTable runs from the line read last
  return read;
}

// The file's bytes through the loader with texts converted one by one, as it does
// where a character may take more than one byte.
void LoadConvertingEachText(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string bytes;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  std::fclose(f);
  TextFileWork work;
  ASSERT_TRUE(PrepareTextFileWork(&work, bytes.size()));
  std::memcpy(work.bytes, bytes.data(), bytes.size());
  LoadTextBytes(path.c_str(), &work, bytes.size(), TextConversion::kEachText);
  ReleaseTextFileWork(&work);
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes.substr(0, 120)) {
    char b[8];
    std::snprintf(b, sizeof b, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
    out += b;
  }
  return out + (bytes.size() > 120 ? "..." : "");
}

// The documented cases, the malformed files of the stand-in game's scenario and files
// whose every steering byte falls on or beside the 511-byte limit.
std::vector<std::string> HardFiles() {
  std::vector<std::string> files;
  for (const LineCase& c : LineCases()) files.push_back(c.bytes);
  text_files::Random bad(20261222);
  for (int i = 0; i < 320; ++i) files.push_back(text_files::BadFile(bad, i));
  text_files::Random boundary(511);
  for (int i = 0; i < 600; ++i) files.push_back(text_files::BoundaryFile(boundary));
  return files;
}

TEST_F(TextFiles, EveryFileGivesWhatTheLineReaderGives) {
  const std::string path = kFolder + "one.fxt";
  int mismatches = 0;
  size_t entries = 0;
  for (const std::string& bytes : HardFiles()) {
    ASSERT_TRUE(WriteBytes(path, bytes));
    std::vector<Entry> expect = LineReaderEntries({path});
    entries += expect.size();
    for (int how = 0; how < 2; ++how) {
      ResetTextTable();
      if (how == 0)
        LoadTextFile(path.c_str());
      else
        LoadConvertingEachText(path);
      if (Entries() != expect && ++mismatches <= 3)
        ADD_FAILURE() << (how == 0 ? "in pieces" : "each text") << ": file \"" << Printable(bytes)
                      << "\"\n  loader: " << testing::PrintToString(Entries())
                      << "\n  line reader: " << testing::PrintToString(expect);
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(entries, 2000u) << "the files must give entries for the comparison to show anything";
}

TEST_F(TextFiles, AFolderGivesWhatTheLineReaderGivesForItsFiles) {
  std::vector<std::string> files = HardFiles();
  for (size_t i = 0; i < files.size(); i += 7) Write("f" + std::to_string(i) + ".fxt", files[i]);
  std::vector<std::string> paths;
  for (const std::string& name : DeliveredOrder()) paths.push_back(kFolder + name);
  ASSERT_GT(paths.size(), 100u);
  std::vector<Entry> expect = LineReaderEntries(paths);
  ASSERT_GT(expect.size(), 300u);
  LoadTextTables();
  EXPECT_TRUE(Entries() == expect) << "the folder's entries differ from the line reader's";
}

TEST_F(TextFiles, TextIsConvertedFromTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "code page " << GetACP();
  Write("cp.fxt", "EURO \x80 caf\xE9\n");
  LoadTextTables();
  EXPECT_EQ(Find("EURO"), L"\u20AC caf\u00E9");
}

struct KeyCase {
  const char* key;
  const wchar_t* expect;
};

TEST_F(TextFiles, KeysMatchWholeWithAsciiCaseIgnored) {
  Write("keys.fxt",
        "HELLO Hello world\n"
        "ABCDEFGHIJ cut\n"
        " empty key\n"
        "[x] bracket\n"
        "\xC9t\xE9 accents\n");
  LoadTextTables();
  const KeyCase cases[] = {
      {"HELLO", L"Hello world"},
      {"hello", L"Hello world"},
      {"hElLo", L"Hello world"},
      {"HELL", L"<none>"},
      {"HELLO!", L"<none>"},
      {"ABCDEFG", L"cut"},
      {"abcdefg", L"cut"},
      {"ABCDEFGH", L"<none>"},    // compared whole: 8 characters never match
      {"ABCDEFGHIJ", L"<none>"},
      {"", L"empty key"},
      {"empty", L"<none>"},
      {"[x]", L"bracket"},
      {"{x}", L"<none>"},         // 0x5B/0x7B differ by 0x20 but are no letters
      {"[X]", L"bracket"},
      {"\xC9t\xE9", L"accents"},
      {"\xE9T\xE9", L"<none>"},   // only A-Z fold
      {"\xC9T\xE9", L"accents"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Find(c.key), c.expect);
  }
}

// ---- the folder ----

// The order the folder search delivers names in; the loader promises no other.
std::vector<std::string> DeliveredOrder() {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA("KRIX\\KRIX_TEXT\\*.fxt", &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return names;
}

TEST_F(TextFiles, TheFileDeliveredLaterWins) {
  const char* names[] = {"b.fxt", "a.fxt", "c.fxt", "Zed.fxt", "m.fxt"};
  for (const char* n : names) Write(n, std::string("SAME ") + n + "\nOWN_" + n[0] + " x\n");
  std::vector<std::string> order = DeliveredOrder();
  ASSERT_EQ(order.size(), 5u);
  LoadTextTables();

  std::wstring last(order.back().begin(), order.back().end());
  EXPECT_EQ(Find("SAME"), last);
  // Every file's entries are there, in delivery order.
  std::vector<Entry> all = Entries();
  ASSERT_EQ(all.size(), 10u);
  for (size_t i = 0; i < order.size(); ++i) {
    const Entry& same = all[all.size() - 1 - 2 * i];
    EXPECT_EQ(same.key, "SAME");
    EXPECT_EQ(same.text, std::wstring(order[i].begin(), order[i].end()));
  }
}

TEST_F(TextFiles, OnlyFxtFilesAreRead) {
  Write("a.fxt", "A a\n");
  Write("b.txt", "B b\n");
  Write("c.fxt.bak", "C c\n");
  Write("d.FXT", "D d\n");  // the folder search ignores case
  LoadTextTables();
  EXPECT_EQ(Find("A"), L"a");
  EXPECT_EQ(Find("B"), L"<none>");
  EXPECT_EQ(Find("C"), L"<none>");
  EXPECT_EQ(Find("D"), L"d");
}

TEST_F(TextFiles, ADirectoryNamedFxtIsSkippedAndTheSearchGoesOn) {
  Write("a.fxt", "A a\n");
  ASSERT_TRUE(CreateDirectoryA("KRIX\\KRIX_TEXT\\m.fxt", nullptr));
  ASSERT_TRUE(WriteBytes("KRIX\\KRIX_TEXT\\m.fxt\\inner.fxt", "INNER no\n"));
  Write("z.fxt", "Z z\n");
  LoadTextTables();
  EXPECT_EQ(Find("A"), L"a");
  EXPECT_EQ(Find("Z"), L"z");
  EXPECT_EQ(Find("INNER"), L"<none>");
  EXPECT_EQ(Entries().size(), 2u);
}

TEST_F(TextFiles, AMissingFolderOrNoFileLoadsNothing) {
  LoadTextTables();
  EXPECT_EQ(TextTable, nullptr);
  ASSERT_TRUE(RemoveDirectoryA("KRIX\\KRIX_TEXT"));
  LoadTextTables();
  EXPECT_EQ(TextTable, nullptr);
  LoadTextFile("KRIX\\KRIX_TEXT\\absent.fxt");
  EXPECT_EQ(TextTable, nullptr);
}

TEST_F(TextFiles, AFileThatCannotBeOpenedIsSkipped) {
  Write("a.fxt", "A a\n");
  Write("b.fxt", "B b\n");
  Write("c.fxt", "C c\n");
  HANDLE held = CreateFileA("KRIX\\KRIX_TEXT\\b.fxt", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  krix::ResetDebugChannel();
  text_files::CaughtDebugLines debug;
  LoadTextTables();
  CloseHandle(held);
  EXPECT_EQ(Find("A"), L"a");
  EXPECT_EQ(Find("B"), L"<none>");
  EXPECT_EQ(Find("C"), L"c");
  EXPECT_EQ(debug.Count("KRIX: KRIX\\KRIX_TEXT\\b.fxt: file skipped: it cannot be opened\n"), 1u)
      << testing::PrintToString(debug.lines());
}

// The path buffer holds 259 characters and a NUL; the prefix takes 15 of them.
TEST_F(TextFiles, ANameTooLongForThePathBufferIsSkippedNotCut) {
  std::string fits = std::string(240, 'f') + ".fxt";    // 15 + 244 = 259
  std::string tooLong = std::string(241, 'g') + ".fxt"; // 15 + 245 = 260
  std::string longer = std::string(251, 'h') + ".fxt";
  if (!WriteBytes(kFolder + tooLong, "LONG no\n")) GTEST_SKIP() << "file system refuses long names";
  Write(fits, "FITS yes\n");
  Write(longer, "LONGER no\n");
  // A cut name could name another file; make sure those files exist.
  Write(std::string(241, 'g') + ".fx", "CUT no\n");
  Write(std::string(244, 'h'), "CUT2 no\n");
  LoadTextTables();
  EXPECT_EQ(Find("FITS"), L"yes");
  EXPECT_EQ(Find("LONG"), L"<none>");
  EXPECT_EQ(Find("LONGER"), L"<none>");
  EXPECT_EQ(Find("CUT"), L"<none>");
  EXPECT_EQ(Find("CUT2"), L"<none>");
}

TEST_F(TextFiles, BinaryGarbageLeavesTheGoodFilesIntact) {
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int f = 0; f < 20; ++f) {
    std::string bytes;
    size_t size = 1 + next() % 3000;
    for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(next() & 0xFF));
    char name[32];
    std::snprintf(name, sizeof name, "bad%02d.fxt", f);
    Write(name, bytes);
  }
  Write("aaa.fxt", "GOOD1 first\n");
  Write("zzz.fxt", "GOOD2 last\n");
  LoadTextTables();
  EXPECT_EQ(Find("GOOD1"), L"first");
  EXPECT_EQ(Find("GOOD2"), L"last");
  std::vector<Entry> all = Entries();
  EXPECT_GT(all.size(), 2u);  // the garbage did yield entries of its own
  for (const Entry& e : all) EXPECT_LE(e.text.size(), 510u);
}

// ---- GetText ----

struct HostEntry {
  const wchar_t* text;  // first field, as the host's entries have it
  const char* key;
};

// The fields of the host's text object that the lookup reads.
struct HostTextObject {
  HostEntry* mainEntries;
  int32_t mainCount;
  uint8_t unused8[8];
  HostEntry* secondEntries;
  int32_t secondCount;
  uint8_t unused24[9];
  uint8_t flag33;
  uint8_t flag34;
  uint8_t unused35[5];
};
static_assert(offsetof(HostTextObject, secondEntries) == 16);
static_assert(offsetof(HostTextObject, secondCount) == 20);
static_assert(offsetof(HostTextObject, flag33) == 33);
static_assert(offsetof(HostTextObject, flag34) == 34);

struct SearchCall {
  void* table;
  const char* key;
  void* entries;
  int32_t low;
  int32_t high;
};
std::vector<SearchCall> searches;

// Stands in for the host's key search: a method with four stack arguments.
void* __thiscall RecordingSearch(void* table, const char* key, void* entries, int32_t low,
                                 int32_t high) {
  searches.push_back({table, key, entries, low, high});
  auto* e = static_cast<HostEntry*>(entries);
  for (int32_t i = low; i <= high; ++i)
    if (std::strcmp(e[i].key, key) == 0) return &e[i];
  return nullptr;
}

class Lookup : public TextFiles {
 protected:
  void SetUp() override {
    TextFiles::SetUp();
    std::memset(&object, 0, sizeof object);
    object.mainEntries = mainEntries;
    object.mainCount = 2;
    object.secondEntries = secondEntries;
    object.secondCount = 3;
    object.flag33 = object.flag34 = 1;
    HostKeySearch = &RecordingSearch;
    searches.clear();
  }
  std::wstring Get(const char* key) {
    const wchar_t* t = GetText(&object, key);
    EXPECT_NE(t, nullptr);
    return t ? std::wstring(t) : L"<null>";
  }
  HostEntry mainEntries[2] = {{L"host main", "MAIN"}, {L"host shared", "SHARED"}};
  HostEntry secondEntries[3] = {{L"s0", "S0"}, {L"host second", "SECOND"}, {L"s2", "S2"}};
  HostTextObject object;
};

TEST_F(Lookup, ATextTableEntryAnswersWithoutAskingTheHost) {
  Write("t.fxt", "HELLO Hello world\nSHARED ours\n");
  LoadTextTables();
  EXPECT_EQ(Get("hello"), L"Hello world");
  EXPECT_EQ(Get("SHARED"), L"ours");
  EXPECT_TRUE(searches.empty());
  // The very text the table holds, not a copy.
  EXPECT_EQ(GetText(&object, "HELLO"), FindTextEntry("HELLO"));
}

TEST_F(Lookup, TheMainTableIsSearchedWithItsBounds) {
  EXPECT_EQ(Get("MAIN"), L"host main");
  ASSERT_EQ(searches.size(), 1u);
  const char* key = "MAIN";
  GetText(&object, key);
  ASSERT_EQ(searches.size(), 2u);
  const SearchCall& s = searches[1];
  EXPECT_EQ(s.table, static_cast<void*>(&object));
  EXPECT_EQ(s.key, key);
  EXPECT_EQ(s.entries, static_cast<void*>(mainEntries));
  EXPECT_EQ(s.low, 0);
  EXPECT_EQ(s.high, 1);
}

TEST_F(Lookup, TheSecondTableIsSearchedWithItsBounds) {
  const char* key = "SECOND";
  EXPECT_EQ(Get(key), L"host second");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].entries, static_cast<void*>(mainEntries));
  const SearchCall& s = searches[1];
  EXPECT_EQ(s.table, static_cast<void*>(reinterpret_cast<uint8_t*>(&object) + 16));
  EXPECT_EQ(s.key, key);
  EXPECT_EQ(s.entries, static_cast<void*>(secondEntries));
  EXPECT_EQ(s.low, 0);
  EXPECT_EQ(s.high, 2);
}

TEST_F(Lookup, EmptyHostTablesAreSearchedUpToMinusOne) {
  object.mainCount = 0;
  object.secondCount = 0;
  EXPECT_EQ(Get("MAIN"), L"");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].high, -1);
  EXPECT_EQ(searches[1].high, -1);
}

struct FlagCase {
  uint8_t flag33, flag34;
  const wchar_t* expect;
  size_t searches;
};

TEST_F(Lookup, BothFlagsGateTheSecondTable) {
  const FlagCase cases[] = {
      {1, 1, L"host second", 2},
      {0x80, 0xFF, L"host second", 2},
      {0, 1, L"", 1},
      {1, 0, L"", 1},
      {0, 0, L"", 1},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int(c.flag33) << "," << int(c.flag34));
    object.flag33 = c.flag33;
    object.flag34 = c.flag34;
    searches.clear();
    EXPECT_EQ(Get("SECOND"), c.expect);
    EXPECT_EQ(searches.size(), c.searches);
  }
}

TEST_F(Lookup, AKeyFoundNowhereGivesTheSameEmptyText) {
  const wchar_t* a = GetText(&object, "NOWHERE");
  const wchar_t* b = GetText(&object, "");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], L'\0');
  EXPECT_EQ(a, b);
  EXPECT_EQ(searches.size(), 4u);
}

TEST_F(Lookup, AnEmptyTextEntryStillAnswers) {
  // key, space, semicolon: the entry exists and its text is empty; the host is not asked.
  Write("t.fxt", "MAIN ;\n");
  LoadTextTables();
  ASSERT_NE(FindTextEntry("MAIN"), nullptr);
  EXPECT_EQ(Get("MAIN"), L"");
  EXPECT_TRUE(searches.empty());
}

TEST_F(Lookup, AnEightCharacterKeyGoesToTheHost) {
  Write("t.fxt", "ABCDEFGH ours\n");
  LoadTextTables();
  EXPECT_EQ(Get("ABCDEFG"), L"ours");
  EXPECT_TRUE(searches.empty());
  EXPECT_EQ(Get("ABCDEFGH"), L"");
  EXPECT_EQ(searches.size(), 2u);
}

}  // namespace
