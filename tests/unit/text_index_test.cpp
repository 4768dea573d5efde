// The index beside TextTable must answer exactly as a walk of the list would: the
// same entry (not merely an equal text) for every key, including keys differing only
// in case, keys cut to 7 characters, and bytes outside A-Z that must not fold. It
// must go on doing so whatever allocation fails while the texts load.
//
// This exe defines the library's allocator itself, so a test can make chosen
// allocations fail.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/debug_channel.h"
#include "text/text_file.h"
#include "text/text_folder.h"
#include "text/text_index.h"
#include "text/text_lines.h"
#include "text/text_storage.h"
#include "text/text_table.h"
#include "text_test_files.h"

namespace failing {
// While a file loads, the library allocates the file's buffer (its size and a little
// more), storage blocks and index tables; any other allocation belongs to the
// folder's listing.
size_t fileBytes = 0;        // of the file being loaded
int failIndexFrom = 0;       // fail every index table allocation from the n-th on (1 = next)
int failScalar = 0;          // fail the n-th storage block allocation from now
int failScalarFrom = 0;      // fail every storage block allocation from the n-th on
int scalars = 0;
int failAny = 0;             // fail the n-th allocation of any kind from now
int indexArrays = 0;
int allocations = 0;
}  // namespace failing

// The library's allocator, in place of its own.
namespace krix {
void* Allocate(size_t n) {
  using namespace failing;
  ++allocations;
  if (failAny > 0 && --failAny == 0) return nullptr;
  if (n == kTextBlockBytes || n == kTextLargeBlockBytes) {
    ++scalars;
    if (failScalar > 0 && --failScalar == 0) return nullptr;
    if (failScalarFrom > 0 && scalars >= failScalarFrom) return nullptr;
  } else if (n != fileBytes + kTextLineSlack && n % 8 == 0 && n >= 24) {
    ++indexArrays;
    if (failIndexFrom > 0 && indexArrays >= failIndexFrom) return nullptr;
  }
  return std::malloc(n ? n : 1);
}
void Release(void* p) { std::free(p); }
}  // namespace krix
void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) std::abort();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

using namespace krix;

namespace {

// The list walk as the lookup is defined: keys equal as NUL-terminated strings, A-Z
// folded, every other byte as it is.
bool KeysMatch(const char* entryKey, const char* key) {
  for (size_t i = 0;; ++i) {
    if (i == 8) return false;
    unsigned char a = entryKey[i], b = key[i];
    if (a >= 'A' && a <= 'Z') a += 32;
    if (b >= 'A' && b <= 'Z') b += 32;
    if (a != b) return false;
    if (a == 0) return true;
  }
}
const wchar_t* Walk(const char* key) {
  for (TextEntry* e = TextTable; e; e = e->next)
    if (KeysMatch(e->key, key)) return e->text;
  return nullptr;
}

std::string PrintableKey(const std::string& k) {
  std::string out;
  for (unsigned char c : k) {
    char b[8];
    std::snprintf(b, sizeof b, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
    out += b;
  }
  return out;
}

// Letters in both cases, the bytes 0x20 away from them that are no letters, and a
// pair above 0x7F that differs only in bit 5.
const char kAlphabet[] = "aAbBzZ[{@`_\x7F\xC1\xE1";

class TextIndexAgreement : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    path_ = std::string(tmp) + "krix_text_index_" + std::to_string(GetCurrentProcessId()) + ".fxt";
    ResetTextTable();
    failing::failIndexFrom = 0;
    failing::failScalar = 0;
    failing::failAny = 0;
    failing::failScalarFrom = 0;
  }
  void TearDown() override {
    ResetTextTable();
    DeleteFileA(path_.c_str());
  }

