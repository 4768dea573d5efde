// What the plug-in writes to the Windows debug channel, caught in this process: every
// OutputDebugStringA raises DBG_PRINTEXCEPTION_C, which a vectored handler sees first.
// The lines go into a fixed buffer, so catching them allocates nothing: it works while
// the process has no memory left.
#pragma once
#include <windows.h>

#include <cstring>
#include <string>

namespace debug_lines {

inline char text[1 << 18];
inline size_t used = 0;

inline LONG CALLBACK Catch(EXCEPTION_POINTERS* e) {
  const EXCEPTION_RECORD* x = e->ExceptionRecord;
  if (x->ExceptionCode == DBG_PRINTEXCEPTION_C && x->NumberParameters >= 2) {
    size_t n = static_cast<size_t>(x->ExceptionInformation[0]);
    const char* s = reinterpret_cast<const char*>(x->ExceptionInformation[1]);
    if (s && n > 0 && s[n - 1] == 0) --n;  // the length may count the NUL
    if (s && used + n < sizeof text) {
      std::memcpy(text + used, s, n);
      used += n;
    }
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// Starts catching (once per process; later calls change nothing).
inline void Start() {
  static void* handler = AddVectoredExceptionHandler(1, Catch);
  (void)handler;
}

inline std::string All() { return std::string(text, used); }

// The number of caught lines that contain `part`.
inline int Count(const std::string& part) {
  const std::string all = All();
  int n = 0;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    if (all.substr(start, end - start).find(part) != std::string::npos) ++n;
    start = end + 1;
  }
  return n;
}

}  // namespace debug_lines
