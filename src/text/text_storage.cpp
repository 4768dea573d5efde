#include "text/text_storage.h"

#include "engine/allocation.h"

namespace krix {

// The rest of the old block stays unused: less than one entry's worth.
void* TextStorage::NewBlock(size_t bytes) {
  if (bytes > kTextBlockBytes) return nullptr;
  // The entries still expected, at the size of those stored so far.
  size_t size = entries_ && expected_ * committed_ / entries_ >= kTextLargeBlockBytes ? kTextLargeBlockBytes
                                                                                      : kTextBlockBytes;
  auto* block = static_cast<uint8_t*>(Allocate(size));
  if (!block) return nullptr;
  next_ = block;
  left_ = size;
  blockBytes_ += size;
  return next_;
}

}  // namespace krix
