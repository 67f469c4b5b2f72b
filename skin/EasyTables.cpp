/*
 * Applies per-control settings from a table of rows to a dialog's controls. Each row names a
 * control getter and flags, and the table ends at a row flagged EASY_END. A flag selects each
 * action: loading a button's image strip, placing and sizing at the dialog's DPI, or setting
 * colours. EasyFreeBmps gives loaded strips back. Further helpers add tooltips from a tip table,
 * replace control captions with package texts keyed by template and control id, and show package
 * messages in a message box.
 */
#include "skin/EasyTables.h"

#include <commctrl.h>

#include <algorithm>

#include "hostenv/PackageIds.h"
#include "hostenv/VomsaApp.h"
#include "skin/SkinBtn.h"
#include "skin/ScaledBitmap.h"
#include "skin/SkinColor.h"
#include "skin/SkinDlg.h"
#include "skin/SkinScaled.h"
#include "skin/TextFormat.h"
#include "vomsa/HostEnv.h"

namespace {

constexpr int kMessageChars = 2048;
constexpr int kTipChars = 260;
constexpr int kCaptionChars = 260;
// A button's image strip holds five cells side by side; EasyLoadBmps sizes the button to one cell.
constexpr int kStripCells = 5;

// Calls fn(row, control) for each row whose control the dialog has.
template <typename Fn>
void ForEachRow(CWnd* pDlg, const _stEasyBtnItem* pTable, Fn fn) {
  if (!pDlg || !pTable) return;
  // The EASY_END row itself is never applied. Rows whose getter is null, or returns no control,
  // are skipped.
  for (const _stEasyBtnItem* row = pTable; !(row->nFlags & EASY_END); ++row) {
    if (CWnd* pCtrl = row->pfnCtrl ? row->pfnCtrl(pDlg) : nullptr) fn(*row, pCtrl);
  }
}

cnd_SkinBtn* SkinButtonOf(const _stEasyBtnItem& row, CWnd* pCtrl) {
  // Only rows flagged EASY_LOADBMP whose control really is a cnd_SkinBtn get a button; any other
  // pair yields null and is left alone.
  if (!(row.nFlags & EASY_LOADBMP) || !pCtrl->IsKindOf(RUNTIME_CLASS(cnd_SkinBtn))) return nullptr;
  return static_cast<cnd_SkinBtn*>(pCtrl);
}

}  // namespace

