// The script-author docs against the code: the command table and the command
// sections of docs/commands.md must name exactly the registered commands, and every
// kxasm example in docs/ must assemble.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_table.h"
#include "engine/debug_channel.h"
#include "kxasm.h"
#include "kxdis.h"

#ifndef KRIX_DOCS_DIR
#error "KRIX_DOCS_DIR must name the docs folder"
#endif

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so callers test
// the result for emptiness before they rely on it.
std::string ReadDoc(const char* name) {
  std::string path = std::string(KRIX_DOCS_DIR) + "/" + name;
  std::string text;
  // Binary mode leaves carriage returns in the text; Lines() takes them off.
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
  }
  return text;
}

// Splits at '\n' and drops one trailing '\r', so LF and CRLF files compare alike. A final newline
// adds no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  // A string of blanks only has no first character to keep, and substr from npos would throw,
  // hence the separate case. For "  ab " b is 2 and e is 3, which gives two characters.
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Expects a row that begins with '|'. A cell is stored when its closing '|' is met, so "| 1500 |
// 0x05DC |" gives "1500" and "0x05DC", and text after the last '|' is not returned.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '|') {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

// One table row as written. hex stays text so that its comparison with HexOf() also checks the
// prefix, the padding and the letter case.
struct Row {
  long opcode;
  std::string hex;
  std::string name;
  std::string operands;
};

// Rows of the table under "## Command table" whose first cell is a number.
std::vector<Row> CommandTableRows(const std::vector<std::string>& lines) {
  std::vector<Row> rows;
  bool inSection = false;
  for (const std::string& line : lines) {
    // Every "## " heading sets the flag anew, so the next one ends the section. A "### " heading
    // does not match the prefix and leaves the flag as it is.
    if (line.rfind("## ", 0) == 0) inSection = line == "## Command table";
    if (!inSection || line.empty() || line[0] != '|') continue;
    std::vector<std::string> c = Cells(line);
    // Drops the title row and the dashed separator, whose first cells hold more than digits. The
    // empty cell needs its own test, because find_first_not_of finds nothing in it and it would
    // pass for a number.
    if (c.size() < 3 || c[0].empty() || c[0].find_first_not_of("0123456789") != std::string::npos) continue;
    std::string name = c[2];
    if (name.size() >= 2 && name.front() == '`' && name.back() == '`') name = name.substr(1, name.size() - 2);
    // The operands column is the fourth; a row without it gets an empty string, which DocForm()
    // never returns, so the operand test reports it.
    rows.push_back({std::strtol(c[0].c_str(), nullptr, 10), c[1], name, c.size() > 3 ? c[3] : ""});
  }
  return rows;
}

// One "### " section of commands.md. operands stays empty when the section has no matching line.
struct Section {
  long opcode;
  std::string name;
  std::string operands;               // the "Operands: ..." line, without the full stop
  std::vector<std::string> examples;  // kxasm blocks under the heading
};

// Looks at lines from `from` up to but not including `to`. Both fences must match the whole line,
// so an indented fence is not seen, and a block still open at `to` is not returned.
std::vector<std::string> KxasmBlocks(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::vector<std::string> blocks;
  bool in = false;
  std::string block;
  for (size_t i = from; i < to; ++i) {
    if (!in && lines[i] == "```kxasm") {
      in = true;
      block.clear();
    } else if (in && lines[i] == "```") {
      in = false;
      blocks.push_back(block);
    } else if (in) {
      block += lines[i] + "\n";
    }
  }
  return blocks;
}

