/*
 * Answers a control's WM_GETOBJECT with a SkinAccObject that wraps the system's standard client
 * object. Role, name, description, value and state come from a copy of the control's cnd_AccFacts
 * and from live window queries. Location, navigation, hit testing, parent, focus and selection are
 * passed on to the system object. LresultFromObject hands out a reference, and the wrapper deletes
 * itself and releases the system object when the last reference goes. The text helpers and
 * cnd_SkinAccessible pick a control's name and description from a set name, its label, its own
 * text and its tooltip.
 */
#include "skin/SkinAccessible.h"

#include <commctrl.h>
#include <oleacc.h>

#include "hostenv/VomsaApp.h"

namespace {

// Buffers hold kTextChars + 1 characters, so a 260-character window text is cut to 260 and still
// ends with a terminator.
constexpr int kTextChars = 260;  // captions and tooltips are at most 259 characters

// Only a VT_I4 child id of CHILDID_SELF counts; a VT_EMPTY variant or any other child id is
// refused by the callers with E_INVALIDARG.
bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

HRESULT ReturnText(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Empty text gives S_FALSE with a null string, so "no name" is reported instead of an empty one;
  // a non-null string belongs to the caller.
  if (text.empty()) return S_FALSE;
  *out = ::SysAllocStringLen(text.data(), UINT(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The system's object for the control's client area, with what it cannot
// know added: role, name, description, and the states the paint shows.
// Calls may come from another thread (through the marshalled reference), so
// the object keeps only its copy of the facts and the window handle.
class SkinAccObject final : public IAccessible, public IOleWindow {
public:
  // Takes over the caller's reference to the system object (released in the destructor); the facts
  // are a private copy, safe to read from any thread.
  SkinAccObject(IAccessible* system, HWND hWnd, cnd_AccFacts facts)
      : m_system(system), m_hWnd(hWnd), m_facts(std::move(facts)) {}
  SkinAccObject(const SkinAccObject&) = delete;
  SkinAccObject& operator=(const SkinAccObject&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IAccessible derives from IDispatch, so its pointer also serves IUnknown and IDispatch.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kIidAccessible)
      *ppv = static_cast<IAccessible*>(this);
    else if (riid == IID_IOleWindow)
      *ppv = static_cast<IOleWindow*>(this);
    else
      return E_NOINTERFACE;
    // The returned interface carries its own reference, as COM requires.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(::InterlockedIncrement(&m_refs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = ::InterlockedDecrement(&m_refs);
    // The returned count is the local copy, because the object may already be deleted.
    if (left == 0) delete this;
    return ULONG(left);
  }

  // IOleWindow: the window the object stands for.
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override {
    if (!phwnd) return E_POINTER;
    *phwnd = m_hWnd;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IDispatch: not offered by name; clients use the vtable.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible: a control without children of its own.
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** ppdispParent) override {
    return m_system->get_accParent(ppdispParent);
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* pcountChildren) override {
    if (!pcountChildren) return E_POINTER;
    *pcountChildren = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT, IDispatch** ppdispChild) override {
    if (!ppdispChild) return E_POINTER;
    *ppdispChild = nullptr;
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT varChild, BSTR* pszName) override {
    if (!IsSelf(varChild)) return E_INVALIDARG;
    return ReturnText(m_facts.name, pszName);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT varChild, BSTR* pszValue) override {
    if (!pszValue) return E_POINTER;
    *pszValue = nullptr;
    if (!IsSelf(varChild)) return E_INVALIDARG;
    // Only an edit has a value; every other role answers S_FALSE.
    if (m_facts.role != kAccRoleText) return S_FALSE;
    if (m_facts.isProtected) return E_ACCESSDENIED;  // a password is never read out
    // Read from the window at each call, so the value follows what the user has typed since the
    // object was made.
    return ReturnText(SkinAccWindowText(m_hWnd), pszValue);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT varChild, BSTR* pszDescription) override {
    if (!IsSelf(varChild)) return E_INVALIDARG;
    return ReturnText(m_facts.description, pszDescription);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT varChild, VARIANT* pvarRole) override {
    if (!pvarRole) return E_POINTER;
    ::VariantInit(pvarRole);
    if (!IsSelf(varChild)) return E_INVALIDARG;
    pvarRole->vt = VT_I4;
    pvarRole->lVal = m_facts.role;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT varChild, VARIANT* pvarState) override {
    if (!pvarState) return E_POINTER;
    ::VariantInit(pvarState);
    if (!IsSelf(varChild)) return E_INVALIDARG;
    long state = 0;
    VARIANT system;
    ::VariantInit(&system);
    // Starts from the system's state; if that call fails or gives no VT_I4, the state is built
    // from 0.
    if (SUCCEEDED(m_system->get_accState(varChild, &system)) && system.vt == VT_I4) state = system.lVal;
    ::VariantClear(&system);
    // Live facts from the window itself, whatever the system object knows.
    state &= ~long(STATE_SYSTEM_FOCUSED | STATE_SYSTEM_UNAVAILABLE | STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_CHECKED);
    if (!::IsWindowVisible(m_hWnd)) state |= STATE_SYSTEM_INVISIBLE;
    if (!::IsWindowEnabled(m_hWnd)) state |= STATE_SYSTEM_UNAVAILABLE;
    // FOCUSABLE is only added, never removed, so a flag the system set stays.
    if (::GetWindowLongW(m_hWnd, GWL_STYLE) & WS_TABSTOP) state |= STATE_SYSTEM_FOCUSABLE;
    // GetFocus sees only the calling thread's focus, so a client on another thread would never see
    // the control as focused without the window thread's GUI info.
    if (::GetFocus() == m_hWnd || FocusOfWindowThread() == m_hWnd) state |= STATE_SYSTEM_FOCUSED;
    // SendMessageW from another thread waits until the window's thread handles BM_GETCHECK.
    if (m_facts.isCheckable && ::SendMessageW(m_hWnd, BM_GETCHECK, 0, 0) == BST_CHECKED) state |= STATE_SYSTEM_CHECKED;
    if (m_facts.isProtected) state |= STATE_SYSTEM_PROTECTED;
    if (m_facts.isReadOnly) state |= STATE_SYSTEM_READONLY;
    if (m_facts.role == kAccRoleLink) state |= STATE_SYSTEM_LINKED;
    pvarState->vt = VT_I4;
    pvarState->lVal = state;
    return S_OK;
  }
  // Help, help topic and shortcut are always empty, so each answers S_FALSE.
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* pszHelp) override { return ReturnText({}, pszHelp); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* pszHelpFile, VARIANT, long* pidTopic) override {
    if (pidTopic) *pidTopic = 0;
    return ReturnText({}, pszHelpFile);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* pszKeyboardShortcut) override {
    return ReturnText({}, pszKeyboardShortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* pvarChild) override { return m_system->get_accFocus(pvarChild); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* pvarChildren) override {
    return m_system->get_accSelection(pvarChildren);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT varChild, BSTR* pszDefaultAction) override {
    if (!IsSelf(varChild)) return E_INVALIDARG;
    return ReturnText({}, pszDefaultAction);  // the system words actions in its own language
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flagsSelect, VARIANT varChild) override {
    return m_system->accSelect(flagsSelect, varChild);
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* pxLeft, long* pyTop, long* pcxWidth, long* pcyHeight,
                                        VARIANT varChild) override {
    return m_system->accLocation(pxLeft, pyTop, pcxWidth, pcyHeight, varChild);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long navDir, VARIANT varStart, VARIANT* pvarEndUpAt) override {
    return m_system->accNavigate(navDir, varStart, pvarEndUpAt);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long xLeft, long yTop, VARIANT* pvarChild) override {
    return m_system->accHitTest(xLeft, yTop, pvarChild);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT varChild) override {
    if (!IsSelf(varChild)) return E_INVALIDARG;
    switch (m_facts.role) {
      case kAccRolePushButton:
      case kAccRoleCheckButton:
      case kAccRoleRadioButton:
        ::PostMessageW(m_hWnd, BM_CLICK, 0, 0);
        return S_OK;
      case kAccRoleLink:
        // A link is a notifying static: its parent hears a click.
        ::PostMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(m_hWnd), STN_CLICKED),
                       reinterpret_cast<LPARAM>(m_hWnd));
        return S_OK;
      default:
        // Roles with no default action, such as static text or a graphic, report that the member
        // is absent.
        return DISP_E_MEMBERNOTFOUND;
    }
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
  // Private so that only Release can delete the object.
  ~SkinAccObject() { m_system->Release(); }

  // The focus as the window's own thread sees it (the caller may be another).
  HWND FocusOfWindowThread() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    const DWORD thread = ::GetWindowThreadProcessId(m_hWnd, nullptr);
    return ::GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
  }

  // Starts at 1: the reference SkinAnswerGetObject holds until it calls Release.
  LONG m_refs = 1;
  IAccessible* m_system;  // owned reference
  HWND m_hWnd;
  cnd_AccFacts m_facts;
};

}  // namespace

