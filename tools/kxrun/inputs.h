// What kxrun puts into the stand-in game's folders: add-on files (sources assembled
// first), text files, and the code of the game's own scripts. A line map that kxasm
// wrote beside a .kx (NAME.map) gives that script its source lines.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "debug_names.h"
#include "options.h"

namespace kxrun {

// Offset of a command and the source line that wrote it.
struct SourceLine {
  uint32_t offset;
  int line;
  std::string file;  // from a line map; empty: the CodeFile's source
};

struct CodeFile {
  std::string name;    // its name in krix\ (for the game's code: the file's own name)
  std::vector<uint8_t> bytes;
  std::string from;    // the path the author gave (or folder + name)
  std::string source;  // the .kxs it was assembled from (or its line map names), or empty
  std::vector<SourceLine> lines;  // ascending; empty without a source
  DebugNames names;               // from the compiler or the map's name lines
  // The source's own .opcode lines: name, number, layout (empty when none).
  struct Named {
    std::string name;
    uint16_t opcode;
    std::string layout;
    bool hasLayout;
  };
  std::vector<Named> opcodeNames;
  // The source's labels, by the offset of the command each stands before; ascending.
  std::vector<std::pair<uint32_t, std::string>> labels;
  // The label at `offset`, or null.
  const std::string* LabelAt(int64_t offset) const;

  // "file.kxs:12" for the command at `offset`, or empty.
  std::string SourceAt(int64_t offset) const;
};

struct TextFile {
  std::string name;  // in KRIX\KRIX_TEXT\ .
  std::vector<uint8_t> bytes;
  std::string from;
};

struct Inputs {
  std::vector<CodeFile> addons;
  std::vector<TextFile> texts;
  bool hasHostCode = false;
  CodeFile host;
  std::vector<std::string> notes;  // files taken with a remark, or left out, and why
  // Sources that did not assemble or compile, and the messages of each: the others
  // run all the same, and the run ends with the status of a bad input.
  std::vector<std::string> unbuilt;
  std::vector<std::string> buildErrors;
};

// Reads every input before the game starts. False when an input cannot be used, or
// nothing is left to run: `errors` then says why, and nothing has been written
// anywhere. A source that does not build is not such an input: it goes to
// `unbuilt`, its messages (file:line:column) to `buildErrors`.
bool GatherInputs(const Options& options, Inputs* out, std::vector<std::string>* errors);

// A path as the author wrote it, in the form this process opens: under Wine an
// absolute Unix path (/home/...) is reached through drive Z:. Made absolute, since
// the stand-in game makes a working folder of its own current.
std::string OpenablePath(const std::string& written);

}  // namespace kxrun
