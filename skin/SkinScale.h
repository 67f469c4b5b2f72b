#pragma once
// Lengths of the skin at a display's DPI. The skin is designed at 96 DPI
// (100 %); every length of a face, a strip, a layout table or a font is
// multiplied by dpi / 96 with one rounding rule, so that the art drawn at
// build time and the layout applied at run time meet on the same pixels.
// No platform header: the build-time skin drawer uses it too.

namespace skinscale {

constexpr int kBaseDpi = 96;

// value * dpi / 96, rounded half away from zero (symmetric, so a distance
// counted from the right edge lands where the same distance from the left
// would).
constexpr int Scale(int value, int dpi) {
  const long long product = static_cast<long long>(value) * dpi;
  return static_cast<int>(product >= 0 ? (product + kBaseDpi / 2) / kBaseDpi : -((-product + kBaseDpi / 2) / kBaseDpi));
}

// The scale in percent (96 DPI is 100).
constexpr int Percent(int dpi) { return Scale(100, dpi); }

// The DPI of a scale in percent.
constexpr int DpiOfPercent(int percent) { return (percent * kBaseDpi + 50) / 100; }

static_assert(Scale(-27, 144) == -41 && Scale(27, 144) == 41, "symmetric rounding");
static_assert(Scale(480, 144) == 720 && Scale(480, 192) == 960, "whole factors are exact");
static_assert(Percent(144) == 150 && DpiOfPercent(200) == 192, "percent and DPI agree");

}  // namespace skinscale
