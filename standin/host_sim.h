// The stand-in game that scenario tests, benchmarks and the runner kxrun load the
// real KRIX.asi into.
//
// One process is one game start: Prepare() lays out the chosen build's image once,
// LoadKrix() loads the plug-in once, exactly as a plug-in loader would. Tests that
// need another start-up state run a child process (RunChild).
//
// Host opcodes understood by the host's own group handlers (group 0; every other
// group of 100 only records the call and returns 0). Operands are typed operands as
// the plug-in reads them; "var" is a global or local operand written to.
//    0  nop
//    1  wait                      ends this visit of the script (result 1)
//    3  end_host_script           unlinks the record from ActiveList, result 1
//    4  set      value, var       var = value
//    8  add      a, b, var        var = a + b (32-bit integers)
//    9  sub      a, b, var        var = a - b
//   10  test_eq  a, b             condition fold of a == b
//   11  test_lt  a, b             condition fold of a < b (signed)
//   12  logic    n                logicState = n (1-8: AND group, 21-28: OR group);
//                                 condResult = 1 for an AND group, 0 for an OR group
//   13  reload   k                the host code around reload site k (0-2) runs
//                                 in the middle of the pass; result 1, since the
//                                 host has just restarted its scripts
//   14  detach   a, b             the host code around the detach site runs; result 0
//   15  show_text "KEY"           looks the key (a name field) up through the game's
//                                 text lookup, as the game does to show a text;
//                                 recorded as Fn::ShowText
//   16  mul      a, b, var        var = a * b
//   17  div      a, b, var        var = a / b, signed, truncating; 0 when b is 0,
//                                 INT_MIN when a is INT_MIN and b is -1
//   18  mod      a, b, var        var = a % b, sign of a; 0 when b is 0
//   20  power    a, b, var        var = a to the power b (floats, computed in double)
//   21  add_float a, b, var       var = a + b (single precision), and 22 sub_float,
//                                 23 mul_float, 24 div_float likewise
//   25  test_lt_float a, b        condition fold of a < b (floats)
//   26  test_eq_float a, b        condition fold of a == b (floats)
//   27  int_to_float a, var       var = a as a float
//   28  float_to_int a, var       var = a truncated; NaN or out of range gives 0x80000000
//   81  return                    ip = gosubStack[--gosubDepth]
//   90  trace    value            records (record, value, condResult) in Calls()
// Opcodes 2, 77 and 80 are performed by the step itself, as by the plug-in; host
// script labels are negative, counted from ScriptSpace offset 225512.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_code.h"
#include "host_layout.h"
#include "host_opcodes.h"  // host::op, the opcode constants

namespace host {

// What Prepare lays out: one build of kBuilds, or an exe that is none of them.
struct Image {
  int build = 0;          // index into kBuilds; OtherExe lays out build 0's addresses
  bool otherExe = false;  // the identification word matches no build

