/*
 * Serves a debugger client over standard input and output while the game runs. A reader thread
 * queues the client's messages; Run handles them until the launch and the configuration are done,
 * then starts the session, which calls back before each command, at each report and at each pass.
 * A callback that wants a stop sends "stopped" and handles messages inside itself until one
 * resumes, so the game stands still because its callback has not returned. Requests that read a
 * script's record first check that the run is on and the record still listed.
 */
#include "dap_adapter.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <deque>

#include "dap_model.h"
#include "engine/bytecode.h"
#include "dap_protocol.h"
#include "host_sim.h"
#include "report.h"
#include "session.h"

namespace kxrun {

namespace {

using dap::Json;

// Messages from the client, read on a thread of their own so that a pause reaches a
// game that is running: the game's side looks at `pending` between two commands.
class Inbox {
 public:
  Inbox() {
    InitializeCriticalSection(&lock_);
    InitializeConditionVariable(&ready_);
  }
  // Nothing waits for the thread, so its handle is closed at once; the thread itself reads on
  // until the input ends.
  void Start() { CloseHandle(CreateThread(nullptr, 0, &Inbox::Read, this, 0, nullptr)); }
  // Blocks until a message is there. The queue is looked at again after each wake, since a
  // condition variable may wake without cause.
  Json Wait() {
    EnterCriticalSection(&lock_);
    while (queue_.empty()) SleepConditionVariableCS(&ready_, &lock_, INFINITE);
    Json m = std::move(queue_.front());
    queue_.pop_front();
    // Set under the lock here, in TryTake and in Push, so that it agrees with the queue whenever
    // the lock is free.
    pending.store(!queue_.empty(), std::memory_order_release);
    LeaveCriticalSection(&lock_);
    return m;
  }
  // Takes a message if there is one and never waits for one, so a running game can call it between
  // commands.
  bool TryTake(Json* out) {
    EnterCriticalSection(&lock_);
    bool got = !queue_.empty();
    if (got) {
      *out = std::move(queue_.front());
      queue_.pop_front();
    }
    pending.store(!queue_.empty(), std::memory_order_release);
    LeaveCriticalSection(&lock_);
    return got;
  }
  // Read without the lock: Command looks at it before every game command, where taking the lock
  // each time would slow the run.
  std::atomic<bool> pending{false};

 private:
  void Push(Json m) {
    EnterCriticalSection(&lock_);
    queue_.push_back(std::move(m));
    pending.store(true, std::memory_order_release);
    LeaveCriticalSection(&lock_);
    WakeConditionVariable(&ready_);
  }
  // One read may hold a part of a message or several, so each chunk is fed to the reader and Next
  // is asked until it needs more. A status other than kMessage queues nothing.
  static DWORD WINAPI Read(void* self) {
    auto* in = static_cast<Inbox*>(self);
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    dap::FrameReader reader;
    char buf[4096];
    DWORD n;
    // A closed pipe makes ReadFile fail, and the end of a file gives zero bytes; either one ends
    // the loop.
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
      reader.Feed(buf, n);
      Json m;
      std::string error;
      for (dap::FrameReader::Status s; (s = reader.Next(&m, &error)) != dap::FrameReader::kNeedMore;)
        if (s == dap::FrameReader::kMessage) in->Push(std::move(m));
    }
    in->Push({{"type", "eof"}});  // the client is gone: as good as a disconnect
    return 0;
  }
  CRITICAL_SECTION lock_;
  CONDITION_VARIABLE ready_;
  std::deque<Json> queue_;
};

// WriteFile may take fewer bytes than offered, so the rest is offered again from `done`. A failure
// or a write of nothing drops the remainder, which keeps a client that has gone from holding the
// loop forever.
void WriteOut(const std::string& frame) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  size_t done = 0;
  while (done < frame.size()) {
    DWORD n = 0;
    if (!WriteFile(h, frame.data() + done, static_cast<DWORD>(frame.size() - done), &n, nullptr) || n == 0) return;
    done += n;
  }
}

// Either slash separates, so "a/b\c.txt" gives "c.txt"; a path without one comes back whole.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares addresses only and never reads through `r`, so it can be asked about a record that has
// been released. Callers ask it before they read a remembered thread's record.
bool IsLinked(const host::HostRecord* r) {
  for (host::HostRecord* x : host::ActiveRecords())
    if (x == r) return true;
  return false;
}

// The exception filters: what makes the game stop without a breakpoint.
struct Filter {
  const char* id;
  const char* label;
  const char* description;
};
// The row number is the filter's number: Reported picks 0 to 3 by event, and filters_ is indexed
// the same way. A row moved or inserted here needs Reported's numbers changed with it.
constexpr Filter kFilters[] = {
    {"hold", "Holds", "A script held on a command that cannot run"},
    {"fault", "Contained faults", "A memory access or a native call KRIX stopped from crashing the game"},
    {"cap", "Command caps", "A visit ran the command cap without a wait"},
    {"crash", "Crashes", "The game crashed"},
};
constexpr int kFilterCount = sizeof kFilters / sizeof kFilters[0];

// Both the protocol's server and the session's watch. The reader thread touches inbox_ alone; the
// other members have no lock, so they must stay out of its reach.
class Adapter final : public SessionWatch {
 public:
  Adapter() : out_(&WriteOut) {}
  int Run(const PrepareRun& prepare);

  void Command(host::HostRecord* record, const CodeFile* file, int64_t offset) override;
  void Reported(const Event& event) override;
  void PassStarts(int pass) override;

