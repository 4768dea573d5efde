/*
 * Walks one folder with the system's find calls and hands each file's joined path and size to a
 * callback, which runs while the search handle is still open.
 */
#include "engine/folder_search.h"

#include <windows.h>

#include <cstring>

#include "engine/debug_channel.h"

namespace krix {

void ForEachFileIn(const char* folderPrefix, const char* pattern, FileVisitor visit, void* context) {
  WIN32_FIND_DATAA found;
  std::memset(&found, 0, sizeof found);
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  const size_t prefix = std::strlen(folderPrefix);
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const size_t name = strnlen(found.cFileName, sizeof found.cFileName);
    // The 1 is for the NUL: after the 5 bytes of "krix\\" a name of 254 bytes fills the 260
    // exactly, and one of 255 is skipped.
    if (prefix + name + 1 > static_cast<size_t>(kPathBufferSize)) {
      ReportFile(found.cFileName, Reason::kFileNameTooLong);
      continue;
    }
    char path[kPathBufferSize];
    std::memcpy(path, folderPrefix, prefix);
    std::memcpy(path + prefix, found.cFileName, name);
    path[prefix + name] = 0;
    uint64_t bytes = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    visit(path, bytes, context);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

}  // namespace krix
