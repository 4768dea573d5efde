// An index beside TextTable so a lookup costs the same with ten entries or a hundred
// thousand. It maps a folded key to the entry that the list walk would find first (the
// one read last), so both give the same answer by construction.
#pragma once
#include <cstdint>

namespace krix {

struct TextEntry;

// A key of at most 7 bytes folded to lower case (A-Z only) and packed into 8 bytes;
// false for a key of 8 or more bytes, which no entry can match.
bool PackTextKey(const char* key, uint64_t* packed);

class TextIndex {
 public:
  // Records `entry` as the answer for its key, replacing an older one. Returns false
  // when the table could not grow; the index is then unusable and lookups must walk.
  bool Put(uint64_t key, TextEntry* entry);
  TextEntry* Get(uint64_t key) const;
  void Clear();

 private:
  bool Grow();
  static constexpr uint64_t kEmpty = ~0ull;  // byte 7 of a real key is always 0
  struct Slot {
    uint64_t key;
    TextEntry* entry;
  };
  Slot* slots_ = nullptr;
  uint32_t mask_ = 0;  // capacity - 1; capacity is a power of two
  uint32_t used_ = 0;
};

}  // namespace krix