// "### 1500 end_this_script" headings with the examples up to the next heading.
std::vector<Section> CommandSections(const std::vector<std::string>& lines) {
  std::vector<Section> sections;
  std::vector<size_t> starts;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Headings of every level are recorded, not only "### ", so that a following "## " heading
    // also ends a command's section.
    if (lines[i].rfind("#", 0) == 0) starts.push_back(i);
  }
  // The end of the file serves as a last heading, so the final section has an end too and starts[k
  // + 1] is valid throughout the loop below.
  starts.push_back(lines.size());
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    const std::string& h = lines[starts[k]];
    if (h.rfind("### ", 0) != 0) continue;
    std::istringstream in(h.substr(4));
    Section s{};
    std::string rest;
    // Exactly two words must follow the hashes: the read of a third has to fail. A heading of
    // another form fails the test but does not stop the scan of the remaining sections.
    if (!(in >> s.opcode >> s.name) || (in >> rest)) {
      ADD_FAILURE() << "command heading not of the form '### <opcode> <name>': " << h;
      continue;
    }
    s.examples = KxasmBlocks(lines, starts[k] + 1, starts[k + 1]);
    for (size_t i = starts[k] + 1; i < starts[k + 1]; ++i) {
      const std::string& l = lines[i];
      if (l.rfind("Operands: ", 0) == 0 && !l.empty() && l.back() == '.') {
        // "Operands: " is 10 characters and the full stop is one more, hence the 11. "Operands:
        // none." has 15 characters and gives the 4 of "none". The first matching line wins.
        s.operands = l.substr(10, l.size() - 11);
        break;
      }
    }
    sections.push_back(s);
  }
  return sections;
}

// The command word of each line of a kxasm block: labels and negation removed.
std::set<std::string> CommandWords(const std::string& block) {
  std::set<std::string> words;
  for (const std::string& raw : Lines(block)) {
    // Cuts the comment off at ';'. Without one, find gives npos and substr keeps the whole line.
    std::istringstream in(raw.substr(0, raw.find(';')));
    std::string w;
    // Skips any number of leading labels. When a line holds only labels, the failed read leaves
    // the last label in w, which the check for ':' before the insert then rejects.
    while (in >> w && w.size() > 1 && w.back() == ':') {
    }
    // Negation is taken off in both spellings, "not name" and "!name", so that a negated use still
    // counts as a use of the command.
    if (w == "not") in >> w;
    if (!w.empty() && w[0] == '!') w.erase(0, 1);
    if (!w.empty() && w.back() != ':') words.insert(w);
  }
  return words;
}

// Upper-case hex padded to four digits: 1500 gives "0x05DC".
std::string HexOf(long opcode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04lX", opcode);
  return buf;
}

// The assembler's operand layout as the docs write it: values plain, *variables* in
// italics, "names" in quotes, then the counted values and the lists.
std::string DocForm(const char* layout) {
  std::istringstream in(layout);
  std::string out, word, count;
  while (in >> word) {
    // Each layout word is "label:kind" or a bare word such as "list". Without a colon the label is
    // the whole word and kind is 0.
    size_t colon = word.find(':');
    std::string label = word.substr(0, colon);
    char kind = colon == std::string::npos ? 0 : word[colon + 1];
    std::string part;
    if (word == "list") part = "list ... `end`";
    else if (word == "results") part = "*results* ... `end`";
    else if (kind == 'V') part = "*" + label + "*";
    else if (kind == 'N') part = "\"" + label + "\"";
    else if (kind == 'a') part = count + " " + label;
    else part = label;
    // Remembers the label of a count for the 'a' operand after it. "count:n value:a" becomes
    // "count; count value": the first word is written plain and stored, the second is put behind
    // it.
    if (kind == 'n') count = label;
    out += (out.empty() ? "" : "; ") + part;
  }
  return out.empty() ? "none" : out;
}

// The vectors are compared in order, so the rows must stand in the order of kCommandTable, and a
// missing, extra or repeated row fails.
TEST(CommandDocs, TheCommandTableListsExactlyTheRegisteredCommands) {
  std::vector<std::string> lines = Lines(ReadDoc("commands.md"));
  ASSERT_FALSE(lines.empty()) << "cannot read " << KRIX_DOCS_DIR << "/commands.md";
  std::vector<Row> rows = CommandTableRows(lines);
  std::vector<std::pair<long, std::string>> documented, registered;
  for (const Row& r : rows) {
    documented.emplace_back(r.opcode, r.name);
    EXPECT_EQ(r.hex, HexOf(r.opcode)) << "hex column of " << r.opcode;
  }
  for (const krix::CommandEntry& e : krix::kCommandTable) registered.emplace_back(e.opcode, e.name);
  EXPECT_EQ(documented, registered);
}

