// Add-on text tables and the replacement text lookup.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/host_services.h"

namespace krix {

struct TextEntry {
  wchar_t* text;  // own copy, NUL-terminated
  char key[8];    // at most 7 characters and a NUL
  TextEntry* next;
};
static_assert(sizeof(TextEntry) == 16);

// Entries and their texts are carved from blocks of this size. Just under 64 KB, so
// that a block and the heap's own header fit in 64 KB, and no power of two.
inline constexpr size_t kTextBlockBytes = 64 * 1024 - 64;

extern TextEntry* TextTable;  // head: the entry read last
extern HostKeySearchFn HostKeySearch;

void ResetTextTable();
void InstallTextLookup();
void LoadTextTables();
void LoadTextFile(const char* path);
const wchar_t* FindTextEntry(const char* key);
const wchar_t* __thiscall GetText(void* hostTextObject, const char* key);

}  // namespace krix
