/*
 * Renders a filled Report as plain text or as one line of JSON, and works out the exit status that
 * both print. TextReport and JsonReport walk the same passes and events: the first sends an event
 * through EventText, the second through JsonEvent, and both lean on ValueText and LooksLikeFloat
 * to decide how a raw 32-bit value reads. Which fields of an event mean something depends on its
 * kind, so a new kind needs a case in EventText and KindName, and a look at ExitStatus. Nothing
 * here changes the Report; the counts are taken afresh from its events at each call.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

namespace kxrun {

namespace {

// Copies the bits instead of casting the pointer, which the aliasing rules do not allow.
float AsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The result is meant to be seen as a float: %g prints 0x40000000 as "2", which has no point,
// exponent or "n" (as in "inf" and "nan"), so it becomes "2.0". %g keeps six significant digits,
// so the text can be shorter than the exact value.
std::string FloatText(uint32_t bits) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", static_cast<double>(AsFloat(bits)));
  std::string s = b;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

std::string Signed(uint32_t v) { return std::to_string(static_cast<int32_t>(v)); }

// An empty script name means "no place" and gives an empty string; EventText relies on that to
// leave out its "by" phrases. An offset of -1 prints nothing, so a place outside the code shows
// its address alone.
std::string PlaceText(const Place& p) {
  if (p.script.empty()) return "";
  std::string s = p.script;
  if (p.host) s += " (game script)";
  if (p.outside) {
    char b[64];
    std::snprintf(b, sizeof b, " at 0x%08X of script memory, outside its code", static_cast<unsigned>(p.address));
    s += b;
  }
  if (p.offset >= 0) s += " +" + std::to_string(p.offset);
  if (!p.source.empty()) s += " (" + p.source + ")";
  return s;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// "g:60", or "score (g:60)" where the source names it.
std::string VariableText(const std::string& name, const char* prefix, int index) {
  std::string slot = prefix + std::to_string(index);
  return name.empty() ? slot : name + " (" + slot + ")";
}

std::string ArgsText(const std::vector<uint32_t>& args) {
  std::string s;
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + ValueText(args[i]);
  return s;
}

// Each line opens with a tag padded to nine characters, so that the details line up under one
// another. The text of `by` is made once, up front, and its being empty stands for "nobody did
// it".
std::string EventText(const Event& e) {
  std::string by = PlaceText(e.by);
  switch (e.kind) {
    case Event::kStarted: {
      std::string s = "started  " + PlaceText(e.place) +
                      (e.detail == "game"     ? " as the game starts"
                       : by.empty()              ? " at the reload"
                       : e.detail == "reload"    ? " at a reload made by " + by
                                                 : " by " + by);
      // args holds pairs of slot and value: {3, 10, 5, 7} prints as "; l:3 = 10, l:5 = 7". The
      // test on i + 1 keeps a last item without a partner from being read as a pair.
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
    // Here `by` is no actor but the place of the call's results, so it stands inside the brackets.
    case Event::kMismatch:
      return "mistake  " + PlaceText(e.place) + ": " + e.reason + " (" + e.detail + "; the call's results at " + by +
             ")";
    case Event::kGlobal:
      return "global   " + VariableText(e.name, "g:", e.index) + ": " + ValueText(e.before) + " -> " +
             ValueText(e.after);
    case Event::kLocal:
      return "local    " + e.place.script + (e.place.host ? " (game script)" : "") + " " +
             VariableText(e.name, "l:", e.index) + ": " + ValueText(e.before) + " -> " + ValueText(e.after);
    case Event::kNative: {
      std::string args = ArgsText(e.method ? std::vector<uint32_t>(e.args.begin() + 1, e.args.end()) : e.args);
      // The object is set apart from the parameters: a method with args {8, 1, 2} prints "this 8;
      // 1, 2", and with {8} alone just "this 8".
      if (e.method && !e.args.empty()) args = "this " + ValueText(e.args[0]) + (args.empty() ? "" : "; " + args);
      // A result known to be a float is printed as one whatever its bits: 0 gives "0.0f" here,
      // while ValueText would show a bare "0".
      std::string result = !e.hasResult ? "" : " -> " + (e.floatResult ? FloatText(e.result) + "f" : ValueText(e.result));
      if (!e.reason.empty()) result = ": " + e.reason;  // not made
      return "native   " + e.subject + "(" + args + ")" + result + (by.empty() ? "" : ", called by " + by);
    }
    case Event::kText:
      return "text     " + e.subject + " -> " + (e.found ? Quote(e.text) : "(no text has this key)") +
             (by.empty() ? "" : ", shown by " + by);
    case Event::kDebug:
      // With a script named, the line was matched to a place and is told in parts; otherwise the
      // raw text is all there is. ScriptReports counts only the first sort.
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
  return "";
}

// These names are the values of "event" in the JSON, so renaming one changes the output for
// whoever reads it. They differ from the tags of the text report: kMismatch is "mistake" there and
// "result_count_mismatch" here.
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

using Json = nlohmann::ordered_json;  // keys in the order a reader meets them

// Keys without a meaning are left out instead of being written with a filler: no "offset" when it
// is -1, no "address" unless the place lies outside the code.
Json JsonPlace(const Place& p) {
  Json j = {{"script", p.script}, {"game_script", p.host}};
  if (p.offset >= 0) j["offset"] = p.offset;
  if (p.outside) j["outside_code"] = true, j["address"] = p.address;
  if (!p.source.empty()) j["source"] = p.source;
  return j;
}

Json JsonValue(uint32_t v) {
  // The same 32 bits are given signed and unsigned, so 0xFFFFFFFF has "int" -1 and "bits"
  // 4294967295.
  Json j = {{"int", static_cast<int32_t>(v)}, {"bits", v}};
  // The float as the text report shows it (2.5, not the double nearest its bits).
  if (LooksLikeFloat(v)) j["float"] = std::strtod(FloatText(v).c_str(), nullptr);
  return j;
}

// Empty fields are skipped, so a reader must take a missing key as "nothing to tell". The blocks
// further down add the keys that belong to one or two kinds only.
Json JsonEvent(const Event& e) {
  Json j = {{"event", KindName(e.kind)}};
  if (!e.place.script.empty()) j["place"] = JsonPlace(e.place);
  if (!e.by.script.empty()) j["by"] = JsonPlace(e.by);
  if (!e.subject.empty()) j["subject"] = e.subject;
  if (!e.reason.empty()) j["reason"] = e.reason;
  if (!e.detail.empty()) j["detail"] = e.detail;
  // An entry may exist and hold an empty text, so a text event writes "text" even when it is
  // empty, and "found" tells the two cases apart.
  if (!e.text.empty() || e.kind == Event::kText) j["text"] = e.text;
  if (e.kind == Event::kText) j["found"] = e.found;
  if (e.kind == Event::kGlobal || e.kind == Event::kLocal) {
    // Both numbers come from e.index; only the key differs between a global and a local.
    j[e.kind == Event::kGlobal ? "offset" : "index"] = e.index;
    if (!e.name.empty()) j["name"] = e.name;
    j["old"] = JsonValue(e.before);
    j["new"] = JsonValue(e.after);
  }
  if (e.kind == Event::kNative) {
    Json args = Json::array();
    // Unlike the text report, the list keeps a method's object as its first item, and "method"
    // tells the reader so.
    for (uint32_t a : e.args) args.push_back(JsonValue(a));
    j["args"] = std::move(args);
    if (e.method) j["method"] = true;
    if (e.hasResult) {
      j["result"] = JsonValue(e.result);
      if (e.floatResult) j["float_result"] = true;
    }
  }
  if (e.kind == Event::kStarted) {
    Json locals = Json::object();
    // The same pairs as in EventText, here keyed by slot: {3, 10} becomes "3" with the value 10. A
    // script started with no pairs gets an empty object, not a missing key.
    for (size_t i = 0; i + 1 < e.args.size(); i += 2) locals[std::to_string(e.args[i])] = JsonValue(e.args[i + 1]);
    j["locals"] = std::move(locals);
  }
  return j;
}

// U+FFFD for a unit that cannot stand alone.
constexpr uint32_t kReplacement = 0xFFFD;

// Writes one code point in one to four bytes: 0x20AC takes the three-byte branch and gives E2 82
// AC. Surrogate halves are not tested for here; Utf8 has joined or replaced them before the call.
void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool LooksLikeFloat(uint32_t bits) {
  // The exponent alone rules out the common integers: those from 0 to 8388607 have exponent 0, and
  // those from -1 down to -8388608 have 0xFF.
  uint32_t exponent = (bits >> 23) & 0xFF;
  if (exponent == 0 || exponent == 0xFF) return false;  // zero, tiny, infinite, not a number
  float f = std::fabs(AsFloat(bits));
  // What is left is a guess by size. 0x40200000 is 2.5 and passes, though a script may have meant
  // the integer 1075838976, which is why ValueText prints both.
  return f >= 1e-4f && f < 1e9f;
}

// The float test comes first, so a value that passes it gets no hex digits even when it is large.
// The comparison with 0x10000 is signed: 65535 stays bare, 65536 gains " (0x00010000)", and a
// negative number such as -1 never gets hex.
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

std::string Utf8(const wchar_t* units, size_t count) {
  static_assert(sizeof(wchar_t) == 2, "the game's texts are 16-bit units");
  std::string out;
  // Only a first guess, exact for plain ASCII; other text needs more bytes and the string grows.
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = static_cast<uint16_t>(units[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
      uint32_t low = static_cast<uint16_t>(units[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half carries ten bits above the first 0x10000 code points: D83D DE00 gives 0x10000
        // + 0xF400 + 0x200 = 0x1F600. The extra step of i then passes over the low half, which
        // would otherwise come out as a replacement as well.
        AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), &out);
        ++i;
        continue;
      }
    }
    // Reached by ordinary units and by halves without a partner. Only the one unit is used up, so
    // a good character after a lone high half is still read.
    AppendUtf8(c >= 0xD800 && c < 0xE000 ? kReplacement : c, &out);
  }
  return out;
}

std::string Utf8(const std::wstring& units) { return Utf8(units.data(), units.size()); }

// Takes in passes[0], so what happened at the load and the reload counts too.
int Report::Count(Event::Kind kind) const {
  int n = 0;
  for (const Pass& p : passes)
    for (const Event& e : p.events) n += e.kind == kind;
  return n;
}

int Report::RefusedCalls() const {
  int n = 0;
  // A native event carries a reason only when the call was not made, so the reason serves as the
  // mark of refusal.
  for (const Pass& p : passes)
    for (const Event& e : p.events) n += e.kind == Event::kNative && !e.reason.empty();
  return n;
}

int Report::ScriptReports() const {
  int n = 0;
  for (const Pass& p : passes)
    for (const Event& e : p.events) n += e.kind == Event::kDebug && !e.place.script.empty();
  return n;
}

// The gravest outcome wins: a crash hides an unbuilt source, and an unbuilt source hides held
// scripts, so a run with both of the latter returns 2. The last line covers a refused load that
// left no other trace.
int Report::ExitStatus() const {
  if (crashed) return 3;
  if (!unbuilt.empty()) return 2;
  for (Event::Kind k : {Event::kHeld, Event::kCapped, Event::kMismatch, Event::kFileSkipped, Event::kProblem})
    if (Count(k)) return 1;
  if (RefusedCalls()) return 1;
  // KRIX reports only what went wrong: any line of its about a script counts.
  if (ScriptReports()) return 1;
  return loaded ? 0 : 1;
}

// withTrace only decides whether kTrace events are printed; the summary and the exit status are
// the same either way.
std::string TextReport(const Report& r, bool withTrace) {
  std::string out;
  auto line = [&](const std::string& s) { out += s + "\n"; };
  line("kxrun: the stand-in game, build " + std::to_string(r.build) + ", loads " + r.krixPath);
  line("  " + std::to_string(r.passesAsked) + " passes, the game reads its next script " +
       (r.nextBeforeVisit ? "before" : "after") + " each visit, at most " + std::to_string(r.cap) +
       " commands a visit");
  for (const std::string& f : r.files) line("  " + f);
  for (const std::string& n : r.notes) line("  note: " + n);
  for (const std::string& u : r.unbuilt) line("  not built: " + u + " (its messages came first), left out");
  // Without the library there are no passes to tell, so the report ends here, with no summary and
  // no exit status line.
  if (!r.loaded) {
    line("LoadLibraryA refused KRIX.asi: nothing ran.");
    for (const Pass& p : r.passes)
      for (const Event& e : p.events) line("  " + EventText(e));
    return out;
  }
  line("KRIX.asi loaded: " + std::to_string(r.patchedPlaces) + " of " + std::to_string(r.patchPlaces) +
       " places in the game's code lead into it; label \"" + r.labelBefore + "\"");
  for (const Pass& p : r.passes) {
    std::string head;
    // Pass 0 has no visits or commands of its own to show, so it gets a heading of another shape.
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
  // A count of zero adds nothing, so an empty summary means that none of the counts below found
  // anything.
  auto add = [&](int n, const char* one, const char* many) {
    if (n) summary += (summary.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // A script held at one place is told at every pass; the summary counts places.
  std::vector<std::string> heldAt;
  for (const Pass& p : r.passes)
    for (const Event& e : p.events) {
      // The address is part of the key because places outside a script's code share the offset -1
      // and would otherwise count as one. A script held at +40 in five passes counts once; held at
      // +40 and at +52 it counts twice.
      std::string key = e.place.script + " +" + std::to_string(e.place.offset) + " @" + std::to_string(e.place.address);
      if (e.kind == Event::kHeld && std::find(heldAt.begin(), heldAt.end(), key) == heldAt.end()) heldAt.push_back(key);
    }
  add(static_cast<int>(r.unbuilt.size()), "source did not build", "sources did not build");
  add(static_cast<int>(heldAt.size()), "script held", "scripts held");
  add(r.Count(Event::kCapped), "visit cut off at the cap", "visits cut off at the cap");
  add(r.Count(Event::kMismatch), "mismatched return", "mismatched returns");
  add(r.Count(Event::kFileSkipped), "file skipped", "files skipped");
  add(r.RefusedCalls(), "native call refused", "native calls refused");
  add(r.ScriptReports(), "other report of KRIX about a script", "other reports of KRIX about scripts");
  add(r.Count(Event::kProblem), "problem of the game", "problems of the game");
  add(r.Count(Event::kCrash), "crash", "crashes");
  line("Summary: " + (summary.empty() ? std::string("no holds, no mistakes seen") : summary) + "; exit status " +
       std::to_string(r.ExitStatus()));
  return out;
}

// Trace events are written whenever the Report holds them, as there is no switch here like
// withTrace.
std::string JsonReport(const Report& r) {
  Json passes = Json::array();
  for (const Pass& p : r.passes) {
    Json events = Json::array();
    for (const Event& e : p.events) events.push_back(JsonEvent(e));
    // The library turns a braced list into an object only when each item is a pair that starts
    // with a string; a row of any other shape would make the whole an array.
    passes.push_back({{"pass", p.number},
                      {"keys_held", p.keysHeld},
                      {"visits", p.visits},
                      {"commands", p.commands},
                      {"label", p.label},
                      {"events", std::move(events)}});
  }
  Json j = {{"build", r.build},
            {"krix", r.krixPath},
            {"passes_asked", r.passesAsked},
            {"cap", r.cap},
            {"order", r.nextBeforeVisit ? "before" : "after"},
            {"files", r.files},
            {"notes", r.notes},
            {"not_built", r.unbuilt},
            {"loaded", r.loaded},
            {"label_before", r.labelBefore},
            {"passes", std::move(passes)},
            {"running", r.running},
            {"label_after", r.labelAfter},
            {"crashed", r.crashed},
            {"exit_status", r.ExitStatus()}};
  // Paths come from the system's 8-bit calls and need not be UTF-8: such a byte is
  // replaced rather than refused, so that a report is always written.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace kxrun
