// The add-on text table: every entry read from the text files, in a list with an
// index beside it that always agrees with it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace krix {

struct TextEntry {
  wchar_t* text;  // own copy, NUL-terminated
  char key[8];    // at most 7 characters and a NUL
  TextEntry* next;
};
static_assert(sizeof(TextEntry) == 16);

// The longest key an entry keeps.
inline constexpr size_t kTextKeyChars = 7;

extern TextEntry* TextTable;  // head: the entry read last

void ResetTextTable();
// The text of the entry a walk of TextTable would find first for `key`, or null.
const wchar_t* FindTextEntry(const char* key);

// Makes sure `lines` more entries with new keys can be added. `later` guesses how
// many more will follow them (from what is still to be read), so that the index grows
// once for a whole folder rather than file by file; the guess is dropped when it
// cannot be had. When even `lines` cannot be had, the index keeps what it has and
// AddTextEntry skips lines with new keys once it is full.
void PrepareTextEntries(uint32_t lines, uint64_t later);

// One line's key and text, to be added: `key` of `keyChars` bytes (at most 7, no NUL
// among them) and `text` of `units` units (no NUL among them).
struct TextEntrySource {
  const char* key;
  const wchar_t* text;
  uint16_t keyChars;
  uint16_t units;
};

// Adds the entries in the order they were read. Returns how many lines were skipped
// for lack of memory: neither the list nor the index has those.
size_t AddTextEntries(const TextEntrySource* entries, size_t count);

// What the table holds, for measuring it: bytes of storage blocks and index.
size_t TextTableBytes();

}  // namespace krix
