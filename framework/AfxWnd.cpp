/*
 * Binds each HWND to a CWnd through window properties and routes its messages through AfxWndProc.
 * CreateEx stores the object in a thread-local slot and installs a CBT hook, which binds and
 * subclasses the window before it is sent WM_NCCREATE or WM_CREATE. AfxWndProc records the current
 * message for Default and calls the virtual WindowProc. WindowProc reflects a message to the child
 * control it concerns, then dispatches it through the message map, and otherwise falls back to the
 * saved procedure. FromHandle gives temporary wrappers to windows with no bound object.
 * RunModalLoop pumps messages until EndModalLoop or window destruction clears WF_CONTINUEMODAL.
 */
#include "framework/AfxWnd.h"

#include <commctrl.h>

#include <memory>
#include <unordered_map>

#include "framework/AfxApp.h"
#include "framework/AfxDialog.h"
#include "framework/ScopedLock.h"

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

namespace {

// Window properties that bind a window to its object. The names carry the
// module's address so that two modules with this layer in one process (a
// host and the library) never see each other's objects.
struct BindingProps {
  // Atom of the property that holds the bound CWnd pointer.
  ATOM object = 0;
  // Atom of the property that holds the window procedure replaced by AfxWndProc, so messages can
  // still pass through after the object is unbound.
  ATOM super = 0;
};

// Built once, on first use. The two names differ only in their prefix and include the module
// handle.
const BindingProps& Props() {
  static const BindingProps props = [] {
    BindingProps p;
    wchar_t name[64];
    wsprintfW(name, L"VomsaWndObject.%p", static_cast<void*>(AfxGetInstanceHandle()));
    p.object = GlobalAddAtomW(name);
    wsprintfW(name, L"VomsaWndSuper.%p", static_cast<void*>(AfxGetInstanceHandle()));
    p.super = GlobalAddAtomW(name);
    return p;
  }();
  return props;
}

// Temporary wrappers for windows not bound to an object of this module.
SRWLOCK g_tempLock = SRWLOCK_INIT;
// Created lazily under g_tempLock and never freed; each entry owns its wrapper.
std::unordered_map<HWND, std::unique_ptr<CWnd>>* g_tempMap = nullptr;

// The object to bind to the next window this thread creates.
thread_local CWnd* t_pWndInit = nullptr;
// At most one CBT hook per thread, kept until UnhookWindowCreate removes it.
thread_local HHOOK t_hHookCbt = nullptr;

}  // namespace

// The system calls the hook and the window procedure: no exception may
// unwind into it (it cannot pass one on, and the host's code is behind it).
// A message whose handling failed that way (out of memory) counts as
// handled with result 0.
LRESULT CALLBACK AfxCbtFilterHook(int nCode, WPARAM wParam, LPARAM lParam) {
  // The slot is cleared before binding, so only the first window created after HookWindowCreate is
  // bound. Windows created later on this thread while the hook is still in place, such as children
  // made during WM_CREATE, pass through unbound.
  if (nCode == HCBT_CREATEWND && t_pWndInit) {
    CWnd* pWnd = t_pWndInit;
    t_pWndInit = nullptr;
    try {
      pWnd->Attach(reinterpret_cast<HWND>(wParam));
      pWnd->SubclassWindowProc();
    } catch (...) {
    }
  }
  // Every call is passed on, whether or not a window was bound.
  return CallNextHookEx(t_hHookCbt, nCode, wParam, lParam);
}

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
  if (!pWnd) {
    // Bound object gone but the procedure still chained: pass through.
    auto super = reinterpret_cast<WNDPROC>(GetPropW(hWnd, MAKEINTATOM(Props().super)));
    return super ? CallWindowProcW(super, hWnd, message, wParam, lParam)
                 : DefWindowProcW(hWnd, message, wParam, lParam);
  }
  // Saved and restored because handlers can cause nested messages; without this, Default in the
  // outer handler would see the inner message.
  const CWnd::CurrentMessage saved = pWnd->m_current;
  pWnd->m_current = {message, wParam, lParam};
  LRESULT lResult = 0;
  try {
    lResult = pWnd->WindowProc(message, wParam, lParam);
  } catch (...) {
  }
  // After WM_NCDESTROY the object may no longer exist, so m_current is not restored and pWnd is
  // not touched again.
  if (message == WM_NCDESTROY) {
    pWnd->OnNcDestroyed();  // may delete the object
    return lResult;
  }
  pWnd->m_current = saved;
  return lResult;
}

CWnd::CWnd() = default;

