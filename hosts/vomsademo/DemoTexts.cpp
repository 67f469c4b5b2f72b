/*
 * Holds the demo's user-visible strings in two languages in one table keyed by Text. T hands them
 * out according to one process-wide language switch, set by UseEnglish. The static_assert ties the
 * table's length to Text::kCount, so adding an enum value without a row fails to compile. It does
 * not check the order of rows or catch duplicates.
 */
#include "hosts/vomsademo/DemoTexts.h"

#include <cstddef>

namespace demo {
namespace {

// Chinese is used until UseEnglish(true) is called.
bool g_english = false;

struct Pair {
  Text id;
  const wchar_t* zh;
  const wchar_t* en;
};

// Rows need not follow the enum order, since T searches by id. The returned pointers are to string
// literals and stay valid for the whole run.
const Pair kTexts[] = {
    {Text::kReady, L"就绪", L"Ready"},
    {Text::kVersionChecked, L"版本检查完成", L"Version check done"},
    {Text::kSignedOutSafely, L"已安全退出", L"Signed out"},
    {Text::kNotSignedIn, L"未登录", L"Not signed in"},
    {Text::kSignedInReading, L"已登录（正在读取会员信息）", L"Signed in (reading the membership)"},
    {Text::kSignedIn, L"已登录", L"Signed in"},
    {Text::kNonMember, L"非会员或会员已到期", L"Not a member, or expired"},
    {Text::kRemainingFormat, L"剩余 %.1f 天（%d 秒）", L"%.1f days left (%d seconds)"},
    {Text::kTitle, L"vomsa 演示程序", L"vomsa demo"},
    {Text::kSubtitle, L"账户、会员与版本检查", L"Accounts, membership and version checks"},
    {Text::kStateLabel, L"登录状态", L"Sign-in"},
    {Text::kUserLabel, L"用户", L"User"},
    {Text::kLevelLabel, L"会员等级", L"Level"},
    {Text::kMembershipLabel, L"会员时间", L"Membership"},
    {Text::kLoginRejected, L"服务器不再接受保存的登录，已退出，请重新登录",
     L"The server no longer accepts the saved sign-in; signed out, please sign in again"},
    {Text::kSignedInAs, L"已登录：", L"Signed in: "},
    {Text::kSignedOut, L"已退出登录", L"Signed out"},
    {Text::kAccountClosed, L"账户中心已关闭", L"User center closed"},
    {Text::kAccountClosedSignedOut, L"账户中心已关闭（未登录）", L"User center closed (not signed in)"},
    {Text::kRenewalClosed, L"续费窗口已关闭", L"Renewal closed"},
    {Text::kSignInFirst, L"尚未登录", L"Not signed in yet"},
    {Text::kSigningOut, L"正在退出…", L"Signing out..."},
    {Text::kCheckingVersion, L"正在检查新版本…", L"Checking for a new version..."},
    {Text::kWindowTitle, L"vomsa 演示", L"vomsa demo"},
    {Text::kAccountButton, L"账户中心", L"User center"},
    {Text::kRenewButton, L"开通 / 续费会员", L"Membership"},
    {Text::kVersionButton, L"检查更新", L"Updates"},
    {Text::kSignOutButton, L"退出登录", L"Sign out"},
};
static_assert(sizeof kTexts / sizeof kTexts[0] == size_t(Text::kCount), "every text in both languages");

}  // namespace

void UseEnglish(bool english) { g_english = english; }

bool UsesEnglish() { return g_english; }

// A linear search: the first row with the id wins, and an id with no row gives an empty string
// rather than null.
const wchar_t* T(Text id) {
  for (const Pair& p : kTexts)
    if (p.id == id) return g_english ? p.en : p.zh;
  return L"";
}

}  // namespace demo
