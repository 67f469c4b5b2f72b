#pragma once
// High contrast. The skin keeps its faces and layout under a high-contrast
// theme (the faces are bitmaps that carry words of their own, so system
// colours cannot repaint them); what the controls paint themselves, their
// text and the focus mark, turns black or white, whichever stands out more
// from the background it is painted on. On the skin's light body colour
// that is black, at a contrast ratio above 15:1.
#include <windows.h>

// Whether the user runs a high-contrast theme (or the test override says so).
bool SkinHighContrast();
// For tests: 1 forces high contrast on, 0 off, -1 asks the system again.
void SkinSetHighContrastOverride(int mode);

// The ink to paint text in on background: wanted, or under high contrast
// black or white, whichever contrasts more with the background.
COLORREF SkinReadableInk(COLORREF wanted, COLORREF background);

// The contrast ratio of two colours (1 to 21), as the web content
// accessibility guidelines define it from relative luminance.
double SkinContrastRatio(COLORREF a, COLORREF b);