// The operands are written twice in commands.md, in the table and in each section; both are held
// against the one layout the assembler reports, so the two places cannot drift apart.
TEST(CommandDocs, OperandListsAgreeWithTheAssemblersLayouts) {
  std::vector<std::string> lines = Lines(ReadDoc("commands.md"));
  ASSERT_FALSE(lines.empty());
  for (const Row& r : CommandTableRows(lines)) {
    const char* layout = kxasm::LayoutTextOf(static_cast<int>(r.opcode));
    // An assertion rather than an expectation, because DocForm() builds a stream from the pointer
    // and must not get null.
    ASSERT_NE(layout, nullptr) << r.name;
    EXPECT_EQ(r.operands, DocForm(layout)) << "table row of " << r.name;
  }
  for (const Section& s : CommandSections(lines)) {
    const char* layout = kxasm::LayoutTextOf(static_cast<int>(s.opcode));
    ASSERT_NE(layout, nullptr) << s.name;
    EXPECT_EQ(s.operands, DocForm(layout)) << "section of " << s.name;
  }
}

TEST(CommandDocs, EachCommandHasOneSectionWhoseExamplesUseItAndAssemble) {
  std::vector<std::string> lines = Lines(ReadDoc("commands.md"));
  ASSERT_FALSE(lines.empty());
  std::vector<Section> sections = CommandSections(lines);
  std::vector<std::pair<long, std::string>> documented, registered;
  // Sections are grouped by topic, so only the set counts (and no command twice).
  for (const Section& s : sections) documented.emplace_back(s.opcode, s.name);
  for (const krix::CommandEntry& e : krix::kCommandTable) registered.emplace_back(e.opcode, e.name);
  // Only the documented list is sorted. The registered one keeps its table order, so equality also
  // relies on kCommandTable being in ascending opcode order.
  std::sort(documented.begin(), documented.end());
  EXPECT_EQ(documented, registered);

  for (const Section& s : sections) {
    // Stops the test at the first section without an example; the sections after it are then not
    // examined.
    ASSERT_FALSE(s.examples.empty()) << s.name << " has no kxasm example";
    bool used = false;
    for (const std::string& block : s.examples) {
      kxasm::Result r = kxasm::Assemble(block);
      for (const kxasm::Diagnostic& d : r.errors)
        ADD_FAILURE() << "example of " << s.name << ": " << kxasm::FormatDiagnostic("example", d) << "\n" << block;
      // One block that uses the command is enough. The others may show related commands, but they
      // still have to assemble.
      used = used || CommandWords(block).count(s.name) > 0;
    }
    EXPECT_TRUE(used) << "no example of " << s.name << " uses it";
  }
}

TEST(CommandDocs, EveryKxasmExampleInTheDocsAssembles) {
  for (const char* doc : {"commands.md", "kxasm.md", "script-format.md"}) {
    std::vector<std::string> lines = Lines(ReadDoc(doc));
    ASSERT_FALSE(lines.empty()) << "cannot read " << doc;
    // Scans the whole document, so examples outside the command sections are covered as well.
    for (const std::string& block : KxasmBlocks(lines, 0, lines.size())) {
      kxasm::Result r = kxasm::Assemble(block);
      EXPECT_TRUE(r.ok) << doc << ":\n" << block;
      for (const kxasm::Diagnostic& d : r.errors) ADD_FAILURE() << doc << ": " << kxasm::FormatDiagnostic("example", d);
      // Assembling without an error is not enough: a block that yields no code, and so shows no
      // command, fails too.
      EXPECT_FALSE(r.code.empty() && r.ok) << doc << ": an example with no code:\n" << block;
    }
  }
}

