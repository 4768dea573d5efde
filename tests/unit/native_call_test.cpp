// The native calls (1505-1508) and get_float_result (1522) against real functions of
// this exe, the call unit itself, and the calls refused before they are made. ESP, the callee-saved registers and the x87
// state are captured by a small assembly probe around the call.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

#include <string>

#include <windows.h>

#include "commands/native_call.h"
#include "debug_lines.h"
#include "engine/debug_channel.h"
#include "host/fault_guard.h"
#include "test_support.h"

using namespace krix;
using krix_test::Address;
using krix_test::Global;
using krix_test::SetGlobal;

// ---- the probe ----
//
// probe_invoke(fn, arg) loads known values into EBX, ESI, EDI and EBP, passes arg both
// on the stack and in ECX (so it can call a cdecl function or a thiscall method of no
// stack arguments), and records ESP just before and just after the call, the four
// registers after it, and the x87 environment (fnstenv) before and after. Exception
// flags are cleared before the call so that a stack underflow inside it shows. ESP is
// put back from the saved value, so a callee that unbalances it is reported, not fatal.
struct Probe {
  uint32_t espBefore, espAfter;
  uint32_t ebx, esi, edi, ebp;
  uint16_t envBefore[14];
  uint16_t envAfter[14];
};
static_assert(offsetof(Probe, envBefore) == 24 && offsetof(Probe, envAfter) == 52);

extern "C" {
Probe g_probe;
uint32_t __cdecl probe_invoke(const void* fn, void* arg);
float __cdecl TwoOnTheX87Stack();  // leaves ST(0) = 0.5, ST(1) = 1.0
}

asm(R"(
        .text
        .globl  _probe_invoke
_probe_invoke:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    20(%esp), %eax
        movl    24(%esp), %ecx
        fnclex
        fnstenv _g_probe+24
        fldcw   _g_probe+24
        movl    $0x11111111, %ebx
        movl    $0x22222222, %esi
        movl    $0x33333333, %edi
        movl    $0x44444444, %ebp
        pushl   %ecx
        movl    %esp, _g_probe
        call    *%eax
        movl    %esp, _g_probe+4
        movl    %ebx, _g_probe+8
        movl    %esi, _g_probe+12
        movl    %edi, _g_probe+16
        movl    %ebp, _g_probe+20
        fnstenv _g_probe+52
        fldcw   _g_probe+52
        movl    _g_probe, %esp
        addl    $4, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

        .globl  _TwoOnTheX87Stack
_TwoOnTheX87Stack:
        fld1
        fld1
        fchs
        fld1
        fscale
        fstp    %st(1)
        fabs
        ret
)");

