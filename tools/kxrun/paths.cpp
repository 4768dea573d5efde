/*
 * Finds the runner's own folder and joins path pieces, with the separator chosen by probing ntdll
 * for an export that only Wine has.
 */
#include "paths.h"

#include <windows.h>

namespace kxrun {

std::string ExeFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A path cut short returns MAX_PATH and is dropped, so the answer becomes ".".
  std::string p(path, n < MAX_PATH ? n : 0);
  size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

bool UnderWine() {
  static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

char SystemSeparator() { return UnderWine() ? '/' : '\\'; }

std::string JoinPath(const std::string& folder, const std::string& name, char separator) {
  if (folder.empty()) return name;
  char last = folder.back();
  if (last == '/' || last == '\\') return folder + name;
  return folder + separator + name;
}

}  // namespace kxrun
