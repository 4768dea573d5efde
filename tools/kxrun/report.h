// What a run of kxrun found, pass by pass: the one account that the text report
// and the JSON report both print.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kxrun {

// A place in a script: which script, where, and the source line when known.
struct Place {
  std::string script;   // the file it came from (krix\ name), or the game script's name
  bool host = false;    // one of the game's own scripts
  int64_t offset = -1;  // from the script's first byte; -1 when there is none
  std::string source;   // "file.kxs:12", or empty
  // Where a script went outside its own code (an absolute jump, say): the address in
  // the game's script memory, an offset from the code meaning nothing there.
  bool outside = false;
  uint32_t address = 0;
};

struct Event {
  enum Kind {
    kStarted,     // place: where the new script starts; by: who started it (empty at a reload)
    kEnded,       // place: the command that ended it
    kHeld,        // place, reason, detail
    kCapped,      // place: where the visit was cut off; detail: the cap
    kFileSkipped, // subject: the file; reason; by: the command that started it
    kMismatch,    // place: the return; by: the call's results; detail
    kGlobal,      // offset, before, after
    kLocal,       // place.script, index, before, after
    kNative,      // subject: the function (name or address); args in parameter order; result; by;
                  // reason: why the library refused to make it, or empty
    kText,        // subject: key; found; text: the answer (UTF-8); detail: found or not; by
    kDebug,       // text: a debug-channel line no other event accounts for
    kTrace,       // place; text: the command with its operand values
    kCrash,       // place; reason; detail
    kProblem,     // reason: the stand-in game's own check failed (list links, stack)
  };
  explicit Event(Kind k, std::string why = {}) : kind(k), reason(std::move(why)) {}
  Kind kind;
  std::string reason;
  Place place;
  Place by;
  std::string subject;
  std::string detail;
  std::string text;
  std::string name;  // kGlobal, kLocal: what the source calls the variable, or empty
  int index = 0;
  uint32_t before = 0;
  uint32_t after = 0;
  std::vector<uint32_t> args;
  uint32_t result = 0;
  bool hasResult = false;
  bool floatResult = false;
  bool method = false;  // kNative: args[0] is the object
  bool found = false;   // kText: an entry has the key (its text may be empty)
};

struct Pass {
  int number = 0;  // 0: the load and the reload before the first pass
  std::vector<std::string> keysHeld;
  int visits = 0;
  int commands = 0;
  std::string label;
  std::vector<Event> events;
};

struct Report {
  int build = 0;
  std::string krixPath;
  int passesAsked = 0;
  int cap = 0;
  bool nextBeforeVisit = false;
  std::vector<std::string> files;  // where each input went
  std::vector<std::string> notes;
  std::vector<std::string> unbuilt;  // sources that did not build: the rest ran
  bool loaded = false;
  int patchedPlaces = 0;
  int patchPlaces = 0;
  std::string labelBefore;  // before the reload
  std::vector<Pass> passes;  // passes[0] is the load and the reload
  std::vector<std::string> running;  // at the end
  std::string labelAfter;
  bool crashed = false;

  // Counts over every pass.
  int Count(Event::Kind kind) const;
  // Native calls the library refused to make.
  int RefusedCalls() const;
  // Lines KRIX wrote about a script that no other event accounts for.
  int ScriptReports() const;
  // 0 clean; 1 a script was held, cut off, made a mistake the runner saw or KRIX
  // reported, or KRIX.asi was refused; 2 a source did not build (a bad input, though
  // the rest ran); 3 the game crashed.
  int ExitStatus() const;
};

// A 32-bit value as an author reads it: the integer, and the float it holds when
// its bits look like one ("1075838976 (2.5f)"), or its hex digits when it is large
// enough to be an address ("5898240 (0x005A0000)").
std::string ValueText(uint32_t bits);
bool LooksLikeFloat(uint32_t bits);

// The game's 16-bit text as UTF-8, for printing; a unit that is half of a pair
// without its other half becomes U+FFFD.
std::string Utf8(const wchar_t* units, size_t count);
std::string Utf8(const std::wstring& units);

std::string TextReport(const Report& report, bool withTrace);
std::string JsonReport(const Report& report);

}  // namespace kxrun