TEST(CommandDocs, EveryKxasmExampleInTheDocsComesBackFromTheDisassembler) {
  for (const char* doc : {"commands.md", "kxasm.md", "script-format.md"}) {
    std::vector<std::string> lines = Lines(ReadDoc(doc));
    for (const std::string& block : KxasmBlocks(lines, 0, lines.size())) {
      kxasm::Result r = kxasm::Assemble(block);
      if (!r.ok) continue;  // reported by the test above
      // The names come from the example's own text, so what it declares is known to the
      // disassembler in the second pass.
      kxdis::OpcodeNames names;
      std::vector<kxasm::Diagnostic> errors;
      ASSERT_TRUE(kxdis::ReadOpcodeNames(block, &names, &errors)) << block;
      const kxdis::OpcodeNames* withNames = &names;
      // Runs once without names and once with them; both texts must assemble again. The cast gives
      // both list elements the same type, without which the list's type could not be deduced.
      for (const kxdis::OpcodeNames* n : {static_cast<const kxdis::OpcodeNames*>(nullptr), withNames}) {
        std::string text = kxdis::Disassemble(r.code, n);
        kxasm::Result back = kxasm::Assemble(text);
        // Compares the code, not the text, so the disassembler is free to lay out its output
        // differently from the example.
        EXPECT_TRUE(back.ok && back.code == r.code) << doc << ":\n" << block << "\ngave\n" << text;
      }
    }
  }
}

// Counts of the commands that the prose gives ("27 commands", "1500 to 1526",
// "1527 to 32767", "1527 and up") must be the table's: a row added without them
// fails here.
TEST(CommandDocs, EveryCountOfTheCommandsInTheProseIsTheTables) {
  // Takes the last entry's opcode as the highest, which holds while the table ascends.
  const int last = krix::kCommandTable[krix::kCommandCount - 1].opcode;
  const std::regex patterns[] = {
      std::regex(R"(\b(\d+) (script )?commands\b)"),
      std::regex(R"(\b1500 to (\d+)\b)"),
      std::regex(R"(\b(1[5-9]\d\d) to 32767\b)"),
      std::regex(R"(\b(1[5-9]\d\d) and up\b)"),
  };
  // Runs parallel to patterns: entry k is the number that group 1 of pattern k must hold. With a
  // last opcode of 1526, "1500 to" expects 1526 and the two open ranges expect 1527.
  const long expected[] = {krix::kCommandCount, last, last + 1, last + 1};
  int found = 0;
  for (const char* doc : {"commands.md", "kxasm.md", "script-format.md", "text-files.md", "install.md",
                          "architecture.md", "../README.md"}) {
    std::vector<std::string> lines = Lines(ReadDoc(doc));
    ASSERT_FALSE(lines.empty()) << "cannot read " << doc;
    for (size_t i = 0; i < lines.size(); ++i) {
      for (size_t k = 0; k < 4; ++k) {
        // A default-constructed sregex_iterator marks the end, so several counts on one line are
        // each checked.
        for (std::sregex_iterator m(lines[i].begin(), lines[i].end(), patterns[k]), end; m != end; ++m) {
          ++found;
          EXPECT_EQ(std::strtol((*m)[1].str().c_str(), nullptr, 10), expected[k])
              << doc << ":" << i + 1 << ": " << lines[i];
        }
      }
    }
  }
  // Without this, prose reworded so that no pattern matches would pass with nothing checked. The
  // minimum is for all patterns together, not for each one.
  EXPECT_GE(found, 4) << "the counts in the prose are no longer found: update this test";
}

// The anchor a Markdown heading gets: lower case, punctuation dropped, spaces to '-'.
std::string Slug(const std::string& heading) {
  // Each space gives its own '-', and dropped characters do not join their neighbours: "A & B"
  // becomes "a--b". Bytes outside ASCII are dropped as well.
  std::string slug;
  for (char c : heading) {
    if (c >= 'A' && c <= 'Z') slug += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') slug += c;
    else if (c == ' ') slug += '-';
  }
  return slug;
}

std::set<std::string> Anchors(const std::string& text) {
  std::set<std::string> anchors;
  for (const std::string& line : Lines(text)) {
    size_t hashes = line.find_first_not_of('#');
    // Position 0 means no leading '#', and npos means an empty line or one of hashes only. A space
    // must follow the hashes, so "#name" is no heading.
    if (hashes == 0 || hashes == std::string::npos || line[hashes] != ' ') continue;
    anchors.insert(Slug(line.substr(hashes + 1)));
  }
  return anchors;
}