LRESULT SkinAnswerGetObject(HWND hWnd, WPARAM wParam, LPARAM lParam, const cnd_AccFacts& facts) {
  // OBJID_CLIENT is a negative id; only the low 32 bits of lParam are compared, so a sign-extended
  // or zero-extended lParam matches alike.
  if (static_cast<DWORD>(lParam) != static_cast<DWORD>(OBJID_CLIENT))
    return ::DefWindowProcW(hWnd, WM_GETOBJECT, wParam, lParam);
  IAccessible* system = nullptr;
  if (FAILED(::CreateStdAccessibleObject(hWnd, OBJID_CLIENT, kIidAccessible, reinterpret_cast<void**>(&system))) ||
      !system)
    return ::DefWindowProcW(hWnd, WM_GETOBJECT, wParam, lParam);
  SkinAccObject* object = nullptr;
  try {
    object = new SkinAccObject(system, hWnd, facts);
  } catch (...) {
    system->Release();
    return 0;
  }
  // The result holds its own reference; ours goes.
  const LRESULT result = ::LresultFromObject(kIidAccessible, wParam, static_cast<IAccessible*>(object));
  // If LresultFromObject failed, no other reference exists and this Release deletes the object.
  object->Release();
  return result;
}

std::wstring SkinAccWindowText(HWND hWnd) {
  // Zero-filled, so a failed or null-window GetWindowTextW gives an empty result.
  wchar_t text[kTextChars + 1] = L"";
  if (hWnd) ::GetWindowTextW(hWnd, text, kTextChars + 1);
  std::wstring out;
  // Example: "Save && E&xit" becomes "Save & Exit"; a trailing lone '&' is dropped.
  for (const wchar_t* p = text; *p; ++p) {
    if (*p == L'&') {
      if (p[1] != L'&') continue;  // an access key mark; "&&" stands for one '&'
      ++p;
    }
    out += *p;
  }
  return out;
}

