// The .kxs analyser on small scripts: each feature at the places an author meets it.
#include <gtest/gtest.h>

#include <algorithm>

#include "kxasm.h"
#include "test_document.h"

namespace kxls {
namespace {

// Each test turns a short script into a document run through the .kxs analyser, asks it one editor
// question and compares the answer. A `|` in the script text marks the cursor: it is taken out,
// and its place is kept in `cursor`. Tests that ask at several places pass plain text and use At
// instead. Places are lines and columns from 0, columns in bytes, and a range ends just past its
// last byte.
struct Kxs : TestDocument {
  explicit Kxs(std::string_view marked) : TestDocument(marked, AnalyseKxs) {}
};

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The expected messages come from running the assembler on the same script, so rewording one there
// does not break this test.
TEST(KxsDiagnostics, AreTheAssemblersAtItsPlaces) {
  const std::string script =
      "        bogus 1\n"
      "        read_memory 1 4 0 5 ; an immediate where the result goes\n"
      "        end_script_named \"abcdefgh\"\n"
      "        jump @nowhere\n";
  Kxs doc(script);
  kxasm::Result assembled = kxasm::Assemble(script);
  std::vector<Diagnostic> got = doc->Diagnostics();
  // Fatal on a mismatch, because the loop below indexes `got` by the assembler's count.
  ASSERT_EQ(got.size(), assembled.errors.size() + assembled.warnings.size());
  size_t i = 0;
  // Errors come first, then warnings; the running index relies on the analyser keeping that order.
  for (const auto* list : {&assembled.errors, &assembled.warnings}) {
    for (const kxasm::Diagnostic& d : *list) {
      EXPECT_EQ(got[i].message, d.message);
      // The assembler counts lines and columns from 1, the editor side from 0: `bogus` after eight
      // spaces is 1:9 there and {0, 8} here.
      EXPECT_EQ(got[i].range.start, (BytePos{d.line - 1, d.column - 1})) << d.message;
      EXPECT_EQ(got[i].severity, d.warning ? Severity::kWarning : Severity::kError);
      ++i;
    }
  }
  // Each covers the token it is about.
  std::vector<std::string_view> covered;
  for (const Diagnostic& d : got) covered.push_back(doc.Text(d.range));
  // Sorted by text, so this check does not depend on which finding is an error and which a
  // warning.
  std::sort(covered.begin(), covered.end());
  EXPECT_EQ(covered, (std::vector<std::string_view>{"\"abcdefgh\"", "5", "@nowhere", "bogus"}));
}

TEST(KxsDiagnostics, CountColumnsOfTheFirstLineFromBeforeAByteOrderMark) {
  Kxs doc("\xEF\xBB\xBF  bogus\n  bogus\n");
  std::vector<Diagnostic> got = doc->Diagnostics();
  ASSERT_EQ(got.size(), 2u);
  // The mark's three bytes count as columns: with two spaces after it the word starts at byte 5.
  // The second line has no mark, so the same word starts at 2.
  EXPECT_EQ(got[0].range, (ByteRange{{0, 5}, {0, 10}}));
  EXPECT_EQ(got[1].range, (ByteRange{{1, 2}, {1, 7}}));
}

TEST(KxsHover, TellsACommandsLayoutAndDocsAndALabelsDefinition) {
  struct Case {
    const char* marked;
    std::vector<std::string> parts;  // empty: no hover
  };
  // A command is found by name, behind `not` or `!`, or by its number: 0x5DF is 1503, one below
  // read_memory's 1504. A name made by .opcode shows its declaration, and a label the line that
  // defines it. An operand such as `l:0` and an unknown command give no hover.
  const Case cases[] = {
      {"  read_m|emory 1 4 0 l:0",
       {"read_memory address size protect result:variable", "Opcode 1504 (0x05E0)", "Reads from the game's memory"}},
      {"  not is_key_pres|sed 0x20", {"is_key_pressed key", "A test: true while the key is held down."}},
      {"  !is_key_pres|sed 0x20", {"is_key_pressed key"}},
      {"  0x5D|F 1 4 2 0", {"write_memory address size value protect"}},
      {"  jump_if_f|alse @x\nx: end_this_script", {"jump_if_false target", "Opcode 77", "when the test result is false"}},
      {"  find_in_pool3|_near_point 1.0 2.0 3.0 4.0 0 g:0",
       {"x:float y:float z:float radius:float continue handle:variable", "no exclude operand"}},
      {".opcode add 8 a b sum:V\n  a|dd 1 2 g:0", {"add a b sum:variable", "The game's opcode 8", ".opcode add 8 a b sum:V"}},
      {".opcode w|ait 1\n  wait", {"The game's opcode 1 (0x0001), named at line 1"}},
      {"  get_host_build g:0\nloop:  end_this_script\n  jump @lo|op", {"Label `loop`, defined at line 2", "loop:  end_this_script"}},
      {"  jump @nowh|ere", {"not defined in this file"}},
      {"  read_memory 1 4 0 l:|0", {}},
      {"  bogu|s 1", {}},
  };
  for (const Case& c : cases) {
    Kxs doc(c.marked);
    std::optional<HoverText> hover = doc->Hover(doc.cursor);
    // Fatal, since the loop reads through the optional. A case without parts skips that loop, so
    // an absent hover is not dereferenced.
    ASSERT_EQ(hover.has_value(), !c.parts.empty()) << c.marked;
    for (const std::string& part : c.parts)
      EXPECT_TRUE(Contains(hover->markdown, part)) << c.marked << "\n" << hover->markdown;
  }
}

// Keeps the order of the items, so comparing with a whole list also checks the order in which they
// are offered.
std::vector<std::string> Labels(const std::vector<Completion>& items) {
  std::vector<std::string> out;
  for (const Completion& c : items) out.push_back(c.label);
  return out;
}

bool Has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(KxsCompletion, OffersCommandsWhereACommandGoes) {
  Kxs doc(".opcode wait 1\nloop:  is_k|\n");
  std::vector<Completion> items = doc->Complete(doc.cursor);
  std::vector<std::string> names = Labels(items);
  // The list is not narrowed by what is already typed: `end_this_script` is offered although the
  // cursor stands after `is_k`.
  for (const char* name : {"is_key_pressed", "end_this_script", "jump_if_false", "wait", "not", ".opcode", ".byte"})
    EXPECT_TRUE(Has(names, name)) << name;
  EXPECT_FALSE(Has(names, "@loop"));
  // Accepting an item must overwrite the typed `is_k`, columns 7 to 11 after `loop:` and two
  // spaces, or the line would read `is_kis_key_pressed`.
  for (const Completion& c : items) EXPECT_EQ(c.replace, (ByteRange{{1, 7}, {1, 11}})) << c.label;
  auto key = std::find_if(items.begin(), items.end(), [](const Completion& c) { return c.label == "is_key_pressed"; });
  EXPECT_EQ(key->detail, "is_key_pressed key");
  EXPECT_TRUE(Contains(key->documentation, "held down"));

  // A document with no text at all still counts as a place for a command.
  Kxs empty("|");
  EXPECT_TRUE(Has(Labels(empty->Complete(empty.cursor)), "read_memory"));
}

TEST(KxsCompletion, OffersLabelsWhereAnOperandGoes) {
  Kxs bare("loop: get_host_build g:0\nend:  jump |\n");
  // With nothing typed, a label is offered together with its `@`. The bare `end` is a separate
  // item, the word that closes an operand list, and is kept apart from the label of that name.
  EXPECT_EQ(Labels(bare->Complete(bare.cursor)), (std::vector<std::string>{"@loop", "@end", "end"}));

  Kxs afterAt("loop: get_host_build g:0\nlast:  jump @l|\n");
  std::vector<Completion> items = afterAt->Complete(afterAt.cursor);
  EXPECT_EQ(Labels(items), (std::vector<std::string>{"loop", "last"}));
  // The `@` stays outside the replaced range, which is why the labels above come without one here;
  // otherwise accepting would write `@@loop`.
  for (const Completion& c : items) EXPECT_EQ(afterAt.Text(c.replace), "l");
}

// Labels and .opcode names: definition, references, rename.
constexpr const char* kNames =
    ".opcode wait 1\n"
    "start:  wait\n"
    "loop:   is_key_pressed 0x20\n"
    "        jump_if_false @loop\n"
    "        wait\n"
    "        jump @loop\n";

BytePos At(int line, int column) { return {line, column}; }

TEST(KxsNames, GoToTheirDefinition) {
  Kxs doc(kNames);
  // The answer covers the name without its colon, and the question may fall on any byte of the
  // use: `loop` fills columns 23 to 27 after the `@`.
  EXPECT_EQ(doc->Definition(At(3, 25)), (ByteRange{{2, 0}, {2, 4}}));   // in "@loop"
  EXPECT_EQ(doc->Definition(At(2, 2)), (ByteRange{{2, 0}, {2, 4}}));    // on the definition itself
  EXPECT_EQ(doc->Definition(At(4, 10)), (ByteRange{{0, 8}, {0, 12}}));  // a use of "wait"
  EXPECT_EQ(doc->Definition(At(2, 12)), std::nullopt);                  // is_key_pressed is no name of the file
  Kxs undefined("  jump @nowhere");
  EXPECT_EQ(undefined->Definition(At(0, 10)), std::nullopt);
}

TEST(KxsNames, FindEveryUse) {
  Kxs doc(kNames);
  EXPECT_EQ(doc->References(At(5, 14), false), (std::vector<ByteRange>{{{3, 23}, {3, 27}}, {{5, 14}, {5, 18}}}));
  std::vector<ByteRange> all = doc->References(At(5, 14), true);
  ASSERT_EQ(all.size(), 3u);
  // The definition comes first here because it stands first in the source.
  EXPECT_EQ(all[0], (ByteRange{{2, 0}, {2, 4}}));
  EXPECT_EQ(doc->References(At(1, 9), true).size(), 3u);  // .opcode wait, two uses
}

TEST(KxsNames, RenameEveryPlaceOrSayWhyNot) {
  Kxs doc(kNames);
  EXPECT_EQ(doc->PrepareRename(At(3, 24))->name, "loop");
  // Built-in commands cannot be renamed, so the cursor on `is_key_pressed` offers nothing.
  EXPECT_EQ(doc->PrepareRename(At(2, 10)), std::nullopt);
  struct Case {
    BytePos at;
    const char* newName;
    size_t places;        // when it can be done
    const char* refusal;  // part of the reason when not
  };
  // Three places are one definition and two uses. Renaming to the same name is accepted and does
  // not count as a clash with itself. Labels and opcode names follow different rules: a leading
  // dot is fine for `.L1_x` but refused for `.wait`.
  const Case cases[] = {
      {At(3, 24), "again", 3, nullptr},
      {At(3, 24), ".L1_x", 3, nullptr},
      {At(3, 24), "loop", 3, nullptr},
      {At(3, 24), "start", 0, "already defined at line 2"},
      {At(3, 24), "9lives", 0, "cannot be a label name"},
      {At(3, 24), "a b", 0, "cannot be a label name"},
      {At(3, 24), "a;b", 0, "cannot be a label name"},
      {At(3, 24), "", 0, "cannot be a label name"},
      {At(4, 9), "pause", 3, nullptr},
      {At(4, 9), "power", 0, "cannot be an opcode name"},
      {At(4, 9), "not", 0, "cannot be an opcode name"},
      {At(4, 9), ".wait", 0, "cannot be an opcode name"},
      {At(2, 10), "x", 0, "no label or .opcode name here"},
  };
  for (const Case& c : cases) {
    RenameEdits edits = doc->Rename(c.at, c.newName);
    if (c.refusal) {
      EXPECT_TRUE(Contains(edits.error, c.refusal)) << c.newName << ": " << edits.error;
      // A refusal must carry no edits, or a client could apply half a rename.
      EXPECT_TRUE(edits.ranges.empty());
    } else {
      EXPECT_EQ(edits.error, "") << c.newName;
      EXPECT_EQ(edits.ranges.size(), c.places) << c.newName;
    }
  }
}

TEST(KxsNames, RenameIsRefusedWhereTheAssemblerStoppedReading) {
  std::string script = "loop: get_host_build g:0\n";
  // These lines use up the assembler's error limit before it reaches the jump. That use of `loop`
  // would be missed by a rename, leaving a jump to a name that is gone.
  for (size_t i = 0; i < kxasm::kMaxErrors; ++i) script += "  bogus\n";
  script += "  jump @loop\n";
  Kxs doc(script);
  EXPECT_TRUE(Contains(doc->Rename(At(0, 1), "top").error, "too many errors"));
}

TEST(KxsSignatureHelp, HighlightsTheOperandBeingTyped) {
  struct Case {
    const char* marked;
    const char* label;  // null: no help
    int active;
  };
  const char* readMemory = "read_memory address size protect result:variable";
  const char* callFunction = "call_function address n:count pops arguments... list... end";
  // `call_function` depends on its count. With 2, the values after `pops` are arguments until two
  // are given, so after `5` the cursor is at index 3 and after `5 6` in the list at 4. A count of
  // `u8:0` goes straight to the list. A count held in `l:0` is not known here, so the cursor stays
  // on the arguments however many are given.
  const Case cases[] = {
      {"  read_memory |", readMemory, 0},
      {"  read_memory 1 |", readMemory, 1},
      {"  read_memory 1 4 0 l:|0", readMemory, 3},
      {"  read_memory 1,4,|", readMemory, 2},
      {"  read_memory 1 4 0 l:0 9 |", readMemory, 4},  // past them all
      {"  call_function 0x400 2 0 5 |", callFunction, 3},
      {"  call_function 0x400 2 0 5 6 |", callFunction, 4},
      {"  call_function 0x400 u8:0 0 |", callFunction, 4},
      {"  call_function 0x400 l:0 0 5 6 7 |", callFunction, 3},
      {"  start_addon_script \"x.kx\" 1 2 |", "start_addon_script \"name\" list... end", 1},
      {"  start_addon_script \"x.kx\" 1 2 end |", "start_addon_script \"name\" list... end", 2},
      {".opcode add 8 a b sum:V\n  add 1 |", "add a b sum:variable", 1},
      {"  read_memory| 1", nullptr, 0},
      {"  end_this_script |", nullptr, 0},
      {".opcode wait 1\n  wait |", nullptr, 0},
      {"loop: |", nullptr, 0},
  };
  for (const Case& c : cases) {
    Kxs doc(c.marked);
    std::optional<Signature> sig = doc->SignatureHelp(doc.cursor);
    ASSERT_EQ(sig.has_value(), c.label != nullptr) << c.marked;
    // No help is a correct answer for the cases with a null label, such as a cursor still touching
    // the command's name or a command without operands.
    if (!sig) continue;
    EXPECT_EQ(sig->label, c.label) << c.marked;
    EXPECT_EQ(sig->active, c.active) << c.marked;
  }
}

TEST(KxsSignatureHelp, MarksEachOperandWordInTheLabel) {
  Kxs doc("  read_memory 1 |");
  std::optional<Signature> sig = doc->SignatureHelp(doc.cursor);
  ASSERT_TRUE(sig);
  std::vector<std::string> words;
  // Parameters are half-open offsets into the label: `address` is 12 to 19, right after
  // `read_memory` and its space.
  for (auto [start, end] : sig->parameters) words.push_back(sig->label.substr(start, end - start));
  EXPECT_EQ(words, (std::vector<std::string>{"address", "size", "protect", "result:variable"}));
}

TEST(KxsSymbols, ListLabelsAndOpcodeNamesInSourceOrder) {
  Kxs doc(".opcode wait 1\nstart:  wait\n.opcode add 8 a b sum:V\nloop: add 1 2 g:0\n  jump @loop\n");
  std::vector<Symbol> symbols = doc->Symbols();
  std::vector<std::string> names, details;
  for (const Symbol& s : symbols) names.push_back(s.name), details.push_back(s.detail);
  EXPECT_EQ(names, (std::vector<std::string>{"wait", "start", "add", "loop"}));
  // An opcode's detail repeats the operands as declared, `sum:V`, where hover and signature help
  // spell it `sum:variable`.
  EXPECT_EQ(details, (std::vector<std::string>{"opcode 1", "label", "opcode 8 a b sum:V", "label"}));
  ASSERT_EQ(symbols.size(), 4u);
  EXPECT_EQ(symbols[3].selection, (ByteRange{{3, 0}, {3, 4}}));
  // The range runs to the end of the statement, 17 bytes, while the selection covers just the
  // name.
  EXPECT_EQ(symbols[3].range, (ByteRange{{3, 0}, {3, 17}}));
}

}  // namespace
}  // namespace kxls
