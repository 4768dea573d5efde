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

// Storage for the entry and its text, filled; null when no block can be had.
static TextEntry* StoreEntry(const TextEntrySource& s) {
  const size_t bytes = sizeof(TextEntry) + (s.units + 1u) * sizeof(wchar_t);
  auto* e = static_cast<TextEntry*>(storage.Room(bytes));
  if (!e) return nullptr;
  std::memset(e->key, 0, sizeof e->key);
  for (size_t i = 0; i < s.keyChars; ++i) e->key[i] = s.key[i];
  auto* own = reinterpret_cast<wchar_t*>(e + 1);
  std::memcpy(own, s.text, s.units * sizeof(wchar_t));
  own[s.units] = 0;
  e->text = own;
  return e;
}

static void Link(TextEntry* e) {
  e->next = TextTable;
  TextTable = e;
}

static uint64_t PackedKey(const TextEntrySource& s) {
  uint64_t v = 0;
  for (size_t k = 0; k < s.keyChars; ++k) v |= static_cast<uint64_t>(FoldNameByte(s.key[k])) << (8 * k);
  return v;
}

// Lines are added in runs. While the index has room for a whole run, its entries are
// stored first and then put, their slots asked for ahead: the puts then find the
// slots at hand instead of each waiting on memory, between stores that touch fresh
// pages. Without that room each line is put before its storage is taken, so a line
// the index refuses costs no storage.
static constexpr size_t kRun = 128;

size_t AddTextEntries(const TextEntrySource* entries, size_t count) {
  size_t skipped = 0;
  uint64_t packed[kRun];
  TextEntry* stored[kRun];
  for (size_t from = 0; from < count; from += kRun) {
    const size_t n = count - from < kRun ? count - from : kRun;
    if (index.Room() >= n) {
      for (size_t i = 0; i < n; ++i) {
        packed[i] = PackedKey(entries[from + i]);
        index.Prefetch(packed[i]);
        stored[i] = StoreEntry(entries[from + i]);
        if (stored[i]) storage.Commit(sizeof(TextEntry) + (entries[from + i].units + 1u) * sizeof(wchar_t));
      }
      // With room for every key of the run, no put is refused.
      for (size_t i = 0; i < n; ++i) {
        if (!stored[i]) {
          ++skipped;
          continue;
        }
        index.Put(packed[i], stored[i]);
        Link(stored[i]);
      }
      continue;
    }
    for (size_t i = 0; i < n; ++i) {
      const TextEntrySource& s = entries[from + i];
      // The entry is taken only once the index has it, so list and index never differ.
      TextEntry* e = StoreEntry(s);
      if (!e || !index.Put(PackedKey(s), e)) {
        ++skipped;
        continue;
      }
      storage.Commit(sizeof(TextEntry) + (s.units + 1u) * sizeof(wchar_t));
      Link(e);
    }
  }
  return skipped;
}

size_t TextTableBytes() {
  return storage.BlockBytes() + index.Bytes();
}

}  // namespace krix
