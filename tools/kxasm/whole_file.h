// Reading and writing a whole file, for the command-line tools.
#pragma once

#include <cstdio>
#include <string>

namespace kxasm {

inline bool ReadWholeFile(const std::string& path, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, n);
  bool good = !std::ferror(f);
  std::fclose(f);
  return good;
}

// A file that could not be written whole is removed: the tools write nothing on error.
inline bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool good = std::fwrite(data, 1, size, f) == size;
  good = std::fclose(f) == 0 && good;
  if (!good) std::remove(path.c_str());
  return good;
}

}  // namespace kxasm