  // Keys of 0 to 9 characters; the loader cuts those above 7.
  std::vector<std::string> RandomKeys(int count, uint32_t seed) {
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) {
      seed = seed * 1103515245u + 12345u;
      int len = (seed >> 16) % 10;
      std::string k;
      for (int j = 0; j < len; ++j) {
        seed = seed * 1103515245u + 12345u;
        k += kAlphabet[(seed >> 16) % (sizeof kAlphabet - 1)];
      }
      keys.push_back(k);
    }
    return keys;
  }

  // One line per key, each with a text of its own so answers can be told apart.
  void Load(const std::vector<std::string>& keys, size_t from, size_t to) {
    std::string bytes;
    for (size_t i = from; i < to; ++i) bytes += keys[i] + " t" + std::to_string(i) + "\n";
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    failing::fileBytes = bytes.size();
    LoadTextFile(path_.c_str());
  }

  // Every key as written, with each letter's case flipped, every prefix and every
  // extension by one byte: all must get the walk's answer.
  void ExpectAgreement(const std::vector<std::string>& keys) {
    std::vector<std::string> queries = {"", "A", "a", "`", "@"};
    for (const std::string& k : keys) {
      queries.push_back(k);
      std::string flipped = k;
      for (char& c : flipped) {
        if (c >= 'a' && c <= 'z') c -= 32;
        else if (c >= 'A' && c <= 'Z') c += 32;
      }
      queries.push_back(flipped);
      for (size_t n = 0; n < k.size(); ++n) queries.push_back(k.substr(0, n));
      queries.push_back(k + "a");
    }
    int found = 0, mismatches = 0;
    for (const std::string& q : queries) {
      const wchar_t* expect = Walk(q.c_str());
      const wchar_t* got = FindTextEntry(q.c_str());
      if (expect) ++found;
      if (got != expect && ++mismatches <= 10)
        ADD_FAILURE() << "key \"" << PrintableKey(q) << "\": index "
                      << (got ? "an entry" : "none") << ", walk " << (expect ? "an entry" : "none")
                      << (got && expect ? " (another one)" : "");
    }
    EXPECT_EQ(mismatches, 0);
    // The queries must reach both answers, or agreement shows nothing.
    EXPECT_GT(found, 0);
    EXPECT_LT(found, static_cast<int>(queries.size()));
  }

  std::string path_;
};

TEST_F(TextIndexAgreement, ManyKeysDifferingInCaseAndLength) {
  std::vector<std::string> keys = RandomKeys(6000, 7);
  // Duplicates spread over two loads: the later load must win in both.
  std::vector<std::string> again(keys.begin(), keys.begin() + 2000);
  keys.insert(keys.end(), again.begin(), again.end());
  Load(keys, 0, 6000);
  Load(keys, 6000, keys.size());
  ExpectAgreement(keys);
}

TEST_F(TextIndexAgreement, KeysOfSevenAndEightCharacters) {
  std::vector<std::string> keys = {"ABCDEFG", "abcdefg", "ABCDEFGH", "abcdefgh", "ABCDEFGX",
                                   "AbCdEfG", "ABCDEF",  "ABCDEF[", "ABCDEF{", "ABCDEFG\xC1"};
  Load(keys, 0, keys.size());
  ExpectAgreement(keys);
  // Everything above stored under abcdefg (folded) answers with the last of them.
  EXPECT_EQ(std::wstring(FindTextEntry("abcdefg")), L"t9");
  EXPECT_EQ(FindTextEntry("ABCDEFGH"), nullptr);
}

// Keys the index held before a failure keep taking later lines: each of the first
// `held` keys answers with the text of its last line, all of which lie from `later`.
void ExpectLaterLinesWon(const std::vector<std::string>& lines, size_t held, size_t later) {
  auto folded = [](std::string k) {
    k = k.substr(0, 7);
    for (char& c : k)
      if (c >= 'A' && c <= 'Z') c += 32;
    return k;
  };
  int wrong = 0;
  for (size_t i = 0; i < held; ++i) {
    size_t last = 0;
    for (size_t j = later; j < lines.size(); ++j)
      if (folded(lines[j]) == folded(lines[i])) last = j;
    const wchar_t* t = FindTextEntry(lines[i].substr(0, 7).c_str());
    if ((!t || std::wstring(t) != L"t" + std::to_wstring(last)) && ++wrong <= 5)
      ADD_FAILURE() << "key \"" << PrintableKey(lines[i]) << "\" does not answer with line " << last;
  }
  EXPECT_EQ(wrong, 0);
}

int CountEntries() {
  int n = 0;
  for (TextEntry* e = TextTable; e; e = e->next) ++n;
  return n;
}