 private:
  // A script as the client sees it. Record and code buffer together identify it, the buffer being
  // null for a game script.
  struct Thread {
    int id;
    host::HostRecord* record;
    uint8_t* code;
    const CodeFile* file;
    std::string name;
  };
  // One breakpoint of the client's. `line` starts as the line asked for and becomes the one where
  // a command was found.
  struct Breakpoint {
    int id;
    int line;
    dap::HitCondition hit;
    std::string condition;
    std::string log;
    // Visits that passed the condition, counted since the breakpoints were last resolved.
    int64_t hits = 0;
  };
  // A place in the code that belongs to a breakpoint, which may have several, in one script or in
  // more. `breakpoint` is an index into breakpoints_, so the two lists are always cleared and
  // rebuilt together.
  struct Site {
    const CodeFile* file;
    uint32_t offset;
    size_t breakpoint;
  };
  // `locals` points into the record or into a saved call frame, so a Frame is good only until the
  // game steps on.
  struct Frame {
    int64_t offset;
    const uint32_t* locals;  // the 16 locals of this frame
  };
  // Records are read for the client only in kRunning; before and after it, thread lists, stacks
  // and variables come back empty.
  enum class Phase { kStarting, kConfiguring, kRunning, kDone };

  // ---- the protocol ----
  // Answers one message; true when it lets a stopped game go on.
  bool Handle(const Json& m);
  bool HandleRequest(const std::string& command, const Json& req, const Json& args);
  void Launch(const Json& req, const Json& args);
  void SetBreakpoints(const Json& req, const Json& args);
  void ResolveBreakpoints();
  void StackTrace(const Json& req, const Json& args);
  void Scopes(const Json& req, const Json& args);
  void Variables(const Json& req, const Json& args);
  void SetVariable(const Json& req, const Json& args);
  void Evaluate(const Json& req, const Json& args);
  void Output(const std::string& text, const char* category = "console");
  void Drain();

  // ---- the game ----
  Thread* ThreadOf(host::HostRecord* r, const CodeFile* file);
  Thread* ThreadById(int id);
  int64_t OffsetOf(const Thread& t, int32_t ip) const;
  std::vector<Frame> FramesOf(const Thread& t) const;
  dap::Position PositionOf(const Thread& t) const;
  dap::Lookup LookupFor(const Thread* t, int frame) const;
  std::vector<const VariableSpan*> NamesAt(const Thread& t, int64_t offset) const;
  void Stop(const char* reason, const std::string& description, int hitBreakpoint = 0);
  // To be called after every change to sites_, step_ or stopNext_: with armed_ left false, Command
  // returns before it looks at them.
  void Rearm() { armed_ = !sites_.empty() || step_.kind != dap::StepKind::kNone || stopNext_; }

  Inbox inbox_;
  dap::Channel out_;
  PrepareRun prepare_;
  Phase phase_ = Phase::kStarting;
  // Launch and configurationDone may arrive in either order; Run waits for both.
  bool configured_ = false;
  // Set when the run is to finish without further stops. It does not by itself end Run's last
  // loop, which waits for disconnected_ or the end of the input.
  bool terminating_ = false;
  bool disconnected_ = false;
  bool stopOnEntry_ = false;
  Options options_;
  Inputs inputs_;
  bool launched_ = false;

  // Breakpoints by source, as the client last set them, and where they stand.
  std::vector<std::pair<std::string, Json>> sources_;
  std::vector<Breakpoint> breakpoints_;
  std::vector<Site> sites_;
  int nextBreakpointId_ = 1;
  bool filters_[kFilterCount] = {true, true, true, true};

  std::deque<Thread> threads_;  // stable: the session's step keeps a pointer
  int nextThreadId_ = 1;
  // Points into threads_, where push_back leaves the existing elements in place. It is null until
  // the first command.
  Thread* current_ = nullptr;  // the script whose command is stepped
  // The last script stepped, so that ThreadOf searches only when the script changes.
  host::HostRecord* lastRecord_ = nullptr;
  uint8_t* lastCode_ = nullptr;
  int pass_ = 0;

  bool armed_ = false;  // anything to look at per command besides the inbox
  bool stopNext_ = false;
  const char* stopNextReason_ = "pause";
  std::string stopNextText_;
  bool nextPass_ = false;
  dap::Step step_;
  // True while Stop waits. It tells a resume request that there is a wait to end, and lets
  // variables be set.
  bool stopped_ = false;
  int stoppedThread_ = 0;
  std::string exceptionId_, exceptionText_;
};

// ---- the game ----

Adapter::Thread* Adapter::ThreadOf(host::HostRecord* r, const CodeFile* file) {
  // A record found again with another code buffer holds another script, so it gets a new thread
  // and a new id.
  uint8_t* code = r->isAddon ? host::AsAddon(r)->codeBuffer : nullptr;
  for (Thread& t : threads_)
    if (t.record == r && t.code == code) {
      // A "threads" request may add a script before its first command, with no file known; the
      // file is filled in once Command brings it.
      if (file) t.file = file;
      return &t;
    }
  // A record's name is read as at most 8 bytes, since a full one may have no terminating zero.
  Thread t{nextThreadId_++, r, code, file, file ? file->name : std::string(r->name, strnlen(r->name, 8))};
  if (!r->isAddon) t.name = (file ? file->name : t.name) + " (game)";
  // A record that has gone is forgotten when one takes its place.
  threads_.push_back(std::move(t));
  return &threads_.back();
}

