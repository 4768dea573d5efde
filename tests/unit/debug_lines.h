// Catches what the library writes to the debug channel while a test runs: each
// OutputDebugStringA raises DBG_PRINTEXCEPTION_C, which a vectored handler sees. Only
// the library's lines are kept.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "engine/debug_channel.h"

namespace krix_test {

class DebugLines {
 public:
  // Starts catching with a fresh memory of reported events.
  DebugLines() {
    Lines().clear();
    krix::ResetDebugChannel();
    handler_ = AddVectoredExceptionHandler(1, Catch);
  }
  ~DebugLines() { RemoveVectoredExceptionHandler(handler_); }
  DebugLines(const DebugLines&) = delete;
  DebugLines& operator=(const DebugLines&) = delete;

  const std::vector<std::string>& lines() const { return Lines(); }
  // Lines that contain `text`.
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& l : Lines())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static LONG CALLBACK Catch(EXCEPTION_POINTERS* e) {
    if (e->ExceptionRecord->ExceptionCode != DBG_PRINTEXCEPTION_C) return EXCEPTION_CONTINUE_SEARCH;
    const auto* text = reinterpret_cast<const char*>(e->ExceptionRecord->ExceptionInformation[1]);
    std::string line(text, e->ExceptionRecord->ExceptionInformation[0] - 1);
    if (line.rfind("KRIX:", 0) == 0) Lines().push_back(line);  // the test framework writes there too
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  void* handler_;
};

}  // namespace krix_test
