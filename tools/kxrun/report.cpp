/*
 * Turns a finished Report into one string, either lines for a person or a single JSON object. Each
 * report function walks the passes in order and hands their events to its own chain: EventText,
 * PlaceText and ValueText on the text side, JsonEvent, JsonPlace and JsonValue on the other. The
 * two sides share the rule for which 32-bit values are also shown as floats, and both print the
 * exit status, which is worked out from the events each time it is asked for. The report is only
 * read, so the functions may be called in any order.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kxrun {

namespace {

float AsFloat(uint32_t bits) {
  float f;
  // Copying the bytes reads them as a float without breaking the aliasing rules, as a pointer cast
  // would: 0x40200000 gives 2.5.
  std::memcpy(&f, &bits, 4);
  return f;
}

std::string FloatText(uint32_t bits) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", static_cast<double>(AsFloat(bits)));
  std::string s = b;
  // %g writes 2.0 as "2", which would read as an integer, so ".0" is added. "1e+06" is kept for
  // its 'e', and "inf" and "nan" are kept for their 'n'.
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

// The same 32 bits read as signed: 0xFFFFFFFF gives "-1".
std::string Signed(uint32_t v) { return std::to_string(static_cast<int32_t>(v)); }

std::string PlaceText(const Place& p) {
  // An empty script name means there is no place. Callers test the empty result to leave out their
  // "by" part.
  if (p.script.empty()) return "";
  std::string s = p.script;
  if (p.host) s += " (game script)";
  if (p.offset >= 0) s += " +" + std::to_string(p.offset);
  if (!p.source.empty()) s += " (" + p.source + ")";
  return s;
}

// Adds quotes but escapes nothing, so it serves the text report only; JSON strings go through
// Json.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

std::string ArgsText(const std::vector<uint32_t>& args) {
  std::string s;
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + ValueText(args[i]);
  return s;
}

// One event as one line. Each leading word is padded to nine characters so that what follows lines
// up; a new kind should keep that width.
std::string EventText(const Event& e) {
  std::string by = PlaceText(e.by);
  switch (e.kind) {
    case Event::kStarted: {
      // The order of the tests matters: a script started with the game has no `by` either, and
      // would otherwise be told as started at the reload.
      std::string s = "started  " + PlaceText(e.place) +
                      (e.detail == "game"     ? " as the game starts"
                       : by.empty()              ? " at the reload"
                       : e.detail == "reload"    ? " at a reload made by " + by
                                                 : " by " + by);
      // The args are pairs of slot number and value: 0, 5, 3, 7 prints "; l:0 = 5, l:3 = 7".
      // Testing i + 1 keeps the loop from reading half a pair.
      for (size_t i = 0; i + 1 < e.args.size(); i += 2)
        s += (i ? ", " : "; ") + std::string("l:") + std::to_string(e.args[i]) + " = " + ValueText(e.args[i + 1]);
      return s;
    }
    case Event::kEnded:
      if (e.detail == "reload") return "ended    " + e.place.script + " at a reload made by " + by;
      return "ended    " + PlaceText(e.place) + (by.empty() ? "" : ", ended by " + by);
    case Event::kHeld:
      return "held     " + PlaceText(e.place) + ": " + e.reason + (e.detail.empty() ? "" : " (" + e.detail + ")");
    case Event::kCapped:
      return "capped   " + PlaceText(e.place) + ": " + e.reason + " (" + e.detail + ")";
    case Event::kFileSkipped:
      return "skipped  " + e.subject + ": " + e.reason + (by.empty() ? "" : ", started by " + by);
    case Event::kMismatch:
      return "mistake  " + PlaceText(e.place) + ": " + e.reason + " (" + e.detail + "; the call's results at " + by +
             ")";
    case Event::kGlobal:
      return "global   g:" + std::to_string(e.index) + ": " + ValueText(e.before) + " -> " + ValueText(e.after);
    case Event::kLocal:
      return "local    " + e.place.script + (e.place.host ? " (game script)" : "") + " l:" + std::to_string(e.index) +
             ": " + ValueText(e.before) + " -> " + ValueText(e.after);
    case Event::kNative: {
      std::string args = ArgsText(e.method ? std::vector<uint32_t>(e.args.begin() + 1, e.args.end()) : e.args);
      // The object is set apart from the parameters: object 4096 with arguments 1 and 2 reads
      // "this 4096; 1, 2".
      if (e.method && !e.args.empty()) args = "this " + ValueText(e.args[0]) + (args.empty() ? "" : "; " + args);
      // A result known to be a float is printed as one even where LooksLikeFloat would say no, so
      // a zero reads "0.0f".
      std::string result = !e.hasResult ? "" : " -> " + (e.floatResult ? FloatText(e.result) + "f" : ValueText(e.result));
      return "native   " + e.subject + "(" + args + ")" + result + (by.empty() ? "" : ", called by " + by);
    }
    case Event::kText:
      // With no answer, the detail stands in parentheses where the quoted text would be.
      return "text     " + e.subject + " -> " + (e.text.empty() ? "(" + e.detail + ")" : Quote(e.text)) +
             (by.empty() ? "" : ", shown by " + by);
    case Event::kDebug:
      if (!e.place.script.empty())
        return "reported " + PlaceText(e.place) + ": " + e.reason + (e.detail.empty() ? "" : " (" + e.detail + ")");
      return "reported " + e.text;
    case Event::kTrace:
      return "trace    " + PlaceText(e.place) + ": " + e.text;
    case Event::kCrash:
      return "CRASH    " + PlaceText(e.place) + ": " + e.reason + " (" + e.detail + ")";
    case Event::kProblem:
      return "PROBLEM  " + e.reason;
  }
  // Reached only by a value outside the enum, since each kind returns above. With no default
  // label, a compiler can warn about a kind added later and not handled.
  return "";
}

// These names are part of the JSON output and differ from the words of the text report: kMismatch
// is "result_count_mismatch" here and "mistake" there. Renaming one changes what readers of the
// JSON must look for.
const char* KindName(Event::Kind k) {
  switch (k) {
    case Event::kStarted: return "started";
    case Event::kEnded: return "ended";
    case Event::kHeld: return "held";
    case Event::kCapped: return "capped";
    case Event::kFileSkipped: return "file_skipped";
    case Event::kMismatch: return "result_count_mismatch";
    case Event::kGlobal: return "global";
    case Event::kLocal: return "local";
    case Event::kNative: return "native_call";
    case Event::kText: return "text";
    case Event::kDebug: return "debug_line";
    case Event::kTrace: return "trace";
    case Event::kCrash: return "crash";
    case Event::kProblem: return "problem";
  }
  return "?";
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonPlace(const Place& p) {
  std::string s = "{\"script\":" + Json(p.script) + ",\"game_script\":" + (p.host ? "true" : "false");
  // An unknown offset or source is left out rather than written as -1 or an empty string.
  if (p.offset >= 0) s += ",\"offset\":" + std::to_string(p.offset);
  if (!p.source.empty()) s += ",\"source\":" + Json(p.source);
  return s + "}";
}

std::string JsonValue(uint32_t v) {
  std::string s = "{\"int\":" + Signed(v) + ",\"bits\":" + std::to_string(v);
  // The test also keeps infinities and NaN out, for which JSON has no number. For 0xFFFFFFFF only
  // int -1 and bits 4294967295 are written.
  if (LooksLikeFloat(v)) s += ",\"float\":" + FloatText(v);
  return s + "}";
}

// Writes the fields that are set, so a reader must expect most of them to be absent.
std::string JsonEvent(const Event& e) {
  std::string s = "{\"event\":" + Json(KindName(e.kind));
  if (!e.place.script.empty()) s += ",\"place\":" + JsonPlace(e.place);
  if (!e.by.script.empty()) s += ",\"by\":" + JsonPlace(e.by);
  if (!e.subject.empty()) s += ",\"subject\":" + Json(e.subject);
  if (!e.reason.empty()) s += ",\"reason\":" + Json(e.reason);
  if (!e.detail.empty()) s += ",\"detail\":" + Json(e.detail);
  // A text lookup writes its text even when empty, so that an unanswered key shows as such.
  if (!e.text.empty() || e.kind == Event::kText) s += ",\"text\":" + Json(e.text);
  if (e.kind == Event::kGlobal || e.kind == Event::kLocal) {
    // `index` is a byte offset for a global and a slot number for a local, hence the two names for
    // one member.
    s += std::string(",\"") + (e.kind == Event::kGlobal ? "offset" : "index") + "\":" + std::to_string(e.index);
    s += ",\"old\":" + JsonValue(e.before) + ",\"new\":" + JsonValue(e.after);
  }
  if (e.kind == Event::kNative) {
    s += ",\"args\":[";
    for (size_t i = 0; i < e.args.size(); ++i) s += (i ? "," : "") + JsonValue(e.args[i]);
    s += "]";
    if (e.method) s += ",\"method\":true";
    if (e.hasResult) s += ",\"result\":" + JsonValue(e.result) + (e.floatResult ? ",\"float_result\":true" : "");
  }
  if (e.kind == Event::kStarted) {
    s += ",\"locals\":{";
    // The same pairs as in EventText, as an object keyed by slot number: 0, 5 becomes
    // "0":{"int":5,"bits":5}.
    for (size_t i = 0; i + 1 < e.args.size(); i += 2)
      s += (i ? "," : "") + Json(std::to_string(e.args[i])) + ":" + JsonValue(e.args[i + 1]);
    s += "}";
  }
  return s + "}";
}

}  // namespace

bool LooksLikeFloat(uint32_t bits) {
  uint32_t exponent = (bits >> 23) & 0xFF;
  // Integers from 0 to 8388607 have a zero exponent and small negative ones, such as -1, have
  // 0xFF, so everyday integers are not taken for floats.
  if (exponent == 0 || exponent == 0xFF) return false;  // zero, tiny, infinite, not a number
  float f = std::fabs(AsFloat(bits));
  // The range narrows the guess further: 2.5 passes, while a bit pattern worth 1e20 is shown as an
  // integer only.
  return f >= 1e-4f && f < 1e9f;
}

std::string ValueText(uint32_t bits) {
  std::string s = Signed(bits);
  if (LooksLikeFloat(bits)) {
    s += " (" + FloatText(bits) + "f)";
  } else if (static_cast<int32_t>(bits) >= 0x10000) {
    char b[16];
    std::snprintf(b, sizeof b, " (0x%08X)", static_cast<unsigned>(bits));  // most likely an address
    s += b;
  }
  return s;
}

int Report::Count(Event::Kind kind) const {
  int n = 0;
  for (const Pass& p : passes)
    for (const Event& e : p.events) n += e.kind == kind;
  return n;
}

int Report::ScriptReports() const {
  int n = 0;
  // Debug lines without a script name are left out here, and so have no effect on the exit status.
  for (const Pass& p : passes)
    for (const Event& e : p.events) n += e.kind == Event::kDebug && !e.place.script.empty();
  return n;
}

int Report::ExitStatus() const {
  // A crash outranks whatever else was found, so it is tested first. Events not listed below, such
  // as a text key without an answer, leave the status at 0.
  if (crashed) return 3;
  for (Event::Kind k : {Event::kHeld, Event::kCapped, Event::kMismatch, Event::kFileSkipped, Event::kProblem})
    if (Count(k)) return 1;
  // KRIX reports only what went wrong: any line of its about a script counts.
  if (ScriptReports()) return 1;
  return loaded ? 0 : 1;
}

std::string TextReport(const Report& r, bool withTrace) {
  std::string out;
  auto line = [&](const std::string& s) { out += s + "\n"; };
  line("kxrun: the stand-in game, build " + std::to_string(r.build) + ", loads " + r.krixPath);
  line("  " + std::to_string(r.passesAsked) + " passes, the game reads its next script " +
       (r.nextBeforeVisit ? "before" : "after") + " each visit, at most " + std::to_string(r.cap) +
       " commands a visit");
  for (const std::string& f : r.files) line("  " + f);
  for (const std::string& n : r.notes) line("  note: " + n);
  if (!r.loaded) {
    line("LoadLibraryA refused KRIX.asi: nothing ran.");
    // The debug lines of the load are still printed, since they may tell why it was refused.
    for (const Pass& p : r.passes)
      for (const Event& e : p.events) line("  " + EventText(e));
    return out;
  }
  line("KRIX.asi loaded: " + std::to_string(r.patchedPlaces) + " of " + std::to_string(r.patchPlaces) +
       " places in the game's code lead into it; label \"" + r.labelBefore + "\"");
  for (const Pass& p : r.passes) {
    std::string head;
    if (p.number == 0) {
      head = "Load and reload (KRIX reads its text files at the load, the add-on folder at the reload); label \"" +
             p.label + "\"";
    } else {
      head = "Pass " + std::to_string(p.number);
      if (!p.keysHeld.empty()) {
        head += " (held:";
        for (const std::string& k : p.keysHeld) head += " " + k;
        head += ")";
      }
      head += ": " + std::to_string(p.visits) + " visits, " + std::to_string(p.commands) + " commands";
      if (!p.label.empty()) head += "; label \"" + p.label + "\"";
    }
    line(head);
    for (const Event& e : p.events)
      if (withTrace || e.kind != Event::kTrace) line("  " + EventText(e));
  }
  if (r.crashed) {
    line("The game crashed: the run stopped there.");
  } else {
    std::string running;
    for (const std::string& s : r.running) running += " " + s;
    line("Still running:" + (running.empty() ? std::string(" none") : running) + "; label \"" + r.labelAfter + "\"");
  }
  std::string summary;
  auto add = [&](int n, const char* one, const char* many) {
    // A count of zero adds nothing, and the comma comes only before a later entry: "1 script held,
    // 2 crashes".
    if (n) summary += (summary.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // A script held at one place is told at every pass; the summary counts places.
  std::vector<std::string> heldAt;
  for (const Pass& p : r.passes)
    for (const Event& e : p.events) {
      // A script held at +12 in passes 3 to 10 has eight events but one key; a hold at +40 later
      // would add a second.
      std::string key = e.place.script + " +" + std::to_string(e.place.offset);
      if (e.kind == Event::kHeld && std::find(heldAt.begin(), heldAt.end(), key) == heldAt.end()) heldAt.push_back(key);
    }
  add(static_cast<int>(heldAt.size()), "script held", "scripts held");
  add(r.Count(Event::kCapped), "visit cut off at the cap", "visits cut off at the cap");
  add(r.Count(Event::kMismatch), "mismatched return", "mismatched returns");
  add(r.Count(Event::kFileSkipped), "file skipped", "files skipped");
  add(r.ScriptReports(), "other report of KRIX about a script", "other reports of KRIX about scripts");
  add(r.Count(Event::kProblem), "problem of the game", "problems of the game");
  add(r.Count(Event::kCrash), "crash", "crashes");
  line("Summary: " + (summary.empty() ? std::string("no holds, no mistakes seen") : summary) + "; exit status " +
       std::to_string(r.ExitStatus()));
  return out;
}

// Takes no trace switch: trace events are written whenever the run recorded them. Lists are
// written even when empty, and the object ends with a line feed.
std::string JsonReport(const Report& r) {
  std::string s = "{\"build\":" + std::to_string(r.build) + ",\"krix\":" + Json(r.krixPath) +
                  ",\"passes_asked\":" + std::to_string(r.passesAsked) + ",\"cap\":" + std::to_string(r.cap) +
                  ",\"order\":" + Json(r.nextBeforeVisit ? "before" : "after") + ",\"files\":[";
  for (size_t i = 0; i < r.files.size(); ++i) s += (i ? "," : "") + Json(r.files[i]);
  s += "],\"notes\":[";
  for (size_t i = 0; i < r.notes.size(); ++i) s += (i ? "," : "") + Json(r.notes[i]);
  s += "],\"loaded\":" + std::string(r.loaded ? "true" : "false") + ",\"label_before\":" + Json(r.labelBefore) +
       ",\"passes\":[";
  for (size_t i = 0; i < r.passes.size(); ++i) {
    const Pass& p = r.passes[i];
    s += std::string(i ? "," : "") + "{\"pass\":" + std::to_string(p.number) + ",\"keys_held\":[";
    for (size_t k = 0; k < p.keysHeld.size(); ++k) s += (k ? "," : "") + Json(p.keysHeld[k]);
    s += "],\"visits\":" + std::to_string(p.visits) + ",\"commands\":" + std::to_string(p.commands) +
         ",\"label\":" + Json(p.label) + ",\"events\":[";
    for (size_t k = 0; k < p.events.size(); ++k) s += (k ? "," : "") + JsonEvent(p.events[k]);
    s += "]}";
  }
  s += "],\"running\":[";
  for (size_t i = 0; i < r.running.size(); ++i) s += (i ? "," : "") + Json(r.running[i]);
  s += "],\"label_after\":" + Json(r.labelAfter) + ",\"crashed\":" + (r.crashed ? "true" : "false") +
       ",\"exit_status\":" + std::to_string(r.ExitStatus()) + "}\n";
  return s;
}

}  // namespace kxrun
