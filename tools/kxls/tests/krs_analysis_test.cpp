// The .krs and .kxh analysers on a small script and the game description it
// includes: each feature at the places an author meets it, across the two files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "krs.h"
#include "test_document.h"

namespace kxls {
namespace {

// Drives the script and game description analysers over in-memory files and checks the answers an
// editor would ask for: diagnostics, hovers, completions, definitions, references, renames,
// signatures and symbols. A Files map stands for the folder /w and gives the analysers a reader,
// through which a script's include of game.kxh finds the text below. The tests then query the
// analysed document at zero-based lines and byte columns, or at the cursor marked by a bar in the
// text. The last tests feed cut and random texts to the same features, and check path spelling.
const char kGame[] =
    "opcode wait 1 () role wait\n"
    "opcode set 4 (value: any, var: out any) role assign\n"
    "opcode add 8 (a: int, b: int, var: out int) role add int\n"
    "opcode test_lt 11 (a: int, b: int) test role lt int\n"
    "opcode logic 12 (n: int) role group and 0 or 20 max 8\n"
    "const LIMIT = 3\n"
    "opcode beep 20 (n: int)\n";

const char kScript[] =
    "include \"game.kxh\"\n"          // 0
    "global count: int at 0\n"        // 1
    "function twice(n: int) -> int\n"  // 2
    "  var d = n + n\n"                // 3
    "  return d\n"                     // 4
    "end\n"                            // 5
    "var i = 0\n"                      // 6
    "while i < LIMIT do\n"             // 7
    "  count = twice(i)\n"             // 8
    "  i += 1\n"                       // 9
    "  beep(i) wait\n"                 // 10
    "end\n";                           // 11

// The files of a folder /w, as an editor's buffers or the disk would give them.
struct Files {
  // Holds the standard game description unless a test replaces, adds to or clears it, which must
  // happen before the document is built. Keys are matched as exact strings, so a path has to
  // arrive in the one spelling used here.
  std::map<std::string, std::string> texts{{"/w/game.kxh", kGame}};
  Workspace For(const std::string& path) const {
    Workspace w;
    w.path = path;
    // The reader keeps a pointer to this Files and not a copy of the texts, so it may be called
    // only while the Files lives. For a path that is not in the map it returns false and leaves
    // the text untouched.
    w.read = [this](const std::string& p, std::string* text) {
      auto it = texts.find(p);
      if (it == texts.end()) return false;
      *text = it->second;
      return true;
    };
    return w;
  }
};

// A script analysed as /w/main.krs, which makes "game.kxh" in it mean /w/game.kxh. The default
// Files is a temporary that ends with the full expression creating the document; a test that needs
// other files passes its own.
struct Krs : TestDocument {
  explicit Krs(std::string_view marked, const Files& files = Files())
      : TestDocument(marked, AnalyseKrs, files.For("/w/main.krs")) {}
};

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The cursor on `line` at `column`.
BytePos At(int line, int column) { return {line, column}; }

// Compiles the same script directly and expects the analyser to give the same messages in the same
// order, errors before warnings. The path and reader must match those of the Krs wrapper, or the
// include would resolve differently and the two lists could not be compared.
TEST(KrsDiagnostics, AreTheCompilersAtItsPlaces) {
  const std::string script =
      "include \"game.kxh\"\n"
      "var a = 1\n"
      "a = 2.5\n"
      "var unused = 2\n"
      "twice(1)\n";
  Krs doc(script);
  Files files;
  krs::Options options;
  options.path = "/w/main.krs";
  options.read = files.For("").read;
  krs::Result compiled = krs::Compile(script, options);
  std::vector<Diagnostic> got = doc->Diagnostics();
  ASSERT_EQ(got.size(), compiled.errors.size() + compiled.warnings.size());
  ASSERT_FALSE(got.empty());
  size_t i = 0;
  for (const auto* list : {&compiled.errors, &compiled.warnings})
    for (const krs::Diagnostic& d : *list) {
      EXPECT_EQ(got[i].message, d.message);
      EXPECT_EQ(got[i].range.start, (BytePos{d.at.line - 1, d.at.column - 1})) << d.message;
      EXPECT_EQ(got[i].severity, d.warning ? Severity::kWarning : Severity::kError);
      ++i;
    }
  // Each covers the token it is about.
  std::vector<std::string_view> covered;
  for (const Diagnostic& d : got) covered.push_back(doc.Text(d.range));
  // Sorted so that the comparison is about which tokens are covered and does not depend on errors
  // coming before warnings.
  std::sort(covered.begin(), covered.end());
  // ("a", written only by the statement the error is about, is not also called unused.)
  EXPECT_EQ(covered, (std::vector<std::string_view>{"2.5", "twice", "unused"}));
}

// An error inside an included file has no place in this document, so it is shown on the quoted
// name in the include, and its message starts with the real file, line and column. In "opcode jump
// 2 ()" on the second line the number starts at column 13, hence 2:13.
TEST(KrsDiagnostics, OfAnIncludedFileStandAtTheInclude) {
  struct Case {
    const char* game;  // null: no such file
    const char* message;
  };
  const Case cases[] = {
      {"opcode wait 1 () role wait\nopcode jump 2 ()\n", "/w/game.kxh:2:13: error: a game opcode is a number"},
      {"var x = 1\n", "/w/game.kxh:1:1: error: an included file holds declarations only"},
      {nullptr, "cannot find \"game.kxh\""},
  };
  for (const Case& c : cases) {
    Files files;
    // With no texts left the reader returns false for game.kxh, which is how a file that cannot be
    // found looks to the compiler.
    if (c.game) files.texts["/w/game.kxh"] = c.game;
    else files.texts.clear();
    Krs doc("global g: int at 0\ninclude \"game.kxh\"\ng = 1\n", files);
    std::vector<Diagnostic> got = doc->Diagnostics();
    ASSERT_FALSE(got.empty()) << c.message;
    // Just the first diagnostic is checked, as a broken include may bring further ones after it.
    EXPECT_TRUE(Contains(got[0].message, c.message)) << got[0].message;
    EXPECT_EQ(doc.Text(got[0].range), "\"game.kxh\"");
  }
  // A file included by an included file: at this document's include that led to it.
  Files nested;
  nested.texts["/w/game.kxh"] = "include \"sub/more.kxh\"\n";
  nested.texts["/w/sub/more.kxh"] = "opcode x 2000 ()\n";
  Krs doc("include \"game.kxh\"\n", nested);
  ASSERT_EQ(doc->Diagnostics().size(), 1u);
  EXPECT_TRUE(Contains(doc->Diagnostics()[0].message, "/w/sub/more.kxh:1:10: error:"));
  EXPECT_EQ(doc.Text(doc->Diagnostics()[0].range), "\"game.kxh\"");
}

TEST(KrsDiagnostics, CountColumnsOfTheFirstLineFromBeforeAByteOrderMark) {
  Krs doc("\xEF\xBB\xBF" "var x = 1.5 + 1\nx = 2\n");
  std::vector<Diagnostic> got = doc->Diagnostics();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(doc.Text(got[0].range), "1.5");
}

TEST(KrsHover, TellsWhatEachNameIs) {
  struct Case {
    BytePos at;
    std::vector<std::string> parts;  // empty: no hover
  };
  // Slots count from 0 inside the function and again in the script's body: n has 0 and d has 1,
  // while i has 0 as well. A declaration in this document is named by its line, one in an included
  // file by file and line, as in game.kxh:6 for LIMIT.
  const Case cases[] = {
      {At(8, 3), {"Global `count`: int, at 0", "global count: int at 0"}},
      {At(9, 2), {"Variable `i`: int, slot 0", "line 7", "var i = 0"}},
      {At(4, 10), {"Variable `d`: int, slot 1"}},
      {At(2, 16), {"Parameter `n`: int, slot 0"}},
      {At(8, 12), {"Function `twice` (n: int) -> int", "function twice(n: int) -> int"}},
      {At(7, 12), {"Constant `LIMIT`: int = 3", "game.kxh:6", "const LIMIT = 3"}},
      {At(10, 4), {"The game's opcode `beep`, number 20 (n: int)", "game.kxh:7", "opcode beep 20 (n: int)"}},
      {At(0, 12), {"Reads `/w/game.kxh`"}},
      {At(5, 1), {}},  // a keyword
  };
  Krs doc(kScript);
  for (const Case& c : cases) {
    std::optional<HoverText> hover = doc->Hover(c.at);
    if (c.parts.empty()) {
      EXPECT_EQ(hover, std::nullopt) << c.at.line << ":" << c.at.column;
      continue;
    }
    ASSERT_TRUE(hover) << c.at.line << ":" << c.at.column;
    for (const std::string& part : c.parts) EXPECT_TRUE(Contains(hover->markdown, part)) << hover->markdown;
  }
  EXPECT_EQ(doc.Text(doc->Hover(At(8, 12))->range), "twice");
  // KRIX's own command: its call and the first sentence of its page.
  Krs command("var r = read_m|emory(1, 4, 0)\nr += 1\n");
  std::optional<HoverText> hover = command->Hover(command.cursor);
  ASSERT_TRUE(hover);
  for (const char* part : {"read_memory(address: int, size: int, protect: int) -> result: int", "opcode 1504 (0x05E0)",
                           "Reads from the game's memory"})
    EXPECT_TRUE(Contains(hover->markdown, part)) << hover->markdown;
}

TEST(KrsCompletion, OffersWhatIsInScopeThere) {
  // The cursor in the function sees its parameter and local, not the script's own
  // locals; after the if, not the if's local either.
  Krs doc(
      "include \"game.kxh\"\n"
      "global count: int at 0\n"
      "var outer = 1\n"
      "function f(p: int) -> int\n"
      "  var a = p\n"
      "  if a < 2 then\n"
      "    var inner = 1\n"
      "    a += inner\n"
      "  else\n"
      "    var other = 2\n"
      "    a += other\n"
      "  end\n"
      "  return a + c|\n"
      "end\n"
      "outer += f(1)\n");
  // The list is not narrowed to what was typed: after "c" it still offers p, a and while, and
  // leaves the filtering to whoever shows it.
  std::vector<Completion> items = doc->Complete(doc.cursor);
  auto has = [&](std::string_view label) {
    for (const Completion& c : items)
      if (c.label == label) return true;
    return false;
  };
  for (const char* shown : {"p", "a", "count", "f", "LIMIT", "wait", "read_memory", "while", "function"})
    EXPECT_TRUE(has(shown)) << shown;
  for (const char* hidden : {"outer", "inner", "other"}) EXPECT_FALSE(has(hidden)) << hidden;
  ASSERT_FALSE(items.empty());
  // The replaced range covers the letter already typed, so that accepting "count" after "c" gives
  // "count" and not "ccount".
  EXPECT_EQ(doc.Text(items[0].replace), "c");
  // The script's body sees its own locals declared before the cursor.
  Krs body("include \"game.kxh\"\nvar early = 1\nearly += |\nvar late = 2\nlate += early\n");
  std::vector<Completion> there = body->Complete(body.cursor);
  // Counts instead of just looking, so that a name offered twice fails too.
  auto count = [&](std::string_view label) {
    return std::count_if(there.begin(), there.end(), [&](const Completion& c) { return c.label == label; });
  };
  EXPECT_EQ(count("early"), 1);
  EXPECT_EQ(count("late"), 0);
}

TEST(KrsNames, GoToTheirDefinitionInAnyFile) {
  Krs doc(kScript);
  // An empty path in a Location means the analysed document itself; another file is named by its
  // full path. An include leads to the very start of the file it reads, given as an empty range.
  EXPECT_EQ(doc->DefinitionAnywhere(At(9, 2)), (Location{"", {{6, 4}, {6, 5}}}));      // i
  EXPECT_EQ(doc->DefinitionAnywhere(At(8, 10)), (Location{"", {{2, 9}, {2, 14}}}));    // twice
  EXPECT_EQ(doc->DefinitionAnywhere(At(10, 2)), (Location{"/w/game.kxh", {{6, 7}, {6, 11}}}));  // beep
  EXPECT_EQ(doc->DefinitionAnywhere(At(0, 10)), (Location{"/w/game.kxh", {{0, 0}, {0, 0}}}));   // the include
  EXPECT_EQ(doc->Definition(At(9, 2)), (ByteRange{{6, 4}, {6, 5}}));
  EXPECT_EQ(doc->DefinitionAnywhere(At(5, 1)), std::nullopt);
  Krs command("read_memory(1, 4, 0)\n");
  EXPECT_EQ(command->DefinitionAnywhere(At(0, 3)), std::nullopt);  // KRIX's own: no line declares it
}

// Names are followed through the include in both directions: a use in the script finds its
// declaration in game.kxh, and a declaration found elsewhere finds its uses here. With the flag
// true the declaration is part of the answer; with false, as for i below, its place {6, 4} is left
// out.
TEST(KrsNames, ReferencesAndRenameReachTheIncludedFile) {
  Krs doc(kScript);
  std::vector<Location> refs = doc->ReferencesAnywhere(At(10, 2), true);
  EXPECT_EQ(refs, (std::vector<Location>{{"/w/game.kxh", {{6, 7}, {6, 11}}}, {"", {{10, 2}, {10, 6}}}}));
  EXPECT_EQ(doc->References(At(9, 2), false),
            (std::vector<ByteRange>{{{7, 6}, {7, 7}}, {{8, 16}, {8, 17}}, {{9, 2}, {9, 3}}, {{10, 7}, {10, 8}}}));

  RenameEdits edits = doc->Rename(At(7, 12), "MOST");  // LIMIT, declared in game.kxh
  EXPECT_EQ(edits.error, "");
  // A rename splits its edits: ranges are in this document, elsewhere holds places in other files.
  // Applying one part alone would leave LIMIT declared under one name and used under another.
  EXPECT_EQ(edits.ranges, (std::vector<ByteRange>{{{7, 10}, {7, 15}}}));
  EXPECT_EQ(edits.elsewhere, (std::vector<Location>{{"/w/game.kxh", {{5, 6}, {5, 11}}}}));
  // UsesOf answers for a declaration another document found.
  EXPECT_EQ(doc->UsesOf({"/w/game.kxh", {{5, 6}, {5, 11}}}, false), (std::vector<Location>{{"", {{7, 10}, {7, 15}}}}));
  // The place must be the declared name's exact range. Starting at column 7 instead of 6 matches
  // no declaration, so there are no uses.
  EXPECT_TRUE(doc->UsesOf({"/w/game.kxh", {{5, 7}, {5, 11}}}, false).empty());

  struct Refused {
    BytePos at;
    const char* newName;
    const char* why;
  };
  const Refused refused[] = {
      {At(9, 2), "while", "cannot be a name"},
      {At(9, 2), "2x", "cannot be a name"},
      {At(9, 2), "a b", "cannot be a name"},
      {At(9, 2), "count", "declared already, at main.krs:2"},
      {At(9, 2), "wait", "cannot be a name"},  // a keyword
      {At(9, 2), "beep", "declared already, at game.kxh:7"},
      {At(9, 2), "read_memory", "one of KRIX's commands"},
      {At(5, 1), "x", "no name"},
  };
  for (const Refused& r : refused) {
    // A refusal gives its reason and no edits at all, so a caller cannot apply half a rename.
    RenameEdits no = doc->Rename(r.at, r.newName);
    EXPECT_TRUE(Contains(no.error, r.why)) << r.newName << ": " << no.error;
    EXPECT_TRUE(no.ranges.empty() && no.elsewhere.empty());
  }
  EXPECT_EQ(doc->PrepareRename(At(8, 12))->name, "twice");
  Krs command("read_memory(1, 4, 0)\n");
  EXPECT_EQ(command->PrepareRename(At(0, 3)), std::nullopt);
  // A statement that does not parse may hold uses: no rename until it does.
  Krs broken("include \"game.kxh\"\nvar i = 0\nvar = 2\nwait i += 1\n");
  EXPECT_TRUE(Contains(broken->Rename(At(1, 4), "j").error, "errors"));
  // Yet its names are found as it is typed.
  std::vector<ByteRange> uses = broken->References(At(1, 4), false);
  EXPECT_EQ(uses, (std::vector<ByteRange>{{{3, 5}, {3, 6}}}));
}

// Expects the innermost call still open at the cursor, and the zero-based number of the argument
// being typed. In "f(f(2, 1.0)" the inner call is closed, so the outer one is shown at argument 0.
// A parenthesis that only groups, as in "(1 + ", gives no signature.
TEST(KrsSignatureHelp, MarksTheArgumentUnderTheCursor) {
  struct Case {
    const char* marked;
    const char* label;  // null: none
    int active;
  };
  const Case cases[] = {
      {"include \"game.kxh\"\nfunction f(a: int, b: float) -> int\n return a\nend\nvar x = f(1, |", "f(a: int, b: float) -> int", 1},
      {"include \"game.kxh\"\nfunction f(a: int, b: float) -> int\n return a\nend\nvar x = f(f(2, 1.0)|", "f(a: int, b: float) -> int", 0},
      {"include \"game.kxh\"\nvar r = add(1, |", "add(a: int, b: int, var: out int)", 1},
      {"var r = read_memory(|", "read_memory(address: int, size: int, protect: int, result: out int)", 0},
      {"include \"game.kxh\"\nvar r = (1 + |", nullptr, 0},
      {"include \"game.kxh\"\nwait|", nullptr, 0},
  };
  for (const Case& c : cases) {
    Krs doc(c.marked);
    std::optional<Signature> sig = doc->SignatureHelp(doc.cursor);
    if (!c.label) {
      EXPECT_EQ(sig, std::nullopt) << c.marked;
      continue;
    }
    ASSERT_TRUE(sig) << c.marked;
    EXPECT_EQ(sig->label, c.label);
    EXPECT_EQ(sig->active, c.active) << c.marked;
    // Checked before the line below uses the number as an index.
    ASSERT_LT(static_cast<size_t>(sig->active), sig->parameters.size());
    // Each parameter is a pair of offsets into the label, with the end excluded, hence the length
    // to - from.
    auto [from, to] = sig->parameters[sig->active];
    std::string_view param = std::string_view(sig->label).substr(from, to - from);
    EXPECT_EQ(param.find(": out"), std::string_view::npos) << param;  // a result is no argument
  }
}

// Names from the include, such as LIMIT, do not appear, nor does the call h() at the end. The beep
// listed must be the document's own number 30, though game.kxh declares one with number 20.
TEST(KrsSymbols, ListTheDocumentsOwnDeclarations) {
  Krs doc("include \"game.kxh\"\nconst N = 2\nglobal g: float at 4\nnative f(a: int) -> int at 0x401000 cdecl\n"
          "function h()\nend\nopcode beep 30 (n: int)\nh()\n");
  std::vector<Symbol> symbols = doc->Symbols();
  std::vector<std::string> names;
  for (const Symbol& s : symbols) names.push_back(s.name + " " + s.detail);
  // Name and detail are joined with a space, so a single comparison checks both together with
  // their order.
  EXPECT_EQ(names, (std::vector<std::string>{"N int = 2", "g float at 4", "f native (a: int) -> int", "h ()",
                                             "beep opcode 30 (n: int)"}));
  EXPECT_EQ(symbols[1].kind, SymbolKind::kGlobal);
  EXPECT_EQ(doc.Text(symbols[1].selection), "g");
}

// A game description is checked as an included file, and its names lead to their
// uses in the scripts that include it only through them (UsesOf).
TEST(KxhDocument, IsAnalysedAsIncluded) {
  Files files;
  TestDocument game("opcode wait 1 () role wait\nopcode beep 20 (n: int, m: float)\nvar x = 1\n", AnalyseKxh,
                    files.For("/w/game.kxh"));
  std::vector<Diagnostic> got = game->Diagnostics();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "an included file holds declarations only");
  EXPECT_EQ(got[0].range.start, (BytePos{2, 0}));
  std::vector<Symbol> symbols = game->Symbols();
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[1].name, "beep");
  std::optional<HoverText> hover = game->Hover(At(1, 9));
  ASSERT_TRUE(hover);
  EXPECT_TRUE(Contains(hover->markdown, "line 2")) << hover->markdown;
  EXPECT_EQ(game->DefinitionAnywhere(At(1, 9)), (Location{"", {{1, 7}, {1, 11}}}));
  // The description includes nothing, so no file was read for it.
  EXPECT_TRUE(game->FilesRead().empty());
}

