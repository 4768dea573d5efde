/*
 * Maps packed keys to entries in an open-addressing table with linear probing. Reserve must supply
 * slots before Put can store anything; after that, Put and Get walk the same probe path from Home,
 * wrapping at the end. Entries belong to the caller, and their key bytes must stay intact because
 * probes read them again.
 */
#include "text/text_index.h"

#include <cstring>

#include "engine/allocation.h"
#include "engine/names.h"
#include "text/text_table.h"

namespace krix {

bool PackTextKey(const char* key, uint64_t* packed) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c == 0) {
      *packed = v;
      return true;
    }
    // A nonzero eighth byte leaves no place for the NUL. `*packed` is then left unwritten.
    if (i == 7) return false;
    c = FoldNameByte(c);
    // The first character lands in the lowest byte: "AB" packs to 0x6261.
    v |= static_cast<uint64_t>(c) << (8 * i);
  }
  return false;
}

static inline uint32_t Hash(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  // Multiplying carries bits only upward, so this brings the upper half down into the 32 bits
  // kept.
  k ^= k >> 33;
  return static_cast<uint32_t>(k);
}

// An entry's key always packs: it holds at most 7 characters and a NUL.
static inline bool HoldsKey(const TextEntry* e, uint64_t key) {
  uint64_t own;
  return PackTextKey(e->key, &own) && own == key;
}

// At most three quarters full: a key that is not there ends its probe within a few
// slots.
static inline uint64_t MostKeys(uint32_t capacity) { return static_cast<uint64_t>(capacity) * 3 / 4; }

uint32_t TextIndex::Room() const {
  uint64_t most = MostKeys(capacity_);
  return most > used_ ? static_cast<uint32_t>(most - used_) : 0;
}

bool TextIndex::Reserve(uint32_t keys) {
  if (keys <= MostKeys(capacity_)) return true;
  // For 6 keys: 26 / 3 + 1 = 9 slots, whose limit is 27 / 4 = 6.
  uint64_t capacity = (static_cast<uint64_t>(keys) * 4 + 2) / 3 + 1;
  if (capacity > kMaxCapacity) return false;
  auto* fresh = static_cast<Slot*>(Allocate(static_cast<size_t>(capacity) * sizeof(Slot)));
  if (!fresh) return false;
  std::memset(fresh, 0, static_cast<size_t>(capacity) * sizeof(Slot));
  Slot* old = slots_;
  uint32_t oldCapacity = capacity_;
  // Home uses capacity_, so the new table must be in place before the old slots are moved.
  slots_ = fresh;
  capacity_ = static_cast<uint32_t>(capacity);
  // Keys in the old table are distinct, so each goes to the first empty slot.
  for (uint32_t i = 0; i < oldCapacity; ++i) {
    if (!old[i].entry) continue;
    uint32_t j = Home(old[i].hash);
    while (slots_[j].entry) j = j + 1 == capacity_ ? 0 : j + 1;
    slots_[j] = old[i];
  }
  Release(old);
  return true;
}

bool TextIndex::Put(uint64_t key, TextEntry* entry) {
  if (!slots_) return false;
  uint32_t hash = Hash(key);
  for (uint32_t i = Home(hash);; i = i + 1 == capacity_ ? 0 : i + 1) {
    Slot& s = slots_[i];
    if (!s.entry) {
      // Checked only for a new key, so replacing still works at the limit. The empty slots this
      // preserves also end every probe.
      if (used_ >= MostKeys(capacity_)) return false;
      s = {hash, entry};
      ++used_;
      return true;
    }
    if (s.hash == hash && HoldsKey(s.entry, key)) {
      s.entry = entry;
      return true;
    }
  }
}

void TextIndex::Warm(const uint64_t* keys, size_t count) const {
  if (!slots_) return;
  uint32_t seen = 0;
  for (size_t i = 0; i < count; ++i) seen += slots_[Home(Hash(keys[i]))].hash;
  asm volatile("" : : "r"(seen));  // the loads are the point: keep them
}

TextEntry* TextIndex::Get(uint64_t key) const {
  if (!slots_) return nullptr;
  uint32_t hash = Hash(key);
  for (uint32_t i = Home(hash);; i = i + 1 == capacity_ ? 0 : i + 1) {
    const Slot& s = slots_[i];
    // Keys are never removed singly, so a gap proves the key absent.
    if (!s.entry) return nullptr;
    if (s.hash == hash && HoldsKey(s.entry, key)) return s.entry;
  }
}

void TextIndex::Clear() {
  Release(slots_);
  slots_ = nullptr;
  capacity_ = used_ = 0;
}

}  // namespace krix
