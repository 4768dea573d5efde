#include "text/text_table.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "engine/addon_list.h"
#include "host/host_build.h"
#include "host/patch.h"
#include "text/text_index.h"

namespace krix {

TextEntry* TextTable = nullptr;
HostKeySearchFn HostKeySearch = nullptr;

static TextIndex index;
static bool indexUsable = true;  // false once the index failed to grow: walk the list

static constexpr int kLineSize = 512;
static char lineBuffer[kLineSize];
static wchar_t convertBuffer[kLineSize];
static const wchar_t kEmptyText[1] = {0};

static constexpr char kTextFolderPrefix[] = "KRIX\\KRIX_TEXT\\";
static constexpr char kTextPattern[] = "KRIX\\KRIX_TEXT\\*.fxt";
static constexpr int kPathSize = 260;

struct TextLookupAddresses {
  uintptr_t entry;  // the host's text lookup, overwritten by a jump
  uintptr_t keySearch;
};
static constexpr TextLookupAddresses kTextLookupAddresses[2] = {
    {0x584F30, 0x585A80},
    {0x584F50, 0x585AA0},
};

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

// Out of memory while loading: the line is skipped; entries already read stay.
static void AddEntry(const wchar_t* text) {
  size_t units = std::wcslen(text) + 1;
  auto* copy = new (std::nothrow) wchar_t[units];
  if (!copy) return;
  std::memcpy(copy, text, units * sizeof(wchar_t));
  auto* e = new (std::nothrow) TextEntry;
  if (!e) {
    delete[] copy;
    return;
  }
  e->text = copy;
  std::memset(e->key, 0, sizeof e->key);
  // The key keeps its first 7 characters.
  for (int i = 0; i < 7 && lineBuffer[i]; ++i) e->key[i] = lineBuffer[i];
  e->next = TextTable;
  TextTable = e;
  uint64_t packed;
  if (indexUsable && PackTextKey(e->key, &packed) && !index.Put(packed, e)) {
    index.Clear();
    indexUsable = false;
  }
}

// One line: cut at the first ';', CR or LF; split at the first space or tab; convert
// the text from the ANSI code page.
static void ParseLine() {
  for (char* p = lineBuffer; *p; ++p) {
    if (*p == ';' || *p == '\r' || *p == '\n') {
      *p = 0;
      break;
    }
  }
  char* sep = lineBuffer;
  while (*sep && *sep != ' ' && *sep != '\t') ++sep;
  if (!*sep) return;
  *sep = 0;
  MultiByteToWideChar(CP_ACP, 0, sep + 1, -1, convertBuffer, kLineSize);
  convertBuffer[kLineSize - 1] = 0;
  AddEntry(convertBuffer);
}

void LoadTextFile(const char* path) {
  std::FILE* f = std::fopen(path, "rt");
  if (!f) return;
  while (std::fgets(lineBuffer, kLineSize, f)) {
    ParseLine();
    std::memset(convertBuffer, 0, sizeof convertBuffer);
  }
  std::fclose(f);
}

void LoadTextTables() {
  WIN32_FIND_DATAA found;
  std::memset(&found, 0, sizeof found);
  HANDLE search = FindFirstFileA(kTextPattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    char path[kPathSize];
    // A name too long for the path buffer is skipped rather than cut to another name.
    int n = std::snprintf(path, sizeof path, "%s%s", kTextFolderPrefix, found.cFileName);
    if (n < 0 || n >= kPathSize) continue;
    LoadTextFile(path);
  } while (FindNextFileA(search, &found));
  FindClose(search);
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
    void* hit = HostKeySearch(o + offset, key, entries, 0, count - 1);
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
  if (!IsKnownBuild()) return;
  const TextLookupAddresses& a = kTextLookupAddresses[HostBuild];
  PatchJump(a.entry, reinterpret_cast<const void*>(&GetText));
  HostKeySearch = reinterpret_cast<HostKeySearchFn>(a.keySearch);
  LoadTextTables();
}

}  // namespace krix
