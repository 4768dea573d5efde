#include "text/text_table.h"

#include <cstring>

#include "engine/names.h"
#include "text/text_index.h"
#include "text/text_storage.h"

namespace krix {

TextEntry* TextTable = nullptr;

static TextIndex index;
static TextStorage storage;

void ResetTextTable() {
  TextTable = nullptr;
  index.Clear();
}

// Every entry of the list is in the index (AddTextEntry links none that the index
// refused), so the index alone answers, however the load went.
const wchar_t* FindTextEntry(const char* key) {
  uint64_t packed;
  if (!PackTextKey(key, &packed)) return nullptr;
  TextEntry* e = index.Get(packed);
  return e ? e->text : nullptr;
}

void PrepareTextEntries(uint32_t lines, uint64_t later) {
  storage.Expect(lines + later);
  if (index.Room() >= lines) return;
  uint64_t need = static_cast<uint64_t>(index.Used()) + lines;
  if (need > 0xFFFFFFFFu) need = 0xFFFFFFFFu;
  // Not less than a quarter more than needed: a guess that keeps falling short grows
  // the table a few times, not once a file.
  uint64_t want = need + need / 4;
  if (want < need + later) want = need + later;
  if (want > 0xFFFFFFFFu) want = 0xFFFFFFFFu;
  if (want > need && index.Reserve(static_cast<uint32_t>(want))) return;
  index.Reserve(static_cast<uint32_t>(need));
}

static uint64_t PackedKey(const TextEntrySource& s) {
  uint64_t packed = 0;
  for (size_t i = 0; i < s.keyChars; ++i)
    packed |= static_cast<uint64_t>(FoldNameByte(static_cast<unsigned char>(s.key[i]))) << (8 * i);
  return packed;
}

// One line: stored, put, then taken and linked. The entry is taken only once the
// index has it, so list and index never differ; a line the index refuses costs no
// storage.
static bool AddTextEntry(const TextEntrySource& s, uint64_t packed) {
  const size_t bytes = sizeof(TextEntry) + (s.units + 1u) * sizeof(wchar_t);
  auto* e = static_cast<TextEntry*>(storage.Room(bytes));
  if (!e) return false;
  std::memset(e->key, 0, sizeof e->key);
  std::memcpy(e->key, s.key, s.keyChars);
  if (!index.Put(packed, e)) return false;
  auto* own = reinterpret_cast<wchar_t*>(e + 1);
  std::memcpy(own, s.text, s.units * sizeof(wchar_t));
  own[s.units] = 0;
  e->text = own;
  storage.Commit(bytes);
  e->next = TextTable;
  TextTable = e;
  return true;
}

// Keys go to the index a run at a time, their slots read first: a run's worth of
// slots stays in the cache while its entries are put.
static constexpr size_t kRun = 64;

size_t AddTextEntries(const TextEntrySource* entries, size_t count) {
  size_t skipped = 0;
  uint64_t packed[kRun];
  for (size_t from = 0; from < count; from += kRun) {
    size_t n = count - from < kRun ? count - from : kRun;
    for (size_t i = 0; i < n; ++i) packed[i] = PackedKey(entries[from + i]);
    index.Warm(packed, n);
    for (size_t i = 0; i < n; ++i)
      if (!AddTextEntry(entries[from + i], packed[i])) ++skipped;
  }
  return skipped;
}

size_t TextTableBytes() {
  return storage.BlockBytes() + index.Bytes();
}

}  // namespace krix
