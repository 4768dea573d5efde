// An index beside TextTable so a lookup costs the same with ten entries or a hundred
// thousand. It maps a folded key to the entry that a walk of the list would find
// first (the one read last), so both give the same answer by construction.
#pragma once
#include <cstddef>
#include <cstdint>

namespace krix {

struct TextEntry;

// A key of at most 7 bytes folded to lower case (A-Z only) and packed into 8 bytes;
// false for a key of 8 or more bytes, which no entry can match.
bool PackTextKey(const char* key, uint64_t* packed);

class TextIndex {
 public:
  // Records `entry` as the answer for its key (`key` is its packed key), replacing an
  // older one. False when the key is new and the table is full: the index never
  // grows here, only in Reserve, so a failed growth leaves a working table behind.
  bool Put(uint64_t key, TextEntry* entry);
  TextEntry* Get(uint64_t key) const;
  // Reads the slot where each key's probe starts, so that Puts soon after find them in
  // the cache: the loads are independent, so the processor waits for many at once
  // instead of for one miss a Put.
  void Warm(const uint64_t* keys, size_t count) const;
  // How many further keys fit without growing.
  uint32_t Room() const;
  // Grows the table, in one step, to hold `keys` keys in all. False when the memory
  // cannot be had (or `keys` is beyond any table): the index then stays as it was.
  bool Reserve(uint32_t keys);
  void Clear();
  uint32_t Capacity() const { return capacity_; }
  uint32_t Used() const { return used_; }
  size_t Bytes() const { return static_cast<size_t>(capacity_) * sizeof(Slot); }

 private:
  uint32_t Home(uint32_t hash) const {
    return static_cast<uint32_t>((static_cast<uint64_t>(hash) * capacity_) >> 32);
  }
  // Slots hold a hash and the entry; the entry's own key settles a hash match. Eight
  // bytes a slot keep the table small, and growing never touches the entries.
  struct Slot {
    uint32_t hash;
    TextEntry* entry;  // null: empty
  };
  // Any capacity works (a slot is found by multiplying, not masking), so the table
  // is sized to what is needed rather than to the next power of two.
  static constexpr uint32_t kMaxCapacity = 1u << 27;  // a table of 1 GB
  Slot* slots_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
};

}  // namespace krix
