/*
 * Loads dialog templates through the current resource handle and runs them modeless through
 * CreateIndirect or modal through RunModal. Both paths route WM_INITDIALOG to the C++ object by
 * way of AfxDlgProc. The DDX helpers move values between members and controls found by id, in the
 * direction m_bSaveAndValidate gives, and skip a control that is missing. OnInitDialog pushes
 * members into the controls, and OnOK reads them back before ending with IDOK.
 */
#include "framework/AfxDialog.h"

#include "framework/AfxApp.h"

HWND CDataExchange::PrepareCtrl(int nIDC) const {
  return m_pDlgWnd && m_pDlgWnd->m_hWnd ? ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC) : nullptr;
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  // A member already attached is skipped, so DoDataExchange can run on every UpdateData.
  if (rControl.m_hWnd) return;
  if (HWND hCtrl = pDX->PrepareCtrl(nIDC)) rControl.SubclassWindow(hCtrl);
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  HWND hCtrl = pDX->PrepareCtrl(nIDC);
  if (!hCtrl) return;
  if (pDX->m_bSaveAndValidate) {
    int len = ::GetWindowTextLengthW(hCtrl);
    // len + 1 counts the terminator; ReleaseBuffer cuts the string at the count actually copied,
    // or at 0 on failure.
    wchar_t* buf = value.GetBuffer(len);
    int got = ::GetWindowTextW(hCtrl, buf, len + 1);
    value.ReleaseBuffer(got < 0 ? 0 : got);
  } else {
    ::SetWindowTextW(hCtrl, value);
  }
}

void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
  HWND hCtrl = pDX->PrepareCtrl(nIDC);
  if (!hCtrl) return;
  if (pDX->m_bSaveAndValidate)
    value = int(::SendMessageW(hCtrl, BM_GETCHECK, 0, 0));
  else
    ::SendMessageW(hCtrl, BM_SETCHECK, WPARAM(value), 0);
}

static bool IsRadioButton(HWND hWnd) {
  wchar_t cls[16] = L"";
  ::GetClassNameW(hWnd, cls, 16);
  if (lstrcmpiW(cls, L"BUTTON") != 0) return false;
  const UINT type = UINT(::GetWindowLongPtrW(hWnd, GWL_STYLE)) & BS_TYPEMASK;
  // Owner-drawn buttons keep their radio role through BM_GETCHECK.
  return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

void DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
  HWND hCtrl = pDX->PrepareCtrl(nIDC);
  if (!hCtrl) return;
  // Reading starts at -1, so with no checked button the result stays -1, and only the first
  // checked one is taken.
  if (pDX->m_bSaveAndValidate) value = -1;
  // The group runs from nIDC to the next control with WS_GROUP.
  int index = 0;
  HWND h = hCtrl;
  do {
    // Only radio buttons advance the index, and other controls in the group are passed over. With
    // three radios and the second checked, reading gives 1; writing 1 checks that one and clears
    // the rest.
    if (IsRadioButton(h)) {
      if (pDX->m_bSaveAndValidate) {
        if (::SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED && value < 0) value = index;
      } else {
        ::SendMessageW(h, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
      }
      ++index;
    }
    // Walks the siblings in z-order; the walk also stops after the last one.
    h = ::GetWindow(h, GW_HWNDNEXT);
  } while (h && !(::GetWindowLongPtrW(h, GWL_STYLE) & WS_GROUP));
}

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, &CDialog::HandleCommandOK)
  ON_COMMAND(IDCANCEL, &CDialog::HandleCommandCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_pParentWnd(pParentWnd) {
  SetTemplateName(MAKEINTRESOURCEW(nIDTemplate));
  m_nIDHelp = nIDTemplate;
}

CDialog::CDialog(LPCWSTR lpszTemplateName, CWnd* pParentWnd) : m_pParentWnd(pParentWnd) {
  SetTemplateName(lpszTemplateName);
  if (IS_INTRESOURCE(lpszTemplateName)) m_nIDHelp = UINT(reinterpret_cast<UINT_PTR>(lpszTemplateName));
}

CDialog::~CDialog() = default;

void CDialog::SetTemplateName(LPCWSTR lpszTemplateName) {
  if (!lpszTemplateName || IS_INTRESOURCE(lpszTemplateName)) {
    m_lpszTemplateName = lpszTemplateName;
    return;
  }
  // A named template is copied, so m_lpszTemplateName stays valid however long the caller's string
  // lives.
  m_templateNameStore = lpszTemplateName;
  m_lpszTemplateName = m_templateNameStore.c_str();
}

LPCDLGTEMPLATEW CDialog::LoadDialogTemplate(LPCWSTR lpszTemplateName) {
  if (!lpszTemplateName) return nullptr;
  // The resource handle decides where the template is found, and AfxModuleStateScope can point it
  // at this module.
  HINSTANCE hInst = AfxGetResourceHandle();
  HRSRC hRes = ::FindResourceW(hInst, lpszTemplateName, MAKEINTRESOURCEW(5) /* RT_DIALOG */);
  if (!hRes) return nullptr;
  HGLOBAL hGlobal = ::LoadResource(hInst, hRes);
  return hGlobal ? static_cast<LPCDLGTEMPLATEW>(::LockResource(hGlobal)) : nullptr;
}

INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM, LPARAM) {
  // Every message but WM_INITDIALOG has been offered to the object's map
  // by the subclassed window procedure before the dialog manager gets it.
  if (message == WM_INITDIALOG) {
    auto* pDlg = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(hWnd));
    try {
      // OnInitDialog's value goes back to the dialog manager; without an attached CDialog it gets
      // TRUE.
      return pDlg ? pDlg->OnInitDialog() : TRUE;
    } catch (...) {
      return TRUE;  // as in the window procedure: nothing unwinds into the system
    }
  }
  return FALSE;
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATEW lpDialogTemplate, CWnd* pParentWnd, HINSTANCE hInst) {
  // Fails if this object already has a window or there is no template.
  if (m_hWnd || !lpDialogTemplate) return FALSE;
  AfxEnsureAppInitialized();
  if (pParentWnd) m_pParentWnd = pParentWnd;
  HookWindowCreate();
  HWND hWnd =
      ::CreateDialogIndirectParamW(hInst, lpDialogTemplate, pParentWnd ? pParentWnd->m_hWnd : nullptr, &AfxDlgProc, 0);
  UnhookWindowCreate();
  // Success needs a window and needs this object to be attached to that same handle during
  // creation.
  return hWnd != nullptr && m_hWnd == hWnd;
}