// Only a permanent binding destroys its window. Unbinding first means the messages DestroyWindow
// sends find no object that is being destroyed.
CWnd::~CWnd() {
  if (m_bPermanent && m_hWnd) {
    HWND h = m_hWnd;
    if (m_pfnSuper)
      UnsubclassWindow();
    else
      Detach();
    ::DestroyWindow(h);
  }
}

// Finds only objects bound by this module, through the module-specific property.
CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
  if (!hWnd) return nullptr;
  return static_cast<CWnd*>(GetPropW(hWnd, MAKEINTATOM(Props().object)));
}

CWnd* CWnd::FromHandle(HWND hWnd) {
  if (!hWnd) return nullptr;
  // A bound object wins over any temporary wrapper.
  if (CWnd* p = FromHandlePermanent(hWnd)) return p;
  sync::ScopedLock lock(g_tempLock);  // an allocation below may throw
  if (!g_tempMap) g_tempMap = new std::unordered_map<HWND, std::unique_ptr<CWnd>>();
  auto& map = *g_tempMap;
  auto it = map.find(hWnd);
  CWnd* pWnd;
  if (it != map.end()) {
    pWnd = it->second.get();
  } else {
    // Drop wrappers of windows that are gone before the map grows.
    if (map.size() >= 64) {
      for (auto i = map.begin(); i != map.end();) i = ::IsWindow(i->first) ? std::next(i) : map.erase(i);
    }
    auto wrapper = std::make_unique<CWnd>();
    wrapper->m_hWnd = hWnd;  // not permanent: never destroys the window
    pWnd = wrapper.get();
    map.emplace(hWnd, std::move(wrapper));
  }
  return pWnd;
}

BOOL CWnd::Attach(HWND hWnd) {
  // Refuses a null window, an object that already has a window, and a window already bound to
  // another object.
  if (!hWnd || m_hWnd || FromHandlePermanent(hWnd)) return FALSE;
  // If the property cannot be set, the object stays unbound.
  if (!SetPropW(hWnd, MAKEINTATOM(Props().object), this)) return FALSE;
  m_hWnd = hWnd;
  m_bPermanent = true;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  // Only permanent bindings set the properties; temporary wrappers never do.
  if (h && m_bPermanent) {
    RemovePropW(h, MAKEINTATOM(Props().object));
    RemovePropW(h, MAKEINTATOM(Props().super));
  }
  m_hWnd = nullptr;
  m_bPermanent = false;
  return h;
}

void CWnd::SubclassWindowProc() {
  // SetWindowLongPtrW returns the old procedure. It is kept both in the object and in a property,
  // so AfxWndProc can still forward messages after the object is gone.
  m_pfnSuper =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  SetPropW(m_hWnd, MAKEINTATOM(Props().super), reinterpret_cast<HANDLE>(m_pfnSuper));
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
  if (!Attach(hWnd)) return FALSE;
  // Runs once the object is bound but before the procedure is replaced.
  PreSubclassWindow();
  SubclassWindowProc();
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
  // A null parent, or a missing item whose GetDlgItem result is null, gives FALSE.
  return pParent ? SubclassWindow(::GetDlgItem(pParent->m_hWnd, int(nID))) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  if (!m_hWnd) return nullptr;
  // The old procedure is restored only when ours is on top of the chain; replacing another
  // subclasser's procedure would cut it out.
  if (m_pfnSuper && reinterpret_cast<WNDPROC>(GetWindowLongPtrW(m_hWnd, GWLP_WNDPROC)) == &AfxWndProc) {
    SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  }
  // If another procedure was chained on top of ours, AfxWndProc stays in
  // the chain and passes messages through to the saved procedure.
  HWND h = m_hWnd;
  // If the restore worked, both properties go. Otherwise only the object property goes, and the
  // stored super procedure lets AfxWndProc pass messages through.
  if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(h, GWLP_WNDPROC)) == m_pfnSuper) {
    Detach();
  } else {
    RemovePropW(h, MAKEINTATOM(Props().object));
    m_hWnd = nullptr;
    m_bPermanent = false;
  }
  m_pfnSuper = nullptr;
  return h;
}

// Unbinds first, then ends any modal loop, and calls PostNcDestroy last; this object is not used
// here after that call.
void CWnd::OnNcDestroyed() {
  if (m_hWnd) UnsubclassWindow();
  if (m_nFlags & WF_CONTINUEMODAL) {
    // The window went away under a modal loop: end it and wake it up.
    m_nFlags &= ~WF_CONTINUEMODAL;
    ::PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
  }
  PostNcDestroy();
}

void CWnd::HookWindowCreate() {
  t_pWndInit = this;
  // The hook is installed once per thread; later calls only replace the pending object.
  if (!t_hHookCbt) t_hHookCbt = SetWindowsHookExW(WH_CBT, &AfxCbtFilterHook, nullptr, GetCurrentThreadId());
}

