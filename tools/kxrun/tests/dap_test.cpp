// The debug adapter's portable parts: the wire's framing, and the debugger's model
// (lines to commands, hit counts, logpoints, expressions, steps, names from maps).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dap_model.h"
#include "dap_protocol.h"
#include "debug_names.h"

namespace {

using kxrun::SourceLine;
using kxrun::dap::Json;
namespace dap = kxrun::dap;

// Drains the reader until it asks for more bytes. A broken message doesn't end the loop, so the
// messages after it are still collected; its error is dropped when the caller passes no vector.
std::vector<Json> ReadAll(dap::FrameReader* r, std::vector<std::string>* errors = nullptr) {
  std::vector<Json> out;
  Json m;
  std::string error;
  for (dap::FrameReader::Status s; (s = r->Next(&m, &error)) != dap::FrameReader::kNeedMore;) {
    if (s == dap::FrameReader::kMessage) out.push_back(m);
    else if (errors) errors->push_back(error);
  }
  return out;
}

TEST(DapFraming, MessagesComeWholeHoweverTheBytesArrive) {
  // The second text mixes two-byte characters, braces and the blank line that ends a header. A
  // length counted in characters instead of bytes would come out too small and cut that body
  // short.
  std::string wire = dap::Frame({{"seq", 1}, {"command", "initialize"}}) +
                     dap::Frame({{"seq", 2}, {"text", "\xC3\xA9t\xC3\xA9 {}\r\n\r\n"}});
  // Every split of the stream into two pieces gives the same two messages.
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    dap::FrameReader r;
    r.Feed(wire.data(), cut);
    // Draining between the two feeds makes the reader give up with half a header or half a body in
    // hand, which it must keep for the next Feed. The first and last cuts feed one empty piece.
    std::vector<Json> got = ReadAll(&r);
    r.Feed(wire.data() + cut, wire.size() - cut);
    for (Json& j : ReadAll(&r)) got.push_back(j);
    ASSERT_EQ(got.size(), 2u) << "cut at " << cut;
    EXPECT_EQ(got[0]["command"], "initialize");
    EXPECT_EQ(got[1]["text"], "\xC3\xA9t\xC3\xA9 {}\r\n\r\n");
  }
}

TEST(DapFraming, HeadersAndBrokenMessages) {
  struct Case {
    const char* wire;
    int messages;
    int broken;
  } cases[] = {
      {"content-length: 2\r\n\r\n{}", 1, 0},                               // the name in any case
      {"Content-Type: x\r\nContent-Length:  7\r\n\r\n{\"a\":1}", 1, 0},  // other headers
      {"Content-Type: x\r\n\r\nContent-Length: 2\r\n\r\n{}", 1, 1},       // no length: the header dropped
      {"Content-Length: 3\r\n\r\n[1]Content-Length: 2\r\n\r\n{}", 1, 1},  // not an object
      {"Content-Length: 4\r\n\r\n{no}Content-Length: 2\r\n\r\n{}", 1, 1},
      {"Content-Length: x2\r\n\r\n", 0, 1},
      {"Content-Length: 10\r\n\r\n{}", 0, 0},  // the body is still coming
  };
  // A broken message must cost only itself: in the rows where a good message follows the bad one,
  // both counts are 1, so the reader has to find the next header on its own.
  for (const Case& c : cases) {
    dap::FrameReader r;
    r.Feed(c.wire, std::strlen(c.wire));
    std::vector<std::string> errors;
    // This call also fills errors, so the count of broken messages can be checked only after it.
    EXPECT_EQ(ReadAll(&r, &errors).size(), static_cast<size_t>(c.messages)) << c.wire;
    EXPECT_EQ(errors.size(), static_cast<size_t>(c.broken)) << c.wire;
  }
}

TEST(DapFraming, ChannelNumbersWhatItSendsAndAnswersTheRequest) {
  std::string wire;
  // The channel hands over finished frames and this sink joins them into one stream, so the reader
  // below also proves that consecutive frames can be told apart.
  dap::Channel ch([&wire](const std::string& f) { wire += f; });
  Json req = {{"seq", 7}, {"type", "request"}, {"command", "evaluate"}};
  ch.Event("initialized");
  ch.Respond(req, {{"result", "5"}});
  ch.Fail(req, "x: no such variable here");
  dap::FrameReader r;
  r.Feed(wire.data(), wire.size());
  std::vector<Json> got = ReadAll(&r);
  ASSERT_EQ(got.size(), 3u);
  // Events and responses share one count that starts at 1. The request's own number, 7, comes back
  // only as request_seq.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i]["seq"], i + 1);
  EXPECT_EQ(got[0]["event"], "initialized");
  EXPECT_FALSE(got[0].contains("body"));
  EXPECT_EQ(got[1]["request_seq"], 7);
  EXPECT_EQ(got[1]["command"], "evaluate");
  EXPECT_EQ(got[1]["success"], true);
  EXPECT_EQ(got[1]["body"]["result"], "5");
  EXPECT_EQ(got[2]["success"], false);
  EXPECT_EQ(got[2]["message"], "x: no such variable here");
}

