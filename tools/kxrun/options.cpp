/*
 * Turns kxrun's command line into Options and holds the text of --help. ParseOptions walks the
 * words once and checks each value by itself, with ParseInt, ParsePasses and KeyCode. Rules that
 * join two options wait until all words are read, since options may come in any order. The first
 * fault ends the parse with one message and may leave Options partly filled. Paths are only stored
 * here; whether they exist is found out later.
 */
#include "options.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_layout.h"

namespace kxrun {

namespace {

// Takes the whole text or nothing: 12x fails because `end` stops at the x. Base 0 reads 0x4B as 75
// and a leading 0 as octal, so 010 is 8. `*out` is written only on success.
bool ParseInt(const std::string& s, long min, long max, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 0);
  if (*end || v < min || v > max) return false;
  *out = v;
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "3", "3-5", "3-" (from pass 3 on).
bool ParsePasses(const std::string& s, int* first, int* last) {
  size_t dash = s.find('-');
  long a, b;
  if (dash == std::string::npos) {
    if (!ParseInt(s, 1, INT_MAX, &a)) return false;
    *first = *last = static_cast<int>(a);
    return true;
  }
  // A text like "-3" fails here, as the part before its dash is empty.
  if (!ParseInt(s.substr(0, dash), 1, INT_MAX, &a)) return false;
  // The start is the minimum for the end, so 3-3 is one pass and 5-3 fails. An empty end becomes
  // INT_MAX, the mark ParseOptions knows as "no last pass".
  std::string rest = s.substr(dash + 1);
  if (rest.empty()) {
    b = INT_MAX;
  } else if (!ParseInt(rest, a, INT_MAX, &b)) {
    return false;
  }
  *first = static_cast<int>(a);
  *last = static_cast<int>(b);
  return true;
}

}  // namespace

// A single character is always taken as a key: 7 is the digit key, 0x37, and code 7 has to be
// written 0x7. Since 0 means "no such key", numeric codes start at 1.
uint8_t KeyCode(const std::string& written) {
  std::string n = Upper(written);
  if (n.size() == 1 && (std::isupper(static_cast<unsigned char>(n[0])) || std::isdigit(static_cast<unsigned char>(n[0]))))
    return static_cast<uint8_t>(n[0]);
  if (n.size() >= 2 && n[0] == 'F' && std::isdigit(static_cast<unsigned char>(n[1]))) {
    long f;
    // F5 gives 0x70 + 5 - 1 = 0x74. F25 or F1x yields 0 at once, without a look at the names or
    // numbers below.
    if (ParseInt(n.substr(1), 1, 24, &f)) return static_cast<uint8_t>(0x70 + f - 1);
    return 0;
  }
  static const struct {
    const char* name;
    uint8_t code;
  } kNamed[] = {{"SPACE", 0x20}, {"ENTER", 0x0D}, {"RETURN", 0x0D}, {"ESC", 0x1B}, {"ESCAPE", 0x1B}, {"TAB", 0x09},
                {"BACKSPACE", 0x08}, {"SHIFT", 0x10}, {"CTRL", 0x11}, {"CONTROL", 0x11}, {"ALT", 0x12},
                {"LEFT", 0x25}, {"UP", 0x26}, {"RIGHT", 0x27}, {"DOWN", 0x28}, {"INSERT", 0x2D}, {"DELETE", 0x2E},
                {"HOME", 0x24}, {"END", 0x23}, {"PAGEUP", 0x21}, {"PAGEDOWN", 0x22}};
  for (const auto& k : kNamed)
    if (n == k.name) return k.code;
  long v;
  // The digit test keeps out the sign or leading space that strtol would accept. The upper limit
  // keeps the code within a byte and within the 256 entries HoldKeys indexes with it.
  if (!n.empty() && std::isdigit(static_cast<unsigned char>(n[0])) && ParseInt(written, 1, 254, &v))
    return static_cast<uint8_t>(v);
  return 0;
}

// The builds the stand-in game has, as the usage (0|1|2) and an error (0, 1 or 2) say them.
static std::string BuildChoices(const char* between, const char* last) {
  std::string s = "0";
  // With three builds, b = 2 is the highest and gets `last` before it, b = 1 gets `between`. With
  // a single build the text stays "0".
  for (int b = 1; b < host::kBuildCount; ++b) s += (b + 1 == host::kBuildCount ? last : between) + std::to_string(b);
  return s;
}

// "  OPTION" padded to the column the descriptions start in, then the description.
static std::string OptionLine(const std::string& option, const char* what) {
  std::string line = "  " + option;
  // "  --build 0|1|2" has 15 characters and is filled up to 20; a line of 19 or more gets one
  // space, so option and description never touch.
  line.resize(line.size() < 19 ? 20 : line.size() + 1, ' ');
  return line + what + "\n";
}

const char* UsageText() {
  // Static, because the pointer handed out must outlive the call. It is put together at run time
  // since the build choices follow host::kBuildCount.
  static const std::string text = std::string(
         "usage: kxrun [options] FOLDER | FILE...\n"
         "\n"
         "Runs add-on scripts in the stand-in game with the real KRIX.asi loaded, and tells\n"
         "pass by pass what they did.\n"
         "\n"
         "Inputs (a folder takes every file in it; subfolders are skipped):\n"
         "  NAME.kxs          assembled first; runs as NAME.kx (NAME.x.kxs as NAME.x)\n"
         "  NAME.krs          compiled first (KRIX Script), named as a .kxs; a .kxh is\n"
         "                    read only by the sources that include it\n"
         "  NAME.fxt          a text file, put in KRIX\\KRIX_TEXT\\\n"
         "  NAME.map          kxasm's line map of NAME.kx: source lines for that script\n"
         "  any other file    put in krix\\ as it is (.kx files load at the reload;\n"
         "                    others only when a script starts them by name)\n"
         "\n"
         "Options:\n"
         "  --passes N        passes over the game's script list after the reload (10)\n"
         ) + OptionLine("--build " + BuildChoices("|", "|"), "the game build the stand-in lays out (0)") + std::string(
         "  --hold KEY@PASSES hold a key over passes: K@3, SPACE@2-4, F5@3- (from 3 on);\n"
         "                    KEY is a letter, a digit, F1-F24, a name (SPACE, ENTER,\n"
         "                    ESC, TAB, SHIFT, CTRL, ALT, LEFT, UP, RIGHT, DOWN, ...) or a\n"
         "                    virtual-key code (0x4B); may be given more than once\n"
         "  --order after|before\n"
         "                    when the game's loop reads the next script of its list:\n"
         "                    after a script's visit (after, the default) or before it\n"
         "  --cap N           commands in one visit before it is cut off (10000)\n"
         "  --host FILE       code for the game's own scripts (.kxs or bytecode); one\n"
         "                    game script starts at its first byte\n"
         "  --host-entry N    start one more game script at offset N of that code\n"
         "  --text KEY        look KEY up through the game's text lookup after the load\n"
         "  --trace           print every command executed\n"
         "  --json FILE       also write the report as JSON to FILE (- for stdout, in\n"
         "                    place of the text)\n"
         "  --krix PATH       the KRIX.asi to load (default: the one beside kxrun.exe,\n"
         "                    else the one the build made)\n"
         "  -h, --help        this text\n"
         "  --dap             alone: be a debug adapter on standard input and output\n"
         "                    (an editor starts it; see kxrun.md)\n"
         "\n"
         "Exit status: 0 when every script ran without a hold or a mistake, 1 when a\n"
         "script was held, hit the cap, returned a wrong number of results, started\n"
         "a file that could not be loaded or was reported by KRIX, 2 for a wrong\n"
         "command line or input (nothing is run or written) or a source that did not\n"
         "build (the others run), 3 when the game crashed.\n");
  return text.c_str();
}

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  // Takes the word after the flag and moves `i` past it, so the loop does not read it again as an
  // option or input. The word may begin with a dash, which is how "--json -" works.
  auto value = [&](int& i, const std::string& flag, std::string* v) {
    if (i + 1 >= argc) {
      *error = flag + " needs a value";
      return false;
    }
    *v = argv[++i];
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], v;
    long n;
    if (a == "-h" || a == "--help") {
      o->help = true;
    } else if (a == "--passes") {
      if (!value(i, a, &v)) return false;
      // The assignment binds tighter than the comma: the message is stored first, then false is
      // returned. The errors below use the same form.
      if (!ParseInt(v, 0, 1000000, &n)) return *error = "--passes wants a count from 0 to 1000000, not '" + v + "'", false;
      o->passes = static_cast<int>(n);
    } else if (a == "--build") {
      if (!value(i, a, &v)) return false;
      // The length test admits only the plain number: 01 and 0x1 both parse as 1 but are longer
      // than "1".
      if (!ParseInt(v, 0, host::kBuildCount - 1, &n) || v.size() != std::to_string(n).size())
        return *error = "--build is " + BuildChoices(", ", " or ") + ", not '" + v + "'", false;
      o->build = static_cast<int>(n);
    } else if (a == "--cap") {
      if (!value(i, a, &v)) return false;
      if (!ParseInt(v, 1, 100000000, &n)) return *error = "--cap wants a count from 1 to 100000000, not '" + v + "'", false;
      o->cap = static_cast<int>(n);
    } else if (a == "--order") {
      if (!value(i, a, &v)) return false;
      if (v != "after" && v != "before") return *error = "--order is 'after' or 'before', not '" + v + "'", false;
      o->nextBeforeVisit = v == "before";
    } else if (a == "--hold") {
      if (!value(i, a, &v)) return false;
      size_t at = v.find('@');
      KeyHold h{};
      h.written = v;
      h.name = v.substr(0, at);
      h.key = KeyCode(h.name);
      // Comes before the key test, so K3 is told about its missing @ instead of being called an
      // unknown key. Past this line `at` is a real position.
      if (at == std::string::npos) return *error = "--hold wants KEY@PASSES (e.g. K@3-5), not '" + v + "'", false;
      if (!h.key) return *error = "--hold: unknown key '" + h.name + "'", false;
      if (!ParsePasses(v.substr(at + 1), &h.first, &h.last))
        return *error = "--hold: passes are N, N-M or N- (counted from 1), not '" + v.substr(at + 1) + "'", false;
      o->holds.push_back(h);
    } else if (a == "--host") {
      if (!value(i, a, &v)) return false;
      if (!o->hostFile.empty()) return *error = "--host may be given once (use --host-entry for more game scripts)", false;
      o->hostFile = v;
    } else if (a == "--host-entry") {
      if (!value(i, a, &v)) return false;
      if (!ParseInt(v, 0, 0x7FFFFFFF, &n)) return *error = "--host-entry wants an offset, not '" + v + "'", false;
      o->hostEntries.push_back(static_cast<int32_t>(n));
    } else if (a == "--text") {
      if (!value(i, a, &v)) return false;
      if (v.empty() || v.size() > 7) return *error = "--text: a key has 1 to 7 characters, not '" + v + "'", false;
      o->textKeys.push_back(v);
    } else if (a == "--trace") {
      o->trace = true;
    } else if (a == "--json") {
      if (!value(i, a, &v)) return false;
      o->jsonPath = v;
    } else if (a == "--krix") {
      if (!value(i, a, &v)) return false;
      o->krixPath = v;
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option '" + a + "'";
      return false;
    } else {
      // A lone "-" ends up here too, as an input.
      o->inputs.push_back(a);
    }
  }
  // Has to precede the checks below, since --help alone names no scripts. A bad option still fails
  // even beside --help, because the loop has run to its end.
  if (o->help) return true;
  if (!o->hostEntries.empty() && o->hostFile.empty()) return *error = "--host-entry needs --host", false;
  // The 1 stands for the script --host starts itself: 127 entries make 128 and pass, 128 make 129
  // and are refused.
  if (1 + o->hostEntries.size() > 128)
    return *error = "--host-entry: at most 127 of them (the game has 128 script slots, --host takes one)", false;
  // A hold in a pass that never comes would leave the author looking for an effect
  // that cannot happen; "N-" asks for no last pass.
  for (const KeyHold& h : o->holds) {
    // The bound at fault, or 0 for none, which is free because passes count from 1. With 10
    // passes, 12- gives 12, 8-15 gives 15 and 3- gives 0. With --passes 0 every hold is refused.
    int past = h.first > o->passes ? h.first : h.last != INT_MAX && h.last > o->passes ? h.last : 0;
    if (past)
      return *error = "--hold " + h.written + ": pass " + std::to_string(past) + " comes after the last pass, " +
                      std::to_string(o->passes) + " (--passes sets how many)",
             false;
  }
  if (o->inputs.empty() && o->hostFile.empty()) return *error = "no scripts: give a folder or files", false;
  return true;
}

}  // namespace kxrun
