/*
 * Matches source paths and lines to code offsets, tests hit counts and steps, evaluates
 * expressions typed by the user, and packs frames and scopes into integers. The functions keep no
 * state between calls: line tables, hit counts and positions come in as arguments, and variables
 * are reached through callbacks. The line lookups share one idea, the run: neighbouring table
 * entries with the same line and file, known by the offset of its first entry. Text goes through a
 * parsing function that reports failure by returning false with a message, and a hit condition
 * must pass ParseHitCondition before HitConditionMet may use it.
 */
#include "dap_model.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace kxrun::dap {

namespace {

// Splits on both slash styles and lowers the case, so Z:\Home\x and /home/x both give {home, x}.
// Empty and "." parts are dropped, which makes doubled slashes harmless.
std::vector<std::string> Folders(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!cur.empty() && cur != ".") parts.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (!cur.empty() && cur != ".") parts.push_back(cur);
  // Wine's drive for the Unix root: Z:/home/x is /home/x.
  if (!parts.empty() && parts[0] == "z:") parts.erase(parts.begin());
  return parts;
}

bool Absolute(std::string_view p) {
  return (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() > 1 && p[1] == ':');
}

}  // namespace

// Two absolute paths must agree in full. If either is relative, the shorter list of folders only
// has to be the tail of the longer, so src/a.c matches /home/x/src/a.c, and a bare a.c matches
// that name in any folder.
bool SameSource(std::string_view a, std::string_view b) {
  std::vector<std::string> x = Folders(a), y = Folders(b);
  if (x.empty() || y.empty()) return false;
  // Absolute looks at the raw text because Folders has already dropped the leading slash or the z:
  // drive.
  if (Absolute(a) && Absolute(b)) return x == y;
  // The three-iterator std::equal reads as many items from the second range as the first holds, so
  // the shorter list must come first.
  if (x.size() > y.size()) std::swap(x, y);
  return std::equal(x.rbegin(), x.rend(), y.rbegin());
}

// The table must be sorted by offset. An entry covers everything up to the next one: with entries
// at 0, 4 and 10, offset 7 gives the one at 4. The result points into the caller's table, and is
// null before the first entry.
const SourceLine* LineAt(const std::vector<SourceLine>& lines, int64_t offset) {
  if (offset < 0) return nullptr;
  auto it = std::upper_bound(lines.begin(), lines.end(), offset,
                             [](int64_t o, const SourceLine& l) { return o < static_cast<int64_t>(l.offset); });
  return it == lines.begin() ? nullptr : &*(it - 1);
}

// Walks back to the first entry of the run holding the offset. An offset without an entry is
// returned unchanged.
int64_t RunStartAt(const std::vector<SourceLine>& lines, int64_t offset) {
  const SourceLine* at = LineAt(lines, offset);
  if (!at) return offset;
  size_t i = static_cast<size_t>(at - lines.data());
  while (i > 0 && lines[i - 1].line == lines[i].line && lines[i - 1].file == lines[i].file) --i;
  return lines[i].offset;
}

LinePlace ResolveLine(const std::vector<SourceLine>& lines, const std::string& source, const std::string& file,
                      int line) {
  LinePlace p;
  auto inFile = [&](const SourceLine& l) { return SameSource(l.file.empty() ? source : l.file, file); };
  for (const SourceLine& l : lines)
    if (l.line >= line && inFile(l) && (p.line == 0 || l.line < p.line)) p.line = l.line;
  if (p.line == 0) return p;
  for (size_t i = 0; i < lines.size(); ++i) {
    const SourceLine& l = lines[i];
    if (l.line != p.line || !inFile(l)) continue;
    if (i > 0 && lines[i - 1].line == l.line && lines[i - 1].file == l.file) continue;  // inside a run
    p.offsets.push_back(l.offset);
  }
  return p;
}

