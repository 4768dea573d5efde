// What the process writes to the Windows debug channel, caught in the process: every
// OutputDebugStringA (and W, which Wine routes through it) raises DBG_PRINTEXCEPTION_C,
// which a vectored handler sees. The search goes on after it, so any other watcher
// still sees the line. Each message is kept as written, line end included, in a fixed
// buffer: catching one allocates nothing, so it works while a script has used up the
// process's memory. A full buffer drops what comes after.
//
// The stand-in game, its scenarios and kxrun catch for the whole process (Start); a
// unit test adds Catch for its own length (tests/unit/debug_lines.h). Not both in one
// process: each added Catch keeps a copy of every line.
#pragma once
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace debug_capture {

inline char text[1 << 20];  // the messages, each ended by a NUL
inline size_t used = 0;

inline LONG CALLBACK Catch(EXCEPTION_POINTERS* e) {
  const EXCEPTION_RECORD* x = e->ExceptionRecord;
  if (x->ExceptionCode != DBG_PRINTEXCEPTION_C || x->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  const char* s = reinterpret_cast<const char*>(x->ExceptionInformation[1]);
  size_t n = s ? strnlen(s, static_cast<size_t>(x->ExceptionInformation[0])) : 0;
  if (n && used + n + 1 <= sizeof text) {
    std::memcpy(text + used, s, n);
    used += n;
    text[used++] = 0;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// Starts catching for the whole process (once; later calls change nothing).
inline void Start() {
  static void* handler = AddVectoredExceptionHandler(1, Catch);
  (void)handler;
}

inline void Clear() { used = 0; }

// The messages caught, as written.
inline std::vector<std::string> Messages() {
  std::vector<std::string> out;
  for (size_t at = 0; at < used; at += out.back().size() + 1) out.emplace_back(text + at);
  return out;
}

// The messages one after another.
inline std::string All() {
  std::string all;
  for (const std::string& m : Messages()) all += m;
  return all;
}

// The lines caught, without their line ends; a message that has none ends a line too.
inline std::vector<std::string> Lines() {
  std::vector<std::string> out;
  for (const std::string& m : Messages()) {
    size_t start = 0;
    while (start < m.size()) {
      size_t end = m.find('\n', start);
      if (end == std::string::npos) end = m.size();
      size_t stop = end > start && m[end - 1] == '\r' ? end - 1 : end;
      out.emplace_back(m, start, stop - start);
      start = end + 1;
    }
  }
  return out;
}

// Lines(), and forgets them.
inline std::vector<std::string> Take() {
  std::vector<std::string> out = Lines();
  Clear();
  return out;
}

// The number of caught lines that contain `part`.
inline int Count(const std::string& part) {
  int n = 0;
  for (const std::string& l : Lines()) n += l.find(part) != std::string::npos;
  return n;
}

}  // namespace debug_capture
