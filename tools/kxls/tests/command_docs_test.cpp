// The hover's summaries, generated from docs/commands.md: one for every command the
// assembler knows by name, taken from that command's own section.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "command_docs.h"
#include "command_info.h"

namespace kxls {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A section's text with its line breaks as spaces, as the summaries join them.
std::string Section(const std::string& page, int opcode, const char* name) {
  std::string heading = "### " + std::to_string(opcode) + " " + name + "\n";
  size_t start = page.find(heading);
  if (start == std::string::npos) return "";
  size_t end = page.find("\n#", start + heading.size());
  std::string text = page.substr(start, end - start);
  for (char& ch : text)
    if (ch == '\n') ch = ' ';
  return text;
}

TEST(CommandDocs, EveryCommandHasTheFirstSentenceOfItsSection) {
  std::string page = Read(std::string(KRIX_DOCS_DIR) + "/commands.md");
  ASSERT_FALSE(page.empty());
  for (const kxasm::CommandInfo& c : kxasm::Commands()) {
    const CommandDoc* doc = FindCommandDoc(c.opcode);
    ASSERT_NE(doc, nullptr) << c.name;
    EXPECT_STREQ(doc->name, c.name);
    std::string summary = doc->summary;
    ASSERT_GE(summary.size(), 10u) << c.name;
    EXPECT_EQ(summary.back(), '.') << c.name;
    if (c.opcode < 1500) continue;  // the game's control flow is in script-format.md
    std::string section = Section(page, c.opcode, c.name);
    ASSERT_FALSE(section.empty()) << c.name;
    // A section that only refers to another ("See 1510.") takes that one's sentence.
    bool refers = section.find("See 1") != std::string::npos && summary.find(". As 1") != std::string::npos;
    if (!refers) {
      EXPECT_NE(section.find(summary.substr(0, 40)), std::string::npos) << c.name << ": " << summary;
    }
  }
  EXPECT_EQ(FindCommandDoc(1527), nullptr);
}

}  // namespace
}  // namespace kxls
