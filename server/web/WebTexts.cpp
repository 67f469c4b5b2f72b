// The pages' texts in both languages. Values supplied at run time (the
// application's name, a user name) are filled in by the templates, never
// spliced into these.

#include <map>

#include "server/web/Pages.h"

namespace vsrv {
namespace web {

namespace {

// One entry's two translations, kept as pointers to string literals; each lookup below copies the
// chosen one into a std::string, so callers never hold a pointer into the table.
struct Texts {
  const char* zh;
  const char* en;
};

// The table is a function-local static, built once on the first call and shared by PageText and
// AllPageTexts, so it exists before any use wherever the caller runs. The keys are the names the
// pages ask for; "lang" holds a language tag rather than a sentence.
const std::map<std::string, Texts>& Table() {
  static const std::map<std::string, Texts> kTable = {
      {"lang", {"zh-CN", "en"}},
      {"sign_in_title", {"扫码登录", "Sign in by QR code"}},
      {"asking", {"电脑上的应用正在请求登录：", "An application on your computer asks you to sign in:"}},
      {"app_number", {"应用编号", "application no."}},
      {"with_password", {"用账号和密码登录", "Sign in with your name and password"}},
      {"name", {"用户名", "User name"}},
      {"password", {"密码", "Password"}},
      {"sign_in", {"登录", "Sign in"}},
      {"or", {"或者", "or"}},
      {"without_account", {"不用账号继续", "Continue without an account"}},
      {"without_account_hint", {"将为您新建一个没有用户名的账号。", "A new account without a name is made for you."}},
      {"wrong_password", {"用户名或密码不正确。", "The name or the password is not right."}},
      {"throttled_title", {"尝试次数过多", "Too many attempts"}},
      {"throttled",
       {"登录尝试太多，请稍后再试。", "There were too many sign-in attempts. Wait a while and try again."}},
      {"done_title", {"已在电脑上登录", "Signed in on your computer"}},
      {"done",
       {"您已在电脑上登录，可以回到电脑继续使用了。",
        "You are signed in on your computer. You can go back to it now."}},
      {"not_found_title", {"登录码无效", "This code is not valid"}},
      {"not_found",
       {"这个登录码无效或已结束。请在电脑上重新显示登录码后再扫描。",
        "This sign-in code is not valid or has ended. Show a new code on your computer and scan it again."}},
      {"gone_title", {"登录码已结束", "This code has ended"}},
      {"gone",
       {"这个登录码已过期或已被使用。请在电脑上重新显示登录码后再扫描。",
        "This sign-in code has expired or was used. Show a new code on your computer and scan it again."}},
      {"bad_request_title", {"请求无效", "Bad request"}},
      {"bad_request",
       {"这个请求无法处理。请重新扫描电脑上的登录码。",
        "This request cannot be handled. Scan the code on your computer again."}},
      {"forbidden_title", {"表单已失效", "This form has expired"}},
      {"forbidden",
       {"这个表单已失效。请重新扫描电脑上的登录码。", "This form has expired. Scan the code on your computer again."}},
      {"redirect_title", {"跳转地址无效", "Link not allowed"}},
      {"redirect",
       {"这个登录链接要跳转到一个未被允许的地址，已拒绝。",
        "This sign-in link leads to an address that is not allowed; it was refused."}},
      {"page_missing_title", {"页面不存在", "Page not found"}},
      {"page_missing", {"没有这个页面。", "There is no such page."}},
      {"console_title", {"运营控制台", "Operator console"}},
      {"pay_title", {"续费会员", "Renew your membership"}},
      {"pay_for", {"请核对订单后付款：", "Check the order, then pay:"}},
      {"pay_app", {"应用", "Application"}},
      {"pay_product", {"商品", "Item"}},
      {"pay_plan", {"套餐", "Plan"}},
      {"plan_monthly", {"包月", "Monthly"}},
      {"plan_yearly", {"包年", "Yearly"}},
      {"pay_amount", {"金额", "Amount"}},
      {"pay_order", {"订单号", "Order number"}},
      {"pay_button", {"去付款", "Pay now"}},
      {"pay_unavailable", {"暂时无法付款，请稍后再试。", "Paying is not possible at the moment. Try again later."}},
      {"order_missing_title", {"订单不存在", "No such order"}},
      {"order_missing",
       {"这个订单号无效。请重新扫描电脑上的付款码。",
        "This order number is not valid. Scan the payment code on your computer again."}},
      {"already_paid_title", {"订单已付款", "Already paid"}},
      {"already_paid",
       {"这个订单已经付过款了，无需再付。", "This order is already paid. There is nothing more to pay."}},
      {"not_offered_title", {"订单已失效", "Order no longer offered"}},
      {"not_offered",
       {"这个订单已不再提供。请在电脑上重新打开续费窗口，扫描新的付款码。",
        "This order is no longer offered. Open the renewal window on your computer again and scan the new code."}},
      {"checkout_title", {"沙盒付款", "Sandbox payment"}},
      {"sandbox_note", {"这是测试付款，不会真正扣款。", "This is a test payment: no money is taken."}},
      {"sandbox_pay", {"付款", "Pay"}},
      {"sandbox_decline", {"拒绝", "Decline"}},
      {"paid_title", {"付款成功", "Payment received"}},
      {"paid",
       {"付款已收到，电脑上的会员会自动续期。",
        "The payment has arrived. The membership on your computer is renewed by itself."}},
      {"declined_title", {"已取消付款", "Payment declined"}},
      {"declined", {"付款已取消，没有扣款。", "The payment was declined. Nothing was paid."}},
      {"pay_failed_title", {"付款未完成", "Payment not completed"}},
      {"pay_failed",
       {"付款未被接受。请重新扫描电脑上的付款码。",
        "The payment was not accepted. Scan the payment code on your computer again."}},
      {"method_title", {"不支持的请求", "Method not allowed"}},
      {"method", {"这个页面不支持这种请求。", "This page does not take this kind of request."}},
      {"busy_title", {"服务器繁忙", "Server busy"}},
      {"busy", {"服务器现在很忙，请稍后再试。", "The server is busy. Try again in a moment."}},
      {"too_fast_title", {"请求过于频繁", "Too many requests"}},
      {"too_fast",
       {"这个地址的请求太多了，请稍等一分钟再试。",
        "Too many requests from your address. Wait a minute and try again."}},
      {"error_title", {"出错了", "Something went wrong"}},
      {"error", {"服务器出错了，请稍后再试。", "The server had a problem. Try again in a moment."}},
  };
  // Returned by reference: the map is never copied, and lookups read the one static instance.
  return kTable;
}

}  // namespace

// Looks the key up and picks the column for the language. Any language other than Zh gets the
// English text: PageText(Language::En, "busy") gives "The server is busy. Try again in a moment."
std::string PageText(Language language, const std::string& key) {
  auto it = Table().find(key);
  // An unknown key comes back as itself, so PageText(Language::En, "nope") yields "nope". A page
  // then shows the missing key rather than an empty gap or an exception.
  if (it == Table().end()) return key;
  return language == Language::Zh ? it->second.zh : it->second.en;
}

// Builds a fresh map on each call, holding every text in one language. Each key is prefixed with
// "t_", so "sign_in" becomes "t_sign_in", mapped to "登录" for Zh or "Sign in" otherwise.
std::map<std::string, std::string> AllPageTexts(Language language) {
  std::map<std::string, std::string> out;
  for (const auto& entry : Table())
    out["t_" + entry.first] = language == Language::Zh ? entry.second.zh : entry.second.en;
  return out;
}

}  // namespace web
}  // namespace vsrv
