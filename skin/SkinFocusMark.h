#pragma once
// The focus mark of the skinned controls. As with the system's own focus
// cues, a dialog shows no mark until the user moves the focus with the
// keyboard (Tab, Shift+Tab, the arrow keys); from then on the control with
// the focus shows it until the dialog closes. A user who has asked the
// system to show keyboard cues always sees it.
//
// The mark is two rings, the skin's ink outside and white inside, so it
// stays visible on any face or button strip; under a high-contrast theme
// it is black and white (SkinContrast.h).
#include <windows.h>

// Called by a control with the message the dialog manager is about to
// handle for it (WM_GETDLGCODE's lParam; may be null): a navigation key
// turns the marks of its dialog on.
void SkinNoteDialogKey(HWND hCtrl, LPARAM lParamOfGetDlgCode);
// Whether hCtrl shows its focus mark now: it has the focus and the marks of
// its dialog are on.
bool SkinShowsFocusMark(HWND hCtrl);
// Turns the marks of the dialog that holds hWnd on or off.
void SkinSetFocusMarks(HWND hWnd, bool on);
// Whether the marks of the dialog that holds hWnd are on.
bool SkinFocusMarksOn(HWND hWnd);
// Forgets the dialog's state (before its window goes).
void SkinForgetFocusMarks(HWND hDlg);
// Draws the mark of control hCtrl just inside rc (its client coordinates),
// or inside the part of rc its parents leave visible when the control
// reaches past one of their edges.
void SkinDrawFocusMark(HWND hCtrl, HDC hdc, const RECT& rc, int dpi);
