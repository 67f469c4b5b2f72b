#pragma once
// Skinned dialogs: the face is a bitmap, the outline follows the bitmap's
// non-magenta pixels, the title is drawn onto the face, and the user drags
// the window by a strip along its top. cnd_SubView is the same dialog used
// as a child page of another dialog.
#include "framework/Afx.h"
#include "skin/SkinColor.h"
#include "skin/SkinDpi.h"
#include "skin/SkinImg.h"

class cnd_SkinDlg : public CDialog {
  DECLARE_DYNAMIC(cnd_SkinDlg)
public:
  cnd_SkinDlg(UINT nIDTemplate, CWnd* pParentWnd);
  ~cnd_SkinDlg() override;

  // Loads the dialog's bitmaps; default does nothing.
  virtual int LoadRes();
  // Gives the dialog's bitmaps back; default does nothing.
  virtual int FreeRes();
  // Loads this dialog's template from the module's resources.
  virtual HGLOBAL LoadTemplate();
  // Places the controls; default does nothing.
  virtual int AdjustPos();
  // Runs the dialog modally over hParent (the active window's top-level
  // window when null). -1 when there is no template.
  virtual INT_PTR DoModal(HWND hParent);
  using CDialog::DoModal;

  // Modeless creation from the template LoadTemplate loads; the controls
  // belong to the host executable's instance.
  BOOL Create(LPCWSTR lpszTemplateName, CWnd* pParentWnd = nullptr) override;
  using CDialog::Create;

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  // Shows the dialog centred over its owner and disables the owner (and the
  // application's main window), or hides it and enables them again.
  void ShowModeless(BOOL bShow);

  const CString& GetTitle() const { return m_strTitle; }
  const cnd_SkinImg& GetFace() const { return m_imgBack; }
  // The title drawn on the face; a dialog's window text too, so that
  // screen readers name the dialog.
  void SetTitle(LPCWSTR lpszTitle);

  // The DPI the dialog is drawn for (96: the designed size), and a length
  // of the design at that DPI.
  int GetDpi() const { return m_nDpi; }
  // The face as drawn for that DPI.
  cnd_SkinImg& GetFace() { return m_imgBack; }
  int Px(int value) const;
  // The DPI of the skinned dialog that holds window hWnd (96 when none).
  static int DpiOf(HWND hWnd);

  // Draws the dialog for another DPI: its bitmaps, size, outline, fonts,
  // layout and those of its skinned pages, keeping its top-left corner at
  // (x, y) (screen) when given.
  void ApplyDpi(int dpi, const POINT* topLeft = nullptr);

protected:
  cnd_SkinImg m_imgBack;        // the face
  int m_nTitleX = 55;           // left of the title text, client pixels
  int m_nTitleY = 13;           // top of the title text
  int m_nCaptionH = 25;         // title box height and depth of the drag strip
  BOOL m_bDragable = TRUE;      // a press in the strip drags the window
  BOOL m_bIgnoreCancel = TRUE;  // Esc does nothing
  BOOL m_bIgnoreOK = TRUE;      // Enter does nothing
  BOOL m_bSkinColor = TRUE;     // colour requests get the skin colours
  int m_nBackW = 0;             // size of the face, taken in OnInitDialog
  int m_nBackH = 0;
  COLORREF m_crText = kSkinInk;  // text colour for the controls
  COLORREF m_crTitle = kSkinTitleInk;
  CBrush m_brBack;  // background brush for the controls
  HCURSOR m_hDragCursor;
  CFont m_fontTitle;
  CString m_strTitle;
  int m_nDpi = skinscale::kBaseDpi;

  BOOL OnEraseBkgnd(HDC hdc);
  HBRUSH OnCtlColor(HDC hdc, CWnd* pWnd, UINT nCtlColor);
  void OnLButtonDown(UINT nFlags, CPoint point);
  void OnMouseMove(UINT nFlags, CPoint point);
  void OnDestroy();

  bool InDragStrip(CPoint point) const { return m_bDragable && point.y <= Px(m_nCaptionH); }
  void RemoveToolTips();
  LRESULT OnDpiChanged(WPARAM wParam, LPARAM lParam);
  // A theme change (high contrast on or off) repaints the controls.
  LRESULT OnSettingChange(WPARAM wParam, LPARAM lParam);
  LRESULT OnGetDlgCode(WPARAM wParam, LPARAM lParam);
  // The face: window size and outline from the background bitmap.
  void ShapeToFace();
  // Fonts of the dialog and its controls for the current DPI.
  void ScaleFonts();

  DECLARE_MESSAGE_MAP()
};

class cnd_SubView : public cnd_SkinDlg {
  DECLARE_DYNAMIC(cnd_SubView)
public:
  cnd_SubView(UINT nIDTemplate, CWnd* pParentWnd);

  BOOL OnInitDialog() override;

protected:
  cnd_SkinImg m_imgPiece;  // optional background piece
  int m_nDstX = 0;
  int m_nDstY = 0;
  int m_nSrcX = 0;
  int m_nSrcY = 0;

  BOOL OnEraseBkgnd(HDC hdc);

  DECLARE_MESSAGE_MAP()
};
