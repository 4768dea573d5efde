#include "text/text_table.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/allocation.h"
#include "engine/folder_search.h"
#include "engine/names.h"
#include "host/host_build.h"
#include "host/patch.h"
#include "text/text_index.h"

namespace krix {

TextEntry* TextTable = nullptr;
HostKeySearchFn HostKeySearch = nullptr;

static TextIndex index;
static bool indexUsable = true;  // false once the index failed to grow: walk the list

static constexpr int kLineSize = 512;
alignas(4) static char lineBuffer[kLineSize];
static_assert(kLineSize % 4 == 0);
static const wchar_t kEmptyText[1] = {0};

static constexpr char kTextFolderPrefix[] = "KRIX\\KRIX_TEXT\\";
static constexpr char kTextPattern[] = "KRIX\\KRIX_TEXT\\*.fxt";

void ResetTextTable() {
  TextTable = nullptr;
  index.Clear();
  indexUsable = true;
}

static const wchar_t* WalkTextTable(const char* key) {
  for (TextEntry* e = TextTable; e; e = e->next)
    if (NamesEqual(e->key, key, 8)) return e->text;
  return nullptr;
}

const wchar_t* FindTextEntry(const char* key) {
  if (!indexUsable) return WalkTextTable(key);
  uint64_t packed;
  if (!PackTextKey(key, &packed)) return nullptr;
  TextEntry* e = index.Get(packed);
  return e ? e->text : nullptr;
}

// Entries and their texts live as long as the process and are never released one by
// one, so they are carved from large blocks: one allocation per block instead of two
// per line. Each text takes exactly its length and terminator, right after its entry.
class TextArena {
 public:
  static constexpr size_t kBlockBytes = kTextBlockBytes;

  // Room for `bytes` at the current position, from a fresh block when the current one
  // has too little left; null when no block can be had. Nothing is taken until Commit.
  void* Room(size_t bytes) {
    if (bytes > left_) {
      auto* block = static_cast<uint8_t*>(Allocate(kBlockBytes));
      if (!block) return nullptr;
      next_ = block;
      left_ = kBlockBytes;
    }
    return next_;
  }
  // Takes the first `bytes` of the room just asked for.
  void Commit(size_t bytes) {
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    next_ += bytes;
    left_ -= bytes;
  }

