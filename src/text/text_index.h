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
  // Records `entry` as the answer for its key (`key` is its packed key), replacing an
  // older one. Returns false when the table could not grow; the index is then
  // unusable and lookups must walk.
  bool Put(uint64_t key, TextEntry* entry);
  TextEntry* Get(uint64_t key) const;
  // Starts fetching the slot where `key` would go. The loader asks for it when it reads
  // a line and puts the entry some lines later, so the slot has arrived by then: the
  // texts being stored push the table out of the cache between two lines.
  void Prefetch(uint64_t key) const;
  // Makes room for `more` further keys in one step, so that a large file does not
  // rehash the table again and again. Only a hint: when the room cannot be had the
  // index stays as it was and Put grows it as usual.
  void Reserve(uint32_t more);
  void Clear();

 private:
  bool Resize(uint32_t capacity);
  void Insert(uint32_t hash, uint64_t key, TextEntry* entry);
  // Slots hold a hash and the entry; the entry's own key settles a hash match. Eight
  // bytes a slot keep the table small, and growing never touches the entries.
  struct Slot {
    uint32_t hash;
    TextEntry* entry;  // null: empty
  };
  static constexpr uint32_t kMinCapacity = 64;
  static constexpr uint32_t kMaxCapacity = 1u << 27;  // a table of 1 GB
  Slot* slots_ = nullptr;
  uint32_t mask_ = 0;  // capacity - 1; capacity is a power of two
  uint32_t used_ = 0;
};

}  // namespace krix