// A relative path matches when its whole components end the longer path: b/x.kxs doesn't fit
// /home/a/x.kxs, and ax.kxs isn't taken for x.kxs although the text ends alike. An empty name
// matches nothing.
TEST(DapSources, OneFileByAnyOfItsNames) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/home/a/x.kxs", "/home/a/x.kxs", true},
      {"/home/a/x.kxs", "Z:\\home\\a\\X.KXS", true},  // Wine's drive for the Unix root
      {"faults/x.kxs", "/home/a/faults/x.kxs", true},
      {"./faults/x.kxs", "/home/a/faults/x.kxs", true},
      {"x.kxs", "/home/a/x.kxs", true},
      {"/home/b/x.kxs", "/home/a/x.kxs", false},
      {"b/x.kxs", "/home/a/x.kxs", false},
      {"ax.kxs", "/home/a/x.kxs", false},
      {"", "/home/a/x.kxs", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dap::SameSource(c.a, c.b), c.same) << c.a << " / " << c.b;
    // The match must not depend on which side is the typed path and which the full one, so each
    // pair is also tried swapped.
    EXPECT_EQ(dap::SameSource(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

// A script of main.krs that includes lib.krs: line 3's loop test compiles to code in
// two places, line 5 has no code, lib.krs's line 2 stands between main's lines.
const std::vector<SourceLine> kLines = {
    {0, 2, ""}, {4, 3, ""}, {9, 3, ""}, {12, 4, ""}, {20, 2, "lib.krs"}, {26, 6, ""}, {30, 3, ""}, {33, 7, ""},
};

TEST(DapBreakpoints, ALineStopsWhereEachOfItsRunsOfCodeBegins) {
  struct Case {
    const char* file;
    int line;
    int resolved;
    std::vector<uint32_t> offsets;
  } cases[] = {
      {"main.krs", 3, 3, {4, 30}},   // one run, then again after the loop body
      {"main.krs", 5, 6, {26}},      // no code on 5: the next line that has some
      {"main.krs", 1, 2, {0}},
      {"main.krs", 8, 0, {}},        // past the last line
      {"/src/lib.krs", 2, 2, {20}},  // an included file, by its own name
      {"lib.krs", 3, 0, {}},
      {"other.krs", 3, 0, {}},
  };
  for (const Case& c : cases) {
    dap::LinePlace p = dap::ResolveLine(kLines, "/src/main.krs", c.file, c.line);
    EXPECT_EQ(p.line, c.resolved) << c.file << ":" << c.line;
    EXPECT_EQ(p.offsets, c.offsets) << c.file << ":" << c.line;
  }
}

// A bare number means from that hit on, the same as >=, while = and == stop at that hit alone. %
// stops at multiples: %3 stops at hits 3 and 6 of the eight.
TEST(DapBreakpoints, HitConditions) {
  struct Case {
    const char* text;
    const char* stops;  // hits 1 to 8: 'x' stops
  } cases[] = {
      {"", "xxxxxxxx"},    {"3", "..xxxxxx"},   {">= 3", "..xxxxxx"}, {"==3", "..x....."}, {"= 3", "..x....."},
      {"> 3", "...xxxxx"}, {"< 3", "xx......"},  {"<=3", "xxx....."},  {"%3", "..x..x.."}, {" % 2 ", ".x.x.x.x"},
  };
  for (const Case& c : cases) {
    dap::HitCondition h;
    std::string error;
    ASSERT_TRUE(dap::ParseHitCondition(c.text, &h, &error)) << c.text << ": " << error;
    std::string got;
    for (int hit = 1; hit <= 8; ++hit) got += dap::HitConditionMet(h, hit) ? 'x' : '.';
    EXPECT_EQ(got, c.stops) << c.text;
  }
  // Among these, %0 would divide by zero when a hit is tested, and the last number doesn't fit in
  // 32 bits. Each must be refused while parsing, with a message to show.
  for (const char* bad : {"x", ">", "%0", "3x", "-1", "=>3", "99999999999"}) {
    dap::HitCondition h;
    std::string error;
    EXPECT_FALSE(dap::ParseHitCondition(bad, &h, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// A frame with l:0 = 5, l:3 = -2, g:60 = 100, and the source's names for two of them.
dap::Lookup TestLookup() {
  dap::Lookup l;
  // Slots 0 to 17 can all be read, and those without a value of their own give 0. Slot 18 is the
  // first refused, which the l:18 case among the mistakes relies on.
  l.local = [](int slot, int32_t* v) {
    if (slot < 0 || slot >= 18) return false;
    *v = slot == 0 ? 5 : slot == 3 ? -2 : 0;
    return true;
  };
  // Offset 60 is the one global that exists here, so g:64 can stand for an address that cannot be
  // read.
  l.global = [](int offset, int32_t* v) {
    if (offset != 60) return false;
    *v = 100;
    return true;
  };
  l.name = [](std::string_view n, int32_t* v) {
    // The comma operator stores the value and then yields true, the sign that the name was found.
    if (n == "count") return *v = 5, true;
    if (n == "score_2") return *v = 100, true;
    return false;
  };
  return l;
}

// The values pin down precedence. In l:0 <= 5 == 1 the comparison goes first, (5 <= 5) == 1,
// giving 1; grouped the other way, 5 <= (5 == 1) would give 0. A float literal yields its bit
// pattern as an integer, so 2.5 becomes 0x40200000.
TEST(DapExpressions, ValuesOfVariablesAndArithmetic) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"count", 5},
      {"l:3", -2},
      {"g:60", 100},
      {"score_2 - count * 2", 90},
      {"(score_2 - count) * 2", 190},
      {"-l:3 + 1", 3},
      {"7 / -2", -3},
      {"-7 % 3", -1},
      {"count == 5 && g:60 > 99", 1},
      {"count != 5 || l:3 >= 0", 0},
      {"!count", 0},
      {"l:0 <= 5 == 1", 1},
      {"~0", -1},
      {"0x7FFFFFFF + 1", INT32_MIN},  // wraps as the game's integers do
      {"0xFFFFFFFF", -1},
      {"4294967295", -1},
      {"-2147483648 / -1", INT32_MIN},
      {"2.5", 0x40200000},
      {"1f", 0x3F800000},
  };
  for (const Case& c : cases) {
    // No case expects 12345, so a result that Evaluate never wrote would show up as a wrong value.
    int32_t v = 12345;
    std::string error;
    EXPECT_TRUE(dap::Evaluate(c.text, TestLookup(), &v, &error)) << c.text << ": " << error;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

// 4294967296 is the first number too large, as 4294967295 is still accepted and reads as -1. A
// single = is an error, so evaluating an expression cannot assign.
TEST(DapExpressions, MistakesAreToldNotGuessed) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"missing", "missing: no such variable here"},
      {"l:18", "l:18: no such variable"},
      {"g:64", "g:64: no such variable"},
      {"l:", "l: wants a number after it"},
      {"count / (l:0 - 5)", "division by zero"},
      {"count % 0", "division by zero"},
      {"(count", "a '(' without its ')'"},
      {"count 5", "unexpected '5'"},
      {"count +", "an expression ends too early"},
      {"4294967296", "a number too large for 32 bits"},
      {"count = 3", "unexpected '='"},
      {"", "an expression ends too early"},
  };
  for (const Case& c : cases) {
    int32_t v = 12345;
    std::string error;
    EXPECT_FALSE(dap::Evaluate(c.text, TestLookup(), &v, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    // On failure the output must keep what it held, even when part of the expression had already
    // been worked out, as in count % 0.
    EXPECT_EQ(v, 12345) << c.text;
  }
}

TEST(DapExpressions, AssignableVariables) {
  // Resolves source names only. It refuses everything but count, so the l: and g: forms must be
  // understood by the parser itself, without asking it.
  auto named = [](std::string_view n, dap::VariableRef* out) {
    if (n != "count") return false;
    *out = {dap::VariableRef::kLocal, 4};
    return true;
  };
  struct Case {
    const char* text;
    bool ok;
    dap::VariableRef::Kind kind;
    int index;
  } cases[] = {
      {"l:3", true, dap::VariableRef::kLocal, 3},  {" g:60 ", true, dap::VariableRef::kGlobal, 60},
      {"count", true, dap::VariableRef::kLocal, 4}, {"l:x", false, dap::VariableRef::kLocal, 0},
      {"l:3 + 1", false, dap::VariableRef::kLocal, 0}, {"other", false, dap::VariableRef::kLocal, 0},
  };
  for (const Case& c : cases) {
    dap::VariableRef r;
    std::string error;
    ASSERT_EQ(dap::ParseVariableRef(c.text, named, &r, &error), c.ok) << c.text;
    // For refused texts the kind and index in the table are fillers, so they are not compared.
    if (!c.ok) {
      EXPECT_NE(error.find("not a variable"), std::string::npos) << c.text;
      continue;
    }
    EXPECT_EQ(r.kind, c.kind) << c.text;
    EXPECT_EQ(r.index, c.index) << c.text;
  }
}

TEST(DapLogpoints, BracesHoldExpressions) {
  // Wraps the text it receives in angle brackets, so the output shows exactly which characters
  // between the braces were passed on as an expression, including none at all for {}.
  auto value = [](std::string_view e) { return "<" + std::string(e) + ">"; };
  struct Case {
    const char* message;
    const char* printed;
  } cases[] = {
      {"count is {count}", "count is <count>"},
      {"{a}{b} and {l:3 + 1}", "<a><b> and <l:3 + 1>"},
      {"{{literal}} {x}", "{literal} <x>"},
      {"open { never closed", "open { never closed"},
      {"a } alone", "a } alone"},
      {"{}", "<>"},
  };
  for (const Case& c : cases) EXPECT_EQ(dap::FormatLogMessage(c.message, value), c.printed) << c.message;
}

TEST(DapSteps, WhereEachKindOfStepEnds) {
  // Line runs start at 0 (line 1), 10 (line 2, a call), 20 (line 3); a function's
  // body is at 40 (one line).
  auto at = [](uint64_t thread, int depth, int64_t offset, int64_t run) {
    return dap::Position{thread, depth, offset, run};
  };
  // The starting point of most rows: thread 1, depth 0, at offset 10, the first command of the run
  // that begins at 10.
  const dap::Position onCall = at(1, 0, 10, 10);
  struct Case {
    const char* what;
    dap::StepKind kind;
    dap::Position from, now;
    bool ends;
  } cases[] = {
      {"in: into the function", dap::StepKind::kIn, onCall, at(1, 1, 40, 40), true},
      {"over: not inside the call", dap::StepKind::kOver, onCall, at(1, 1, 40, 40), false},
      {"over: the next line after it", dap::StepKind::kOver, onCall, at(1, 0, 20, 20), true},
      {"over: the rest of the same line", dap::StepKind::kOver, at(1, 0, 10, 10), at(1, 0, 14, 10), false},
      {"in: the rest of the same line", dap::StepKind::kIn, at(1, 0, 10, 10), at(1, 0, 14, 10), false},
      {"over: a one-line loop comes round", dap::StepKind::kOver, at(1, 0, 14, 10), at(1, 0, 10, 10), true},
      {"over: another script's line", dap::StepKind::kOver, onCall, at(2, 0, 20, 20), false},
      {"over: out of the function at its end", dap::StepKind::kOver, at(1, 1, 40, 40), at(1, 0, 14, 10), true},
      {"out: not yet, deeper", dap::StepKind::kOut, at(1, 1, 40, 40), at(1, 2, 40, 40), false},
      {"out: not yet, same function", dap::StepKind::kOut, at(1, 1, 40, 40), at(1, 1, 44, 44), false},
      {"out: back in the caller", dap::StepKind::kOut, at(1, 1, 40, 40), at(1, 0, 14, 10), true},
      {"out: from the body is over", dap::StepKind::kOut, at(1, 0, 0, 0), at(1, 0, 10, 10), true},
      {"none never ends", dap::StepKind::kNone, onCall, at(1, 0, 20, 20), false},
  };
  // The run start alone cannot decide a step. Going from 10 to 14 stays within the run and goes
  // on, but going from 14 back to 10 is a new turn of a one-line loop and ends it. A return to the
  // caller at 14 also ends the step, although that is the middle of a run.
  for (const Case& c : cases) EXPECT_EQ(dap::StepEnds({c.kind, c.from}, c.now), c.ends) << c.what;

  // Offset 11 lies in the entry at 9, and the entry before it, at 4, has the same line and file,
  // so the run starts at 4.
  EXPECT_EQ(dap::RunStartAt(kLines, 11), 4);   // line 3 has two entries in a row: one run
  EXPECT_EQ(dap::RunStartAt(kLines, 4), 4);
  EXPECT_EQ(dap::RunStartAt(kLines, 31), 30);  // line 3 again, later: a run of its own
  // Without a line map each offset is its own run, so a step ends at the next command.
  EXPECT_EQ(dap::RunStartAt({}, 31), 31);
}

// Thread and frame are packed into one integer, and a scope reference adds the kind to them. The
// pairs go from the first thread's frame 0 to thread 4000's frame 63, so fields that overlapped
// would come back changed.
TEST(DapReferences, FramesAndScopesComeBack) {
  for (dap::FrameRef f : {dap::FrameRef{1, 0}, dap::FrameRef{3, 5}, dap::FrameRef{4000, 63}}) {
    dap::FrameRef back = dap::FrameOf(dap::FrameId(f));
    EXPECT_EQ(back.thread, f.thread);
    EXPECT_EQ(back.frame, f.frame);
    for (dap::ScopeKind k : {dap::ScopeKind::kLocals, dap::ScopeKind::kGlobals, dap::ScopeKind::kCondition}) {
      int ref = dap::ScopeRef(f, k);
      EXPECT_GT(ref, 0);  // 0 would mean "nothing inside"
      dap::FrameRef rf;
      dap::ScopeKind rk;
      ASSERT_TRUE(dap::ScopeOf(ref, &rf, &rk));
      EXPECT_EQ(rf.thread, f.thread);
      EXPECT_EQ(rf.frame, f.frame);
      EXPECT_EQ(rk, k);
    }
  }
  dap::FrameRef f;
  dap::ScopeKind k;
  EXPECT_FALSE(dap::ScopeOf(0, &f, &k));
  EXPECT_FALSE(dap::ScopeOf(1, &f, &k));  // thread 0 is none
}

TEST(DebugNames, TheCompilersMapGivesNamesAndLeavesTheLineMap) {
  // A #var line gives the name, the slot (or g and a global's offset), the first offset, the end
  // offset and the function, with - for the script's body.
  const char* map =
      "# kxasm line map\n"
      "0 main.krs:3\n"
      "#var count 0 0 60 -\n"
      "#var score g60 0 60 -\n"
      "#var count 2 30 40 twice\n"
      "#var x 0 30 50 twice\n"
      "#function twice 30 50\n"
      "#function inner 34 38\n"
      "30 main.krs:8\r\n";
  std::string rest, error;
  kxrun::DebugNames names;
  ASSERT_TRUE(kxrun::SplitMapNames(map, &rest, &names, &error)) << error;
  // The name lines are taken out and the remaining ones kept byte for byte, down to the \r\n of
  // the last, so that the line map's own reader can take the rest.
  EXPECT_EQ(rest, "# kxasm line map\n0 main.krs:3\n30 main.krs:8\r\n");
  ASSERT_EQ(names.variables.size(), 4u);
  EXPECT_EQ(names.variables[1].global, 60);
  EXPECT_EQ(names.variables[1].slot, -1);
  EXPECT_EQ(names.variables[2].function, "twice");
  EXPECT_EQ(names.variables[0].function, "");

  // Writes the visible variables as text, with l for a slot and g for a global, so one comparison
  // checks names, places and order together.
  auto visible = [&](uint32_t at) {
    std::string s;
    for (const kxrun::VariableSpan* v : kxrun::VisibleAt(names, at))
      s += v->name + "=" + (v->slot >= 0 ? "l" + std::to_string(v->slot) : "g" + std::to_string(v->global)) + " ";
    return s;
  };
  EXPECT_EQ(visible(10), "count=l0 score=g60 ");
  EXPECT_EQ(visible(35), "count=l2 score=g60 x=l0 ");  // the function's count hides the body's
  EXPECT_EQ(visible(55), "count=l0 score=g60 ");  // past the function: the body's count again
  EXPECT_EQ(visible(70), "");

  EXPECT_EQ(kxrun::FunctionAt(names, 10), nullptr);
  ASSERT_NE(kxrun::FunctionAt(names, 31), nullptr);
  EXPECT_EQ(kxrun::FunctionAt(names, 31)->name, "twice");
  // Offset 35 lies both in twice (30 to 50) and in inner (34 to 38), and the inner range wins.
  EXPECT_EQ(kxrun::FunctionAt(names, 35)->name, "inner");
  // The end offset is exclusive: 50 is already outside twice.
  EXPECT_EQ(kxrun::FunctionAt(names, 50), nullptr);

  for (const char* bad : {"#var a 0 0 -\n", "#var a q 0 9 -\n", "#var a 0 9 3 -\n", "#var a g 0 9 -\n",
                          "#function f 1\n", "#function f 9 1\n", "#var a 70000 0 9 -\n"}) {
    std::string line = std::string("# kxasm line map\n") + bad;
    EXPECT_FALSE(kxrun::SplitMapNames(line, &rest, &names, &error)) << bad;
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << bad << ": " << error;
  }
}

// The names kxrun's report and trace give a changed or read variable.
TEST(DebugNames, AChangeIsNamedByTheVariableInSightElseByTheOneNameItsSlotAlwaysHas) {
  // Slot 0 has two names, count and x, and slot 1 has later and other, while slot 3 is only ever
  // tmp. That difference decides when a name may still be given outside its range.
  const char* map =
      "# kxasm line map\n"
      "#var count 0 0 60 -\n"
      "#var later 1 10 20 -\n"  // slot 1 serves two blocks in turn
      "#var other 1 30 40 -\n"
      "#var tmp 3 10 20 -\n"
      "#var score g60 0 60 -\n"
      "#var x 0 60 80 twice\n"
      "#function twice 60 80\n";
  std::string rest, error;
  kxrun::DebugNames names;
  ASSERT_TRUE(kxrun::SplitMapNames(map, &rest, &names, &error)) << error;
  struct Case {
    int slot;
    int64_t offset;
    const char* after;  // LocalNameAfter, the script standing at the offset
    const char* at;     // LocalNameAt, the command at the offset
  } cases[] = {
      {0, 5, "count", "count"},
      {0, 70, "x", "x"},        // the function's own slot 0
      {0, -1, "", ""},          // count or x: no telling once the script ended
      {1, 15, "later", "later"},
      {1, 35, "other", "other"},
      {1, 20, "later", ""},     // a wait closed the block: its last command ran in it
      {1, 10, "", "later"},     // at the block's first command: nothing of it ran yet
      {1, 50, "", ""},          // between the two blocks: neither is in sight
      {3, 50, "tmp", ""},       // its block closed, but the slot never had another name
      {3, -1, "tmp", ""},
      {2, 5, "", ""},
  };
  for (const Case& c : cases) {
    // After a command the range shifts by one edge: its start no longer counts and its end does.
    // For later, 10 to 20, offset 10 gives nothing and 20 still gives the name, the reverse of
    // LocalNameAt.
    EXPECT_EQ(kxrun::LocalNameAfter(names, c.slot, c.offset), c.after) << "l:" << c.slot << " at " << c.offset;
    // An offset of -1 stands for an ended script. LocalNameAt takes an unsigned offset, where -1
    // would turn into a huge one, so it isn't asked.
    if (c.offset >= 0)
      EXPECT_EQ(kxrun::LocalNameAt(names, c.slot, static_cast<uint32_t>(c.offset)), c.at)
          << "l:" << c.slot << " at " << c.offset;
  }
  EXPECT_EQ(kxrun::GlobalNameAt(names, 60, 5), "score");
  // Offset 70 is past the end of score's range. The lookup doesn't fall back on the sole name this
  // global has, unlike LocalNameAfter with tmp.
  EXPECT_EQ(kxrun::GlobalNameAt(names, 60, 70), "");
  EXPECT_EQ(kxrun::GlobalNameAt(names, 0, 5), "") << "slot 0 is a local's, not global 0";

  kxrun::DebugNames other;
  ASSERT_TRUE(kxrun::SplitMapNames("# kxasm line map\n#var points g60 0 9 -\n#var score g60 0 9 -\n#var n g4 0 9 -\n",
                                   &rest, &other, &error))
      << error;
  std::vector<std::string> global60;
  kxrun::AddGlobalNames(names, 60, &global60);
  kxrun::AddGlobalNames(other, 60, &global60);
  // Names from several scripts gather in one list in the order they are met. The second script's
  // score is already there and isn't repeated, and n is left out because it names global 4.
  EXPECT_EQ(global60, (std::vector<std::string>{"score", "points"}));
  std::vector<std::string> global0;
  kxrun::AddGlobalNames(names, 0, &global0);
  EXPECT_TRUE(global0.empty());
}

}  // namespace
