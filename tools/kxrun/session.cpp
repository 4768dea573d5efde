// One run: the stand-in game laid out for the chosen build, the inputs written into
// its folders, KRIX.asi loaded, the reload, then the passes, each watched command by
// command (command_watch.cpp) and told in the report.
#include "session.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "command_info.h"
#include "crash_guard.h"
#include "debug_capture.h"
#include "natives.h"
#include "session_state.h"

namespace kxrun {

namespace {

// For labels shown in the reports: each unit outside ASCII becomes one "?", so the length in units
// is kept but the text cannot be turned back.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
  return s;
}

// RunGuarded takes a plain function and one pointer, so the arguments and the result of a pass
// travel together in this struct.
struct PassRun {
  host::NextOrder order;
  int cap;
  host::PassReport report;
};

void RunOnePass(void* context) {
  auto* p = static_cast<PassRun*>(context);
  p->report = host::RunPass(p->order, p->cap);
}

}  // namespace

// The game laid out, the inputs in its folders and its own scripts started; false
// with a message when something cannot be.
bool Session::Prepare(std::string* error) {
  // Here and below, the comma sets the message and then yields false as the value returned.
  if (!host::Prepare(host::Image::Build(opt_.build))) return *error = "the stand-in game could not be laid out", false;
  host::SetRecordGroupCalls(false);
  debug_capture::Start();
  // One entry for each possible opcode, so that a command can be looked up by index; those not
  // named below count as changing nothing.
  changesList_.assign(krix::kOpcodeMask + 1, kChangesNothing);
  for (const kx::CommandInfo& c : kx::Commands()) {
    if (c.Has(krix::kCallsNative)) nativeOpcodes_.push_back(c.opcode);
    if (c.Has(krix::kAccessesMemory)) memoryOpcodes_.push_back(c.opcode);
    if (c.Has(krix::kReturnsFromFunction)) returnOpcode_ = c.opcode;
    if (c.Has(krix::kStartsScript)) changesList_[c.opcode] = kStartsOne;
    // Comes after the kStartsOne line on purpose: a command that meets both tests must end up with
    // the wider mark.
    if (c.Has(krix::kEndsNamedScript | krix::kCallsNative)) changesList_[c.opcode] = kChangesAnything;
  }
  // The game's own commands that take scripts out of its list or put them back.
  for (uint16_t op : {host::op::kEndHostScript, host::op::kReload, host::op::kDetach})
    changesList_[op] = kChangesAnything;
  host::PlaceNatives();
  rep_.build = opt_.build;
  rep_.passesAsked = opt_.passes;
  rep_.cap = opt_.cap;
  rep_.nextBeforeVisit = opt_.nextBeforeVisit;
  rep_.notes = in_.notes;
  rep_.unbuilt = in_.unbuilt;
  if (!opt_.krixPath.empty()) host::SetKrixPath(opt_.krixPath);
  rep_.krixPath = host::KrixPath();
  // Tested before the load so that a missing file fails the run with a message, instead of looking
  // like a library that refused to load.
  if (GetFileAttributesA(host::KrixPath()) == INVALID_FILE_ATTRIBUTES)
    return *error = std::string("no KRIX.asi at ") + host::KrixPath(), false;

  host::ClearAddonFolder();
  for (const CodeFile& f : in_.addons) {
    if (!host::WriteFile("krix/" + f.name, f.bytes)) return *error = "cannot write krix\\" + f.name, false;
    rep_.files.push_back("krix\\" + f.name + " (" + std::to_string(f.bytes.size()) + " bytes, from " + f.from + ")");
  }
  for (const TextFile& t : in_.texts) {
    if (!host::WriteFile("KRIX/KRIX_TEXT/" + t.name, t.bytes))
      return *error = "cannot write KRIX\\KRIX_TEXT\\" + t.name, false;
    rep_.files.push_back("KRIX\\KRIX_TEXT\\" + t.name + " (" + std::to_string(t.bytes.size()) + " bytes, from " +
                         t.from + ")");
  }
  rep_.passes.emplace_back();
  // pass_ points into the vector, and adding a pass may move its elements, so it must be set again
  // after each emplace_back, as Run does.
  pass_ = &rep_.passes.back();
  if (!in_.hasHostCode) return true;
  if (in_.host.bytes.size() > host::kScriptSpaceSize - host::kHostCodeBase)
    return *error = in_.host.from + ": too large for the game's script memory", false;
  host::SetHostCode(in_.host.bytes);
  std::string name = in_.host.name.substr(0, 7);
  // The first script starts at byte 0 without being asked for; the entries from the options follow
  // it.
  std::vector<int32_t> entries{0};
  entries.insert(entries.end(), opt_.hostEntries.begin(), opt_.hostEntries.end());
  for (size_t i = 0; i < entries.size(); ++i) {
    // An entry must lie before the end: 40 bytes take 39 but not 40, and empty code fails even for
    // entry 0.
    if (entries[i] >= static_cast<int32_t>(in_.host.bytes.size()))
      return *error = "--host-entry " + std::to_string(entries[i]) + " lies past the end of " + in_.host.from, false;
    host::HostRecord* r = host::StartHostScript(static_cast<int>(i), entries[i], name.c_str());
    Script s = Describe(r);
    // Scripts from one file are told apart by a number: with entries 0 and 120, "main" and
    // "main#1".
    s.name = in_.host.name + (i ? "#" + std::to_string(i) : "");
    Add(s);
    Event e(Event::kStarted);
    e.place = PlaceOf(s, r->ip);
    e.detail = "game";
    Emit(std::move(e));
  }
  rep_.files.push_back("the game's script memory (" + std::to_string(in_.host.bytes.size()) + " bytes, from " +
                       in_.host.from + ")");
  return true;
}