bool ParseHitCondition(std::string_view text, HitCondition* out, std::string* error) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  std::string_view t = trim(text);
  *out = {};
  if (t.empty()) return true;
  // Two-character operators must precede their one-character prefixes: were ">" tried first on
  // ">=3", "=3" would remain and fail the digit check.
  static const struct {
    const char* op;
    HitCondition::Op kind;
  } kOps[] = {{">=", HitCondition::kAtLeast}, {"<=", HitCondition::kAtMost}, {"==", HitCondition::kEqual},
              {">", HitCondition::kGreater},  {"<", HitCondition::kLess},    {"=", HitCondition::kEqual},
              {"%", HitCondition::kEvery}};
  HitCondition c;
  // A bare number counts as "at least", so "5" holds from the fifth hit on.
  c.op = HitCondition::kAtLeast;
  for (const auto& o : kOps) {
    size_t n = std::strlen(o.op);
    if (t.substr(0, n) == o.op) {
      c.op = o.kind;
      t = trim(t.substr(n));
      break;
    }
  }
  // Nine digits at most keep the value within 999999999, so the conversion below can't overflow.
  // Signs are refused too.
  if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    *error = "a hit count is a number, after one of >= > == < <= %: " + std::string(text);
    return false;
  }
  c.n = std::atoll(std::string(t).c_str());
  // HitConditionMet divides by n, so a zero must never get past this point.
  if (c.op == HitCondition::kEvery && c.n == 0) {
    *error = "% 0 never stops";
    return false;
  }
  *out = c;
  return true;
}

bool HitConditionMet(const HitCondition& c, int64_t hits) {
  switch (c.op) {
    case HitCondition::kAlways: return true;
    case HitCondition::kAtLeast: return hits >= c.n;
    case HitCondition::kEqual: return hits == c.n;
    case HitCondition::kGreater: return hits > c.n;
    case HitCondition::kLess: return hits < c.n;
    case HitCondition::kAtMost: return hits <= c.n;
    // "%3" holds at hits 3, 6, 9 and so on.
    case HitCondition::kEvery: return hits % c.n == 0;
  }
  return false;
}

namespace {

// Recursive descent, one level per precedence; values wrap as the game's do.
class Parser {
 public:
  Parser(std::string_view t, const Lookup& l, std::string* e) : s_(t), look_(l), error_(*e) {}

  // Requires the expression to use up the whole text. Each level stops at the first thing it
  // doesn't know, so the "2" left over in "1 2" is caught only here.
  bool Whole(int32_t* v) {
    if (!Or(v)) return false;
    Space();
    if (i_ != s_.size()) return Fail("unexpected '" + std::string(s_.substr(i_, 1)) + "'");
    return true;
  }

 private:
  using Fn = bool (Parser::*)(int32_t*);
  static uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }
  static int32_t S(uint32_t v) { return static_cast<int32_t>(v); }

  // Keeps the first message, the one nearest the cause, and returns false so that callers can pass
  // the failure straight up.
  bool Fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  void Space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Skips blanks even when the operator doesn't match. It compares only the operator's own length,
  // so a caller must try "<=" before "<".
  bool Take(std::string_view op) {
    Space();
    if (s_.substr(i_, op.size()) != op) return false;
    // "<" is not the start of "<=", "=" alone is no operator.
    i_ += op.size();
    return true;
  }
  bool Peek(std::string_view op) {
    Space();
    return s_.substr(i_, op.size()) == op;
  }

