#pragma once
// The renewal dialog: yearly and monthly price, the payment code of the
// chosen plan, the watch for the payment, and the membership it brings.
#include "skin/EasyTables.h"
#include "skin/SkinBtn.h"
#include "skin/SkinCheck.h"
#include "skin/SkinDlg.h"
#include "skin/SkinGraphic.h"
#include "skin/SkinStatic.h"
#include "vomsa/Services.h"

class DlgUser;

class DlgRnwqr : public cnd_SkinDlg, public IASNSink {
  DECLARE_DYNAMIC(DlgRnwqr)
public:
  enum Plan { kYearly = 0, kMonthly = 1 };
  // Window messages of the dialog: 2016 loads the plan data (posted to
  // itself), 2015 tells it a payment was noticed.
  enum : UINT { WM_LOAD_PLANS = 2016, WM_PAYMENT_NOTICED = 2015 };

  explicit DlgRnwqr(CWnd* pParentWnd);
  ~DlgRnwqr() override;

  // Runs the dialog over hParent under the library's module state; a user
  // dialog given as owner is closed too when the payment has arrived.
  static int DoModalS(HWND hParent, DlgUser* pOwner);

  INT_PTR DoModal(HWND hParent) override;
  using cnd_SkinDlg::DoModal;

  const _stEasyBtnItem* GetEasyBtn();
  const _stEasyTipItem* GetEasyTip();

  void EndOfASR(int kind, int code, int result) override;

  BOOL OnInitDialog() override;
  int LoadRes() override;
  int FreeRes() override;
  int AdjustPos() override;

  // The payment code of a plan of the dialog (yearly: plan 1 of the
  // configuration, monthly: plan 0).
  static int ConfigPlan(int plan) { return plan == kYearly ? 1 : 0; }

  int GetPlan() const { return m_nPlan; }
  DlgUser* GetOwnerDlg() const { return m_pOwner; }

  static constexpr UINT_PTR kCodeTimer = 1;
  static constexpr UINT_PTR kNoticedTimer = 2;
  static constexpr UINT_PTR kPollTimer = 3;
  static constexpr UINT kCodeMs = 300;
  static constexpr UINT kNoticedMs = 10000;
  static constexpr int kCodeX = 60;
  static constexpr int kCodeY = 60;

  int m_nPlan = kYearly;
  DlgUser* m_pOwner = nullptr;
  cnd_SkinSysBtn m_btnClose;
  cnd_SkinStatic m_stNote2;
  cnd_SkinStatic m_stNote1;
  cnd_SkinStatic m_stMonthlyPrice;
  cnd_SkinStatic m_stYearlyPrice;
  cnd_SkinRadioBtn m_rbMonthly;
  cnd_SkinRadioBtn m_rbYearly;
  cnd_SkinGraphic m_grCode;  // what screen readers hear of the payment code

protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void ShowPlans();
  void DrawCode();
  // The payment code's description: the chosen plan and its amount.
  void DescribeCode();
  void RequestMembership();
  void Close();
  LRESULT OnLoadPlans(WPARAM, LPARAM);
  LRESULT OnPaymentState(WPARAM wParam, LPARAM lParam);
  LRESULT OnPaymentNoticed(WPARAM, LPARAM);
  void OnTimer(UINT_PTR nIDEvent);
  void OnPlanClicked();
  void OnBnClickedClose();

  DECLARE_MESSAGE_MAP()
};