bool CWnd::UnhookWindowCreate() {
  if (t_hHookCbt) {
    UnhookWindowsHookEx(t_hHookCbt);
    t_hHookCbt = nullptr;
  }
  // True when the hook never used the pending object, meaning no window was bound to it.
  const bool pending = t_pWndInit != nullptr;
  t_pWndInit = nullptr;
  return pending;
}

BOOL CWnd::PreCreateWindow(CREATESTRUCTW&) { return TRUE; }

// Example: rect (10, 20, 110, 70) gives x 10, y 20, cx 100, cy 50. The ID goes in hMenu only for
// child windows, because for a top-level window that slot is a menu handle.
BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                    CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
  if (m_hWnd) return FALSE;
  AfxEnsureAppInitialized();
  CREATESTRUCTW cs{};
  cs.dwExStyle = dwExStyle;
  cs.lpszClass = lpszClassName;
  cs.lpszName = lpszWindowName;
  cs.style = dwStyle;
  cs.x = rect.left;
  cs.y = rect.top;
  cs.cx = rect.right - rect.left;
  cs.cy = rect.bottom - rect.top;
  cs.hwndParent = pParentWnd ? pParentWnd->m_hWnd : nullptr;
  cs.hMenu = (dwStyle & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)) : nullptr;
  cs.hInstance = AfxGetInstanceHandle();
  cs.lpCreateParams = lpParam;
  // PreCreateWindow may edit cs or refuse creation; the hook is installed only after it agrees, so
  // a refusal leaves no hook behind.
  if (!PreCreateWindow(cs)) return FALSE;
  HookWindowCreate();
  HWND hWnd = CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, cs.style, cs.x, cs.y, cs.cx, cs.cy,
                              cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  // Unhooked at once, so no later window on this thread is bound to this object.
  UnhookWindowCreate();
  // Succeeds only when the hook bound this object to the returned window.
  return hWnd != nullptr && m_hWnd == hWnd;
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
  DWORD style = GetStyle();
  DWORD newStyle = (style & ~dwRemove) | dwAdd;
  // An unchanged style returns FALSE and skips SetWindowPos. With nFlags the window is
  // repositioned in place so the new style takes effect.
  if (style == newStyle) return FALSE;
  ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, LONG_PTR(newStyle));
  if (nFlags)
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
  return TRUE;
}

// The RECT's two corners are mapped as a pair of POINTs.
void CWnd::ScreenToClient(LPRECT lpRect) const {
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(lpRect), 2);
}

void CWnd::GetWindowText(CString& rString) const {
  int len = ::GetWindowTextLengthW(m_hWnd);
  wchar_t* buf = rString.GetBuffer(len);
  // Example: a length of 5 gives a buffer of 5 plus the terminator, so 6 is passed. The string is
  // trimmed to the count actually copied, which may be less than the length.
  int got = ::GetWindowTextW(m_hWnd, buf, len + 1);
  rString.ReleaseBuffer(got < 0 ? 0 : got);
}

BOOL CWnd::TrackMouseEvent(DWORD dwFlags, DWORD dwHoverTime) {
  TRACKMOUSEEVENT tme{};
  tme.cbSize = sizeof(tme);
  tme.dwFlags = dwFlags;
  tme.hwndTrack = m_hWnd;
  tme.dwHoverTime = dwHoverTime;
  return _TrackMouseEvent(&tme);
}

int CWnd::SetWindowRgn(CRgn& rgn, BOOL bRedraw) {
  int result = ::SetWindowRgn(m_hWnd, static_cast<HRGN>(rgn.GetSafeHandle()), bRedraw);
  // After success the system owns the region, so the wrapper lets go of it and will not delete it;
  // on failure rgn keeps ownership.
  if (result) rgn.Detach();
  return result;
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  if (!m_hWnd) return FALSE;
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

// Re-sends the message AfxWndProc recorded, so it is only meaningful while a handler is running.
LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A subclassed window gets its class's own procedure; other windows get DefWindowProcW.
  if (m_pfnSuper) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT lResult = 0;
  if (!OnWndMsg(message, wParam, lParam, &lResult)) lResult = DefWindowProc(message, wParam, lParam);
  return lResult;
}

