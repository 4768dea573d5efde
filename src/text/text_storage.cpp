#include "text/text_storage.h"

#include "engine/allocation.h"

namespace krix {

// The rest of the old block stays unused: less than one entry's worth.
void* TextStorage::NewBlock(size_t bytes) {
  if (bytes > kTextBlockBytes) return nullptr;
  auto* block = static_cast<uint8_t*>(Allocate(kTextBlockBytes));
  if (!block) return nullptr;
  next_ = block;
  left_ = kTextBlockBytes;
  blockBytes_ += kTextBlockBytes;
  return next_;
}

}  // namespace krix
