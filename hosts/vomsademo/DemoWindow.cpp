/*
 * Draws and drives the demo's main window. CreateMainWindow makes the fonts, the window and four
 * buttons, points both sinks at the window and starts two timers. The one-minute timer feeds the
 * library's minute tick, and the half-second timer reports state changes and repaints. MainProc
 * hands the library's reply messages back to its services and runs the buttons through the
 * library's dialogs and calls, storing each outcome as the last event. Paint draws a header, four
 * rows from ReadUser and the last event in a status bar.
 */
#include "hosts/vomsademo/DemoWindow.h"

#include "hosts/vomsademo/DemoTexts.h"

#include <cstdio>
#include <functional>

#include "vomsa/VomsaC.h"
#include "vomsa/vomsa.h"

namespace demo {
namespace {

// The minute timer also calls AppUser::OnTimerMinute; the refresh timer only reports state changes
// and redraws.
constexpr UINT_PTR kMinuteTimer = 1;
constexpr UINT_PTR kRefreshTimer = 2;
// The window size is derived from this client size with AdjustWindowRect, and the buttons sit 78
// pixels above its bottom.
constexpr int kClientW = 520;
constexpr int kClientH = 330;
constexpr int kHeaderH = 64;

// Four ints the host sends with its version query; this host sends its own
// build number first.
constexpr int kHostBuild = 1;

std::wstring g_lastEvent;  // empty: nothing happened yet
int g_shownState = -1;     // the sign-in state the window last reported
HFONT g_font = nullptr;
HFONT g_titleFont = nullptr;
HFONT g_bigFont = nullptr;

// Invalidates without erasing, since Paint redraws the whole client area.
void SetEvent(HWND wnd, const std::wstring& text) {
  g_lastEvent = text;
  ::InvalidateRect(wnd, nullptr, FALSE);
}

class VersionSink : public IVSNSink {
public:
  void EndOfVSR(int, int, int) override {
    // The update dialog (if any) has been shown already.
    if (m_wnd) SetEvent(m_wnd, T(Text::kVersionChecked));
  }
  HWND m_wnd = nullptr;
};

class AccountSink : public IASNSink {
public:
  // Only the reply to a sign-out is reported here; other changes of sign-in state are caught by
  // the refresh timer.
  void EndOfASR(int kind, int code, int) override {
    if (m_wnd && kind == VOMSA_KIND_SIGN_OUT && code == VOMSA_CODE_REPLY) SetEvent(m_wnd, T(Text::kSignedOutSafely));
  }
  HWND m_wnd = nullptr;
};

VersionSink g_versionSink;
AccountSink g_accountSink;

// Runs for the first match; setting the flag and returning 0 stops the enumeration there.
int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM param) {
  *reinterpret_cast<bool*>(param) = true;
  return 0;
}

// Keeps the first face in the list that is installed and falls back to the last entry when none is
// found. A negative height asks for a character height in pixels. The caller owns the returned
// font.
HFONT MakeFont(int height, int weight) {
  // The first face the system has that holds Chinese text.
  static const wchar_t* const kFaces[] = {L"Microsoft YaHei", L"WenQuanYi Micro Hei", L"SimSun", L"Tahoma"};
  HDC dc = ::GetDC(nullptr);
  const wchar_t* chosen = kFaces[3];
  for (const wchar_t* face : kFaces) {
    LOGFONTW lf = {};
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    ::EnumFontFamiliesExW(dc, &lf, &FontFound, reinterpret_cast<LPARAM>(&found), 0);
    if (found) {
      chosen = face;
      break;
    }
  }
  ::ReleaseDC(nullptr, dc);
  return ::CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, chosen);
}

// Every state other than the two named ones, kMembershipKnown included, reads as signed in.
std::wstring StateText(const UserView& user) {
  switch (user.state) {
    case AppUser::kSignedOut:
      return T(Text::kNotSignedIn);
    case AppUser::kSignedIn:
      return T(Text::kSignedInReading);
    default:
      return T(Text::kSignedIn);
  }
}

// Example: 129600 seconds give 1.5 days, with the seconds in brackets. Zero or less shows the
// not-a-member text.
std::wstring MembershipText(const UserView& user) {
  if (user.state != AppUser::kMembershipKnown) return L"—";
  if (user.seconds <= 0) return T(Text::kNonMember);
  wchar_t text[96];
  swprintf(text, 96, T(Text::kRemainingFormat), user.seconds / 86400.0, user.seconds);
  return text;
}

