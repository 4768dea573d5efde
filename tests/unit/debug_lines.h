// Catches what is written to the debug channel while a test runs, through the capture
// the stand-in game uses (debug_capture.h): the messages as written, line ends kept.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "debug_capture.h"
#include "engine/debug_channel.h"

namespace krix_test {

class DebugLines {
 public:
  // Starts catching with nothing caught and a fresh memory of reported events.
  DebugLines() {
    Clear();
    krix::ResetDebugChannel();
    handler_ = AddVectoredExceptionHandler(1, debug_capture::Catch);
  }
  ~DebugLines() { RemoveVectoredExceptionHandler(handler_); }
  DebugLines(const DebugLines&) = delete;
  DebugLines& operator=(const DebugLines&) = delete;

  static std::vector<std::string> lines() { return debug_capture::Messages(); }
  static void Clear() { debug_capture::Clear(); }
  // Lines that contain `text`.
  static int Count(const std::string& text) {
    int n = 0;
    for (const std::string& l : lines()) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  void* handler_;
};

}  // namespace krix_test