Adapter::Thread* Adapter::ThreadById(int id) {
  for (Thread& t : threads_)
    if (t.id == id) return &t;
  return nullptr;
}

int64_t Adapter::OffsetOf(const Thread& t, int32_t ip) const {
  if (!t.record->isAddon) return static_cast<int64_t>(ip) - host::kHostCodeBase;
  // Subtracted unsigned, where wrapping is defined, then read as signed so that a place before the
  // base is negative: ip 40 with base 100 gives -60, not 4294967236.
  return static_cast<int32_t>(static_cast<uint32_t>(ip) -
                              static_cast<uint32_t>(host::AsAddon(t.record)->baseOffset));
}

// The innermost frame first: the record's own ip and locals, then every open call,
// where the caller goes on and the locals the call saved for it.
std::vector<Adapter::Frame> Adapter::FramesOf(const Thread& t) const {
  std::vector<Frame> frames{{OffsetOf(t, t.record->ip), t.record->locals}};
  if (!t.record->isAddon) return frames;
  const host::CallFrame* f = host::AsAddon(t.record)->callFrames;
  // The limit counts the innermost frame too, and it ends the walk even if the chain of calls were
  // to loop.
  for (; f && frames.size() < dap::kMaxFrames; f = f->prev) frames.push_back({OffsetOf(t, f->returnIp), f->savedLocals});
  return frames;
}

// What a step is measured by: the thread, the place, the start of its run of commands and the call
// depth. Without a file each command is a run of its own.
dap::Position Adapter::PositionOf(const Thread& t) const {
  dap::Position p;
  p.thread = static_cast<uint64_t>(t.id);
  p.offset = OffsetOf(t, t.record->ip);
  p.runStart = t.file ? dap::RunStartAt(t.file->lines, p.offset) : p.offset;
  if (t.record->isAddon)
    if (const host::CallFrame* f = host::AsAddon(t.record)->callFrames) p.depth = static_cast<int>(f->depth);
  return p;
}

std::vector<const VariableSpan*> Adapter::NamesAt(const Thread& t, int64_t offset) const {
  // Negative offsets are turned away before the cast, which would make 4294967295 of -1.
  if (!t.file || offset < 0) return {};
  return VisibleAt(t.file->names, static_cast<uint32_t>(offset));
}

// Names of the source at the frame's place, slots and globals, and the debugger's
// own: the pass and the condition state.
dap::Lookup Adapter::LookupFor(const Thread* t, int frame) const {
  dap::Lookup l;
  // Without a thread there are no frames: locals then fail, while globals and "pass" can still be
  // read.
  std::vector<Frame> frames = t ? FramesOf(*t) : std::vector<Frame>{};
  // Copied: the lookup outlives this list.
  bool has = frame < static_cast<int>(frames.size());
  Frame f = has ? frames[static_cast<size_t>(frame)] : Frame{0, nullptr};
  const host::HostRecord* r = t ? t->record : nullptr;
  // The first 16 slots belong to the frame, the others to the record, so every frame of a script
  // shows the same slots 16 and 17.
  auto local = [has, f, r](int slot, int32_t* v) {
    if (!has || slot < 0 || slot >= krix::kLocalSlots) return false;
    *v = static_cast<int32_t>(slot < krix::kLocalCount ? f.locals[slot] : r->extraSlots[slot - krix::kLocalCount]);
    return true;
  };
  // All four bytes must lie below the game's code, so the last offset read is kHostCodeBase - 4.
  // The copy also allows an offset that is not a multiple of four.
  auto global = [](int offset, int32_t* v) {
    if (offset < 0 || offset + 4 > static_cast<int>(host::kHostCodeBase)) return false;
    std::memcpy(v, host::ScriptSpace() + offset, 4);
    return true;
  };
  l.local = local;
  l.global = global;
  std::vector<const VariableSpan*> names = has ? NamesAt(*t, f.offset) : std::vector<const VariableSpan*>{};
  int pass = pass_;
  // Everything is captured by value, as the lookup is used after this function has returned. Names
  // of the source come first, so a script's own variable called "pass" hides the pass number.
  l.name = [names, local, global, r, pass](std::string_view name, int32_t* v) {
    for (const VariableSpan* s : names)
      if (s->name == name) return s->slot >= 0 ? local(s->slot, v) : global(s->global, v);
    if (name == "pass") return *v = pass, true;
    if (!r) return false;
    if (name == "condResult") return *v = r->condResult, true;
    if (name == "logicState") return *v = r->logicState, true;
    if (name == "notFlag") return *v = r->notFlag, true;
    return false;
  };
  return l;
}