// Draws into a memory bitmap the size of the client area and copies it over in one BitBlt. The old
// font and bitmap are selected back before the bitmap and DC are released.
void Paint(HWND wnd) {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(wnd, &ps);
  RECT client;
  ::GetClientRect(wnd, &client);
  // Double-buffered so the half-second refresh does not flicker.
  HDC mem = ::CreateCompatibleDC(dc);
  HBITMAP bmp = ::CreateCompatibleBitmap(dc, client.right, client.bottom);
  HGDIOBJ oldBmp = ::SelectObject(mem, bmp);

  HBRUSH body = ::CreateSolidBrush(RGB(246, 247, 249));
  ::FillRect(mem, &client, body);
  ::DeleteObject(body);
  // A vertical gradient from the top edge down to kHeaderH. TRIVERTEX channels are 16-bit, so each
  // level sits in the high byte.
  TRIVERTEX band[2] = {{0, 0, 0x3C00, 0x8900, 0xD100, 0}, {client.right, kHeaderH, 0x1F00, 0x5F00, 0xA200, 0}};
  GRADIENT_RECT gr = {0, 1};
  ::GradientFill(mem, band, 2, &gr, 1, GRADIENT_FILL_RECT_V);

  ::SetBkMode(mem, TRANSPARENT);
  ::SetTextColor(mem, RGB(255, 255, 255));
  HGDIOBJ oldFont = ::SelectObject(mem, g_titleFont);
  RECT title = {24, 10, client.right - 24, 40};
  ::DrawTextW(mem, T(Text::kTitle), -1, &title, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(mem, g_font);
  ::SetTextColor(mem, RGB(214, 230, 248));
  RECT sub = {24, 38, client.right - 24, 60};
  ::DrawTextW(mem, T(Text::kSubtitle), -1, &sub, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);

  // Read once per paint, so all four rows come from the same snapshot.
  const UserView user = ReadUser();
  struct Row {
    const wchar_t* label;
    std::wstring value;
  } rows[] = {
      {T(Text::kStateLabel), StateText(user)},
      {T(Text::kUserLabel), user.state != AppUser::kSignedOut ? user.name : L"—"},
      {T(Text::kLevelLabel), user.state == AppUser::kMembershipKnown ? std::to_wstring(user.level) : L"—"},
      {T(Text::kMembershipLabel), MembershipText(user)},
  };
  // Rows start 22 pixels under the header, each 26 pixels high and 34 apart.
  int y = kHeaderH + 22;
  for (const Row& row : rows) {
    ::SetTextColor(mem, RGB(110, 120, 134));
    RECT label = {32, y, 132, y + 26};
    ::DrawTextW(mem, row.label, -1, &label, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);
    ::SelectObject(mem, g_bigFont);
    ::SetTextColor(mem, RGB(36, 98, 154));
    RECT value = {140, y, client.right - 24, y + 26};
    ::DrawTextW(mem, row.value.c_str(), -1, &value, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);
    ::SelectObject(mem, g_font);
    y += 34;
  }

  // A 28-pixel bar along the bottom, with its text inset 16 pixels.
  RECT status = {0, client.bottom - 28, client.right, client.bottom};
  HBRUSH bar = ::CreateSolidBrush(RGB(232, 235, 239));
  ::FillRect(mem, &status, bar);
  ::DeleteObject(bar);
  ::SetTextColor(mem, RGB(80, 90, 104));
  status.left = 16;
  ::DrawTextW(mem, LastEvent().c_str(), -1, &status, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);

  ::BitBlt(dc, 0, 0, client.right, client.bottom, mem, 0, 0, SRCCOPY);
  ::SelectObject(mem, oldFont);
  ::SelectObject(mem, oldBmp);
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
  ::EndPaint(wnd, &ps);
}

LRESULT CALLBACK MainProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case VOMSA_WM_ACCOUNT_REPLY:
      // Replies are dispatched only while the service's instance pointer is set; the repaint shows
      // whatever state the reply left.
      if (AppSvc::s_lpThis) AppSvc::s_lpThis->OnDspMsg(wParam, lParam);
      ::InvalidateRect(wnd, nullptr, FALSE);
      return 0;
    case VOMSA_WM_VERSION_REPLY:
      if (VerSvc::s_lpThis) VerSvc::s_lpThis->OnDspMsg(wParam, lParam);
      return 0;
    case VOMSA_WM_SIGNED_OUT:
      SetEvent(wnd, T(Text::kLoginRejected));
      return 0;
    case WM_DEMO_CALL:
      (*reinterpret_cast<std::function<void()>*>(lParam))();
      return 0;
    case WM_TIMER: {
      if (wParam == kMinuteTimer) AppUser::GetInst()->OnTimerMinute();
      // Report sign-ins and sign-outs however they happened (dialogs,
      // the automatic sign-in at start, the server refusing the login).
      const UserView user = ReadUser();
      // g_shownState starts at -1, so the first tick records the state. A sign-out is announced
      // only if the state shown before was above kSignedOut.
      if (user.state != g_shownState) {
        if (user.state == AppUser::kMembershipKnown)
          SetEvent(wnd, std::wstring(T(Text::kSignedInAs)) + user.name);
        else if (user.state == AppUser::kSignedOut && g_shownState > AppUser::kSignedOut)
          SetEvent(wnd, T(Text::kSignedOut));
        g_shownState = user.state;
      }
      ::InvalidateRect(wnd, nullptr, FALSE);
      return 0;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kAccountButton:
          // The dialog is modal, so the event is set after it closes and reflects the state it
          // left.
          DlgUser::DoModalS(wnd);
          SetEvent(wnd, AppUser::GetInst()->GetState() != AppUser::kSignedOut ? T(Text::kAccountClosed)
                                                                              : T(Text::kAccountClosedSignedOut));
          return 0;
        case kRenewButton:
          // Also modal; the event is set once the renewal window has closed.
          ASEasy::Renew(wnd, 1);
          SetEvent(wnd, T(Text::kRenewalClosed));
          return 0;
        case kVersionButton:
          CheckVersion(wnd);
          return 0;
        case kSignOutButton: {
          AppUser* user = AppUser::GetInst();
          if (user->GetState() == AppUser::kSignedOut) {
            SetEvent(wnd, T(Text::kSignInFirst));
            return 0;
          }
          // UID and token are read before OnLogout runs, so the request carries the user's values.
          // The local state is cleared at once, without waiting; the sink reports the reply when
          // it comes.
          ASEasy::Logout(user->GetUID(), user->GetToken(), &g_accountSink);
          user->OnLogout();
          SetEvent(wnd, T(Text::kSigningOut));
          return 0;
        }
      }
      break;
    case WM_PAINT:
      Paint(wnd);
      return 0;
    case WM_ERASEBKGND:
      // Returning 1 skips the background erase, which Paint's full redraw makes unneeded.
      return 1;
    // Both timers are stopped before the message loop is told to end.
    case WM_DESTROY:
      ::KillTimer(wnd, kMinuteTimer);
      ::KillTimer(wnd, kRefreshTimer);
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(wnd, msg, wParam, lParam);
}

}  // namespace

