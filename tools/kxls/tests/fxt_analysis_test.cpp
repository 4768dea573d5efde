// The .fxt analyser: a warning for each thing the library's line cutting does
// silently, at the bytes it is about, and none for a file it reads as written.
#include <gtest/gtest.h>

#include "test_document.h"

namespace kxls {
namespace {

// Runs the .fxt analyser over small texts and compares what it reports with written-out
// expectations. Each text goes through a wrapper that hands it to AnalyseFxt, and the tests reach
// the analysis through the wrapper's arrow. One test walks a table of texts and their warnings,
// the other reads the keys back as symbols. Places are zero-based lines and byte columns, while a
// line number inside a message counts from one.
struct Fxt : TestDocument {
  explicit Fxt(std::string_view text) : TestDocument(text, AnalyseFxt) {}
};

// One warning a text must cause: the exact bytes it covers, and a piece its message must contain,
// so the rest of the wording can change freely.
struct Expected {
  ByteRange range;
  const char* part;
};

TEST(FxtDiagnostics, WarnWhereTheLibraryCutsSilently) {
  // Long enough to pass the 511-byte limit: "K " and 600 letters make 602 bytes, so the warning
  // covers bytes 511 to 602. The last case puts 511 bytes before NEXTKEYX, which makes that word
  // the key of the line that goes on: it ends at 519 and the line at 524.
  const std::string kLong(600, 'a');
  struct Case {
    const char* what;
    std::string text;
    std::vector<Expected> warnings;
  };
  const Case cases[] = {
      {"a file read as written", "HELLO Hello world\r\nRADAR1 Radar on ; a comment\n; comment\n\nRADAR0\tRadar off\nE \n", {}},
      {"a key past 7 characters", "ABCDEFGHIJ Text\n", {{{{0, 0}, {0, 10}}, "is stored as 'ABCDEFG'"}}},
      {"a key alone", "x y\nHELLO\n", {{{{1, 0}, {1, 5}}, "'HELLO' stands alone on its line and adds nothing"}}},
      {"a key alone before CR LF", "HELLO\r\nx y\r\n", {{{{0, 0}, {0, 5}}, "stands alone"}}},
      {"a key alone before a comment", "HELLO;Hello\n", {{{{0, 0}, {0, 5}}, "stands alone"}}},
      {"a key alone at the end", "x y\nLAST", {{{{1, 0}, {1, 4}}, "stands alone"}}},
      {"a line that starts with a space", " text\n", {{{{0, 0}, {0, 1}}, "empty key"}}},
      {"an indented comment is an entry too", "\t; note\n", {{{{0, 0}, {0, 1}}, "empty key"}}},
      {"a key given twice, in any case", "HELLO a\nhello b\n", {{{{1, 0}, {1, 5}}, "given again (line 1 has it)"}}},
      {"two keys cut to the same 7",
       "RADAR_ON1 a\nRADAR_ON2 b\n",
       {{{{0, 0}, {0, 9}}, "stored as 'RADAR_O'"},
        {{{1, 0}, {1, 9}}, "stored as 'RADAR_O'"},
        {{{1, 0}, {1, 9}}, "given again (line 1 has it, cut to 'RADAR_O')"}}},
      // The mark says UTF-8 and is read past: the first key starts after it.
      {"a byte-order mark", "\xEF\xBB\xBFHI there\n", {}},
      {"a key after a byte-order mark", "\xEF\xBB\xBFHELLO a\nhello b\n", {{{{1, 0}, {1, 5}}, "given again (line 1 has it)"}}},
      {"a long first key after a byte-order mark", "\xEF\xBB\xBF" "ABCDEFGHIJ x\n", {{{{0, 3}, {0, 13}}, "is stored as 'ABCDEFG'"}}},
      {"a Ctrl-Z at the very end", "A b\n\x1A", {}},
      {"text after a Ctrl-Z is not read", "A b\n\x1A" "ABCDEFGHIJ c\nLONELY\n", {{{{1, 0}, {1, 1}}, "Ctrl-Z"}}},
      {"a long line goes on as a line without a separator",
       "K " + kLong + "\n",
       {{{{0, 511}, {0, 602}}, "longer than 511 bytes"}}},
      {"a long line goes on as a line of its own",
       "K " + std::string(509, 'a') + "NEXTKEYX more\n",
       {{{{0, 511}, {0, 524}}, "longer than 511 bytes"}, {{{0, 511}, {0, 519}}, "'NEXTKEYX' is stored as 'NEXTKEY'"}}},
  };
  for (const Case& c : cases) {
    Fxt doc(c.text);
    std::vector<Diagnostic> got = doc->Diagnostics();
    // The counts must agree before the loop below indexes both lists by the same i. Warnings are
    // compared in order, so a table row lists them as the analyser gives them.
    ASSERT_EQ(got.size(), c.warnings.size()) << c.what << (got.empty() ? "" : ": " + got[0].message);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].severity, Severity::kWarning);
      EXPECT_EQ(got[i].range, c.warnings[i].range) << c.what << ": " << got[i].message;
      EXPECT_NE(got[i].message.find(c.warnings[i].part), std::string::npos) << c.what << ": " << got[i].message;
    }
  }
}

TEST(FxtSymbols, AreTheKeysWithTheirTexts) {
  Fxt doc("HELLO Hello world\r\n; comment\nRADAR1 Radar on\n");
  std::vector<Symbol> symbols = doc->Symbols();
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[0].name, "HELLO");
  EXPECT_EQ(symbols[0].detail, "Hello world");
  EXPECT_EQ(symbols[1].name, "RADAR1");
  EXPECT_EQ(symbols[1].selection, (ByteRange{{2, 0}, {2, 6}}));
}

}  // namespace
}  // namespace kxls