// Looks, in this order, at the client's messages, a requested stop, the end of a step and the
// breakpoints. At most one stop is made per command, before the command runs.
void Adapter::Command(host::HostRecord* record, const CodeFile* file, int64_t offset) {
  uint8_t* code = record->isAddon ? host::AsAddon(record)->codeBuffer : nullptr;
  if (record != lastRecord_ || code != lastCode_) {
    current_ = ThreadOf(record, file);
    lastRecord_ = record;
    lastCode_ = code;
  }
  // The way out for nearly every command when nothing is set: one flag and one atomic load.
  if (!armed_ && !inbox_.pending.load(std::memory_order_acquire)) return;
  Drain();
  // Drain may just have handled a disconnect, after which nothing stops the game.
  if (terminating_) return;
  if (stopNext_) {
    // Cleared before the stop, so that the command after the resume does not stop again for the
    // same reason.
    stopNext_ = false;
    Rearm();
    Stop(stopNextReason_, stopNextText_);
    return;
  }
  if (step_.kind != dap::StepKind::kNone && dap::StepEnds(step_, PositionOf(*current_))) {
    // The step is dropped before Stop and not after it: the request that resumes puts the next
    // step into step_ while Stop waits, and clearing it afterwards would lose it.
    step_ = {};
    Rearm();
    Stop("step", "");
    return;
  }
  for (const Site& s : sites_) {
    // Files are compared by address: sites point at the CodeFile objects in inputs_, and the
    // session has to pass those same objects.
    if (s.file != file || s.offset != offset) continue;
    Breakpoint& b = breakpoints_[s.breakpoint];
    if (!b.condition.empty()) {
      int32_t v;
      std::string error;
      if (dap::Evaluate(b.condition, LookupFor(current_, 0), &v, &error) && v == 0) continue;
      // A condition that cannot be worked out stops, so that the author sees why.
    }
    // Counted after the condition, so a hit condition sees only the visits where the condition
    // held or could not be worked out.
    if (!dap::HitConditionMet(b.hit, ++b.hits)) continue;
    // A log point prints and lets the loop go on, so another breakpoint on the same command can
    // still stop. An expression that fails shows its error in braces within the text.
    if (!b.log.empty()) {
      dap::Lookup l = LookupFor(current_, 0);
      Output(dap::FormatLogMessage(b.log,
                                   [&l](std::string_view e) {
                                     int32_t v;
                                     std::string error;
                                     return dap::Evaluate(e, l, &v, &error) ? ValueText(static_cast<uint32_t>(v))
                                                                            : "{" + error + "}";
                                   }) +
             "\n");
      continue;
    }
    // Must be followed by the return: while Stop waits, the client may set breakpoints, which
    // rebuilds sites_ and breakpoints_ and leaves `s` and `b` dangling.
    Stop("breakpoint", "", b.id);
    return;
  }
}

void Adapter::Reported(const Event& e) {
  // The session tells an add-on's every contained fault (a refused call as the call,
  // by the place that made it); a game script's, whose record cannot count them, once
  // per place, as the debug channel does.
  const bool refusedCall = e.kind == Event::kNative && e.reason.rfind("call refused", 0) == 0;
  // rfind from position 0 tests the beginning only. Contained faults are known by the text of
  // their reason, so these words must match the library's list.
  const bool contained = refusedCall || (e.kind == Event::kDebug && (e.reason.rfind("fault contained", 0) == 0 ||
                                                                      e.reason.rfind("call refused", 0) == 0));
  int filter = -1;
  if (e.kind == Event::kHeld) filter = 0;
  else if (contained) filter = 1;
  else if (e.kind == Event::kCapped) filter = 2;
  else if (e.kind == Event::kCrash) filter = 3;
  if (filter < 0) return;
  // A refused call names its function in `subject` and the place of the call in `by`; the other
  // events use `detail` and `place`.
  const std::string& detail = refusedCall ? e.subject : e.detail;
  std::string text = e.reason + (detail.empty() ? "" : " (" + detail + ")");
  const Place& p = refusedCall ? e.by : e.place;
  // Script "a" at offset 12 without a source, held, reads "a +12: held"; a negative offset is left
  // out.
  std::string where = p.script + (p.offset >= 0 ? " +" + std::to_string(p.offset) : "") +
                      (p.source.empty() ? "" : " (" + p.source + ")");
  // Written whether or not the filter is on; the filters decide only about stopping.
  Output(where + ": " + text + "\n", "stderr");
  // Stop needs current_ for the thread it reports, so an event before the first command is only
  // printed.
  if (!filters_[filter] || terminating_ || !current_) return;
  // Set before Stop because the client asks for exceptionInfo while Stop waits, and cleared after
  // it so that a later stop does not show this exception.
  exceptionId_ = kFilters[filter].id;
  exceptionText_ = text;
  Stop("exception", text);
  exceptionId_.clear();
}

// No command is being stepped at the start of a pass, so the stop is left to the pass's first
// command.
void Adapter::PassStarts(int pass) {
  pass_ = pass;
  if (!nextPass_) return;
  nextPass_ = false;
  stopNext_ = true;
  stopNextReason_ = "pause";
  stopNextText_ = "pass " + std::to_string(pass) + " begins";
  Rearm();
}

// Stops the game here until the client lets it go on.
void Adapter::Stop(const char* reason, const std::string& description, int hitBreakpoint) {
  stopped_ = true;
  // Kept for a step or an evaluation that names no thread or frame.
  stoppedThread_ = current_->id;
  Json body = {{"reason", reason}, {"threadId", current_->id}, {"allThreadsStopped", true}};
  if (!description.empty()) body["description"] = description, body["text"] = description;
  if (hitBreakpoint) body["hitBreakpointIds"] = Json::array({hitBreakpoint});
  out_.Event("stopped", body);
  // Handle gives true for a resume, a terminate, a disconnect or the end of the input. Any other
  // request is answered and the wait goes on.
  while (!Handle(inbox_.Wait())) {
  }
  stopped_ = false;
}

// Handle's result is not needed, since the game is running and there is no wait to end.
void Adapter::Drain() {
  Json m;
  while (inbox_.TryTake(&m)) Handle(m);
}