// Finds the child control a message is about. WM_COMMAND carries it in lParam, which is null for
// menus and accelerators. For WM_DRAWITEM, menus are skipped because hwndItem is then a menu
// handle.
static HWND ReflectionTarget(UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      return reinterpret_cast<HWND>(lParam);
    case WM_NOTIFY:
      return lParam ? reinterpret_cast<NMHDR*>(lParam)->hwndFrom : nullptr;
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      return dis && dis->CtlType != ODT_MENU ? dis->hwndItem : nullptr;
    }
    default:
      if (AfxMessageKey(message) == AFX_WM_CTLCOLOR) return reinterpret_cast<HWND>(lParam);
      return nullptr;
  }
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  // A control answers its own notifications first (reflection); what it
  // does not handle goes to this window's map.
  HWND hChild = ReflectionTarget(message, wParam, lParam);
  // A message about this window itself is not reflected back to it.
  if (hChild && hChild != m_hWnd) {
    CWnd* pChild = FromHandlePermanent(hChild);
    if (pChild && pChild->OnChildNotify(message, wParam, lParam, pResult)) return TRUE;
  }
  UINT nCode = 0;
  UINT nID = 0;
  // Example: WM_COMMAND with wParam 0x00000067 gives code 0 and ID 103.
  if (message == WM_COMMAND) {
    nCode = HIWORD(wParam);
    nID = LOWORD(wParam);
  } else if (message == WM_NOTIFY && lParam) {
    auto* nm = reinterpret_cast<NMHDR*>(lParam);
    nCode = nm->code;
    nID = UINT(nm->idFrom);
  }
  return DispatchToMap(AfxMessageKey(message), nCode, nID, message, wParam, lParam, pResult) ? TRUE : FALSE;
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  UINT nCode = 0;
  if (message == WM_COMMAND)
    nCode = HIWORD(wParam);
  else if (message == WM_NOTIFY && lParam)
    nCode = reinterpret_cast<NMHDR*>(lParam)->code;
  // Reflected keys are the normalised message plus AFX_WM_REFLECT_BASE, with ID 0.
  return DispatchToMap(AFX_WM_REFLECT_BASE + AfxMessageKey(message), nCode, 0, message, wParam, lParam, pResult)
             ? TRUE
             : FALSE;
}

// Timer, paint, mouse-move and null messages do not re-arm idle, so these frequent messages alone
// do not cause another WM_ENTERIDLE.
static bool IsIdleResetMessage(UINT message) {
  return message != WM_TIMER && message != WM_PAINT && message != WM_MOUSEMOVE && message != WM_NCMOUSEMOVE &&
         message != WM_NULL;
}

int CWnd::RunModalLoop(DWORD dwFlags) {
  bool showPending = (dwFlags & MLF_SHOWONIDLE) != 0;
  const bool sendIdle = (dwFlags & MLF_NOIDLEMSG) == 0;
  const HWND hOwner = ::GetWindow(m_hWnd, GW_OWNER);
  bool idle = true;
  m_nFlags |= WF_MODALLOOP | WF_CONTINUEMODAL;
  MSG msg;
  while (ContinueModal()) {
    // When the queue is empty after activity, the loop shows the deferred window once, sends
    // WM_ENTERIDLE to the owner, then blocks in GetMessageW.
    if (idle && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (showPending) {
        ShowWindow(SW_SHOWNORMAL);
        UpdateWindow();
        showPending = false;
      }
      if (sendIdle && hOwner) ::SendMessageW(hOwner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(m_hWnd));
      idle = false;
      continue;
    }
    if (!::GetMessageW(&msg, nullptr, 0, 0)) {
      // Keep the quit request for the host's own loop.
      ::PostQuitMessage(int(msg.wParam));
      break;
    }
    // IsDialogMessageW handles dialog keyboard navigation; after the window is gone, messages are
    // dispatched normally.
    if (!m_hWnd || !::IsDialogMessageW(m_hWnd, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (IsIdleResetMessage(msg.message)) idle = true;
  }
  // Both flags are cleared on every exit, including exit on WM_QUIT.
  m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
  return m_nModalResult;
}

void CWnd::EndModalLoop(int nResult) {
  // The result is stored even when no loop is running.
  m_nModalResult = nResult;
  if (m_nFlags & WF_CONTINUEMODAL) {
    m_nFlags &= ~WF_CONTINUEMODAL;
    // WM_NULL wakes a GetMessageW blocked in the loop so it sees the loop has ended.
    if (m_hWnd) ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
  }
}

// The owner is the given parent, or else the main window, or else the active window. It climbs to
// a non-child ancestor, and when no parent was given it moves to that window's last active popup.
HWND CWnd::GetSafeOwner(HWND hParent) {
  HWND h = hParent;
  if (!h) {
    CWnd* pMain = AfxGetMainWnd();
    h = pMain ? pMain->m_hWnd : ::GetActiveWindow();
  }
  while (h && (GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD)) h = ::GetParent(h);
  if (h && !hParent) {
    if (HWND hPopup = ::GetLastActivePopup(h)) h = hPopup;
  }
  return h;
}
