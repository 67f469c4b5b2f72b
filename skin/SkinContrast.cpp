/*
 * Computes relative luminance and contrast ratios of colours, and under high contrast picks black
 * or white text, with an override for tests.
 */
#include "skin/SkinContrast.h"

#include <atomic>
#include <cmath>

namespace {

// -1 asks the system; 0 and 1 force high contrast off or on.
std::atomic<int> g_override{-1};

double Channel(int value) {
  const double c = value / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(COLORREF color) {
  return 0.2126 * Channel(GetRValue(color)) + 0.7152 * Channel(GetGValue(color)) + 0.0722 * Channel(GetBValue(color));
}

}  // namespace

bool SkinHighContrast() {
  const int mode = g_override.load();
  if (mode >= 0) return mode != 0;
  HIGHCONTRASTW hc{};
  hc.cbSize = sizeof hc;
  return ::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) && (hc.dwFlags & HCF_HIGHCONTRASTON);
}

void SkinSetHighContrastOverride(int mode) { g_override.store(mode < 0 ? -1 : (mode ? 1 : 0)); }

double SkinContrastRatio(COLORREF a, COLORREF b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  // Lighter over darker: black against white gives (1 + 0.05) / (0 + 0.05) = 21.
  return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

COLORREF SkinReadableInk(COLORREF wanted, COLORREF background) {
  if (!SkinHighContrast()) return wanted;
  const COLORREF black = RGB(0, 0, 0);
  const COLORREF white = RGB(255, 255, 255);
  // A tie picks black.
  return SkinContrastRatio(black, background) >= SkinContrastRatio(white, background) ? black : white;
}
