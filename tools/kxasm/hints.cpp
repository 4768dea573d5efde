#include <algorithm>

#include "assembler.h"

namespace kxasm::detail {

namespace {

// Edit distance with adjacent swaps counted once, for "did you mean".
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string NearestName(std::string_view text, const std::vector<std::string_view>& names) {
  if (text.size() > 64) return {};  // no name is longer; a long word is not a slip of the finger
  std::string_view best;
  size_t bestDistance = std::string::npos;
  for (std::string_view name : names) {
    size_t d = Distance(text, name);
    if (d < bestDistance) bestDistance = d, best = name;
  }
  size_t allowed = text.size() <= 4 ? 1 : text.size() <= 12 ? 2 : 3;
  return bestDistance <= allowed ? std::string(best) : std::string();
}

}  // namespace kxasm::detail