std::wstring SkinAccToolTipText(HWND hCtrl) {
  HWND hTip = CVomsaApp::GetToolTip();
  HWND hParent = hCtrl ? ::GetParent(hCtrl) : nullptr;
  if (!hTip || !hParent) return {};
  wchar_t text[kTextChars + 1] = L"";
  TTTOOLINFOW ti{};
  ti.cbSize = TTTOOLINFOW_V2_SIZE;
  // Asks for the tool whose id is the control's handle and whose owner is the control's parent.
  ti.uFlags = TTF_IDISHWND;
  ti.hwnd = hParent;
  ti.uId = reinterpret_cast<UINT_PTR>(hCtrl);
  ti.lpszText = text;
  // The buffer's size goes with the request; a control without a tool
  // leaves it empty.
  ::SendMessageW(hTip, TTM_GETTEXTW, kTextChars + 1, reinterpret_cast<LPARAM>(&ti));
  // Keeps the result terminated whatever the tooltip wrote into the buffer.
  text[kTextChars] = 0;
  return text;
}

// Order: the explicitly set name, the label's text, the own text (textFirst only), the tooltip,
// and last the own text; the first non-empty one wins.
std::wstring cnd_SkinAccessible::AccName(HWND hSelf, bool textFirst) const {
  if (!m_strAccName.empty()) return m_strAccName;
  if (m_hAccLabel && ::IsWindow(m_hAccLabel)) {
    std::wstring label = SkinAccWindowText(m_hAccLabel);
    if (!label.empty()) return label;
  }
  if (textFirst) {
    std::wstring text = SkinAccWindowText(hSelf);
    if (!text.empty()) return text;
  }
  std::wstring tip = SkinAccToolTipText(hSelf);
  if (!tip.empty()) return tip;
  return SkinAccWindowText(hSelf);
}

std::wstring cnd_SkinAccessible::AccDescription(HWND hSelf, bool textFirst) const {
  // A set description always wins; without textFirst only the set description (possibly empty) is
  // reported.
  if (!m_strAccDescription.empty() || !textFirst) return m_strAccDescription;
  std::wstring tip = SkinAccToolTipText(hSelf);
  // A tooltip that only repeats the name is dropped: a button showing "Close" with the tooltip
  // "Close" gets no description.
  return tip == AccName(hSelf, true) ? std::wstring() : tip;
}