void EasyLoadBmps(CWnd* pDlg, const _stEasyBtnItem* pTable, ResAssist* pRes) {
  if (!pRes) return;
  ForEachRow(pDlg, pTable, [&](const _stEasyBtnItem& row, CWnd* pCtrl) {
    cnd_SkinBtn* pBtn = SkinButtonOf(row, pCtrl);
    if (!pBtn) return;
    // Uses the DPI of the button's parent window, or the base DPI when the button has no window
    // yet.
    const int dpi = pBtn->m_hWnd ? cnd_SkinDlg::DpiOf(::GetParent(pBtn->m_hWnd)) : skinscale::kBaseDpi;
    pBtn->m_bScaled = FALSE;
    // No strip: the button keeps its template size.
    if (!LoadSkinImage(pBtn->m_imgStrip, pRes, row.nBmpId, dpi, kStripCells)) return;
    const SIZE size = pBtn->m_imgStrip.GetSize();
    if (pBtn->m_hWnd) {
      // Width is one cell: a 400×40 strip makes the button 80×40. Its position is not changed.
      pBtn->SetWindowPos(nullptr, 0, 0, size.cx / 5, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      pBtn->Invalidate(TRUE);
    }
  });
}

void EasyFreeBmps(CWnd* pDlg, const _stEasyBtnItem* pTable, ResAssist*) {
  ForEachRow(pDlg, pTable, [&](const _stEasyBtnItem& row, CWnd* pCtrl) {
    cnd_SkinBtn* pBtn = SkinButtonOf(row, pCtrl);
    if (!pBtn) return;
    pBtn->m_imgStrip.GiveBack();
  });
}

void EasyLayout(CWnd* pDlg, const _stEasyBtnItem* pTable) {
  if (!pDlg || !pDlg->m_hWnd) return;
  CRect client;
  pDlg->GetClientRect(&client);
  const int dpi = cnd_SkinDlg::DpiOf(pDlg->m_hWnd);
  ForEachRow(pDlg, pTable, [&](const _stEasyBtnItem& row, CWnd* pCtrl) {
    if (!(row.nFlags & EASY_POS) || !pCtrl->m_hWnd) return;
    // A negative coordinate counts back from the client's right or bottom edge. If SkinScale gives
    // -100 and the client is 500 wide, x is 400.
    const int x = SkinScale(row.x, dpi) + (row.x < 0 ? client.Width() : 0);
    const int y = SkinScale(row.y, dpi) + (row.y < 0 ? client.Height() : 0);
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    // Without EASY_SIZE only the position changes, and cx and cy are ignored.
    if (!(row.nFlags & EASY_SIZE)) flags |= SWP_NOSIZE;
    int cx = SkinScale(row.cx, dpi);
    // A caption longer than the table's width (a package in another
    // language) widens its control, never past the dialog's edge.
    auto* scaled = dynamic_cast<cnd_ISkinScale*>(pCtrl);
    // The result is never narrower than the table's width. Take cx 100 and FitWidth 160: at x 200
    // in a 500-wide client the width becomes 160, while at x 400 the room left is 100, so it stays
    // 100.
    if ((row.nFlags & EASY_SIZE) && scaled) cx = std::max(cx, std::min(scaled->FitWidth(cx), client.Width() - x));
    pCtrl->SetWindowPos(nullptr, x, y, cx, SkinScale(row.cy, dpi), flags);
  });
}

void EasyBkColors(CWnd* pDlg, const _stEasyBtnItem* pTable) {
  ForEachRow(pDlg, pTable, [](const _stEasyBtnItem& row, CWnd* pCtrl) {
    if (!(row.nFlags & EASY_BKCOLOR)) return;
    // Only controls that implement cnd_ISkinColor take the colour; other controls are skipped
    // silently.
    if (auto* pColor = dynamic_cast<cnd_ISkinColor*>(pCtrl)) pColor->SetBkColor(row.crBk);
  });
}

void EasyTextColors(CWnd* pDlg, const _stEasyBtnItem* pTable) {
  ForEachRow(pDlg, pTable, [](const _stEasyBtnItem& row, CWnd* pCtrl) {
    if (!(row.nFlags & EASY_TEXTCOLOR)) return;
    if (auto* pColor = dynamic_cast<cnd_ISkinColor*>(pCtrl)) pColor->SetTextColor(row.crText);
  });
}

void EasyAddTips(CWnd* pDlg, ResAssist* pRes, const _stEasyTipItem* pTips) {
  if (!pDlg || !pDlg->m_hWnd || !pRes || !pTips) return;
  HWND hTip = CVomsaApp::GetToolTip();
  if (!hTip) return;
  // Rows of other kinds are passed over, as are rows whose control id the dialog lacks; the loop
  // stops at EASY_TIP_END.
  for (const _stEasyTipItem* row = pTips; row->nKind != EASY_TIP_END; ++row) {
    if (row->nKind != EASY_TIP) continue;
    HWND hCtrl = ::GetDlgItem(pDlg->m_hWnd, row->nCtrlId);
    if (!hCtrl) continue;
    wchar_t text[kTipChars + 1] = L"";
    // The size is in bytes and covers all but the last character, so the text stays terminated.
    long size = kTipChars * long(sizeof(wchar_t));  // the last character stays NUL
    pRes->QueryTxt(row->nTextId, text, &size);
    TTTOOLINFOW ti{};
    ti.cbSize = TTTOOLINFOW_V2_SIZE;  // accepted by every common-controls version
    // TTF_IDISHWND makes uId the control's window handle, and TTF_SUBCLASS lets the tooltip watch
    // the control's mouse messages itself.
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = pDlg->m_hWnd;
    ti.uId = reinterpret_cast<UINT_PTR>(hCtrl);
    ti.hinst = ::GetModuleHandleW(nullptr);
    ti.lpszText = text;
    ::SendMessageW(hTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

void EasyApplyCaptions(CWnd* pDlg, ResAssist* pRes, UINT nTemplateId) {
  if (!pDlg || !pDlg->m_hWnd || !pRes) return;
  for (HWND ctrl = ::GetWindow(pDlg->m_hWnd, GW_CHILD); ctrl; ctrl = ::GetWindow(ctrl, GW_HWNDNEXT)) {
    const int id = ::GetDlgCtrlID(ctrl);
    // Children without a positive id are skipped.
    if (id <= 0) continue;
    wchar_t text[kCaptionChars + 1] = L"";
    long size = kCaptionChars * long(sizeof(wchar_t));  // the last character stays NUL
    // A caption is replaced only when the package has a text for this template and control id;
    // otherwise the template's own text stays.
    if (pRes->QueryTxt(EasyCaptionId(nTemplateId, id), text, &size)) ::SetWindowTextW(ctrl, text);
  }
}

void ShowErrorBox(ResAssist* pRes, int nIndex) {
  if (!pRes) return;
  CString message;
  const int count = pRes->GetMTxtItems(pkg::kListMessages);
  // An index inside the package's message list shows that message; any other index, negative ones
  // included, falls back to a text built around the number.
  if (nIndex >= 0 && nIndex < count) {
    wchar_t buf[kMessageChars] = L"";
    // The length passed leaves room for one character, so the buffer keeps its terminating NUL.
    pRes->GetMTxtItem(pkg::kListMessages, nIndex, buf, long(sizeof(buf) - sizeof(wchar_t)));
    message = buf;
  } else {
    // The package text supplies only words around the one number.
    message = FormatText(pRes->GetTxt(pkg::kTextMessageFallback), {nIndex}, kMessageChars - 1);
  }
  AfxMessageBox(message, MB_OK);
}
