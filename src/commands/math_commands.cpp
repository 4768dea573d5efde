// power, log_to_base.
#include <cmath>

#include "commands/command_table.h"
#include "commands/float_bits.h"
#include "engine/operands.h"

namespace krix {

uint32_t Power(HostScriptRecord* r) {
  CollectParams(r, 2);
  double a = BitsToFloat(ParamArray[0]);
  double b = BitsToFloat(ParamArray[1]);
  ParamArray[0] = FloatToBits(DoubleResultToFloat(std::pow(a, b)));
  StoreParams(r, 1);
  return 0;
}

// Each logarithm is rounded to single precision before the division; the quotient is
// rounded once more. Rounding in any other place changes the last bit.
uint32_t LogToBase(HostScriptRecord* r) {
  CollectParams(r, 2);
  float la = DoubleResultToFloat(std::log(static_cast<double>(BitsToFloat(ParamArray[0]))));
  float lb = DoubleResultToFloat(std::log(static_cast<double>(BitsToFloat(ParamArray[1]))));
  ParamArray[0] = FloatToBits(RoundToFloat(static_cast<long double>(la) / lb));
  StoreParams(r, 1);
  return 0;
}

}  // namespace krix
