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
    if (i == 7) return false;
    c = FoldNameByte(c);
    v |= static_cast<uint64_t>(c) << (8 * i);
  }
  return false;
}

static inline uint32_t Hash(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  return static_cast<uint32_t>(k);
}

// An entry's key always packs: it holds at most 7 characters and a NUL.
static inline bool HoldsKey(const TextEntry* e, uint64_t key) {
  uint64_t own;
  return PackTextKey(e->key, &own) && own == key;
}

// Keeps the table at most three quarters full.
static inline bool Fits(uint32_t keys, uint32_t capacity) {
  return static_cast<uint64_t>(keys) * 4 <= static_cast<uint64_t>(capacity) * 3;
}

bool TextIndex::Resize(uint32_t capacity) {
  auto* fresh = static_cast<Slot*>(Allocate(static_cast<size_t>(capacity) * sizeof(Slot)));
  if (!fresh) return false;
  std::memset(fresh, 0, capacity * sizeof(Slot));
  uint32_t mask = capacity - 1;
  // Keys in the old table are distinct, so each goes to the first empty slot.
  for (uint32_t i = 0; slots_ && i <= mask_; ++i) {
    if (!slots_[i].entry) continue;
    uint32_t j = slots_[i].hash & mask;
    while (fresh[j].entry) j = (j + 1) & mask;
    fresh[j] = slots_[i];
  }
  Release(slots_);
  slots_ = fresh;
  mask_ = mask;
  return true;
}

// The table has room: Put made sure of it.
void TextIndex::Insert(uint32_t hash, uint64_t key, TextEntry* entry) {
  for (uint32_t i = hash & mask_;; i = (i + 1) & mask_) {
    Slot& s = slots_[i];
    if (!s.entry) {
      s = {hash, entry};
      ++used_;
      return;
    }
    if (s.hash == hash && HoldsKey(s.entry, key)) {
      s.entry = entry;
      return;
    }
  }
}

bool TextIndex::Put(uint64_t key, TextEntry* entry) {
  uint32_t capacity = slots_ ? mask_ + 1 : 0;
  if (!Fits(used_ + 1, capacity)) {
    if (capacity >= kMaxCapacity || !Resize(capacity ? capacity * 2 : kMinCapacity)) return false;
  }
  Insert(Hash(key), key, entry);
  return true;
}

void TextIndex::Reserve(uint32_t more) {
  uint64_t keys = static_cast<uint64_t>(used_) + more;
  uint32_t capacity = slots_ ? mask_ + 1 : 0;
  if (Fits(static_cast<uint32_t>(keys > 0xFFFFFFFFu ? 0xFFFFFFFFu : keys), capacity)) return;
  uint64_t wanted = kMinCapacity;
  while (wanted * 3 < keys * 4 && wanted <= kMaxCapacity) wanted *= 2;
  if (wanted > kMaxCapacity) return;
  Resize(static_cast<uint32_t>(wanted));
}

TextEntry* TextIndex::Get(uint64_t key) const {
  if (!slots_) return nullptr;
  uint32_t hash = Hash(key);
  for (uint32_t i = hash & mask_;; i = (i + 1) & mask_) {
    const Slot& s = slots_[i];
    if (!s.entry) return nullptr;
    if (s.hash == hash && HoldsKey(s.entry, key)) return s.entry;
  }
}

void TextIndex::Prefetch(uint64_t key) const {
  if (slots_) __builtin_prefetch(&slots_[Hash(key) & mask_], 1);
}

void TextIndex::Clear() {
  Release(slots_);
  slots_ = nullptr;
  mask_ = used_ = 0;
}

}  // namespace krix