namespace {

// fnstenv layout: control word, status word, tag word (each in a 32-bit field).
uint16_t StatusWord(const uint16_t* env) { return env[2]; }
uint16_t TagWord(const uint16_t* env) { return env[4]; }
constexpr uint16_t kAllEmpty = 0xFFFF;
constexpr uint16_t kStackFault = 0x0041;  // SF | IE: x87 stack overflow or underflow

void ExpectRegistersAndStackKept() {
  EXPECT_EQ(g_probe.espAfter, g_probe.espBefore) << "ESP moved across the call";
  EXPECT_EQ(g_probe.ebx, 0x11111111u);
  EXPECT_EQ(g_probe.esi, 0x22222222u);
  EXPECT_EQ(g_probe.edi, 0x33333333u);
  EXPECT_EQ(g_probe.ebp, 0x44444444u);
}

void ExpectX87Empty() {
  EXPECT_EQ(TagWord(g_probe.envBefore), kAllEmpty) << "test set-up left the x87 stack in use";
  EXPECT_EQ(TagWord(g_probe.envAfter), kAllEmpty) << "an x87 register is left occupied";
  EXPECT_EQ(StatusWord(g_probe.envAfter) & 0x3800, 0) << "x87 TOP moved";
  EXPECT_EQ(StatusWord(g_probe.envAfter) & kStackFault, 0) << "x87 stack fault";
}

// ---- functions the scripts call ----

std::vector<uint32_t> seen;  // arguments as the callee sees them, first parameter first
const void* seenThis = nullptr;
int calls = 0;

extern "C" uint32_t __cdecl Returns42() {
  ++calls;
  return 42;
}

extern "C" uint32_t __cdecl Cdecl3(uint32_t a, uint32_t b, uint32_t c) {
  ++calls;
  seen = {a, b, c};
  return a * 100 + b * 10 + c;
}

extern "C" uint32_t __stdcall Stdcall3(uint32_t a, uint32_t b, uint32_t c) {
  ++calls;
  seen = {a, b, c};
  return a - b - c;
}

extern "C" uint32_t __stdcall Stdcall8(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                       uint32_t f, uint32_t g, uint32_t h) {
  ++calls;
  seen = {a, b, c, d, e, f, g, h};
  return a + h;
}

uint32_t __thiscall Method2(void* self, uint32_t a, uint32_t b) {
  ++calls;
  seenThis = self;
  seen = {a, b};
  return a ^ b;
}

float __thiscall FloatMethod(void* self, uint32_t a) {
  seenThis = self;
  seen = {a};
  return static_cast<float>(a) * 0.25f;
}

// The first parameter says how many follow: any count through one function.
extern "C" uint32_t __cdecl RecordArgs(uint32_t more, ...) {
  ++calls;
  seen = {more};
  va_list ap;
  va_start(ap, more);
  for (uint32_t i = 0; i < more; ++i) seen.push_back(va_arg(ap, uint32_t));
  va_end(ap);
  uint32_t sum = 0;
  for (size_t i = 0; i < seen.size(); ++i) sum += static_cast<uint32_t>(i + 1) * seen[i];
  return sum;
}

float floatToReturn = 0;
extern "C" float __cdecl ReturnsFloat() { return floatToReturn; }
extern "C" double __cdecl ReturnsTenth() { return 0.1; }
// 1 + 2^-24 + 2^-60: rounded to single directly it is 1 + 2^-23; through a double
// first it would become the tie 1 + 2^-24 and round to 1.0.
extern "C" long double __cdecl ReturnsExtended() { return 1.0L + 0x1p-24L + 0x1p-60L; }

// ---- scripts ----

constexpr uint16_t kCallFunction = 1505, kCallFunctionWithResult = 1506, kCallMethod = 1507,
                   kCallMethodWithResult = 1508, kGetFloatResult = 1522;
constexpr uint16_t kResult = 0x100, kFloat = 0x104;

uint32_t __cdecl RunOneCommand(void* record) { return ProcessCommand(static_cast<AddonScript*>(record)); }

class NativeCalls : public krix_test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    seen.clear();
    seenThis = nullptr;
    calls = 0;
    // Nothing a previous test left behind may be taken by a 1522 here.
    Load(kx::Script().op(kGetFloatResult).gvar(kFloat));
    RunOneCommand(&rec);
  }
  void Load(const kx::Script& code) {
    CommandTest::Load(code);
    codeEnd = kCodeAt + krix_test::Size(code);
  }
  // Runs one command inside the probe; it must go on with the script.
  void Step() { EXPECT_EQ(probe_invoke(reinterpret_cast<const void*>(&RunOneCommand), &rec), 0u); }
  void RunAll(const kx::Script& code) {
    Load(code);
    while (rec.ip < codeEnd && !HasFatalFailure()) {
      int32_t before = rec.ip;
      Step();
      ASSERT_GT(rec.ip, before);
    }
    EXPECT_EQ(rec.ip, codeEnd) << "the commands did not consume exactly their operands";
  }
  int32_t codeEnd = 0;
};

TEST_F(NativeCalls, ArgumentsArePlacedInCodeOrderSoTheLastIsTheFirstParameter) {
  RunAll(kx::Script().op(kCallFunction).i32(Address(Cdecl3)).i32(3).i32(3).i32(0x33).i32(0x22).i32(0x11).end());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x11, 0x22, 0x33}));
}