  static constexpr Image Build(int index) { return {index, false}; }
  static constexpr Image OtherExe() { return {0, true}; }
  friend constexpr bool operator==(const Image&, const Image&) = default;
};


// ---- start-up ----

// Lays out the whole image for `image`. Once per process; a second call with the same
// image is a no-op, with another one (or a build kBuilds does not have) fails.
bool Prepare(Image image);
const GameLayout& Layout();
Image CurrentImage();

// A fresh, empty working directory, made current. Called by Prepare; call again for
// a clean folder (before LoadKrix, since text files are only read at load).
std::string FreshWorkDir();
const std::string& WorkDir();
// Paths relative to the working directory, with backslashes or slashes; folders are
// created as needed.
bool WriteFile(const std::string& relPath, const std::vector<uint8_t>& bytes);
bool WriteText(const std::string& relPath, const std::string& text);
bool MakeDir(const std::string& relPath);
bool RemoveFile(const std::string& relPath);

// LoadLibraryA of the built KRIX.asi (or of the file SetKrixPath named before).
// Returns the module, or null when refused.
HMODULE LoadKrix();
bool KrixLoaded();
const char* KrixPath();
void SetKrixPath(const std::string& path);

// True when `address` lies inside the loaded KRIX.asi image.
bool InKrix(uintptr_t address);

// The 5 bytes at a site read as E8/E9 rel32: opcode byte and absolute target.
uint8_t BranchOpcode(uintptr_t site);
uintptr_t BranchTarget(uintptr_t site);

// The usual start of a scenario test: Prepare(image) and LoadKrix() the first time
// (running `beforeLoad` in between, e.g. to write text files), and every time: stop
// all host scripts, empty the add-on folder and clear the recorded calls. Returns
// whether the plug-in is loaded.
bool StartGame(Image image = Image::Build(0), const std::function<void()>& beforeLoad = {});
// Deletes everything inside the working directory's krix folder.
void ClearAddonFolder();

// Every VirtualProtect call of the process while recording is on, in order (the
// system function's entry is redirected to a recorder that does the same work).
struct ProtectCall {
  uintptr_t address;
  uint32_t size;
  uint32_t newProtect;
  uint32_t oldProtect;  // what the call reported as the previous protection
  uint8_t bytes[5];     // the first 5 bytes at the address when the call was made
                        // (inside the host image only; zero elsewhere)
};
void RecordProtect(bool on);
const std::vector<ProtectCall>& ProtectCalls();

// ---- host memory ----
uint8_t* ScriptSpace();
uint32_t& Global(uint16_t offset);
uint32_t* Params();  // the host's ParamArray
HostRecord*& ActiveHead();
HostRecord* HostSlot(int slot);  // record in HostScriptArray
uint32_t& FontColour();
void SetScreen(uint32_t width, uint32_t height);

// Puts a jump to `target` at a free host code address (e.g. 0x5A0000), so that
// scripts can call a host function whose address is known before the game starts.
void PlaceHostFunction(uintptr_t at, const void* target);

// ---- host scripts ----

// Host script code lives at ScriptSpace + 225512 (host labels count from there).
void SetHostCode(const std::vector<uint8_t>& code);
// Starts slot's record at offset `entry` of the host code: fresh record, pushed at
// the front of ActiveList, remembered for the reload stand-in.
HostRecord* StartHostScript(int slot, int32_t entry = 0, const char* name = "main");
// Stops every started host script: unlinked from ActiveList and forgotten by the
// reload stand-in. Tests sharing a process call it to start from a clean host.
void StopHostScripts();

// ---- running ----

enum class NextOrder {
  BeforeProcessing,  // the host reads record->next before running the record
  AfterProcessing,   // ... after the record's visit has ended
};

struct PassReport {
  int visits = 0;
  int commands = 0;
  int espMismatches = 0;  // the command step left ESP changed
  int runaways = 0;       // a visit hit the command limit
  int deadLinks = 0;      // a link led to memory that is no live record (pass stopped)
  int endless = 0;        // more visits than any list can hold: a cycle (pass stopped)
};

// One host pass over ActiveList: every record is stepped until a step returns
// non-zero in its low byte (or `commandLimit` commands ran in that visit). A pass
// stops after kVisitLimit visits, counting `endless`.
inline constexpr int kVisitLimit = 200000;
PassReport RunPass(NextOrder order = NextOrder::AfterProcessing, int commandLimit = 100000);

// Called by RunPass around every command it steps, and when a visit hits the command
// limit (the runner watches scripts through these). Empty members are skipped.
struct PassWatch {
  std::function<void(HostRecord*)> before;
  std::function<void(HostRecord*, uint32_t result)> after;
  std::function<void(HostRecord*)> limitReached;
};
void SetPassWatch(PassWatch watch);
PassReport RunPasses(int count, NextOrder order = NextOrder::AfterProcessing);
// One command of `record` through the command-step site.
uint32_t Step(HostRecord* record);

// Every link followed by a pass is checked to lead to a host slot or a live heap
// block of the C runtime's heap (on by default).
void SetCheckLinks(bool on);
bool IsLiveRecord(const void* record);
// Records reachable from ActiveList's head (stops at a dead link, or after kVisitLimit:
// a cycle).
std::vector<HostRecord*> ActiveRecords();
std::vector<AddonRecord*> ActiveAddons();
// The names of the add-on records in ActiveList, sorted (folder order is Wine's).
std::vector<std::string> ActiveAddonNames();
// Empty when ActiveList is sound: head's prev null, every next's prev pointing back,
// every record live and marked active, no cycle; else what is wrong.
std::string CheckActiveList();

// A copy of the whole laid-out image (0x401000-0xB00000), to show that nothing in it
// changed; FirstDifference gives the address of the first changed byte, or 0.
std::vector<uint8_t> SnapshotImage();
uintptr_t FirstDifference(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);

// ---- reaching the other patched places ----
void ReachReloadSite(int k);  // k = 0, 1, 2
uint32_t ReachDetachSite(uint32_t first, uint32_t second);
void ReachPrintSite(float x, float y, const wchar_t* text);
// Reaches the print site once and returns the label the plug-in printed after the
// host's own text (empty when nothing was printed). Clears the recorded calls.
std::wstring StatusLabel();
const wchar_t* ReachTextLookup(const char* key);
// True when ESP was the same before and after the site's call (and clean-up); for the
// command step, at every step so far, at every nesting level.
bool SiteBalanced(SiteId site);

// ---- the host's text object ----
void AddHostText(int table, const char* key, const wchar_t* text);  // table 0 = main, 1 = second
void SetTextFlags(uint8_t flag33, uint8_t flag34);
TextObject* HostTextObject();

// ---- pools ----
// Resizes pool p (0..2) to `slots` zeroed elements with zero flags, and points the
// pool's variable at it. The host's conversions: handle = (slot << 8) | flag byte;
// PoolGetAt returns the element when the handle's flag byte matches, else null.
EntityPool* SetPool(int p, int slots);
uint8_t* PoolElement(int p, int slot);
void SetPoolVariable(int p, EntityPool* pool);  // e.g. null

// ---- what the host saw ----

enum class Fn {
  Group,            // a[0] = group, a[1] = opcode
  ReloadTrigger,    //
  DetachedRoutine,  // a[0], a[1] = arguments; active = ActiveList during the call
  PoolGetAt,        // a[0] = pool index, a[1] = handle, a[2] = result
  PoolGetIndex,     // a[0] = pool index, a[1] = address, a[2] = result
  KeySearch,        // a[0] = key address, a[1] = entries, a[2] = low, a[3] = high
  FontScale,        // f[0], f[1]
  FontSettingA,     // a[0]
  FontSettingB,     //
  PrintString,      // f[0], f[1], text
  Trace,            // a[0] = value, a[1] = condResult
  HostTextLookup,   // the host's own lookup ran (before the plug-in replaced it)
  HostStepUnknown,  // the host's step met an opcode it does not know: a[0] = opcode
  ShowText,         // host opcode show_text: a[0] = the answer's address, text = the key,
                    // answer = the text returned
  Native,           // a function of natives.h: name, a[] = arguments, result
};

struct Call {
  Call(Fn f = Fn::Trace) : fn(f) {}
  Fn fn;
  uint32_t self = 0;   // ECX for methods, the record for steps and traces
  uint32_t a[5] = {};
  float f[2] = {};
  std::wstring text;   // print string's text, the key for lookups (widened)
  std::wstring answer; // ShowText: the text the lookup returned
  const char* name = nullptr;  // Native: the function's name
  int argCount = 0;            // Native: arguments it takes
  uint32_t result = 0;         // Native: what it returned (a float's bits for half)
  std::vector<HostRecord*> active;  // DetachedRoutine: ActiveList while it ran
  uint32_t entryEsp = 0;
};

const std::vector<Call>& Calls();
std::vector<Call> CallsOf(Fn fn);
void ClearCalls();
// Adds a call to the record (the functions of natives.h record themselves).
void RecordCall(Call call);

// Count of group handler calls per group since start (not cleared by ClearCalls).
uint64_t GroupCalls(int group);
// Group calls are recorded in Calls() only while this is on (default on).
void SetRecordGroupCalls(bool on);

// Hooks: run inside the host routines, after the host's own work.
void SetOnReload(std::function<void()> f);
void SetOnDetached(std::function<void(uint32_t, uint32_t)> f);
void SetDetachedResult(uint32_t result);

// ---- child processes ----

// Runs this exe again with --gtest_filter=`filter` in a child process that has
// KRIX_HOST_CHILD=1 set; returns its exit code (-1 if it could not start, -2 if
// no test ran, -3 if Wine's heap checking complained in its output) and its output. Tests in suites whose name starts with "Child" only run in such a child.
int RunChild(const std::string& filter, std::string* output = nullptr);
bool IsChild();

// Runs another program with arguments, as above.
int RunProgram(const std::string& exe, const std::string& args, std::string* output = nullptr);

}  // namespace host
