#include "engine/debug_channel.h"

#include <windows.h>

#include <cstring>

#include "engine/script_record.h"

namespace krix {

const char* ReasonText(Reason reason) {
  static const char* const kTexts[] = {
#define KRIX_REASON_TEXT(name, text) text,
      KRIX_DEBUG_REASONS(KRIX_REASON_TEXT)
#undef KRIX_REASON_TEXT
  };
  auto i = static_cast<unsigned>(reason);
  return i < sizeof kTexts / sizeof kTexts[0] ? kTexts[i] : "?";
}

// Events already reported, as 64-bit fingerprints in an open-addressed table of fixed
// size: reporting allocates nothing, so it works when memory has run out. A full table
// ends reporting until the next reload with one last line, rather than repeating
// events it can no longer tell apart.
static constexpr uint32_t kSeenSlots = 4096;
static uint64_t seen[kSeenSlots];
static uint32_t seenCount = 0;
static bool silenced = false;

static uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDull;
}

// True the first time a fingerprint is offered.
static bool FirstTime(uint64_t print) {
  if (print == 0) print = 1;  // 0 marks an empty slot
  if (silenced) return false;
  uint32_t i = static_cast<uint32_t>(print) & (kSeenSlots - 1);
  for (; seen[i] != 0; i = (i + 1) & (kSeenSlots - 1))
    if (seen[i] == print) return false;
  if (seenCount + 1 >= kSeenSlots * 3 / 4) {
    silenced = true;
    OutputDebugStringA("KRIX: too many different events; no more are reported before the next reload\n");
    return false;
  }
  seen[i] = print;
  ++seenCount;
  return true;
}

static uint64_t Fingerprint(const char* text, size_t n, uint64_t a, uint64_t b) {
  uint64_t h = Mix(a, b);
  for (size_t i = 0; i < n && text[i]; ++i) h = Mix(h, static_cast<unsigned char>(text[i]));
  return h;
}

// A record's name field holds at most 7 characters and a NUL, but a script may have
// written anything there: only printable bytes of the first 7 are shown.
static void CopyName(const HostScriptRecord* r, char* out) {
  int n = 0;
  for (; n < kNameSize - 1 && r->name[n]; ++n) {
    unsigned char c = static_cast<unsigned char>(r->name[n]);
    out[n] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  out[n] = 0;
}

static void Script(const HostScriptRecord* r, int32_t ip, Reason reason, bool hasDetail, uint32_t detail) {
  char name[kNameSize];
  CopyName(r, name);
  const bool addon = r->isAddon != 0;
  const int32_t where = addon ? static_cast<int32_t>(static_cast<uint32_t>(ip) - static_cast<uint32_t>(AsAddon(r)->baseOffset)) : ip;
  if (!FirstTime(Fingerprint(name, sizeof name, static_cast<uint32_t>(where) | (uint64_t{addon} << 32),
                             static_cast<uint64_t>(reason))))
    return;
  char line[160];
  if (hasDetail)
    wsprintfA(line, "KRIX: %s %c%d: %s (%u)\n", name, addon ? '+' : '@', where, ReasonText(reason), detail);
  else
    wsprintfA(line, "KRIX: %s %c%d: %s\n", name, addon ? '+' : '@', where, ReasonText(reason));
  OutputDebugStringA(line);
}

void ReportScript(const HostScriptRecord* r, int32_t ip, Reason reason) { Script(r, ip, reason, false, 0); }
void ReportScript(const HostScriptRecord* r, int32_t ip, Reason reason, uint32_t detail) {
  Script(r, ip, reason, true, detail);
}

void ReportFile(const char* file, Reason reason) {
  if (!FirstTime(Fingerprint(file, 0x7FFFFFFF, 0x46494C45, static_cast<uint64_t>(reason)))) return;
  // wsprintfA writes at most 1024 characters: a long name is cut to fit.
  char line[1024];
  wsprintfA(line, "KRIX: %.900s: %s\n", file, ReasonText(reason));
  OutputDebugStringA(line);
}

// At most once per load, so it needs no fingerprint.
void ReportCode(uint32_t address, Reason reason) {
  char line[160];
  wsprintfA(line, "KRIX: game code 0x%08X: %s\n", address, ReasonText(reason));
  OutputDebugStringA(line);
}

void ResetDebugChannel() {
  std::memset(seen, 0, sizeof seen);
  seenCount = 0;
  silenced = false;
}

}  // namespace krix