// From some index allocation on, every one fails: the first one, or a later growth.
// The index keeps what it had; lines with keys it has no room for are skipped, lines with keys
// it holds still replace theirs, and every lookup agrees with the list.
TEST_F(TextIndexAgreement, AnIndexThatCannotGrowKeepsAnsweringForWhatItHolds) {
  std::vector<std::string> keys = RandomKeys(3000, 99);
  // Half the file again: keys it already has, read later, to see that they still win.
  std::vector<std::string> lines(keys.begin(), keys.end());
  lines.insert(lines.end(), keys.begin(), keys.begin() + 1500);
  failing::indexArrays = 0;
  Load(lines, 0, 1500);
  Load(lines, 1500, lines.size());
  const int allocations = failing::indexArrays;
  const int complete = CountEntries();
  ASSERT_GE(allocations, 2) << "the index never grew: the case shows nothing";
  int skipping = 0;  // cases in which lines were skipped
  for (int k = 1; k <= allocations; ++k) {
    SCOPED_TRACE(testing::Message() << "index allocation " << k << " fails");
    ResetTextTable();
    failing::indexArrays = 0;
    failing::failIndexFrom = k;
    Load(lines, 0, 1500);
    Load(lines, 1500, lines.size());
    EXPECT_GE(failing::indexArrays, k) << "the failure was never reached";
    failing::failIndexFrom = 0;
    if (k == 1) {
      // No index at all: no entry either, and every key goes to the host.
      EXPECT_EQ(TextTable, nullptr);
      EXPECT_EQ(FindTextEntry(lines[0].c_str()), nullptr);
      continue;
    }
    ExpectAgreement(lines);
    // A failed guess costs nothing when the room needed can still be had.
    EXPECT_LE(CountEntries(), complete);
    if (CountEntries() < complete) ++skipping;
    bool firstFileHeld = true;
    for (size_t i = 0; i < 1500; ++i) firstFileHeld = firstFileHeld && FindTextEntry(lines[i].substr(0, 7).c_str());
    if (firstFileHeld) ExpectLaterLinesWon(lines, 1500, 3000);
  }
  EXPECT_GT(skipping, 0) << "no failure ever cost a line: the case shows nothing";
}

// Entries and texts come from blocks of storage that outlive a reset, so the block
// that fails may be needed anywhere in the file; it costs the one line that needed it,
// and the next line asks again.
TEST_F(TextIndexAgreement, ALineWithoutStorageIsSkipped) {
  std::vector<std::string> keys;
  for (int i = 0; i < 6000; ++i) keys.push_back("K" + std::to_string(i));
  for (int block = 1; block <= 2; ++block) {
    SCOPED_TRACE(testing::Message() << "block " << block << " fails");
    ResetTextTable();
    failing::failScalar = block;
    Load(keys, 0, keys.size());
    ASSERT_EQ(failing::failScalar, 0) << "the failure was never reached";
    std::vector<std::string> missing;
    int entries = 0;
    for (TextEntry* e = TextTable; e; e = e->next) ++entries;
    for (const std::string& k : keys)
      if (!FindTextEntry(k.c_str())) missing.push_back(k);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(entries, static_cast<int>(keys.size()) - 1);
    EXPECT_EQ(Walk(missing[0].c_str()), nullptr);
  }
}

// Out of storage for the rest of a file: every further line of it is skipped, what
// was stored answers, and the debug channel says so once for the file, not per line.
TEST_F(TextIndexAgreement, LinesWithoutStorageAreSaidOncePerFile) {
  std::vector<std::string> keys;
  for (int i = 0; i < 6000; ++i) keys.push_back("K" + std::to_string(i));
  krix::ResetDebugChannel();
  text_files::CaughtDebugLines debug;
  failing::scalars = 0;
  failing::failScalarFrom = 2;
  Load(keys, 0, keys.size());
  failing::failScalarFrom = 0;
  int entries = CountEntries();
  EXPECT_GT(entries, 100);
  EXPECT_LT(entries, 6000);
  EXPECT_STREQ(FindTextEntry("K0"), L"t0");
  EXPECT_EQ(FindTextEntry("K5999"), nullptr);
  ExpectAgreement(keys);
  EXPECT_EQ(debug.lines().size(), 1u) << testing::PrintToString(debug.lines());
  EXPECT_EQ(debug.Count("KRIX: " + path_ + ": lines skipped: no memory for them\n"), 1u);
}