bool Session::RunPass() {
  PassRun run{opt_.nextBeforeVisit ? host::NextOrder::BeforeProcessing : host::NextOrder::AfterProcessing, opt_.cap,
              {}};
  Crash crash;
  // After a crash run.report was never assigned, so the place is told from stepScript_ and stepIp_
  // and the pass keeps its counts at zero.
  if (!RunGuarded(&RunOnePass, &run, &crash)) {
    Event e(Event::kCrash);
    e.place = PlaceOf(stepScript_, stepIp_);
    e.reason = "the game crashed";
    e.detail = CrashWhat(crash) + ", code at " + Hex(crash.at) + (host::InKrix(crash.at) ? " in KRIX.asi" : "");
    Emit(std::move(e));
    rep_.crashed = true;
    return false;
  }
  const host::PassReport& pr = run.report;
  pass_->visits = pr.visits;
  pass_->commands = pr.commands;
  // These are findings about the game itself; the pass still counts as run and the next one
  // follows.
  if (pr.deadLinks) Emit(Event(Event::kProblem, "the game's list led to a released script record"));
  if (pr.espMismatches) Emit(Event(Event::kProblem, "a command left the game's stack unbalanced"));
  if (pr.endless) Emit(Event(Event::kProblem, "the game's list has a cycle"));
  return true;
}

// False means that Prepare failed and `error` says why. A refused load or a crash is a result, not
// an error: it returns true and is told in the report.
bool Session::Run(std::string* error) {
  if (!Prepare(error)) return false;

  debug_capture::Take();
  rep_.loaded = host::LoadKrix() != nullptr;
  TakeLines(nullptr, 0, nullptr, 0);
  if (!rep_.loaded) return true;
  // Room for seven places; PatchSites must not fill in more.
  host::PatchSite sites[7];
  rep_.patchPlaces = host::PatchSites(host::Layout(), sites);
  for (int i = 0; i < rep_.patchPlaces; ++i) rep_.patchedPlaces += host::InKrix(host::BranchTarget(sites[i].site));
  rep_.labelBefore = Narrow(host::StatusLabel());
  // No stored key has 8 characters, and the stand-in game has no texts of its own.
  noText_ = host::ReachTextLookup("(no key)");
  for (const std::string& key : opt_.textKeys) {
    const wchar_t* answer = host::ReachTextLookup(key.c_str());
    Event e(Event::kText);
    e.subject = key;
    e.text = answer ? Utf8(answer) : "";
    // Compares pointers, not contents, so an entry whose text is empty still counts as found.
    e.found = answer && answer != noText_;
    e.detail = e.found ? "found" : "no text has this key";
    Emit(std::move(e));
  }
  host::ClearCalls();

  // The reload: KRIX loads the add-on folder.
  for (Script& s : scripts_) std::memcpy(s.locals, Slots(s.record), sizeof s.locals);
  host::ReachReloadSite(0);
  TakeLines(nullptr, 0, nullptr, 0);
  // With no stepping script the events name nobody in `by`, which is why the report says "at the
  // reload".
  Refresh(nullptr, 0);
  host::ClearCalls();
  pass_->label = Narrow(host::StatusLabel());

  // Set only after the load and the reload, so the callbacks see the commands of numbered passes
  // alone.
  host::SetPassWatch({[this](host::HostRecord* r) { Before(r); },
                      [this](host::HostRecord* r, uint32_t result) { After(r, result); },
                      [this](host::HostRecord* r) { LimitReached(r); }});
  for (int n = 1; n <= opt_.passes; ++n) {
    rep_.passes.emplace_back();
    pass_ = &rep_.passes.back();
    pass_->number = n;
    HoldKeys(n);
    // Taken before the pass because Differences, after it, tells what changed in between.
    Snapshot();
    if (watch_) watch_->PassStarts(n);
    // A crash leaves before Differences and the label, so the crashed pass holds its events but an
    // empty label.
    if (!RunPass()) break;
    Differences();
    pass_->label = Narrow(host::StatusLabel());
  }
  // The callbacks hold `this`, and the Session dies when RunSession returns, so they must be taken
  // out on every way out of the loop, a crash included.
  host::SetPassWatch({});
  ReleaseKeys();
  // After a crash `running` and labelAfter stay empty; TextReport prints the crash in their place.
  if (rep_.crashed) return true;
  for (const Script& s : scripts_)
    if (!s.host) rep_.running.push_back(s.name);
  std::sort(rep_.running.begin(), rep_.running.end());  // the folder's order is the system's
  rep_.labelAfter = Narrow(host::StatusLabel());
  return true;
}

// The Session lives only for this call; what outlasts it is what it wrote through `report` and
// `error`.
bool RunSession(const Options& options, const Inputs& inputs, Report* report, std::string* error,
                SessionWatch* watch) {
  Session s(options, inputs, report, watch);
  return s.Run(error);
}

}  // namespace kxrun
