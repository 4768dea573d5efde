#include "text/text_folder.h"

#include <cstdint>

#include "engine/folder_search.h"
#include "text/text_file.h"

namespace krix {

static constexpr char kTextFolderPrefix[] = "KRIX\\KRIX_TEXT\\";
static constexpr char kTextPattern[] = "KRIX\\KRIX_TEXT\\*.fxt";

namespace {
struct FolderSize {
  uint64_t total = 0;
  uint64_t largest = 0;
};
}  // namespace

// The folder is listed twice: first for its sizes, so that the work buffers are made
// once for the largest file and the index is sized for all of it, then to load.
void LoadTextTables() {
  FolderSize size;
  ForEachFileIn(
      kTextFolderPrefix, kTextPattern,
      [](const char*, uint64_t bytes, void* context) {
        auto* s = static_cast<FolderSize*>(context);
        s->total += bytes;
        if (bytes > s->largest) s->largest = bytes;
      },
      &size);
  TextFileWork work;
  // A file that cannot have its buffers now may still find room for its own later.
  if (size.largest <= 0x7FFFFFFFu) PrepareTextFileWork(&work, static_cast<size_t>(size.largest));
  work.bytesToCome = size.total;
  ForEachFileIn(
      kTextFolderPrefix, kTextPattern,
      [](const char* path, uint64_t bytes, void* context) {
        auto* w = static_cast<TextFileWork*>(context);
        w->bytesToCome = w->bytesToCome > bytes ? w->bytesToCome - bytes : 0;
        LoadTextFile(path, w);
      },
      &work);
  ReleaseTextFileWork(&work);
}

}  // namespace krix