 private:
  static constexpr size_t kAlign = alignof(TextEntry);
  uint8_t* next_ = nullptr;
  size_t left_ = 0;
};
static TextArena arena;

// An entry with the longest text a line can give: 510 characters and the NUL fit in
// the 512 units handed to the conversion.
static constexpr size_t kEntryRoom = sizeof(TextEntry) + kLineSize * sizeof(wchar_t);
static_assert(kEntryRoom <= TextArena::kBlockBytes);

// Entries reach the index a few lines after they are read. Each slot is prefetched
// when its line is read; by the time the entry is put, the slot has arrived, instead
// of every put waiting on memory. Entries keep their order, so the later one of a key
// still wins, and the queue is emptied before a file's loading returns.
static constexpr int kIndexLag = 16;
static struct {
  uint64_t key;
  TextEntry* entry;
} indexQueue[kIndexLag];
static int indexQueued = 0;

static void PutInIndex(uint64_t key, TextEntry* e) {
  if (indexUsable && !index.Put(key, e)) {
    index.Clear();
    indexUsable = false;
  }
}

static void FlushIndexQueue() {
  for (int i = 0; i < indexQueued; ++i) PutInIndex(indexQueue[i].key, indexQueue[i].entry);
  indexQueued = 0;
}

static void QueueForIndex(uint64_t key, TextEntry* e) {
  index.Prefetch(key);
  if (indexQueued == kIndexLag) FlushIndexQueue();
  indexQueue[indexQueued++] = {key, e};
}

// The text is converted straight into the entry's own storage rather than into a work
// buffer and copied: the result is the same string.
// Out of memory while loading: the line is skipped; entries already read stay.
static void AddEntry(const char* text) {
  auto* e = static_cast<TextEntry*>(arena.Room(kEntryRoom));
  if (!e) return;
  // The key keeps its first 7 characters.
  std::memset(e->key, 0, sizeof e->key);
  for (int i = 0; i < 7 && lineBuffer[i]; ++i) e->key[i] = lineBuffer[i];
  uint64_t packed;
  bool indexed = indexUsable && PackTextKey(e->key, &packed);

  auto* converted = reinterpret_cast<wchar_t*>(e + 1);
  int written = MultiByteToWideChar(CP_ACP, 0, text, -1, converted, kLineSize);
  // The count includes the NUL, the only one: the source ends at its first NUL and no
  // other byte converts to one. Should a conversion fail (it cannot with these sizes
  // and no flags), the text is empty, as it would be in a zeroed buffer.
  if (written <= 0 || written > kLineSize) written = 1;
  converted[written - 1] = 0;
  size_t units = static_cast<size_t>(written);
  arena.Commit(sizeof(TextEntry) + units * sizeof(wchar_t));
  e->text = converted;
  e->next = TextTable;
  TextTable = e;
  if (indexed) QueueForIndex(packed, e);
}

// True when some byte of `word` equals `c`.
static inline bool HasByte(uint32_t word, uint8_t c) {
  uint32_t x = word ^ (0x01010101u * c);
  return ((x - 0x01010101u) & ~x & 0x80808080u) != 0;
}

// The first ';', CR, LF or NUL of the line buffer, looked for four bytes at a time: the
// buffer is 4-aligned and a multiple of 4 long, so no word read leaves it, and the word
// holding the line's NUL stops the loop.
static char* FindCut() {
  char* p = lineBuffer;
  for (;; p += 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    if (HasByte(w, 0) || HasByte(w, ';') || HasByte(w, '\r') || HasByte(w, '\n')) break;
  }
  while (*p && *p != ';' && *p != '\r' && *p != '\n') ++p;
  return p;
}

// One line: cut at the first ';', CR or LF; split at the first space or tab; the text
// is everything after the separator.
static void ParseLine() {
  *FindCut() = 0;
  char* sep = lineBuffer;
  while (*sep && *sep != ' ' && *sep != '\t') ++sep;
  if (!*sep) return;
  *sep = 0;
  AddEntry(sep + 1);
}

// Most lines of a text file are longer than this. It only sizes the index ahead: a
// file of shorter lines grows the index as it goes.
static constexpr int64_t kTypicalLineBytes = 32;

void LoadTextFile(const char* path) {
  std::FILE* f = std::fopen(path, "rt");
  if (!f) return;
  int64_t bytes = _filelengthi64(_fileno(f));
  if (indexUsable && bytes > 0)
    index.Reserve(static_cast<uint32_t>(std::min<int64_t>(bytes / kTypicalLineBytes, 1 << 26)));
  while (std::fgets(lineBuffer, kLineSize, f)) ParseLine();
  FlushIndexQueue();
  std::fclose(f);
}

void LoadTextTables() {
  ForEachFileIn(kTextFolderPrefix, kTextPattern, [](const char* path, uint64_t, void*) { LoadTextFile(path); },
                nullptr);
}

// Key tables of the host's text object: entry array at +0/+16, count at +4/+20; the
// second one is searched only when the flag bytes at +34 and +33 are both set.
const wchar_t* __thiscall GetText(void* object, const char* key) {
  if (const wchar_t* text = FindTextEntry(key)) return text;
  auto* o = static_cast<uint8_t*>(object);
  auto search = [&](uint32_t offset) -> const wchar_t* {
    void* entries;
    int32_t count;
    std::memcpy(&entries, o + offset, 4);
    std::memcpy(&count, o + offset + 4, 4);
    int32_t high = static_cast<int32_t>(static_cast<uint32_t>(count) - 1);  // wraps as the host's would
    void* hit = HostKeySearch(o + offset, key, entries, 0, high);
    if (!hit) return nullptr;
    const wchar_t* text;
    std::memcpy(&text, hit, 4);
    return text;
  };
  if (const wchar_t* text = search(0)) return text;
  if (o[34] != 0 && o[33] != 0) {
    if (const wchar_t* text = search(16)) return text;
  }
  return kEmptyText;
}

void InstallTextLookup() {
  const BuildLayout* b = RunningBuild();
  if (!b) return;
  PatchJump(b->textLookup, reinterpret_cast<const void*>(&GetText));
  HostKeySearch = reinterpret_cast<HostKeySearchFn>(static_cast<uintptr_t>(b->keySearch));
  LoadTextTables();
}

}  // namespace krix
