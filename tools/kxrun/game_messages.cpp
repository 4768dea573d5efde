// What came out of one command (or of the load and the reload): the library's lines
// on the debug channel and the calls the game recorded, each turned into events.
#include <cstring>

#include "debug_capture.h"
#include "session_state.h"

namespace kxrun {

void Session::TakeCalls(const Place& by) {
  for (const host::Call& c : host::Calls()) {
    if (c.fn == host::Fn::Native) {
      // The function's own record knows its result, a float one included.
      Event e(Event::kNative);
      if (nativePending_) {
        e = native_;
        nativePending_ = false;
      } else {
        e.subject = c.name;
        e.args.assign(c.a, c.a + c.argCount);
        e.method = std::strcmp(c.name, "object_echo") == 0;
      }
      e.result = c.result;
      e.hasResult = true;
      e.floatResult = std::strcmp(c.name, "half") == 0;
      e.by = by;
      Emit(std::move(e));
    } else if (c.fn == host::Fn::ReloadTrigger) {
      reloadInStep_ = true;
    } else if (c.fn == host::Fn::ShowText) {
      Event e(Event::kText);
      for (wchar_t ch : c.text) e.subject += static_cast<char>(ch);
      e.text = Utf8(c.answer);
      e.found = c.a[0] && reinterpret_cast<const wchar_t*>(c.a[0]) != noText_;
      e.detail = e.found ? "found" : "no text has this key";
      e.by = by;
      Emit(std::move(e));
    }
  }
  host::ClearCalls();
}

// Debug lines written during one command (or the reload). A hold of `held` at
// `heldIp` is told with the hold; every other line becomes an event of its own.
void Session::TakeLines(const Script* stepping, int32_t ip, host::HostRecord* held, int32_t heldIp) {
  for (const std::string& text : debug_capture::Take()) {
    DebugLine d;
    if (!ParseDebugLine(text, &d)) continue;
    if (d.kind == DebugLine::kFile) {
      Event e(Event::kFileSkipped);
      e.subject = d.subject;
      e.reason = d.reason;
      if (stepping) e.by = PlaceOf(*stepping, ip);
      Emit(std::move(e));
      continue;
    }
    if (d.kind == DebugLine::kScript) {
      // Matched by the record's name: the library knows no file names.
      const Script* s = nullptr;
      for (const Script& k : scripts_)
        if (Lower(RecordName(k.record)) == Lower(d.subject) && k.host == d.hostScript) s = &k;
      if (stepping && Lower(RecordName(stepping->record)) == Lower(d.subject)) s = stepping;
      // A game script's place is written as its ip; the report counts from its code.
      int64_t offset = d.hostScript ? static_cast<int64_t>(d.offset) - host::kHostCodeBase : d.offset;
      // A native call the library would not make: told as that call, refused.
      if (d.reason.rfind("call refused", 0) == 0 && nativePending_ && stepping && s == stepping &&
          OffsetOf(*stepping, ip) == offset) {
        native_.reason = d.reason;
        refusedCalls_[RefusalKey(*stepping, ip)] = d.reason;
        continue;
      }
      if (d.reason.rfind("held", 0) == 0) {
        const std::string key = HoldKey(d.subject, d.hostScript, offset);
        holdDetails_[key + ": " + d.reason] = d.detail;
        holdLines_[key] = d;
        if (held && s && s->record == held && OffsetOf(*s, heldIp) == offset) continue;
      }
      if (stepping && s == stepping && OffsetOf(*stepping, ip) == offset &&
          (d.reason.rfind("fault contained", 0) == 0 || d.reason.rfind("call refused", 0) == 0))
        containedLineTold_ = true;
      Event e(Event::kDebug);
      if (s) {
        // The place in the script's memory again, where the runner can tell it.
        const uint32_t from = s->host ? static_cast<uint32_t>(host::kHostCodeBase) : static_cast<uint32_t>(s->base);
        e.place = PlaceOf(*s, static_cast<int32_t>(from + static_cast<uint32_t>(offset)));
      } else {
        e.place.script = d.subject;
        e.place.host = d.hostScript;
        e.place.offset = offset;
      }
      e.reason = d.reason;
      e.detail = d.detail;
      e.text = text;
      Emit(std::move(e));
      continue;
    }
    Event e(Event::kDebug);
    e.text = text;
    e.reason = d.reason;
    Emit(std::move(e));
  }
}

}  // namespace kxrun
