#pragma once
// Dialogs from templates, modal and modeless, and dialog data exchange.
#include <windows.h>

#include "framework/AfxWnd.h"

class CDataExchange {
public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  BOOL m_bSaveAndValidate;  // TRUE: controls -> members; FALSE: members -> controls
  CWnd* m_pDlgWnd;
  // The control's window, or null when the dialog has no such control.
  HWND PrepareCtrl(int nIDC) const;
};

// Binds a member control object to the template control (by subclassing).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// Window text of a control.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
// Check state of a check box (0, 1 or 2).
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);
// Index of the checked button of the radio group that starts at nIDC
// (-1 when none is checked).
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value);

class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
public:
  CDialog();
  CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  CDialog(LPCWSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
  ~CDialog() override;

  // Modal run over the owner chosen from the parent object (or the active
  // window); returns the value given to EndDialog, -1 on failure.
  virtual INT_PTR DoModal();
  // Modeless creation from this module's template.
  virtual BOOL Create(LPCWSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
  BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr) {
    return Create(MAKEINTRESOURCEW(nIDTemplate), pParentWnd);
  }
  BOOL CreateIndirect(LPCDLGTEMPLATEW lpDialogTemplate, CWnd* pParentWnd, HINSTANCE hInst);

  void EndDialog(int nResult);

  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  UINT m_nIDHelp = 0;

protected:
  // Runs a modal loop for a dialog made from lpTemplate over hOwner:
  // disables the owner, creates, runs, hides, re-enables, destroys.
  INT_PTR RunModal(LPCDLGTEMPLATEW lpTemplate, HWND hOwner, HINSTANCE hInst);
  // Loads a template of this module by name (null when there is none).
  static LPCDLGTEMPLATEW LoadDialogTemplate(LPCWSTR lpszTemplateName);
  // Stores the template name (an integer id or a copied name).
  void SetTemplateName(LPCWSTR lpszTemplateName);

  LPCWSTR m_lpszTemplateName = nullptr;  // an integer resource id or a name
  LPCDLGTEMPLATEW m_lpDialogTemplate = nullptr;
  CWnd* m_pParentWnd = nullptr;

  DECLARE_MESSAGE_MAP()

private:
  friend INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
  void HandleCommandOK() { OnOK(); }
  void HandleCommandCancel() { OnCancel(); }
  std::wstring m_templateNameStore;  // keeps a by-name template name alive
};

INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
