// Single-precision values travel through ParamArray as bit patterns.
//
// On the x87 a float expression may be kept in 80-bit registers well past where the
// source says `float`, whatever -fexcess-precision says. RoundToFloat forces the
// rounding to happen exactly where it is called: through a 32-bit memory store.
#pragma once
#include <cstdint>
#include <cstring>

namespace krix {

inline float BitsToFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

inline uint32_t FloatToBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

inline float RoundToFloat(long double v) {
  volatile float f = static_cast<float>(v);
  return f;
}

inline double RoundToDouble(long double v) {
  volatile double d = static_cast<double>(v);
  return d;
}

// A double-precision library result rounded to single. The math library may hand its
// result back in an x87 register at more than double precision; rounding it to double
// first keeps the single-precision result the one a double computation gives.
inline float DoubleResultToFloat(double v) { return RoundToFloat(RoundToDouble(v)); }

}  // namespace krix