void CheckVersion(HWND wnd) {
  SetEvent(wnd, T(Text::kCheckingVersion));
  // The reply comes later through VOMSA_WM_VERSION_REPLY and g_versionSink, which sets the next
  // event.
  ASEasy::ReqLastVerS(kHostBuild, 0, 0, 0, &g_versionSink);
}

// An empty event means nothing has happened yet and is shown as the Ready text.
std::wstring LastEvent() { return g_lastEvent.empty() ? T(Text::kReady) : g_lastEvent; }

UserView ReadUser() {
  AppUser* user = AppUser::GetInst();
  UserView view;
  view.state = user->GetState();
  const wchar_t* name = user->GetName();
  // An empty or null name falls back to "CN:" plus the ENO value, e.g. CN:1024.
  if (name && *name)
    view.name = name;
  else
    view.name = L"CN:" + std::to_wstring(user->GetENO());
  view.level = user->GetVLevel();
  view.seconds = user->GetVSeconds();
  return view;
}

HWND CreateMainWindow(HINSTANCE instance) {
  // The fonts are made before the window, so the buttons and the first paint can use them.
  g_font = MakeFont(-14, FW_NORMAL);
  g_bigFont = MakeFont(-15, FW_BOLD);
  g_titleFont = MakeFont(-22, FW_BOLD);

  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &MainProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
  wc.lpszClassName = L"VomsaDemoMain";
  // A failed class registration or window creation returns null.
  if (!::RegisterClassExW(&wc)) return nullptr;
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  RECT rc = {0, 0, kClientW, kClientH};
  ::AdjustWindowRect(&rc, style, FALSE);
  HWND wnd = ::CreateWindowExW(0, wc.lpszClassName, T(Text::kWindowTitle), style, 120, 100, rc.right - rc.left,
                               rc.bottom - rc.top, nullptr, nullptr, instance, nullptr);
  if (!wnd) return nullptr;
  struct Button {
    int id;
    const wchar_t* text;
  } buttons[] = {
      {kAccountButton, T(Text::kAccountButton)},
      {kRenewButton, T(Text::kRenewButton)},
      {kVersionButton, T(Text::kVersionButton)},
      {kSignOutButton, T(Text::kSignOutButton)},
  };
  // Buttons run left to right with 12-pixel gaps, starting at x 24, 140, 288 and 404.
  int x = 24;
  const int widths[] = {104, 136, 104, 104};
  for (int i = 0; i < 4; ++i) {
    HWND button =
        ::CreateWindowExW(0, L"BUTTON", buttons[i].text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x,
                          kClientH - 78, widths[i], 34, wnd, HMENU(INT_PTR(buttons[i].id)), instance, nullptr);
    ::SendMessageW(button, WM_SETFONT, WPARAM(g_font), TRUE);
    x += widths[i] + 12;
  }
  // Until these are set, the sinks ignore replies.
  g_versionSink.m_wnd = wnd;
  g_accountSink.m_wnd = wnd;
  ::SetTimer(wnd, kMinuteTimer, 60000, nullptr);
  ::SetTimer(wnd, kRefreshTimer, 500, nullptr);
  ::ShowWindow(wnd, SW_SHOWNORMAL);
  ::UpdateWindow(wnd);
  return wnd;
}

}  // namespace demo