  // Parsing and evaluating are one pass, so the right side is read and computed even when the left
  // already decides. The result is 0 or 1, not an operand.
  bool Or(int32_t* v) {
    if (!And(v)) return false;
    while (Take("||")) {
      int32_t r;
      if (!And(&r)) return false;
      *v = (*v != 0) || (r != 0);
    }
    return true;
  }
  bool And(int32_t* v) {
    if (!Equality(v)) return false;
    while (Take("&&")) {
      int32_t r;
      if (!Equality(&r)) return false;
      *v = (*v != 0) && (r != 0);
    }
    return true;
  }
  bool Equality(int32_t* v) {
    if (!Relation(v)) return false;
    for (;;) {
      bool eq;
      if (Take("==")) eq = true;
      else if (Take("!=")) eq = false;
      else return true;
      int32_t r;
      if (!Relation(&r)) return false;
      *v = eq ? *v == r : *v != r;
    }
  }
  // Shifts are not supported: "<<" is left unread so that Whole rejects it, instead of being taken
  // as two "<". Comparisons are signed.
  bool Relation(int32_t* v) {
    if (!Sum(v)) return false;
    for (;;) {
      int op;
      if (Take("<=")) op = 0;
      else if (Take(">=")) op = 1;
      else if (Peek("<<") || Peek(">>")) return true;
      else if (Take("<")) op = 2;
      else if (Take(">")) op = 3;
      else return true;
      int32_t r;
      if (!Sum(&r)) return false;
      *v = op == 0 ? *v <= r : op == 1 ? *v >= r : op == 2 ? *v < r : *v > r;
    }
  }
  // The loop makes the operators group from the left: 10 - 3 - 2 is 5. The sums are done unsigned
  // because signed overflow is undefined in C++; 2147483647 + 1 gives -2147483648.
  bool Sum(int32_t* v) {
    if (!Product(v)) return false;
    for (;;) {
      bool add;
      if (Take("+")) add = true;
      else if (Take("-")) add = false;
      else return true;
      int32_t r;
      if (!Product(&r)) return false;
      *v = add ? S(U(*v) + U(r)) : S(U(*v) - U(r));
    }
  }
  bool Product(int32_t* v) {
    if (!Unary(v)) return false;
    for (;;) {
      char op;
      if (Take("*")) op = '*';
      else if (Take("/")) op = '/';
      else if (Take("%")) op = '%';
      else return true;
      int32_t r;
      if (!Unary(&r)) return false;
      if (op == '*') {
        *v = S(U(*v) * U(r));
        continue;
      }
      if (r == 0) return Fail("division by zero");
      // The quotient of INT32_MIN and -1 doesn't fit in 32 bits and is undefined in C++, so the
      // wrapped quotient and a remainder of 0 are given directly.
      if (*v == INT32_MIN && r == -1) *v = op == '/' ? INT32_MIN : 0;
      else *v = op == '/' ? *v / r : *v % r;
    }
  }
  bool Unary(int32_t* v) {
    if (Take("-")) {
      if (!Unary(v)) return false;
      *v = S(0u - U(*v));
      return true;
    }
    if (Peek("!=")) return Fail("unexpected '!='");
    if (Take("!")) {
      if (!Unary(v)) return false;
      *v = *v == 0;
      return true;
    }
    if (Take("~")) {
      if (!Unary(v)) return false;
      *v = S(~U(*v));
      return true;
    }
    return Primary(v);
  }
  bool Primary(int32_t* v) {
    Space();
    if (i_ >= s_.size()) return Fail("an expression ends too early");
    if (Take("(")) {
      if (!Or(v)) return false;
      if (!Take(")")) return Fail("a '(' without its ')'");
      return true;
    }
    char c = s_[i_];
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return Number(v);
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = i_;
      while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
      std::string_view word = s_.substr(start, i_ - start);
      // Without a colon right behind it, "l" or "g" is looked up as an ordinary name.
      if ((word == "l" || word == "g") && i_ < s_.size() && s_[i_] == ':') {
        ++i_;
        size_t d = i_;
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        if (d == i_ || i_ - d > 5) return Fail(std::string(word) + ": wants a number after it");
        int n = std::atoi(std::string(s_.substr(d, i_ - d)).c_str());
        // A callback that isn't set counts as a variable that doesn't exist.
        bool ok = word == "l" ? look_.local && look_.local(n, v) : look_.global && look_.global(n, v);
        if (!ok) return Fail(std::string(s_.substr(start, i_ - start)) + ": no such variable");
        return true;
      }
      if (!look_.name || !look_.name(word, v)) return Fail(std::string(word) + ": no such variable here");
      return true;
    }
    return Fail("unexpected '" + std::string(1, c) + "'");
  }
  // Decimal and hex numbers may use the full unsigned range, so 4294967295 and 0xFFFFFFFF both
  // become -1. A point or an f suffix makes a float, whose bit pattern is the value: 1.5 gives
  // 1069547520, and the operators treat that as an integer.
  bool Number(int32_t* v) {
    size_t start = i_;
    if (s_.substr(i_, 2) == "0x" || s_.substr(i_, 2) == "0X") {
      i_ += 2;
      size_t d = i_;
      uint64_t n = 0;
      while (i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
        n = n * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(s_[i_]))
                                               ? s_[i_] - '0'
                                               : std::tolower(static_cast<unsigned char>(s_[i_])) - 'a' + 10);
        // Checking after each digit keeps n below 2^32 before the next multiplication, so the
        // 64-bit value can't wrap however long the text is.
        if (n > UINT32_MAX) return Fail("a number too large for 32 bits");
        ++i_;
      }
      if (d == i_) return Fail("0x without digits");
      *v = S(static_cast<uint32_t>(n));
      return true;
    }
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    bool isFloat = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      isFloat = true;
      ++i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    std::string digits(s_.substr(start, i_ - start));
    if (i_ < s_.size() && (s_[i_] == 'f' || s_[i_] == 'F')) isFloat = true, ++i_;
    if (isFloat) {
      float f = std::strtof(digits.c_str(), nullptr);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      *v = S(bits);
      return true;
    }
    // The length test comes first, since ten digits is the longest a 32-bit value can have.
    if (digits.size() > 10 || std::strtoull(digits.c_str(), nullptr, 10) > UINT32_MAX)
      return Fail("a number too large for 32 bits");
    *v = S(static_cast<uint32_t>(std::strtoull(digits.c_str(), nullptr, 10)));
    return true;
  }

  std::string_view s_;
  // Never passes the end of the text, which substr relies on: it throws for a start beyond the
  // end.
  size_t i_ = 0;
  const Lookup& look_;
  std::string& error_;
};

}  // namespace