BOOL CDialog::Create(LPCWSTR lpszTemplateName, CWnd* pParentWnd) {
  SetTemplateName(lpszTemplateName);
  if (IS_INTRESOURCE(lpszTemplateName) && m_nIDHelp == 0)
    m_nIDHelp = UINT(reinterpret_cast<UINT_PTR>(lpszTemplateName));
  LPCDLGTEMPLATEW lpTemplate = LoadDialogTemplate(m_lpszTemplateName);
  return CreateIndirect(lpTemplate, pParentWnd, AfxGetResourceHandle());
}

// Style of a DLGTEMPLATE or DLGTEMPLATEEX (dlgVer 1, signature 0xFFFF,
// help id, extended style, style).
static DWORD TemplateStyle(LPCDLGTEMPLATEW lpTemplate) {
  const WORD* words = reinterpret_cast<const WORD*>(lpTemplate);
  // DLGTEMPLATEEX starts with two words (1, 0xFFFF) and two DWORDs (help id, extended style), so
  // its style sits at word 6; a plain DLGTEMPLATE has the style first.
  if (words[0] == 1 && words[1] == 0xFFFF) return *reinterpret_cast<const DWORD UNALIGNED*>(words + 6);
  return lpTemplate->style;
}

INT_PTR CDialog::RunModal(LPCDLGTEMPLATEW lpTemplate, HWND hOwner, HINSTANCE hInst) {
  if (!lpTemplate) return -1;
  AfxEnsureAppInitialized();

  // A modal window makes the whole window below it inert, so a child owner
  // stands for its top-level window.
  HWND hDisable = hOwner;
  while (hDisable && (::GetWindowLongPtrW(hDisable, GWL_STYLE) & WS_CHILD)) hDisable = ::GetParent(hDisable);
  bool enableOwner = false;
  if (hDisable && hDisable != ::GetDesktopWindow() && ::IsWindowEnabled(hDisable)) {
    ::EnableWindow(hDisable, FALSE);
    enableOwner = true;
  }
  HWND hMain = nullptr;
  if (CWnd* pMain = AfxGetMainWnd()) {
    // The main window is disabled too unless it is the owner already handled or is already
    // disabled; only windows disabled here are enabled again afterwards.
    if (pMain->m_hWnd && pMain->m_hWnd != hDisable && ::IsWindowEnabled(pMain->m_hWnd)) {
      hMain = pMain->m_hWnd;
      ::EnableWindow(hMain, FALSE);
    }
  }

  // -1 remains the result when creation fails. WF_CONTINUEMODAL is set before creation, and the
  // loop runs only if ContinueModal still holds once creation has returned.
  m_nModalResult = -1;
  m_nFlags |= WF_CONTINUEMODAL;
  HookWindowCreate();
  HWND hWnd = ::CreateDialogIndirectParamW(hInst, lpTemplate, hOwner, &AfxDlgProc, 0);
  UnhookWindowCreate();
  if (hWnd && m_hWnd == hWnd && ContinueModal()) {
    DWORD dwFlags = MLF_SHOWONIDLE;
    if (TemplateStyle(lpTemplate) & DS_NOIDLEMSG) dwFlags |= MLF_NOIDLEMSG;
    RunModalLoop(dwFlags);
  }
  m_nFlags &= ~WF_CONTINUEMODAL;
  // The dialog is hidden before its owners are enabled again and destroyed only after activation
  // has been handed back.
  if (m_hWnd)
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);

  if (hMain) ::EnableWindow(hMain, TRUE);
  if (enableOwner) ::EnableWindow(hDisable, TRUE);
  // If the dialog still holds activation, it passes to the top-level owner, or to the owner
  // itself.
  if (hOwner && m_hWnd && ::GetActiveWindow() == m_hWnd) ::SetActiveWindow(hDisable ? hDisable : hOwner);

  DestroyWindow();
  return m_nModalResult;
}

INT_PTR CDialog::DoModal() {
  LPCDLGTEMPLATEW lpTemplate = m_lpDialogTemplate ? m_lpDialogTemplate : LoadDialogTemplate(m_lpszTemplateName);
  HWND hOwner = GetSafeOwner(m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr);
  return RunModal(lpTemplate, hOwner, AfxGetResourceHandle());
}

void CDialog::EndDialog(int nResult) {
  // A modal loop is ended with the result first; the Win32 EndDialog then runs only if a window
  // exists.
  if (m_nFlags & (WF_MODALLOOP | WF_CONTINUEMODAL)) EndModalLoop(nResult);
  if (m_hWnd) ::EndDialog(m_hWnd, nResult);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // A failed read keeps the dialog open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }
