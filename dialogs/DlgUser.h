#pragma once
// The account dialog: one modal window holding four pages (sign-in,
// registration, user information, QR sign-in), of which one is shown. It is
// the sink of every request its pages send and turns each reply into the
// next step through the account service's result table.
#include "skin/EasyTables.h"
#include "skin/SkinBtn.h"
#include "skin/SkinDlg.h"
#include "vomsa/Export.h"
#include "vomsa/Services.h"

class VUser;

class DlgUser : public cnd_SkinDlg, public IASNSink {
  DECLARE_DYNAMIC(DlgUser)
public:
  enum SubView { kLoginUP = 0, kRegUP = 1, kUInfo = 2, kLoginQR = 3, kSubViews = 4 };

  explicit DlgUser(CWnd* pParentWnd);
  ~DlgUser() override;

  // Runs the dialog over hParent under the library's module state. The
  // result is IDCANCEL however it ends (-1 without a template): callers
  // learn the outcome from the sign-in state.
  static VOMSA_API int DoModalS(HWND hParent);

  INT_PTR DoModal(HWND hParent) override;
  using cnd_SkinDlg::DoModal;

  // Shows page index (0 to 3) and hides the others. notify is accepted for
  // pages that want to hear about it; none of this library's does.
  void SwitchSubView(int index, int notify);
  // Builds the QR page's code (once) and shows the page.
  void GotoLoginQR();
  // A close asked for while a status query was pending waits for the
  // query's reply: the wait ends with the pending state.
  void SetQRSQuery(int pending);
  // After a waiting reply: ends the dialog if a close is pending, else
  // arms the QR page's next status query.
  void QRSQryNext();

  const _stEasyBtnItem* GetEasyBtn();
  const _stEasyTipItem* GetEasyTip();

  void EndOfASR(int kind, int code, int result) override;

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  int LoadRes() override;
  int FreeRes() override;
  int AdjustPos() override;

  // State, for the pages and for inspection.
  VUser* GetSubView(int index) const { return index >= 0 && index < kSubViews ? m_pSubView[index] : nullptr; }
  int GetCurSubView() const { return m_nCurSubView; }
  int GetQRSQuery() const { return m_nQRSQuery; }
  int GetClosePending() const { return m_nClosePending; }
  int GetRegLogin() const { return m_nRegLogin; }

  // A close asked for while a QR status query is pending waits for its
  // reply at most this long (a query that never reached the server has no
  // reply at all).
  static UINT s_nCloseWaitMs;
  // Shortest interval between two QR status queries, whatever the server
  // asks for.
  static constexpr int kMinQueryMs = 1000;

protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void LoadSubView();
  // The first edit among the page's tab stops, else its first tab stop.
  static HWND FirstFieldOf(HWND hPage);
  void FreeSubView();
  void OnBnClickedSbtnClose();
  void OnTimer(UINT_PTR nIDEvent);

  // The sign-in that follows a successful registration, with the
  // registration page's name and password.
  void LoginRegistered();

  VUser* m_pSubView[kSubViews] = {};
  int m_nCurSubView = -1;
  int m_nRegLogin = 0;
  int m_nQRSQuery = 0;
  int m_nClosePending = 0;
  cnd_SkinBtn m_btnClose;

  DECLARE_MESSAGE_MAP()
};
