// Visiting the files of one of the library's fixed folders.
#pragma once
#include <cstdint>

namespace krix {

// Room for a path the library builds: folder prefix, file name and NUL.
inline constexpr int kPathBufferSize = 260;

// Called with the folder prefix joined to the file's name, and its size in bytes.
using FileVisitor = void (*)(const char* path, uint64_t bytes, void* context);

// Visits every file (folders are passed over) matching `pattern` ("krix\\*.kx"), in
// the order the system lists them. A name whose joined path would not fit
// kPathBufferSize is skipped, and said on the debug channel: a cut name would open
// some other file, or none.
void ForEachFileIn(const char* folderPrefix, const char* pattern, FileVisitor visit, void* context);

}  // namespace krix
