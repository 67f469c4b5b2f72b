#pragma once
// Colours of the skin: the palette the dialogs paint with, and the colour
// interface of the skinned controls (the layout table colours any control
// that implements it without knowing its type). Each control keeps its own
// default look in its header; the dialogs set these over it.
#include <windows.h>

// The palette (COLORREF, 0x00BBGGRR).
constexpr COLORREF kSkinBody = RGB(241, 241, 241);      // the faces behind the controls
constexpr COLORREF kSkinInk = RGB(36, 98, 154);         // labels, captions, messages
constexpr COLORREF kSkinTitleInk = RGB(255, 255, 255);  // dialog titles drawn on the face
constexpr COLORREF kSkinHintInk = RGB(198, 86, 11);     // hints and notes
constexpr COLORREF kSkinPriceInk = RGB(50, 110, 8);     // prices and payment notes
constexpr COLORREF kSkinAlertInk = RGB(230, 0, 0);      // a user without membership
constexpr COLORREF kSkinMask = RGB(255, 0, 255);        // pixels cut out of a face or frame
constexpr COLORREF kSkinFocusInk = kSkinInk;            // outer ring of the focus mark (SkinFocusMark.h)

class cnd_ISkinColor {
public:
  virtual ~cnd_ISkinColor() = default;
  virtual void SetBkColor(COLORREF crBk) = 0;
  virtual void SetTextColor(COLORREF crText) = 0;
};