TEST_F(NativeCalls, ArgumentsMayBeVariables) {
  rec.locals[5] = 7;
  SetGlobal(0x200, 9);
  RunAll(kx::Script().op(kCallFunctionWithResult).i32(Address(Cdecl3)).i32(3).i32(3)
             .lvar(5).gvar(0x200).i8(1).gvar(kResult).end());
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 9, 7}));
  EXPECT_EQ(Global(kResult), 197u);
}

TEST_F(NativeCalls, NoArgumentsConsumesOnlyTheFixedOperandsAndTheZeroByte) {
  RunAll(kx::Script().op(kCallFunctionWithResult).i32(Address(Returns42)).i32(0).i32(0).gvar(kResult).end());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Global(kResult), 42u);
  ExpectRegistersAndStackKept();
}

// A count of 0 or less passes nothing; whatever stands before the zero byte is the
// trailing list and is skipped.
TEST_F(NativeCalls, NegativeCountPassesNothing) {
  RunAll(kx::Script().op(kCallFunction).i32(Address(Returns42)).i32(0xFFFFFFFF).i32(0).i32(5).i32(6).end());
  EXPECT_EQ(calls, 1);
  ExpectRegistersAndStackKept();
}

TEST_F(NativeCalls, ExtraOperandsBeforeTheZeroByteAreReadAndDiscarded) {
  RunAll(kx::Script().op(kCallFunction).i32(Address(RecordArgs)).i32(1).i32(1).i32(0).i32(0x55).end()
             .op(kCallFunctionWithResult).i32(Address(Returns42)).i32(0).i32(0).gvar(kResult)
             .lvar(3).f32(1.5f).end());
  EXPECT_EQ(seen, (std::vector<uint32_t>{0}));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Global(kResult), 42u);
  EXPECT_EQ(rec.locals[3], 0u) << "a trailing operand is not an output";
}

TEST_F(NativeCalls, MethodsGetTheObjectInEcx) {
  int object = 0;
  RunAll(kx::Script().op(kCallMethod).i32(Address(Method2)).i32(Address(&object)).i32(2).i32(0)
             .i32(0xB).i32(0xA).end());
  EXPECT_EQ(seenThis, &object);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0xA, 0xB}));

  RunAll(kx::Script().op(kCallMethodWithResult).i32(Address(Method2)).i32(0x1234).i32(2).i32(0)
             .i32(0xF0).i32(0x0F).lvar(0).end());
  EXPECT_EQ(seenThis, reinterpret_cast<const void*>(0x1234));
  EXPECT_EQ(rec.locals[0], 0xFFu);
  EXPECT_EQ(calls, 2);
  ExpectRegistersAndStackKept();
}

// Every count crosses the arguments through the same variadic function; 64 is the
// largest count gathered without the heap.
TEST_F(NativeCalls, AnyArgumentCountArrivesInOrder) {
  for (uint32_t n : {1u, 2u, 3u, 8u, 63u, 64u, 65u, 70u, 300u}) {
    SCOPED_TRACE(n);
    kx::Script code;
    code.op(kCallFunctionWithResult).i32(Address(RecordArgs)).i32(n).i32(n);
    std::vector<uint32_t> want(n);
    want[0] = n - 1;
    for (uint32_t j = 1; j < n; ++j) want[j] = 0x1000 + j;  // parameter j
    for (uint32_t j = n; j-- > 0;) code.i32(want[j]);        // written last to first
    code.gvar(kResult).end();
    RunAll(code);
    EXPECT_EQ(seen, want);
    uint32_t sum = 0;
    for (uint32_t j = 0; j < n; ++j) sum += (j + 1) * want[j];
    EXPECT_EQ(Global(kResult), sum);
    ExpectRegistersAndStackKept();
  }
}

struct BalanceCase {
  const char* what;
  uint16_t opcode;
  const void* fn;
  uint32_t n, p;
  std::vector<uint32_t> codeArgs;
  std::vector<uint32_t> seenArgs;
};