TEST(CommandDocs, EveryLinkBetweenTheDocsLeadsToAFileAndHeading) {
  const char* docs[] = {"commands.md", "kxasm.md", "script-format.md", "text-files.md", "install.md", "../README.md"};
  for (const char* doc : docs) {
    std::string text = ReadDoc(doc);
    ASSERT_FALSE(text.empty()) << "cannot read " << doc;
    // ReadDoc() starts from the docs folder, while a link is relative to the page it stands on. A
    // link "docs/kxasm.md" in ../README.md is therefore read as "../docs/kxasm.md".
    std::string dir = std::string(doc).rfind("../", 0) == 0 ? "../" : "";
    for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
      size_t close = text.find(')', at);
      if (close == std::string::npos) break;
      std::string link = text.substr(at + 2, close - at - 2);
      // Links with a scheme lead outside the docs and are not followed.
      if (link.find("://") != std::string::npos) continue;
      size_t hash = link.find('#');
      // "kxasm.md#labels" splits into file and heading. "#labels" leaves the file empty, which
      // means the linking page itself; with no '#', substr keeps the whole link.
      std::string file = link.substr(0, hash);
      std::string target = file.empty() ? std::string(doc) : dir + file;  // relative to the linking file
      std::string linked = ReadDoc(target.c_str());
      EXPECT_FALSE(linked.empty()) << doc << " links to missing " << link;
      // The heading is looked up only when the page could be read, so a missing page is reported
      // once and not a second time as a missing heading.
      if (hash != std::string::npos && !linked.empty())
        EXPECT_EQ(Anchors(linked).count(link.substr(hash + 1)), 1u) << doc << " links to missing heading " << link;
    }
  }
}

// The debug channel is where a player finds out which script went wrong: the pages
// show its two line forms, and every example line carries a reason the library
// really writes, as it writes it.
TEST(CommandDocs, EveryDebugLineTheDocsShowHasAReasonTheLibraryWrites) {
  // Expands the library's own list of reasons to their texts, so a reason added there is accepted
  // here without a change. Being static, the array can be used by the lambda below without a
  // capture.
  static const char* const kReasons[] = {
#define KRIX_DOC_REASON(name, text) text,
      KRIX_DEBUG_REASONS(KRIX_DOC_REASON)
#undef KRIX_DOC_REASON
  };
  auto known = [](std::string reason) {
    // Takes off a detail in parentheses at the end: "held: an opcode with no command (1600)" is
    // looked up without " (1600)".
    if (!reason.empty() && reason.back() == ')') reason = reason.substr(0, reason.rfind(" ("));
    for (const char* r : kReasons)
      if (reason == r) return true;
    return false;
  };
  // "KRIX: <place>: <reason>" inside `code` or on a line of its own.
  const std::regex line(R"((?:^|`)(KRIX: [^`<]*?[^ `]: ([^`]*))(?:`|$))");
  int examples = 0;
  for (const char* doc : {"install.md", "commands.md", "text-files.md"}) {
    std::string text = ReadDoc(doc);
    ASSERT_FALSE(text.empty()) << "cannot read " << doc;
    for (const std::string& l : Lines(text)) {
      for (std::sregex_iterator m(l.begin(), l.end(), line), end; m != end; ++m) {
        ++examples;
        EXPECT_TRUE(known((*m)[2].str())) << doc << ": no such reason in: " << (*m)[1].str();
      }
    }
  }
  // Guards against a pass with nothing checked, should the pages or the pattern change so that no
  // example line matches.
  EXPECT_GE(examples, 4) << "the example lines are no longer found: update this test";
  std::string players = ReadDoc("install.md");
  // The general forms are searched for as plain text, since the pattern above passes over them.
  for (const char* form : {"KRIX: <script> +<offset>: <reason>", "KRIX: <file>: <reason>"})
    EXPECT_NE(players.find(form), std::string::npos) << "install.md does not show " << form;
}

}  // namespace
