#include "text/text_storage.h"

#include "engine/allocation.h"

namespace krix {

void* TextStorage::Room(size_t bytes) {
  if (bytes > left_) {
    if (bytes > kTextBlockBytes) return nullptr;
    auto* block = static_cast<uint8_t*>(Allocate(kTextBlockBytes));
    if (!block) return nullptr;
    // The rest of the old block stays unused: at most one entry's worth.
    next_ = block;
    left_ = kTextBlockBytes;
    blockBytes_ += kTextBlockBytes;
  }
  return next_;
}

void TextStorage::Commit(size_t bytes) {
  bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
  next_ += bytes;
  left_ -= bytes;
}

}  // namespace krix
