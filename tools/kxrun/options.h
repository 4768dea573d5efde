// kxrun's command line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kxrun {

// A key held over a range of passes (1-based, inclusive).
struct KeyHold {
  uint8_t key;        // Windows virtual-key code
  std::string name;   // the key as written
  std::string written;  // the whole KEY@PASSES, for messages
  int first;
  int last;           // INT32_MAX for "from first on"
};

struct Options {
  std::vector<std::string> inputs;   // folders and files
  int build = 0;
  int passes = 10;
  int cap = 10000;                   // commands in one visit before it is cut off
  bool nextBeforeVisit = false;      // the host loop reads `next` before each visit
  std::vector<KeyHold> holds;
  std::string hostFile;              // code for the game's own scripts
  std::vector<int32_t> hostEntries;  // further host scripts, by offset in hostFile
  std::vector<std::string> textKeys;
  bool trace = false;
  std::string jsonPath;              // "-" for stdout
  std::string krixPath;              // empty: beside kxrun.exe, else the build's
  bool help = false;
};

// False with a message for a command line that cannot be run; the message names the
// argument at fault.
bool ParseOptions(int argc, char** argv, Options* out, std::string* error);

// The text of --help.
const char* UsageText();

// "K", "F5", "SPACE", "0x4B", "75" -> virtual-key code; 0 for none of these.
uint8_t KeyCode(const std::string& name);

}  // namespace kxrun