void Adapter::Output(const std::string& text, const char* category) {
  out_.Event("output", {{"category", category}, {"output", text}});
}

// ---- the protocol ----

bool Adapter::Handle(const Json& m) {
  // Read's own message and not a request, so it is not answered. Both flags are set: the run
  // finishes without stops and Run's last loop ends.
  if (m.value("type", "") == "eof") {
    disconnected_ = terminating_ = true;
    step_ = {};
    stopNext_ = false;
    return true;
  }
  if (m.value("type", "") != "request") return false;
  std::string command = m.value("command", "");
  Json args = m.contains("arguments") && m["arguments"].is_object() ? m["arguments"] : Json::object();
  // A field of the wrong type makes the JSON library throw; the request then fails with the
  // message and the game stays as it was, stopped or running.
  try {
    return HandleRequest(command, m, args);
  } catch (const std::exception& e) {
    out_.Fail(m, command + ": " + e.what());
    return false;
  }
}

bool Adapter::HandleRequest(const std::string& command, const Json& req, const Json& args) {
  // The requests a member answers whole, the run going on as it was.
  static constexpr struct {
    const char* command;
    void (Adapter::*answer)(const Json& req, const Json& args);
  } kAnswered[] = {
      {"launch", &Adapter::Launch},     {"setBreakpoints", &Adapter::SetBreakpoints},
      {"stackTrace", &Adapter::StackTrace}, {"scopes", &Adapter::Scopes},
      {"variables", &Adapter::Variables}, {"setVariable", &Adapter::SetVariable},
      {"evaluate", &Adapter::Evaluate},
  };
  for (const auto& a : kAnswered)
    if (command == a.command) {
      (this->*a.answer)(req, args);
      return false;
    }
  if (command == "initialize") {
    Json filters = Json::array();
    // Offered as on by default, which agrees with how filters_ starts.
    for (const Filter& f : kFilters)
      filters.push_back({{"filter", f.id}, {"label", f.label}, {"description", f.description}, {"default", true}});
    out_.Respond(req, {{"supportsConfigurationDoneRequest", true},
                       {"supportsConditionalBreakpoints", true},
                       {"supportsHitConditionalBreakpoints", true},
                       {"supportsLogPoints", true},
                       {"supportsEvaluateForHovers", true},
                       {"supportsSetVariable", true},
                       {"supportsTerminateRequest", true},
                       {"supportsExceptionInfoRequest", true},
                       {"exceptionBreakpointFilters", filters}});
    return false;
  }
  if (command == "setExceptionBreakpoints") {
    // The request carries the whole choice, so a filter it does not list goes off. An unknown id
    // is passed over.
    for (bool& f : filters_) f = false;
    for (const Json& id : args.value("filters", Json::array()))
      for (int i = 0; i < kFilterCount; ++i)
        if (id.is_string() && id.get<std::string>() == kFilters[i].id) filters_[i] = true;
    out_.Respond(req);
    return false;
  }
  if (command == "configurationDone") {
    configured_ = true;
    out_.Respond(req);
    return false;
  }
  if (command == "threads") {
    Json list = Json::array();
    if (phase_ == Phase::kRunning)
      for (host::HostRecord* r : host::ActiveRecords()) {
        // Gives a script that has not stepped yet its id now; the same id is found again when it
        // does.
        Thread* t = ThreadOf(r, nullptr);
        list.push_back({{"id", t->id}, {"name", t->name}});
      }
    out_.Respond(req, {{"threads", list}});
    return false;
  }
  if (command == "exceptionInfo") {
    out_.Respond(req, {{"exceptionId", exceptionId_.empty() ? "none" : exceptionId_},
                       {"description", exceptionText_},
                       {"breakMode", "always"}});
    return false;
  }
  if (command == "pause") {
    // A game already stopped ignores the request. A running one stops at its next command, through
    // stopNext_.
    if (!stopped_) stopNext_ = true, stopNextReason_ = "pause", stopNextText_.clear(), Rearm();
    out_.Respond(req);
    return false;
  }
  bool resume = command == "continue" || command == "next" || command == "stepIn" || command == "stepOut" ||
                command == "krix/nextPass";
  if (resume) {
    // A resume ends an unfinished step, so "continue" leaves nothing but breakpoints, filters and
    // pauses to stop the game.
    step_ = {};
    if (command != "continue" && command != "krix/nextPass") {
      Thread* t = ThreadById(args.value("threadId", stoppedThread_));
      // If the script has ended there is no position to step from, and the request then works as
      // "continue" does.
      if (t && IsLinked(t->record)) {
        step_.kind = command == "next"     ? dap::StepKind::kOver
                     : command == "stepIn" ? dap::StepKind::kIn
                                           : dap::StepKind::kOut;
        // Where the step begins; Command hands it to StepEnds with the position of every later
        // command.
        step_.from = PositionOf(*t);
      }
    }
    if (command == "krix/nextPass") nextPass_ = true;
    Rearm();
    out_.Respond(req, command == "continue" ? Json{{"allThreadsContinued", true}} : Json::object());
    // True only inside Stop's wait.
    return stopped_;
  }
  if (command == "disconnect" || command == "terminate") {
    // The run is let go to its end with nothing more to stop it: the game's folders
    // are removed as after any run.
    terminating_ = true;
    if (command == "disconnect") disconnected_ = true;
    step_ = {};
    stopNext_ = nextPass_ = false;
    // Without sites, a step or a stop to come, Rearm disarms Command. Should a later
    // setBreakpoints arm it again, terminating_ still keeps it from stopping.
    sites_.clear();
    Rearm();
    out_.Respond(req);
    return true;
  }
  out_.Fail(req, "kxrun does not know the request '" + command + "'");
  return false;
}

