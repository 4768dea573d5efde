#include "paths.h"

#include <windows.h>

namespace kxrun {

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
