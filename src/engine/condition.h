// Folding a test result into the record's condition state.
#pragma once
#include <cstdint>

#include "engine/script_record.h"

namespace krix {

// logicState: 0 = single test; 1..8 = AND group with that many folds to come;
// 21..28 = OR group with s-20 folds to come (21 is the last, and returns to 0).
// Host commands set the group; extended tests only fold into it.
inline void UpdateCondition(HostScriptRecord* r, uint32_t result) {
  uint8_t v = result != 0;
  if (r->notFlag) v ^= 1;
  uint16_t s = r->logicState;
  if (s == 0) {
    r->condResult = v;
  } else if (s >= 1 && s <= 8) {
    r->condResult = r->condResult & v;
    r->logicState = s - 1;
  } else if (s >= 21 && s <= 28) {
    r->condResult = r->condResult | v;
    r->logicState = s == 21 ? 0 : s - 1;
  }
}

}  // namespace krix