// The message is cleared first because Fail won't replace one that is already there. On failure
// *value keeps what it had.
bool Evaluate(std::string_view text, const Lookup& lookup, int32_t* value, std::string* error) {
  error->clear();
  Parser p(text, lookup, error);
  int32_t v = 0;
  if (!p.Whole(&v)) return false;
  *value = v;
  return true;
}

// The l:N and g:N forms win over names. Text that only resembles them, such as one with six
// digits, still gets its chance with the callback.
bool ParseVariableRef(std::string_view text, const std::function<bool(std::string_view, VariableRef*)>& named,
                      VariableRef* out, std::string* error) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.size() > 2 && (text[0] == 'l' || text[0] == 'g') && text[1] == ':') {
    std::string_view digits = text.substr(2);
    if (digits.size() <= 5 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      out->kind = text[0] == 'l' ? VariableRef::kLocal : VariableRef::kGlobal;
      out->index = std::atoi(std::string(digits).c_str());
      return true;
    }
  }
  if (named && named(text, out)) return true;
  *error = std::string(text) + ": not a variable (l:N, g:N or a name of the source)";
  return false;
}

// Replaces each {text} with what the callback returns for it. Doubled braces stand for one, so
// "{l:1} of {{n}}" gives the value of l:1 followed by " of {n}". A "{" that is never closed is
// copied with the rest of the message.
std::string FormatLogMessage(std::string_view message, const std::function<std::string(std::string_view)>& value) {
  std::string out;
  for (size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if ((c == '{' || c == '}') && i + 1 < message.size() && message[i + 1] == c) {
      out += c;
      ++i;
      continue;
    }
    if (c != '{') {
      out += c;
      continue;
    }
    size_t close = message.find('}', i + 1);
    if (close == std::string_view::npos) {
      out.append(message.substr(i));
      break;
    }
    out += value(message.substr(i + 1, close - i - 1));
    // The loop's own increment then steps past the closing brace.
    i = close;
  }
  return out;
}

// Tells whether a step begun at step.from is finished at now. Other threads never finish it.
bool StepEnds(const Step& step, const Position& now) {
  const Position& from = step.from;
  if (step.kind == StepKind::kNone || now.thread != from.thread) return false;
  // A jump back to the start of the same run also counts as a new line, so a loop written on one
  // line stops on each pass. From offset 20 in a run starting at 20, reaching 24 is no new line,
  // but returning to 20 is.
  bool newLine = now.runStart != from.runStart || (now.offset == now.runStart && now.offset <= from.offset);
  switch (step.kind) {
    case StepKind::kIn: return now.depth != from.depth || newLine;
    case StepKind::kOut:
      // At depth 0 there is no caller to return to, so stepping out acts as stepping over.
      if (from.depth > 0) return now.depth < from.depth;
      [[fallthrough]];
    // Deeper frames are passed over, whatever line they are on.
    case StepKind::kOver: return now.depth < from.depth || (now.depth == from.depth && newLine);
    case StepKind::kNone: break;
  }
  return false;
}

}  // namespace kxrun::dap

namespace kxrun::dap {

// Frames beyond the limit share the last slot, because a larger number would spill into the next
// thread's ids. FrameOf can't tell those frames apart again.
int FrameId(FrameRef f) { return f.thread * kMaxFrames + (f.frame < kMaxFrames ? f.frame : kMaxFrames - 1); }
FrameRef FrameOf(int id) { return {id / kMaxFrames, id % kMaxFrames}; }
// 0 means "no children" on the wire, so every reference is one more than its slot.
int ScopeRef(FrameRef f, ScopeKind scope) { return FrameId(f) * kScopeKinds + static_cast<int>(scope) + 1; }
// Undoes ScopeRef, taking off the added one before dividing. References that lead to thread 0 are
// refused, though the outputs have been written by then.
bool ScopeOf(int ref, FrameRef* frame, ScopeKind* scope) {
  if (ref <= 0) return false;
  *frame = FrameOf((ref - 1) / kScopeKinds);
  *scope = static_cast<ScopeKind>((ref - 1) % kScopeKinds);
  return frame->thread > 0;
}

}  // namespace kxrun::dap
