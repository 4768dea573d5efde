#include "debug_line.h"

#include <cstdlib>

namespace kxrun {

namespace {

// "<name> +12" or "<name> @-40": the last word before the colon carries the place.
bool SplitPlace(const std::string& head, DebugLine* out) {
  size_t space = head.rfind(' ');
  if (space == std::string::npos || space + 1 >= head.size()) return false;
  char mark = head[space + 1];
  if (mark != '+' && mark != '@') return false;
  std::string number = head.substr(space + 2);
  if (number.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(number.c_str(), &end, 10);
  if (*end) return false;
  out->subject = head.substr(0, space);
  out->hostScript = mark == '@';
  out->offset = static_cast<int32_t>(v);
  return true;
}

}  // namespace

bool ParseDebugLine(const std::string& line, DebugLine* out) {
  static const std::string kPrefix = "KRIX: ";
  if (line.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  *out = DebugLine{};
  out->text = line;
  std::string rest = line.substr(kPrefix.size());
  // The reason follows the first ": " after the place (a file path may hold a colon
  // of its own, as in "C:\...", but never ": ").
  size_t colon = rest.find(": ");
  if (colon == std::string::npos) {
    out->reason = rest;
    return true;
  }
  std::string head = rest.substr(0, colon);
  std::string reason = rest.substr(colon + 2);
  if (!reason.empty() && reason.back() == ')') {
    size_t open = reason.rfind(" (");
    if (open != std::string::npos) {
      out->detail = reason.substr(open + 2, reason.size() - open - 3);
      reason = reason.substr(0, open);
    }
  }
  out->reason = reason;
  if (SplitPlace(head, out)) {
    out->kind = DebugLine::kScript;
  } else {
    out->kind = DebugLine::kFile;
    out->subject = head;
  }
  return true;
}

}  // namespace kxrun