// Every prefix of a script, as it is typed, and random text: each feature answers
// anywhere without a fault (the sanitizers watch).
TEST(KrsRobustness, EveryPrefixAndRandomText) {
  const std::string script = kScript;
  // The fixed seed repeats the same texts on each run, so a text that causes a fault can be met
  // again.
  std::mt19937 rng(7);
  // Asks for each feature at every third column of each line. The <= lets a column equal to the
  // line's length be tried, a place just past its last byte. Answers are dropped, as the point is
  // that each call returns.
  auto probe = [](const TestDocument& doc) {
    doc->Diagnostics();
    doc->Symbols();
    for (int line = 0; line < doc.lines.LineCount(); ++line)
      for (int column = 0; column <= static_cast<int>(doc.lines.Line(line).size()); column += 3) {
        doc->Hover({line, column});
        doc->Complete({line, column});
        doc->SignatureHelp({line, column});
        doc->DefinitionAnywhere({line, column});
        doc->ReferencesAnywhere({line, column}, true);
        doc->Rename({line, column}, "renamed");
      }
  };
  // Cuts after every second byte, starting with the empty text, so words, strings and blocks are
  // left open at many places.
  for (size_t cut = 0; cut <= script.size(); cut += 2) probe(Krs(script.substr(0, cut)));
  static const char* kWords[] = {"var", "x", "=", "+=", "1", "2.5", "(", ")", ",", "if", "then", "else", "end",
                                 "while", "do", "loop", "break", "wait", "not", "and", "<", "function", "f", "->",
                                 "int", ":", "return", "start", "\"a.kx\"", "stop", "params", "global", "at",
                                 "const", "native", "opcode", "role", "test", "include", "\"game.kxh\"", "\n",
                                 "\"open", "f(", "beep", "\xC3\xA9"};
  for (int n = 0; n < 150; ++n) {
    std::string text;
    for (int i = 0, len = 1 + static_cast<int>(rng() % 30); i < len; ++i)
      text += std::string(kWords[rng() % std::size(kWords)]) + " ";
    probe(Krs(text));
    // The temporary Files lives until this whole statement ends, so its reader stays valid
    // throughout the probe.
    probe(TestDocument(text, AnalyseKxh, Files().For("/w/game.kxh")));
  }
  // Many more, only analysed: the compiler generates code for what it could parse of
  // each, which kxc never does for a file with errors.
  static const char* kCalls[] = {"is_key_pressed(", "read_memory(", "call_function(", "twice(", "beep(", "float(",
                                 "int(", "set(", "out", "text", "list", "thiscall", "or", "==", ">=", "-", "elseif"};
  for (int n = 0; n < 3000; ++n) {
    // The include comes first so that the random words after it can name the game's opcodes, such
    // as beep and set.
    std::string text = "include \"game.kxh\"\n";
    for (int i = 0, len = 1 + static_cast<int>(rng() % 40); i < len; ++i)
      text += std::string(rng() % 3 ? kWords[rng() % std::size(kWords)] : kCalls[rng() % std::size(kCalls)]) + " ";
    Krs doc(text);
    doc->Diagnostics();
  }
}

// Files are looked up by their path as a string, so two spellings of one file would count as two.
// Backslashes become slashes, a doubled or trailing slash goes, and ".." removes the folder before
// it: in /w/./a/../game.kxh it takes away a. With nothing to remove, ".." stays at the start of a
// relative path and is dropped at the root.
TEST(KrsPaths, NormalPathSpellsOneFileOneWay) {
  const std::pair<const char*, const char*> cases[] = {
      {"/w/./a/../game.kxh", "/w/game.kxh"},
      {"C:\\kit\\sub\\..\\standin.kxh", "C:/kit/standin.kxh"},
      {"a//b/", "a/b"},
      {"../x.kxh", "../x.kxh"},
      {"/../x", "/x"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(NormalPath(in), out) << in;
}

}  // namespace
}  // namespace kxls