// Right and wrong pop counts alike leave ESP and the callee-saved registers as they
// were around the command.
TEST_F(NativeCalls, AnyPopCountLeavesTheStackBalanced) {
  const BalanceCase cases[] = {
      {"cdecl, caller pops", kCallFunction, reinterpret_cast<const void*>(Cdecl3), 3, 3, {3, 2, 1}, {1, 2, 3}},
      {"cdecl, pop count 0", kCallFunction, reinterpret_cast<const void*>(Cdecl3), 3, 0, {3, 2, 1}, {1, 2, 3}},
      {"cdecl, pop count too large", kCallFunction, reinterpret_cast<const void*>(Cdecl3), 3, 40, {3, 2, 1}, {1, 2, 3}},
      {"cdecl, negative pop count", kCallFunction, reinterpret_cast<const void*>(Cdecl3), 3, 0xFFFFFFFE, {3, 2, 1}, {1, 2, 3}},
      {"stdcall pops its own", kCallFunction, reinterpret_cast<const void*>(Stdcall3), 3, 0, {6, 5, 4}, {4, 5, 6}},
      {"stdcall, pop count 3 pops twice", kCallFunction, reinterpret_cast<const void*>(Stdcall3), 3, 3, {6, 5, 4}, {4, 5, 6}},
      {"stdcall, 8 arguments", kCallFunction, reinterpret_cast<const void*>(Stdcall8), 8, 0,
       {8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"thiscall pops its own", kCallMethod, reinterpret_cast<const void*>(Method2), 2, 0, {9, 8}, {8, 9}},
      {"thiscall, pop count 2", kCallMethod, reinterpret_cast<const void*>(Method2), 2, 2, {9, 8}, {8, 9}},
  };
  int object = 0;
  for (const BalanceCase& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    kx::Script code;
    code.op(c.opcode).i32(Address(c.fn));
    if (c.opcode == kCallMethod) code.i32(Address(&object));
    code.i32(c.n).i32(c.p);
    for (uint32_t v : c.codeArgs) code.i32(v);
    code.end();
    RunAll(code);
    ExpectRegistersAndStackKept();
    EXPECT_EQ(seen, c.seenArgs);
  }
}

// The call unit on its own: nothing between it and the probe could repair a register.
TEST(NativeCallUnit, KeepsEspAndCalleeSavedRegistersForEveryConvention) {
  const uint32_t args[8] = {80, 70, 60, 50, 40, 30, 20, 10};
  int object = 0;
  struct Case {
    const char* what;
    const void* fn;
    uint32_t self;
    int32_t count;
    uint32_t result;
  } cases[] = {
      {"no arguments", reinterpret_cast<const void*>(Returns42), 0, 0, 42},
      {"cdecl", reinterpret_cast<const void*>(Cdecl3), 0, 3, 60 * 100 + 70 * 10 + 80},
      {"stdcall", reinterpret_cast<const void*>(Stdcall8), 0, 8, 10 + 80},
      {"thiscall", reinterpret_cast<const void*>(Method2), Address(&object), 2, 70u ^ 80u},
      {"negative count", reinterpret_cast<const void*>(Returns42), 0, -5, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NativeCall call{};
    call.target = Address(c.fn);
    call.self = c.self;
    call.args = args;
    call.count = c.count;
    probe_invoke(reinterpret_cast<const void*>(&krix_native_call), &call);
    ExpectRegistersAndStackKept();
    ExpectX87Empty();
    EXPECT_EQ(call.eaxResult, c.result);
    EXPECT_EQ(call.fpuValid, 0u);
  }
  EXPECT_EQ(seenThis, &object);
}

// ---- float results ----

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST_F(NativeCalls, FloatResultOfAFunctionIsTakenByGetFloatResult) {
  floatToReturn = 2.5f;
  Load(kx::Script().op(kCallFunction).i32(Address(ReturnsFloat)).i32(0).i32(0).end()
           .op(kGetFloatResult).gvar(kFloat));
  Step();
  ExpectX87Empty();  // the value is off the x87 stack already, before any 1522
  ExpectRegistersAndStackKept();
  Step();
  ExpectX87Empty();
  EXPECT_EQ(rec.ip, codeEnd);
  EXPECT_EQ(Global(kFloat), 0x40200000u);
}

TEST_F(NativeCalls, FloatResultsAreRoundedOnceToSingle) {
  struct Case {
    const char* what;
    const void* fn;
    uint32_t bits;
  } cases[] = {
      {"double 0.1 rounds to nearest single", reinterpret_cast<const void*>(ReturnsTenth), Bits(0.1f)},
      {"80-bit value rounds directly, not through double", reinterpret_cast<const void*>(ReturnsExtended),
       0x3F800001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunAll(kx::Script().op(kCallFunction).i32(Address(c.fn)).i32(0).i32(0).end().op(kGetFloatResult).lvar(4));
    EXPECT_EQ(rec.locals[4], c.bits);
    ExpectX87Empty();
  }
}

TEST_F(NativeCalls, FloatResultOfAMethod) {
  RunAll(kx::Script().op(kCallMethod).i32(Address(FloatMethod)).i32(0x4321).i32(1).i32(0).i32(10).end()
             .op(kGetFloatResult).gvar(kFloat));
  EXPECT_EQ(seenThis, reinterpret_cast<const void*>(0x4321));
  EXPECT_EQ(Global(kFloat), Bits(2.5f));
}

// Without a value from the latest call 1522 stores 0.0 and must not pop an empty
// x87 register (that would be a stack underflow, leaving a NaN behind).
TEST_F(NativeCalls, GetFloatResultWithoutAFloatStoresZero) {
  struct Case {
    const char* what;
    kx::Script before;
  } cases[] = {
      {"no call at all", kx::Script()},
      {"the value was taken already",
       kx::Script().op(kCallFunction).i32(Address(ReturnsTenth)).i32(0).i32(0).end().op(kGetFloatResult).gvar(kResult)},
      {"an integer call came after the float call",
       kx::Script().op(kCallFunction).i32(Address(ReturnsTenth)).i32(0).i32(0).end()
           .op(kCallFunction).i32(Address(Returns42)).i32(0).i32(0).end()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before.size() != 0) RunAll(c.before);
    SetGlobal(kFloat, 0xEEEEEEEE);
    RunAll(kx::Script().op(kGetFloatResult).gvar(kFloat));
    EXPECT_EQ(Global(kFloat), 0u);
    ExpectX87Empty();
  }
}

// Results no 1522 takes must not pile up: eight would fill the x87 stack and the
// ninth would overflow. The latest one is what a 1522 finally gets.
TEST_F(NativeCalls, UntakenFloatResultsOccupyNoRegister) {
  for (int i = 1; i <= 12; ++i) {
    floatToReturn = static_cast<float>(i);
    RunAll(kx::Script().op(kCallFunction).i32(Address(ReturnsFloat)).i32(0).i32(0).end());
    ExpectX87Empty();
  }
  RunAll(kx::Script().op(kGetFloatResult).gvar(kFloat));
  EXPECT_EQ(Global(kFloat), Bits(12.0f));
}

// A callee leaving more than one value: the top one is its result, the rest go.
TEST_F(NativeCalls, ExtraX87ValuesLeftByACalleeAreDropped) {
  RunAll(kx::Script().op(kCallFunction).i32(Address(reinterpret_cast<const void*>(TwoOnTheX87Stack))).i32(0).i32(0).end());
  ExpectX87Empty();
  RunAll(kx::Script().op(kGetFloatResult).gvar(kFloat));
  EXPECT_EQ(Global(kFloat), Bits(0.5f));
}

}  // namespace

// ---- calls that are not made ----

namespace {

constexpr size_t kPage = 4096;
const uint8_t kCode42[] = {0xB8, 42, 0, 0, 0, 0xC3};  // mov eax, 42 ; ret

// A page holding kCode42, with the given protection (and a free page address).
struct CodePage {
  uint8_t* page = nullptr;
  explicit CodePage(DWORD protection) {
    page = static_cast<uint8_t*>(VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    std::memcpy(page, kCode42, sizeof kCode42);
    DWORD old;
    VirtualProtect(page, kPage, protection, &old);
    FlushInstructionCache(GetCurrentProcess(), page, kPage);
  }
  ~CodePage() { VirtualFree(page, 0, MEM_RELEASE); }
};

class RefusedCalls : public NativeCalls {
 protected:
  void SetUp() override {
    NativeCalls::SetUp();
    ResetDebugChannel();
    ForgetCallTargets();
    krix_test::DebugLines::Clear();
  }
  static void SetUpTestSuite() {
    NativeCalls::SetUpTestSuite();
    ASSERT_TRUE(InstallFaultGuard());
  }
  krix_test::DebugLines debugLines;
};

// Each of the four commands, over a target that is not code: nothing is called, a
// result variable gets 0, the trailing list is read, the stack is as it was, and no
// floating-point value is left for 1522.
TEST_F(RefusedCalls, ATargetThatIsNotCodeCallsNothing) {
  CodePage data(PAGE_READWRITE), noAccess(PAGE_NOACCESS), guarded(PAGE_EXECUTE_READ | PAGE_GUARD),
      readOnly(PAGE_READONLY);
  uint8_t* reserved = static_cast<uint8_t*>(VirtualAlloc(nullptr, kPage, MEM_RESERVE, PAGE_NOACCESS));
  void* freed = VirtualAlloc(nullptr, kPage, MEM_RESERVE, PAGE_NOACCESS);
  VirtualFree(freed, 0, MEM_RELEASE);
  struct Target {
    const char* what;
    uint32_t address;
  } targets[] = {
      {"null", 0},
      {"unmapped", Address(freed)},
      {"reserved", Address(reserved)},
      {"data without execute right", Address(data.page)},
      {"read-only data", Address(readOnly.page)},
      {"no-access", Address(noAccess.page)},
      {"guard page", Address(guarded.page)},
      {"kernel range", 0x80001000},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.what);
    // A float result taken from the x87 stack just before must not be offered again.
    RunAll(kx::Script().op(kCallFunction).i32(Address(ReturnsTenth)).i32(0).i32(0).end());
    SetGlobal(kResult, 0xEEEEEEEE);
    rec.locals[1] = 0xEEEEEEEE;
    RunAll(kx::Script()
               .op(kCallFunction).i32(t.address).i32(2).i32(2).i32(1).i32(2).i32(99).end()
               .op(kCallFunctionWithResult).i32(t.address).i32(1).i32(1).i32(7).gvar(kResult).i32(5).end()
               .op(kCallMethod).i32(t.address).i32(0x1234).i32(0).i32(0).end()
               .op(kCallMethodWithResult).i32(t.address).i32(0x1234).i32(1).i32(0).lvar(3).lvar(1).end()
               .op(kGetFloatResult).gvar(kFloat));
    EXPECT_EQ(Global(kResult), 0u);
    EXPECT_EQ(rec.locals[1], 0u);
    EXPECT_EQ(Global(kFloat), 0u);
    ExpectRegistersAndStackKept();
  }
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(guarded.page, &info, sizeof info);
  EXPECT_NE(info.Protect & PAGE_GUARD, 0u) << "the check consumed the guard";
  VirtualFree(reserved, 0, MEM_RELEASE);
}

TEST_F(RefusedCalls, EveryExecutableProtectionIsCallable) {
  for (DWORD protection : {PAGE_EXECUTE, PAGE_EXECUTE_READ, PAGE_EXECUTE_READWRITE, PAGE_EXECUTE_WRITECOPY}) {
    SCOPED_TRACE(protection);
    CodePage code(protection);
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(code.page, &info, sizeof info);
    if (info.Protect != protection) continue;  // the system gave another (write-copy on private memory)
    SetGlobal(kResult, 0);
    RunAll(kx::Script().op(kCallFunctionWithResult).i32(Address(code.page)).i32(0).i32(0).gvar(kResult).end());
    EXPECT_EQ(Global(kResult), 42u);
  }
  EXPECT_TRUE(krix_test::DebugLines::lines().empty());
}

// Code is looked up once and remembered; memory that stops being code afterwards is
// refused by the processor at the first fetch, and the call is not made all the same.
TEST_F(RefusedCalls, CodeThatStoppedBeingCodeIsRefusedAtTheFetch) {
  CodePage code(PAGE_EXECUTE_READ);
  const kx::Script call =
      kx::Script().op(kCallFunctionWithResult).i32(Address(code.page)).i32(1).i32(1).i32(3).gvar(kResult).end();
  SetGlobal(kResult, 0);
  RunAll(call);
  ASSERT_EQ(Global(kResult), 42u);
  for (DWORD protection : {PAGE_READWRITE, PAGE_EXECUTE_READ | PAGE_GUARD, PAGE_NOACCESS}) {
    SCOPED_TRACE(protection);
    ResetDebugChannel();
    krix_test::DebugLines::Clear();
    DWORD old;
    ASSERT_TRUE(VirtualProtect(code.page, kPage, protection, &old));
    SetGlobal(kResult, 0xEEEEEEEE);
    RunAll(call);
    EXPECT_EQ(Global(kResult), 0u);
    ExpectRegistersAndStackKept();
    EXPECT_EQ(krix_test::DebugLines::Count("call refused: the address is not code that can run"), 1);
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(code.page, &info, sizeof info);
    EXPECT_EQ(info.Protect, protection) << "a guard must stay a guard";
  }
}

int passedOn = 0;
LONG CALLBACK SkipTheFaultingMov(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
  ++passedOn;
  e->ContextRecord->Eax = 99;
  e->ContextRecord->Eip += 5;  // over the mov
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The first instruction of a real target faulting on the data it reaches for is the
// game's code failing: it goes on to the handlers after the fault guard.
TEST_F(RefusedCalls, AFaultInsideARealTargetIsNotContained) {
  const uint8_t readsNull[] = {0xA1, 0, 0, 0, 0, 0xC3};  // mov eax, [0] ; ret
  CodePage code(PAGE_EXECUTE_READWRITE);
  std::memcpy(code.page, readsNull, sizeof readsNull);
  passedOn = 0;
  void* last = AddVectoredExceptionHandler(0, SkipTheFaultingMov);
  SetGlobal(kResult, 0);
  RunAll(kx::Script().op(kCallFunctionWithResult).i32(Address(code.page)).i32(0).i32(0).gvar(kResult).end());
  RemoveVectoredExceptionHandler(last);
  EXPECT_EQ(passedOn, 1);
  EXPECT_EQ(Global(kResult), 99u) << "the target did not run on";
  EXPECT_EQ(krix_test::DebugLines::Count("KRIX:"), 0);
}

TEST_F(RefusedCalls, EachRefusedCallIsReportedOnce) {
  std::memcpy(rec.name, "caller", 7);
  kx::Script code;
  code.op(kCallFunction).i32(0).i32(0).i32(0).end();
  const int32_t second = krix_test::Size(code);
  code.op(kCallFunctionWithResult).i32(0x10).i32(0).i32(0).gvar(kResult).end();
  code.op(kCallFunction).i32(Address(Returns42)).i32(0).i32(0).end();  // made: no line
  for (int pass = 0; pass < 3; ++pass) RunAll(code);
  const std::vector<std::string>& lines = krix_test::DebugLines::lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "KRIX: caller +" + std::to_string(kCodeAt) + ": call refused: the address is not code that can run (0)\n");
  EXPECT_EQ(lines[1], "KRIX: caller +" + std::to_string(kCodeAt + second) +
                          ": call refused: the address is not code that can run (16)\n");
  EXPECT_EQ(calls, 3);
}

// A refusal is counted in the record each time, as a contained memory access is; a
// call that is made leaves the count.
TEST_F(RefusedCalls, EveryRefusalIsCountedInTheRecord) {
  const kx::Script refused = kx::Script().op(kCallFunction).i32(0x10).i32(0).i32(0).end();
  const kx::Script made = kx::Script().op(kCallFunction).i32(Address(Returns42)).i32(0).i32(0).end();
  const struct {
    const kx::Script* code;
    uint32_t count;
  } steps[] = {{&refused, 1}, {&refused, 2}, {&made, 2}, {&refused, 3}};
  for (const auto& step : steps) {
    RunAll(*step.code);
    Reason why{};
    ASSERT_TRUE(LastContained(rec.loadStatus, &why));
    EXPECT_EQ(why, Reason::kCallRefusedTarget);
    EXPECT_EQ(ContainCount(rec.loadStatus), step.count);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(krix_test::DebugLines::Count("KRIX:"), 1);
}

// ---- argument counts against the stack ----

struct StackRun {
  AddonScript* record;
  uint32_t result;
  // Room between this thread's stack pointer and the bottom of its reservation.
  uint64_t room;
  bool fitsBelow, fitsAbove;  // ArgumentsFitOnStack just under and just over the room
};

uint64_t StackRoom() {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(&info, &info, sizeof info);
  return reinterpret_cast<uintptr_t>(&info) - reinterpret_cast<uintptr_t>(info.AllocationBase);
}

__attribute__((noinline)) void RunWithLittleStackLeft(StackRun* run) {
  run->room = StackRoom();
  const int32_t most = static_cast<int32_t>((run->room - kCalleeStackMargin) / 4);
  run->fitsBelow = ArgumentsFitOnStack(most - 256);
  run->fitsAbove = ArgumentsFitOnStack(most + 256);
  run->result = ProcessCommand(run->record);
}

// Uses up this thread's stack (the system may give a thread more than it asks for)
// until about 128 KB are left, then runs the command.
DWORD WINAPI RunOnSmallStack(void* p) {
  const uint64_t room = StackRoom();
  if (room > 128 * 1024) {
    volatile uint8_t* used = static_cast<uint8_t*>(__builtin_alloca(room - 128 * 1024));
    used[0] = 1;
  }
  RunWithLittleStackLeft(static_cast<StackRun*>(p));
  return 0;
}

// The same command with 20,000 arguments (80 KB) is made on a stack that holds them
// with room to spare and refused on one of 128 KB, where the margin does not fit.
TEST_F(RefusedCalls, ArgumentsThatDoNotFitOnTheStackCallNothing) {
  constexpr int32_t kCount = 20000;
  kx::Script code;
  code.op(kCallFunctionWithResult).i32(Address(RecordArgs)).i32(kCount).i32(kCount).i8(7);
  for (int32_t j = 1; j < kCount - 1; ++j) code.i8(static_cast<uint8_t>(j));
  code.i8(0).gvar(kResult).end();
  // RecordArgs reads its first parameter (the last operand: 0 here) as the number of
  // those that follow, so the big call on the main thread reads none of the rest.
  Load(code);
  SetGlobal(kResult, 0xEEEEEEEE);
  StackRun run{&rec, 1, 0, false, true};
  HANDLE thread = CreateThread(nullptr, 128 * 1024, RunOnSmallStack, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_LT(run.room, 128u * 1024);
  EXPECT_TRUE(run.fitsBelow) << "a count that fits was refused";
  EXPECT_FALSE(run.fitsAbove) << "a count that does not fit was let through";
  EXPECT_EQ(run.result, 0u);
  EXPECT_EQ(rec.ip, codeEnd) << "the arguments and the list were not read";
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Global(kResult), 0u);
  EXPECT_EQ(krix_test::DebugLines::Count("KRIX:"), 1);
  EXPECT_EQ(krix_test::DebugLines::Count("KRIX: noname +" + std::to_string(kCodeAt) +
                                         ": call refused: too many arguments for the stack (20000)\n"),
            1);

  Load(code);
  Step();
  EXPECT_EQ(rec.ip, codeEnd);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0}));
  ExpectRegistersAndStackKept();
}

}  // namespace