void Adapter::Launch(const Json& req, const Json& args) {
  if (launched_) return out_.Fail(req, "launched already");
  // The launch's fields are kxrun's options; "args" may give any other of them.
  std::vector<std::string> a;
  // Turns a field into an option and its value: "passes": 5 becomes "--passes", "5". A field that
  // is absent adds nothing, so prepare_ applies its own rule for it.
  auto number = [&](const char* key, const char* flag) {
    if (args.contains(key)) a.insert(a.end(), {flag, std::to_string(args[key].get<int>())});
  };
  number("passes", "--passes");
  number("build", "--build");
  number("cap", "--cap");
  if (args.contains("order")) a.insert(a.end(), {"--order", args["order"].get<std::string>()});
  for (const Json& h : args.value("holds", Json::array())) a.insert(a.end(), {"--hold", h.get<std::string>()});
  for (const Json& x : args.value("args", Json::array())) a.push_back(x.get<std::string>());
  if (args.contains("program")) {
    // One script or a list of them; they go after all the options.
    if (args["program"].is_array())
      for (const Json& p : args["program"]) a.push_back(p.get<std::string>());
    else a.push_back(args["program"].get<std::string>());
  }
  stopOnEntry_ = args.value("stopOnEntry", false);
  std::vector<std::string> errors;
  // On failure launched_ stays false, so the client may launch again. The output gets all the
  // errors, the answer only the first.
  if (!prepare_(a, &options_, &inputs_, &errors)) {
    std::string text;
    for (const std::string& e : errors) text += e + "\n";
    Output(text, "stderr");
    return out_.Fail(req, errors.empty() ? "nothing to run" : errors[0]);
  }
  // Has to come before ResolveBreakpoints, which places nothing until the run is launched.
  launched_ = true;
  phase_ = Phase::kConfiguring;
  for (const std::string& n : inputs_.notes) Output(n + "\n");
  ResolveBreakpoints();
  out_.Respond(req);
  // Breakpoints can be placed now that the scripts and their lines are known.
  out_.Event("initialized");
}

void Adapter::SetBreakpoints(const Json& req, const Json& args) {
  std::string path = args.value("source", Json::object()).value("path", "");
  Json list = args.value("breakpoints", Json::array());
  bool replaced = false;
  // The new list replaces the one kept for this path, and an empty list removes its breakpoints.
  // Paths are compared here letter by letter.
  for (auto& s : sources_)
    if (s.first == path) s.second = list, replaced = true;
  if (!replaced) sources_.emplace_back(path, list);
  ResolveBreakpoints();
  // The answer lists this source's breakpoints in the order they were asked for.
  Json answer = Json::array();
  // Runs over all sources, because breakpoints_ was filled in this same order. After a first
  // source with two breakpoints, the second source's first is number 2; other sources are skipped
  // but still counted.
  size_t at = 0;
  for (const auto& s : sources_) {
    for (size_t i = 0; i < s.second.size(); ++i, ++at) {
      if (s.first != path) continue;
      const Breakpoint& b = breakpoints_[at];
      bool placed = false;
      for (const Site& site : sites_) placed |= site.breakpoint == at;
      Json j = {{"id", b.id}, {"verified", placed}, {"line", b.line}};
      if (!placed) j["message"] = launched_ ? "no command of any script stands on this line or after it"
                                            : "placed when the run is launched";
      std::string error;
      // Parsed again for its error text, which ResolveBreakpoints does not keep. This message
      // replaces the one about the line.
      dap::HitCondition h;
      if (!dap::ParseHitCondition(s.second[i].value("hitCondition", ""), &h, &error))
        j["verified"] = false, j["message"] = error;
      answer.push_back(j);
    }
  }
  out_.Respond(req, {{"breakpoints", answer}});
}

// Every breakpoint of every source again, against the scripts' lines. The client sends
// a file's breakpoints whole whenever one of them changes: their hit counts start anew.
void Adapter::ResolveBreakpoints() {
  breakpoints_.clear();
  sites_.clear();
  // Pointers into inputs_, which no later launch can change once one has succeeded, so the sites
  // may keep them.
  std::vector<const CodeFile*> files;
  for (const CodeFile& f : inputs_.addons) files.push_back(&f);
  if (inputs_.hasHostCode) files.push_back(&inputs_.host);
  for (const auto& s : sources_) {
    for (const Json& j : s.second) {
      Breakpoint b;
      b.line = j.value("line", 0);
      std::string error;
      bool good = dap::ParseHitCondition(j.value("hitCondition", ""), &b.hit, &error);
      b.condition = j.value("condition", "");
      b.log = j.value("logMessage", "");
      b.id = nextBreakpointId_++;
      // A breakpoint with a bad hit condition gets no site, yet it is still added below, so that
      // the numbers in breakpoints_ keep step with the client's lists.
      if (good && launched_)
        for (const CodeFile* f : files) {
          dap::LinePlace p = dap::ResolveLine(f->lines, f->source, s.first, b.line);
          if (p.offsets.empty()) continue;
          b.line = p.line;
          // The size is the index that `b` gets, as it is pushed only after its sites.
          for (uint32_t off : p.offsets) sites_.push_back({f, off, breakpoints_.size()});
        }
      breakpoints_.push_back(std::move(b));
    }
  }
  Rearm();
}