// Whatever single allocation of a folder's load fails (its listing, a file's buffer,
// a storage block, the index), the load goes on, every lookup agrees with the list,
// and every entry that loaded holds the text of its own line.
TEST_F(TextIndexAgreement, AnyAllocationThatFailsCostsLinesOrAFileAndNothingElse) {
  char previous[MAX_PATH];
  GetCurrentDirectoryA(sizeof previous, previous);
  std::string dir = path_ + ".dir";
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
  CreateDirectoryA("KRIX", nullptr);
  CreateDirectoryA("KRIX\\KRIX_TEXT", nullptr);
  std::vector<std::string> keys = RandomKeys(4500, 5);
  std::vector<std::string> files;
  for (int f = 0; f < 3; ++f) {
    std::string bytes;
    for (int i = f * 1500; i < (f + 1) * 1500; ++i) bytes += keys[i] + " t" + std::to_string(i) + "\n";
    files.push_back("KRIX\\KRIX_TEXT\\f" + std::to_string(f) + ".fxt");
    std::FILE* out = std::fopen(files.back().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  failing::fileBytes = 0;
  failing::allocations = 0;
  LoadTextTables();
  const int allocations = failing::allocations;
  const int complete = CountEntries();
  ASSERT_GE(allocations, 5);
  for (int k = 1; k <= allocations; ++k) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
    ResetTextTable();
    failing::failAny = k;
    LoadTextTables();
    EXPECT_EQ(failing::failAny, 0) << "the failure was never reached";
    failing::failAny = 0;
    ExpectAgreement(keys);
    int entries = 0, wrong = 0;
    for (TextEntry* e = TextTable; e; e = e->next, ++entries) {
      // The text names its line; that line's key, cut to 7, must be the entry's.
      std::wstring t = e->text;
      size_t line = t.size() > 1 ? std::wcstoul(t.c_str() + 1, nullptr, 10) : keys.size();
      if (line >= keys.size() || keys[line].substr(0, 7) != std::string(e->key)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(entries, complete);
  }
  for (const std::string& f : files) DeleteFileA(f.c_str());
  RemoveDirectoryA("KRIX\\KRIX_TEXT");
  RemoveDirectoryA("KRIX");
  SetCurrentDirectoryA(previous);
  RemoveDirectoryA(dir.c_str());
}

// So many distinct keys that some share a full hash: each must still find its own
// entry, and a key never put must find none.
TEST(TextIndex, KeysSharingAHashKeepTheirOwnEntries) {
  constexpr int kKeys = 300000;
  std::vector<TextEntry> entries(kKeys);
  std::vector<uint64_t> packed(kKeys);
  TextIndex index;
  ASSERT_TRUE(index.Reserve(kKeys));
  for (int i = 0; i < kKeys; ++i) {
    std::memset(entries[i].key, 0, 8);
    std::snprintf(entries[i].key, 8, "%07x", i * 7 + 1);
    ASSERT_TRUE(PackTextKey(entries[i].key, &packed[i]));
    ASSERT_TRUE(index.Put(packed[i], &entries[i]));
  }
  int wrong = 0, ghosts = 0;
  for (int i = 0; i < kKeys; ++i) {
    if (index.Get(packed[i]) != &entries[i]) ++wrong;
    char absent[8];
    std::snprintf(absent, sizeof absent, "%07x", i * 7 + 2);
    uint64_t a;
    PackTextKey(absent, &a);
    if (index.Get(a)) ++ghosts;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(ghosts, 0);
  index.Clear();
}

struct PackCase {
  const char* key;
  bool packs;
  uint64_t packed;
};

TEST(PackTextKey, FoldsAToZAndRefusesEightBytes) {
  const PackCase cases[] = {
      {"", true, 0},
      {"A", true, 'a'},
      {"a", true, 'a'},
      {"[", true, '['},
      {"\xC1", true, 0xC1},
      {"AbC", true, 'a' | ('b' << 8) | ('c' << 16)},
      {"ABCDEFG", true, 0x67666564636261ull},
      {"ABCDEFGH", false, 0},
      {"ABCDEFGHIJ", false, 0},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.key);
    uint64_t packed = 0x1234;
    EXPECT_EQ(PackTextKey(c.key, &packed), c.packs);
    if (c.packs) EXPECT_EQ(packed, c.packed);
  }
}

// A large load takes large blocks, a small one (or the end of a large one) small
// blocks, so that a few entries never hold a large block; a large block that cannot be
// had refuses the entry and the storage goes on.
TEST(TextStorage, LargeBlocksOnlyWhileTheLoadExpectsToFillThem) {
  TextStorage storage;
  auto fillBlock = [&storage] {  // stores 100-byte entries until a new block is taken
    const size_t before = storage.BlockBytes();
    while (storage.BlockBytes() == before) {
      if (!storage.Room(100)) return size_t{0};
      storage.Commit(100);
    }
    return storage.BlockBytes() - before;
  };
  // Nothing stored yet, so no size to go by.
  storage.Expect(100000);
  EXPECT_EQ(fillBlock(), kTextBlockBytes);
  EXPECT_EQ(fillBlock(), kTextLargeBlockBytes);
  // Ten more entries of 100 bytes: a small block would do.
  storage.Expect(10);
  EXPECT_EQ(fillBlock(), kTextBlockBytes);
  storage.Expect(100000);
  fillBlock();  // the rest of the small block, and a large one taken
  failing::scalars = 0;
  failing::failScalar = 1;
  const size_t before = storage.BlockBytes();
  while (storage.Room(100) && storage.BlockBytes() == before) storage.Commit(100);
  EXPECT_EQ(failing::failScalar, 0) << "the failure was never reached";
  EXPECT_EQ(storage.BlockBytes(), before);
  ASSERT_NE(storage.Room(100), nullptr);
  EXPECT_EQ(storage.BlockBytes() - before, kTextLargeBlockBytes);
}

}  // namespace
