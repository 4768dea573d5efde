#include "text/text_index.h"

#include <new>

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
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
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

bool TextIndex::Grow() {
  uint32_t capacity = slots_ ? (mask_ + 1) * 2 : 64;
  Slot* fresh = new (std::nothrow) Slot[capacity];
  if (!fresh) return false;
  for (uint32_t i = 0; i < capacity; ++i) fresh[i].key = kEmpty;
  Slot* old = slots_;
  uint32_t oldCapacity = old ? mask_ + 1 : 0;
  slots_ = fresh;
  mask_ = capacity - 1;
  used_ = 0;
  for (uint32_t i = 0; i < oldCapacity; ++i)
    if (old[i].key != kEmpty) Put(old[i].key, old[i].entry);
  delete[] old;
  return true;
}

bool TextIndex::Put(uint64_t key, TextEntry* entry) {
  if (!slots_ || (used_ + 1) * 4 > (mask_ + 1) * 3) {
    if (!Grow()) return false;
  }
  for (uint32_t i = Hash(key) & mask_;; i = (i + 1) & mask_) {
    if (slots_[i].key == key) {
      slots_[i].entry = entry;
      return true;
    }
    if (slots_[i].key == kEmpty) {
      slots_[i] = {key, entry};
      ++used_;
      return true;
    }
  }
}

TextEntry* TextIndex::Get(uint64_t key) const {
  if (!slots_) return nullptr;
  for (uint32_t i = Hash(key) & mask_;; i = (i + 1) & mask_) {
    if (slots_[i].key == key) return slots_[i].entry;
    if (slots_[i].key == kEmpty) return nullptr;
  }
}

void TextIndex::Clear() {
  delete[] slots_;
  slots_ = nullptr;
  mask_ = used_ = 0;
}

}  // namespace krix