void Adapter::StackTrace(const Json& req, const Json& args) {
  // Ids start at 1, so the default 0 finds no thread and the stack comes back empty.
  Thread* t = ThreadById(args.value("threadId", 0));
  Json frames = Json::array();
  if (t && phase_ == Phase::kRunning && IsLinked(t->record)) {
    std::vector<Frame> fs = FramesOf(*t);
    for (size_t i = 0; i < fs.size(); ++i) {
      // Outside every known function the frame takes the thread's name, as in "a +12".
      const FunctionSpan* fn = t->file && fs[i].offset >= 0 ? FunctionAt(t->file->names, static_cast<uint32_t>(fs[i].offset))
                                                            : nullptr;
      std::string name = (fn ? fn->name : t->name) + " +" + std::to_string(fs[i].offset);
      Json f = {{"id", dap::FrameId({t->id, static_cast<int>(i)})}, {"name", name}, {"line", 0}, {"column", 0}};
      const SourceLine* l = t->file ? dap::LineAt(t->file->lines, fs[i].offset) : nullptr;
      if (l) {
        // A line that names no file of its own belongs to the script's main source.
        std::string path = l->file.empty() ? t->file->source : l->file;
        f["line"] = l->line;
        f["column"] = 1;
        f["source"] = {{"name", BaseName(path)}, {"path", path}};
      }
      frames.push_back(f);
    }
  }
  out_.Respond(req, {{"stackFrames", frames}, {"totalFrames", frames.size()}});
}

void Adapter::Scopes(const Json& req, const Json& args) {
  // Neither thread nor frame is checked here; Variables and SetVariable check them when a
  // reference comes back.
  dap::FrameRef f = dap::FrameOf(args.value("frameId", 0));
  out_.Respond(req, {{"scopes",
                      {{{"name", "Locals"},
                        {"presentationHint", "locals"},
                        {"variablesReference", dap::ScopeRef(f, dap::ScopeKind::kLocals)},
                        {"expensive", false}},
                       {{"name", "Globals"},
                        {"variablesReference", dap::ScopeRef(f, dap::ScopeKind::kGlobals)},
                        {"expensive", false}},
                       {{"name", "Condition"},
                        {"variablesReference", dap::ScopeRef(f, dap::ScopeKind::kCondition)},
                        {"expensive", false}}}}});
}

void Adapter::Variables(const Json& req, const Json& args) {
  dap::FrameRef f;
  dap::ScopeKind scope;
  Json list = Json::array();
  Thread* t = dap::ScopeOf(args.value("variablesReference", 0), &f, &scope) ? ThreadById(f.thread) : nullptr;
  if (t && phase_ == Phase::kRunning && IsLinked(t->record)) {
    std::vector<Frame> fs = FramesOf(*t);
    // The reference may be older than the last step, when the script had more calls open.
    if (f.frame < static_cast<int>(fs.size())) {
      dap::Lookup l = LookupFor(t, f.frame);
      auto add = [&list](const std::string& name, int32_t v, const std::string& evaluate) {
        list.push_back({{"name", name},
                        {"value", ValueText(static_cast<uint32_t>(v))},
                        {"evaluateName", evaluate},
                        {"variablesReference", 0}});
      };
      std::vector<const VariableSpan*> names = NamesAt(*t, fs[static_cast<size_t>(f.frame)].offset);
      int32_t v;
      if (scope == dap::ScopeKind::kLocals) {
        // Named variables are listed first, then the slots no name covers as "l:N". A slot with
        // two names appears under both and not again by number.
        bool named[krix::kLocalSlots] = {};
        for (const VariableSpan* s : names)
          if (s->slot >= 0 && s->slot < krix::kLocalSlots && l.local(s->slot, &v))
            add(s->name, v, s->name), named[s->slot] = true;
        for (int i = 0; i < krix::kLocalSlots; ++i)
          if (!named[i] && l.local(i, &v)) add("l:" + std::to_string(i), v, "l:" + std::to_string(i));
      } else if (scope == dap::ScopeKind::kGlobals) {
        // Only globals that have a name visible at this frame's place are listed; others can be
        // read through Evaluate.
        for (const VariableSpan* s : names)
          if (s->global >= 0 && l.global(s->global, &v)) add(s->name, v, s->name);
      } else {
        for (const char* n : {"condResult", "logicState", "notFlag", "pass"})
          if (l.name(n, &v)) add(n, v, n);
      }
    }
  }
  out_.Respond(req, {{"variables", list}});
}

