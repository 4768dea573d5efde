#include "text/text_folder.h"

#include <cstdint>
#include <cstring>

#include "engine/allocation.h"
#include "engine/folder_search.h"
#include "text/text_file.h"

namespace krix {

static constexpr char kTextFolderPrefix[] = "KRIX\\KRIX_TEXT\\";
static constexpr char kTextPattern[] = "KRIX\\KRIX_TEXT\\*.fxt";

namespace {

// The folder's files as the search listed them: sizes, and paths one after another
// with their NULs. The sizes make the work buffer once for the largest file and let
// the index be sized for the whole folder.
struct Listing {
  uint64_t* sizes = nullptr;
  char* paths = nullptr;
  size_t files = 0, fileRoom = 0;
  size_t pathBytes = 0, pathRoom = 0;
  uint64_t total = 0, largest = 0;
  bool complete = true;  // false: memory ran out and the listing stops short

  template <class T>
  static bool Grow(T** array, size_t* room, size_t need) {
    if (need <= *room) return true;
    size_t more = *room ? *room * 2 : 64;
    while (more < need) more *= 2;
    T* fresh = static_cast<T*>(Allocate(more * sizeof(T)));
    if (!fresh) return false;
    if (*array) std::memcpy(fresh, *array, *room * sizeof(T));
    Release(*array);
    *array = fresh;
    *room = more;
    return true;
  }

  void Add(const char* path, uint64_t bytes) {
    if (!complete) return;
    size_t length = std::strlen(path) + 1;
    if (!Grow(&sizes, &fileRoom, files + 1) || !Grow(&paths, &pathRoom, pathBytes + length)) {
      complete = false;
      return;
    }
    sizes[files++] = bytes;
    std::memcpy(paths + pathBytes, path, length);
    pathBytes += length;
    total += bytes;
    if (bytes > largest) largest = bytes;
  }

  ~Listing() {
    Release(sizes);
    Release(paths);
  }
};

// Loads the files after the first `skip` of a second search: what a listing cut
// short by lack of memory left out.
struct Rest {
  size_t skip;
  TextFileWork* work;
};

}  // namespace

void LoadTextTables() {
  Listing list;
  ForEachFileIn(
      kTextFolderPrefix, kTextPattern,
      [](const char* path, uint64_t bytes, void* context) { static_cast<Listing*>(context)->Add(path, bytes); },
      &list);
  TextFileWork work;
  // Only a wish: a file that cannot have the buffer now may still find room for its own.
  if (list.largest <= 0x7FFFFFFFu) PrepareTextFileWork(&work, static_cast<size_t>(list.largest));
  work.bytesToCome = list.total;
  const char* path = list.paths;
  for (size_t i = 0; i < list.files; ++i) {
    work.bytesToCome -= list.sizes[i];
    LoadTextFile(path, &work);
    path += std::strlen(path) + 1;
  }
  if (!list.complete) {
    Rest rest = {list.files, &work};
    ForEachFileIn(
        kTextFolderPrefix, kTextPattern,
        [](const char* path, uint64_t, void* context) {
          auto* r = static_cast<Rest*>(context);
          if (r->skip > 0) {
            --r->skip;
            return;
          }
          LoadTextFile(path, r->work);
        },
        &rest);
  }
  ReleaseTextFileWork(&work);
}

}  // namespace krix
