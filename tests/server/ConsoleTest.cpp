// The console's own logic without a browser: the charts it draws, what its
// forms accept, and its sessions and sign-in limits on a clock of the test's.

#include <gtest/gtest.h>

#include <regex>

#include "server/Admin.h"
#include "server/Config.h"
#include "server/Secrets.h"
#include "server/web/ConsoleCharts.h"
#include "server/web/ConsolePages.h"
#include "server/web/ConsoleSessions.h"

using namespace vsrv;
using namespace vsrv::web;

namespace {

struct Rect {
  double y, height;
  std::string label, series;
  int64_t value;
};

// The pattern matches only rects with exactly this attribute order and numeric fields, and it
// returns them in document order.
std::vector<Rect> Rects(const std::string& svg) {
  static const std::regex kRect(
      "<rect class=\"[^\"]*\" x=\"[0-9.]+\" y=\"([0-9.]+)\" width=\"[0-9.]+\" height=\"([0-9.]+)\" "
      "data-label=\"([^\"]*)\" data-series=\"([^\"]*)\" data-value=\"([0-9]+)\">");
  std::vector<Rect> out;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), kRect); it != std::sregex_iterator(); ++it) {
    out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3], (*it)[4], std::stoll((*it)[5])});
  }
  return out;
}

TEST(ConsoleCharts, NiceCeilingTable) {
  // Each value rounds up to the next 1, 2 or 5 times a power of ten, for example 11 to 20 and 201
  // to 500. Zero and negative values give 1.
  const std::pair<int64_t, int64_t> cases[] = {{-3, 1},  {0, 1},   {1, 1},     {2, 2},     {3, 5},       {6, 10},
                                               {10, 10}, {11, 20}, {199, 200}, {201, 500}, {5001, 10000}};
  for (const auto& c : cases) EXPECT_EQ(NiceCeiling(c.first), c.second) << c.first;
}

TEST(ConsoleCharts, BarsAreProportionalAndStackedOnEachOther) {
  // The totals per day are 0+10, 5+5 and 10+0, since -4 counts as 0. Every total is 10, so the
  // ceiling is 10.
  BarChart chart{"c", "t", {"d1", "d2", "d3"}, {{"a", "bar", {0, 5, 10}}, {"b", "bar2", {10, 5, -4}}}};
  std::vector<Rect> rects = Rects(DrawBarChart(chart));
  ASSERT_EQ(rects.size(), 6u);
  // Totals 10, 10, 10: the top is 10 and every stack reaches it.
  const double plot = 180, bottom = 192;
  for (int bar = 0; bar < 3; ++bar) {
    // Rects come day by day, with series a before series b within each day.
    const Rect& a = rects[static_cast<size_t>(bar) * 2];
    const Rect& b = rects[static_cast<size_t>(bar) * 2 + 1];
    EXPECT_EQ(a.series, "a");
    EXPECT_EQ(b.series, "b");
    EXPECT_NEAR(a.y + a.height, bottom, 0.01) << "the first series stands on the axis";
    EXPECT_NEAR(b.y + b.height, a.y, 0.01) << "the second stands on the first";
    EXPECT_NEAR(a.height, plot * static_cast<double>(a.value) / 10, 0.01);
  }
  EXPECT_EQ(rects[5].value, 0) << "a negative value draws as nothing";
  EXPECT_NEAR(rects[5].height, 0, 0.01);
  EXPECT_NEAR(rects[4].y, 12, 0.01) << "the tallest stack reaches the top";
}

TEST(ConsoleCharts, AllZeroDrawsFlatBarsAndNoChartIsEmpty) {
  // The ceiling for all zeros is 1, not 0, so heights are computed without dividing by zero. Hence
  // no nan or inf appears.
  std::string svg = DrawBarChart({"c", "t", {"a", "b"}, {{"s", "bar", {0, 0}}}});
  std::vector<Rect> rects = Rects(svg);
  ASSERT_EQ(rects.size(), 2u);
  for (const auto& r : rects) EXPECT_EQ(r.height, 0);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);
  std::string empty = DrawBarChart({"c", "t", {}, {}});
  EXPECT_TRUE(Rects(empty).empty());
  EXPECT_EQ(empty.substr(empty.size() - 6), "</svg>");
}