void Adapter::SetVariable(const Json& req, const Json& args) {
  dap::FrameRef f;
  dap::ScopeKind scope;
  Thread* t = dap::ScopeOf(args.value("variablesReference", 0), &f, &scope) ? ThreadById(f.thread) : nullptr;
  // Requests are also handled between the commands of a running game, hence the test of stopped_.
  // The record is read only after IsLinked has found it.
  if (!t || !stopped_ || !IsLinked(t->record)) return out_.Fail(req, "variables are set while the game is stopped");
  std::vector<Frame> fs = FramesOf(*t);
  if (f.frame >= static_cast<int>(fs.size())) return out_.Fail(req, "no such frame");
  std::string name = args.value("name", ""), error;
  int32_t value;
  // The new value is an expression worked out in the same frame, so it may use that frame's
  // variables.
  if (!dap::Evaluate(args.value("value", ""), LookupFor(t, f.frame), &value, &error)) return out_.Fail(req, error);
  host::HostRecord* r = t->record;
  // "pass" is listed in this scope but cannot be set, so it fails as an unknown name does.
  if (scope == dap::ScopeKind::kCondition) {
    if (name == "condResult") r->condResult = static_cast<uint8_t>(value);
    else if (name == "logicState") r->logicState = static_cast<uint16_t>(value);
    else if (name == "notFlag") r->notFlag = static_cast<uint8_t>(value);
    else return out_.Fail(req, name + " cannot be set");
    // Read back, because the field is narrower than the value: 300 put into the 8-bit condResult
    // shows as 44.
    int32_t now = 0;
    LookupFor(t, f.frame).name(name, &now);
    return out_.Respond(req, {{"value", ValueText(static_cast<uint32_t>(now))}});
  }
  std::vector<const VariableSpan*> names = NamesAt(*t, fs[static_cast<size_t>(f.frame)].offset);
  dap::VariableRef ref;
  // Tells ParseVariableRef which slot or global a source name stands for. The first match wins, as
  // in LookupFor, so the variable written is the one that was shown.
  auto named = [&names](std::string_view n, dap::VariableRef* out) {
    for (const VariableSpan* s : names)
      if (s->name == n) {
        *out = s->slot >= 0 ? dap::VariableRef{dap::VariableRef::kLocal, s->slot}
                            : dap::VariableRef{dap::VariableRef::kGlobal, s->global};
        return true;
      }
    return false;
  };
  if (!dap::ParseVariableRef(name, named, &ref, &error)) return out_.Fail(req, error);
  if (ref.kind == dap::VariableRef::kLocal) {
    if (ref.index >= krix::kLocalSlots) return out_.Fail(req, name + ": there are 18 local slots");
    // A caller's locals live in the frame that saved them until its call returns.
    uint32_t* slot = ref.index >= krix::kLocalCount ? &r->extraSlots[ref.index - krix::kLocalCount]
                                                    : const_cast<uint32_t*>(fs[static_cast<size_t>(f.frame)].locals) + ref.index;
    *slot = static_cast<uint32_t>(value);
  } else {
    // The same bound as in LookupFor: all four bytes below the game's code.
    if (ref.index < 0 || ref.index + 4 > static_cast<int>(host::kHostCodeBase))
      return out_.Fail(req, name + ": outside the globals");
    std::memcpy(host::ScriptSpace() + ref.index, &value, 4);
  }
  out_.Respond(req, {{"value", ValueText(static_cast<uint32_t>(value))}});
}

void Adapter::Evaluate(const Json& req, const Json& args) {
  Thread* t = nullptr;
  int frame = 0;
  // A frame given by the client decides the thread; otherwise a stopped game is read at its
  // innermost frame. A running game without a frame has globals and "pass" only.
  if (args.contains("frameId")) {
    dap::FrameRef f = dap::FrameOf(args["frameId"].get<int>());
    t = ThreadById(f.thread);
    frame = f.frame;
  } else if (stopped_) {
    t = ThreadById(stoppedThread_);
  }
  // A script that has ended is treated as no thread, so that its record is not read.
  if (t && (phase_ != Phase::kRunning || !IsLinked(t->record))) t = nullptr;
  int32_t v;
  std::string error;
  if (!dap::Evaluate(args.value("expression", ""), LookupFor(t, frame), &v, &error)) return out_.Fail(req, error);
  out_.Respond(req, {{"result", ValueText(static_cast<uint32_t>(v))}, {"variablesReference", 0}});
}

int Adapter::Run(const PrepareRun& prepare) {
  prepare_ = prepare;
  inbox_.Start();
  // Until the client has launched and said its configuration is done.
  while (!(launched_ && configured_) && !terminating_) Handle(inbox_.Wait());
  // Stays 0 when the client leaves before the run begins; 2 means the session could not run, and
  // otherwise the report decides.
  int status = 0;
  if (launched_ && !terminating_) {
    phase_ = Phase::kRunning;
    // Only asks for the stop; the first command makes it, as a stop needs a script to show.
    if (stopOnEntry_) stopNext_ = true, stopNextReason_ = "entry", stopNextText_.clear(), Rearm();
    Report report;
    std::string error;
    // Returns when the whole run is over. Until then the client is served from the callbacks that
    // the session makes on `this`.
    if (!RunSession(options_, inputs_, &report, &error, this)) {
      Output("kxrun: " + error + "; nothing was run\n", "stderr");
      status = 2;
    } else {
      Output(TextReport(report, false));
      status = report.ExitStatus();
    }
  }
  // From here on requests no longer read records.
  phase_ = Phase::kDone;
  out_.Event("exited", {{"exitCode", status}});
  out_.Event("terminated");
  // The client may still ask things after the end, and each request gets its answer until it
  // disconnects or the input ends. A disconnect during the run skips the loop.
  while (!disconnected_) {
    Json m = inbox_.Wait();
    if (m.value("type", "") == "eof") break;
    Handle(m);
  }
  return status;
}

}  // namespace

// The reader thread also points into the adapter, at its inbox, and may still be waiting for input
// when Run returns.
int RunDebugAdapter(const PrepareRun& prepare) {
  static Adapter adapter;  // the session keeps a pointer to it until the end of the run
  return adapter.Run(prepare);
}

}  // namespace kxrun
