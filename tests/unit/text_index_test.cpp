// The index beside TextTable must answer exactly as a walk of the list would: the
// same entry (not merely an equal text) for every key, including keys differing only
// in case, keys cut to 7 characters, and bytes outside A-Z that must not fold. It
// must go on doing so when it cannot grow.
//
// The library allocates only through the nothrow forms; this exe replaces them so a
// test can make one chosen allocation fail.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "text/text_index.h"
#include "text/text_table.h"

namespace failing {
// While texts load, the library allocates storage blocks and the index's tables; every
// other allocation at least this large is one of the tables.
constexpr size_t kIndexArrayBytes = 512;
int failIndexArray = 0;  // fail the n-th index table allocation from now (1 = next)
int failScalar = 0;      // fail the n-th storage block allocation from now
int indexArrays = 0;
}  // namespace failing

// The library's allocator, in place of its own.
namespace krix {
void* Allocate(size_t n) {
  using namespace failing;
  if (n == kTextBlockBytes) {
    if (failScalar > 0 && --failScalar == 0) return nullptr;
  } else if (n >= kIndexArrayBytes) {
    ++indexArrays;
    if (failIndexArray > 0 && --failIndexArray == 0) return nullptr;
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
    failing::failIndexArray = 0;
    failing::failScalar = 0;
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

// Every index allocation in turn fails: the first one, or any later growth.
TEST_F(TextIndexAgreement, AnIndexThatCannotGrowFallsBackToTheWalk) {
  std::vector<std::string> keys = RandomKeys(3000, 99);
  failing::indexArrays = 0;
  Load(keys, 0, keys.size());
  int allocations = failing::indexArrays;
  ASSERT_GE(allocations, 2) << "the index never grew: the case shows nothing";
  for (int k = 1; k <= allocations; ++k) {
    SCOPED_TRACE(testing::Message() << "index allocation " << k << " fails");
    ResetTextTable();
    failing::indexArrays = 0;
    failing::failIndexArray = k;
    Load(keys, 0, keys.size());
    EXPECT_EQ(failing::failIndexArray, 0) << "the failure was never reached";
    ExpectAgreement(keys);
    failing::failIndexArray = 0;
  }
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

// So many distinct keys that some share a full hash: each must still find its own
// entry, and a key never put must find none.
TEST(TextIndex, KeysSharingAHashKeepTheirOwnEntries) {
  constexpr int kKeys = 300000;
  std::vector<TextEntry> entries(kKeys);
  std::vector<uint64_t> packed(kKeys);
  TextIndex index;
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

}  // namespace