TEST(ConsoleCharts, TextsAreEscaped) {
  // Every text field is hostile here. The trailing true shows values as money, so the stored 1
  // appears as 0.01.
  std::string svg = DrawBarChart({"x\"><script>", "<b>&'", {"<i>"}, {{"\"s\"", "bar\" onload=\"x", {1}}}, true});
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  EXPECT_EQ(svg.find("<i>"), std::string::npos);
  EXPECT_EQ(svg.find("\" onload"), std::string::npos);
  EXPECT_NE(svg.find("&lt;b&gt;&amp;&#39;"), std::string::npos);
  EXPECT_NE(svg.find("0.01"), std::string::npos) << "money in units: " << svg;
}

TEST(ConsoleForms, ReasonDaysAndUserQueries) {
  std::string error;
  // ConsoleReason trims its input. It refuses empty or blank text, text over 200 characters,
  // control characters and invalid UTF-8, and it sets the error for each.
  EXPECT_EQ(ConsoleReason("  goodwill ", &error).value_or("-"), "goodwill");
  for (const std::string& bad :
       std::vector<std::string>{"", "   ", std::string(201, 'x'), std::string("a\x01"), std::string("\xff\xfe")}) {
    error.clear();
    EXPECT_FALSE(ConsoleReason(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_TRUE(ConsoleReason(std::string(200, 'x'), &error));
  // Days must be a whole number from 1 to 3660 after trimming. Fractions, signs, the empty string
  // and overflowing input are refused.
  const std::pair<const char*, int64_t> days[] = {{"1", 1},    {" 30 ", 30}, {"3660", 3660},
                                                  {"0", -1},   {"3661", -1}, {"-1", -1},
                                                  {"1.5", -1}, {"", -1},     {"99999999999999999999", -1}};
  for (const auto& d : days) EXPECT_EQ(ConsoleDays(d.first, &error).value_or(-1), d.second) << d.first;

  // A bare number is read as a user number, and 100012 gives id 12.
  auto byNumber = ParseUserQuery("100012", &error);
  ASSERT_TRUE(byNumber);
  EXPECT_EQ(byNumber->id.value_or(0), 12);
  auto byId = ParseUserQuery("#7", &error);
  ASSERT_TRUE(byId);
  EXPECT_EQ(byId->id.value_or(0), 7);
  // A name is trimmed but kept as typed. Escaping is left to whatever displays it.
  auto byName = ParseUserQuery(" <b>x</b> ", &error);
  ASSERT_TRUE(byName);
  EXPECT_FALSE(byName->id);
  EXPECT_EQ(byName->name, "<b>x</b>");
  EXPECT_FALSE(ParseUserQuery("#x", &error));
  EXPECT_FALSE(ParseUserQuery("", &error));
}

TEST(ConsoleForms, OperatorNamesAndPasswordsAndSharedValues) {
  EXPECT_TRUE(ValidOperatorName("ops.team-1_a"));
  // Names allow ASCII letters, digits, '.', '-' and '_', at most 32 of them.
  for (const std::string& bad :
       std::vector<std::string>{"", "a b", "a/b", "<b>", std::string(33, 'a'), std::string("\xc3\xa9")})
    EXPECT_FALSE(ValidOperatorName(bad)) << bad;
  // A password needs 10 to 256 characters. A space is accepted but a tab is not.
  EXPECT_TRUE(ValidOperatorPassword("ten chars!"));
  EXPECT_FALSE(ValidOperatorPassword("nine char"));
  EXPECT_FALSE(ValidOperatorPassword("ten chars\t"));
  EXPECT_FALSE(ValidOperatorPassword(std::string(257, 'x')));
  // An app id must fit in a signed 32-bit int and must not be negative.
  EXPECT_EQ(ParseAppId("2147483647").value_or(-1), 2147483647);
  EXPECT_FALSE(ParseAppId("2147483648"));
  EXPECT_FALSE(ParseAppId("-1"));
}

TEST(ConsoleSessionsTest, IdleSessionsEndAndSignOutEndsOne) {
  ASSERT_TRUE(InitSecrets());
  // Sessions expire after 600 seconds without a Touch.
  ConsoleSessions sessions(600);
  ConsoleSession a = sessions.Open("boss", OperatorRole::Admin, 1000);
  ConsoleSession b = sessions.Open("eve", OperatorRole::Viewer, 1000);
  EXPECT_EQ(a.id.size(), ConsoleSessions::kIdLength);
  EXPECT_NE(a.id, b.id);
  // 599 seconds after opening, the session is still live, and the Touch renews it.
  auto touched = sessions.Touch(a.id, 1599);
  ASSERT_TRUE(touched);
  EXPECT_EQ(touched->operatorName, "boss");
  EXPECT_EQ(touched->role, OperatorRole::Admin);
  EXPECT_TRUE(sessions.Touch(a.id, 2198)) << "each request keeps it alive";
  // Exactly 600 idle seconds ends the session, and it is removed, so even an earlier time finds
  // nothing.
  EXPECT_FALSE(sessions.Touch(b.id, 1600)) << "idle for the whole timeout";
  EXPECT_FALSE(sessions.Touch(b.id, 1000)) << "and gone for good";
  sessions.Close(a.id);
  EXPECT_FALSE(sessions.Touch(a.id, 2199));
  EXPECT_FALSE(sessions.Touch("", 2199));
}

TEST(ConsoleSessionsTest, CookiesAreReadByNameAndShape) {
  std::string id(ConsoleSessions::kIdLength, 'A');
  // The name must match the cookie in full, and the value must be exactly kIdLength allowed
  // characters. Otherwise the result is empty.
  EXPECT_EQ(ConsoleSessions::CookieOf("x=1; vomsa_console=" + id + "; y=2", "vomsa_console"), id);
  EXPECT_EQ(ConsoleSessions::CookieOf("vomsa_console_browser=" + id, "vomsa_console"), "");
  EXPECT_EQ(ConsoleSessions::CookieOf("vomsa_console=" + id.substr(1), "vomsa_console"), "");
  EXPECT_EQ(ConsoleSessions::CookieOf("vomsa_console=" + id.substr(1) + "-", "vomsa_console"), "");
}

// The console's sign-in limits: an Admission of its own with the console's
// figures, operators keyed by the ids made from their names.
TEST(ConsoleSignInLimitsTest, FailuresBackOffPerAddressAndPerNameButNotForAKnownBrowser) {
  int64_t t = 1000000;
  Admission admission(ConsoleSignInLimits(), [&] { return t; });
  // Three keys that differ only in the last byte.
  ClientKey here{}, there{}, third{};
  there.bytes[15] = 1;
  third.bytes[15] = 2;
  const int64_t boss = OperatorAccounts::IdOf("boss"), eve = OperatorAccounts::IdOf("eve");
  ASSERT_NE(boss, eve);
  ASSERT_GT(boss, 0) << "operator ids never meet the negative keys of unknown names";
  Admission::SlotPtr slot;
  // Four admissions of boss from `here` are all allowed. Each counts as a failure when admitted,
  // which puts both the address and the name into back-off.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(admission.AdmitSignIn(here, boss, &slot), Refusal::None) << i;
    slot.reset();  // each counted as failed when admitted
  }
  EXPECT_EQ(admission.AdmitSignIn(here, eve, &slot), Refusal::AddressBackoff) << "the address waits";
  EXPECT_EQ(admission.AdmitSignIn(there, boss, &slot), Refusal::AccountBackoff) << "so does the name, from anywhere";
  // The knownPair flag lets this attempt past the name's back-off.
  EXPECT_EQ(admission.AdmitSignIn(third, boss, &slot, /*knownPair=*/true), Refusal::None)
      << "but not for a browser that signed in to it before";
  slot.reset();
  admission.SignInOutcome(third, boss, true);
  EXPECT_EQ(admission.AdmitSignIn(there, eve, &slot), Refusal::None);
  slot.reset();
  admission.SignInOutcome(there, eve, true);
  // After one second the first wait has ended for `here`.
  t += 1000;
  EXPECT_EQ(admission.AdmitSignIn(here, boss, &slot), Refusal::None)
      << "for one second after the first failure past the free ones";
  slot.reset();
  admission.SignInOutcome(here, boss, true);
  EXPECT_EQ(admission.AdmitSignIn(here, boss, &slot), Refusal::None)
      << "a pair that signed in is held by its own count";
  slot.reset();
}

TEST(ConsoleSignInLimitsTest, AttemptsPerMinuteFromOneAddressAreCapped) {
  int64_t t = 5000000;
  Admission admission(ConsoleSignInLimits(), [&] { return t; });
  ClientKey here{};
  int allowed = 0;
  // Forty distinct names keep name back-off out of it, and each success is reported, so only the
  // address's rate refuses.
  for (int i = 0; i < 40; ++i) {
    Admission::SlotPtr slot;
    int64_t op = OperatorAccounts::IdOf("op" + std::to_string(i));
    if (admission.AdmitSignIn(here, op, &slot) == Refusal::None) {
      ++allowed;
      slot.reset();
      admission.SignInOutcome(here, op, true);
    }
  }
  // 20 attempts a minute means one token every 3000 ms, which the next step waits out.
  EXPECT_EQ(allowed, 20);
  t += 3000;
  Admission::SlotPtr slot;
  EXPECT_EQ(admission.AdmitSignIn(here, OperatorAccounts::IdOf("op"), &slot), Refusal::None)
      << "one more after its share of the minute";
}

TEST(ConsoleSessionsTest, KnownBrowsersAreKeptPerBrowserAndName) {
  ConsoleSessions sessions(600);
  const std::string browser(ConsoleSessions::kIdLength, 'b'), other(ConsoleSessions::kIdLength, 'c');
  EXPECT_FALSE(sessions.KnownBrowser(browser, "boss", 1000));
  sessions.NoteKnownBrowser(browser, "boss", 1000);
  EXPECT_TRUE(sessions.KnownBrowser(browser, "boss", 2000));
  EXPECT_FALSE(sessions.KnownBrowser(other, "boss", 2000)) << "another browser is a stranger";
  EXPECT_FALSE(sessions.KnownBrowser(browser, "eve", 2000)) << "and so is this browser at another name";
  // An empty browser id is never known.
  EXPECT_FALSE(sessions.KnownBrowser("", "boss", 2000));
}

}  // namespace

namespace {

TEST(ConsoleConfig, PortAddressAndClashesAreChecked) {
  ServerConfig config;
  std::string error;
  // The console is off by default and listens on loopback only.
  EXPECT_EQ(config.consolePort, -1) << "off unless asked for";
  EXPECT_EQ(config.consoleAddress, "127.0.0.1");
  EXPECT_TRUE(ApplyOption(&config, "console-port", "8443", &error)) << error;
  EXPECT_EQ(config.consolePort, 8443);
  EXPECT_TRUE(ApplyOption(&config, "console-port", "off", &error));
  EXPECT_EQ(config.consolePort, -1);
  // A port must be a number from 0 to 65535, or "off".
  for (const char* bad : {"-1", "65536", "x", ""}) EXPECT_FALSE(ApplyOption(&config, "console-port", bad, &error));
  EXPECT_TRUE(ValidateConfig(config).empty());

  config.consolePort = config.accountPort;
  // ValidateConfig returns one message per problem. A console port equal to the account port is
  // one clash.
  EXPECT_EQ(ValidateConfig(config).size(), 1u);
  config.webPort = 8080;
  config.consolePort = 8080;
  EXPECT_EQ(ValidateConfig(config).size(), 1u);
  config.consolePort = 0;  // any free port never clashes
  EXPECT_TRUE(ValidateConfig(config).empty());
  config.webPort = -1;
  config.webTlsCert = "cert.pem";  // the console uses the web front's TLS settings
  // With the web front off, the console is left with the web front's TLS certificate, which counts
  // as one problem.
  EXPECT_EQ(ValidateConfig(config).size(), 1u);
}

}  // namespace
