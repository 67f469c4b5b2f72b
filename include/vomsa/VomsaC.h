/*
 * vomsa.dll for hosts built with any compiler or language: a flat C interface
 * with plain exported names. Usable from C89 and C++; needs no Windows header.
 *
 * Rules of the interface:
 * - Every function uses the Windows API calling convention (VOMSA_CALL,
 *   __stdcall) and returns a status (VOMSA_OK or a negative VOMSA_E_ value);
 *   none throws, none ends the process (except after a forced update, see
 *   VomsaCheckVersion).
 * - Texts are UTF-16 (wchar_t), terminated. Every buffer the host passes
 *   comes with its size in wchar_t units, terminator included.
 * - Everything runs on one thread, the one that called VomsaStart (the
 *   host's user-interface thread); a call from another thread returns
 *   VOMSA_E_WRONG_THREAD. That thread must dispatch its window messages
 *   (any message loop, or VomsaPump): replies and events reach the host
 *   through the library's own message-only window, which the library
 *   creates on it.
 * - Every callback runs on that thread, from a message loop (the host's,
 *   VomsaPump's or a library dialog's), never from inside the call that
 *   caused it. Exceptions: the login store's functions, which the library
 *   calls when it needs a value, and the cancellations of VomsaStop.
 * - A request accepted with VOMSA_OK is answered by exactly one call of its
 *   reply procedure: the server's reply, VOMSA_RESULT_UNDELIVERED when no
 *   server could be reached or none replied, or VOMSA_RESULT_CANCELLED when
 *   VomsaStop came first (or, for a sign-in, VomsaSignOut). A request
 *   refused with a negative status calls nothing.
 * - Time limits: connecting and sending are given up after 5 seconds each
 *   (per server tried); a server that accepts the connection and never
 *   answers, after 15 seconds. The reply is then VOMSA_RESULT_UNDELIVERED.
 * - Message boxes: the library opens its own modal boxes only where listed
 *   at VomsaSetNotices; with VOMSA_NOTICES_EVENTS a console host never
 *   meets one unless it opens a dialog of the library itself.
 */
#ifndef VOMSA_VOMSA_C_H
#define VOMSA_VOMSA_C_H

#include <stddef.h> /* wchar_t */

#if defined(_WIN32)
#define VOMSA_CALL __stdcall
#else
#define VOMSA_CALL
#endif

/* Inside vomsa.dll a module-definition file exports the functions, so that
   the 32-bit names carry no @N suffix. */
#if defined(VOMSA_BUILD)
#define VOMSA_C_API
#elif defined(_WIN32)
#define VOMSA_C_API __declspec(dllimport)
#else
#define VOMSA_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- statuses ------------------------------------------------------------ */

enum {
  VOMSA_OK = 0,
  VOMSA_E_ARGUMENT = -1,        /* a required pointer is null or a value is out of range */
  VOMSA_E_NOT_STARTED = -2,     /* VomsaStart has not been called, or VomsaStop has */
  VOMSA_E_ALREADY_STARTED = -3, /* VomsaStart twice without VomsaStop */
  VOMSA_E_WRONG_THREAD = -4,    /* called from another thread than VomsaStart's */
  VOMSA_E_BUSY = -5,            /* VomsaStop while a callback, dialog or message box of the library runs;
                                   a sign-in while an earlier one waits for its reply */
  VOMSA_E_BUFFER = -6,          /* buffer too small: the text is cut and terminated, *needed says the size */
  VOMSA_E_NAME = -7,            /* user name not 3 to 15 bytes in the system code page */
  VOMSA_E_PASSWORD = -8,        /* password not 6 to 16 bytes in the system code page */
  VOMSA_E_INVITER = -9,         /* inviter code not 3 to 15 characters, or over 15 bytes */
  VOMSA_E_TEXT = -10,           /* a character the system code page cannot represent */
  VOMSA_E_NOT_SIGNED_IN = -11,  /* the request needs a signed-in user */
  VOMSA_E_TIMEOUT = -12,        /* VomsaPump: no callback within the time */
  VOMSA_E_QUIT = -13,           /* VomsaPump met WM_QUIT; it is posted again for the host's loop */
  VOMSA_E_SYSTEM = -14,         /* Windows refused a resource (window, socket layer) */
  VOMSA_E_FAILED = -15          /* internal failure (out of memory); nothing was changed */
};

/* ---- replies --------------------------------------------------------------- */

/* Kinds of the requests, as the reply procedure receives them. The version
   check is kind 1 of the version service. */
enum {
  VOMSA_KIND_REGISTER = 1,
  VOMSA_KIND_SIGN_IN = 2,
  VOMSA_KIND_SIGN_OUT = 3,
  VOMSA_KIND_MEMBERSHIP = 4,
  VOMSA_KIND_CONFIG = 6, /* application configuration and payment order */
  VOMSA_KIND_VERSION = 1
};

/* Reply codes: 0 when no reply came (the result then says why).
   VOMSA_CODE_REFUSED is the server's one reply code of several kinds: for
   register and sign-in it is a refusal (result says why), for sign-out,
   membership, the application configuration and the version check it is
   the normal answer (VOMSA_CODE_REPLY, the same value). */
enum {
  VOMSA_CODE_NONE = 0,
  VOMSA_CODE_REFUSED = 0x1001,      /* register, sign-in: refused (result says why) */
  VOMSA_CODE_REPLY = 0x1001,        /* sign-out, membership, configuration, version: the answer */
  VOMSA_CODE_ACCEPTED = 0x1002,     /* register, sign-in: done */
  VOMSA_CODE_QR_CONFIRMED = 0x1004, /* kind 6, class interface: a QR sign-in confirmed */
  VOMSA_CODE_PAYMENT_ORDER = 0x1005
};

/* Results with code VOMSA_CODE_NONE. Server results are 0 or positive:
   sign-in 3 no such user, 4 wrong password; registration 2 name taken. */
enum { VOMSA_RESULT_UNDELIVERED = -1, VOMSA_RESULT_CANCELLED = -2 };

/* Called once per accepted request. context is the host's, unchanged. */
typedef void(VOMSA_CALL* VomsaReplyProc)(void* context, int kind, int code, int result);

/* ---- events ---------------------------------------------------------------- */

enum {
  /* The server refused the remembered login (a reply to VomsaAutoSignIn or
     VomsaRequestMembership, whose own reply is the membership reply,
     VOMSA_CODE_REPLY); the user has been signed out and the store told to
     forget the login. Both values 0. Unless the host chose
     VOMSA_NOTICES_EVENTS, the library's "login expired" box comes first. */
  VOMSA_EVENT_SIGNED_OUT = 1,
  /* Payment state of the current order (VomsaEnablePaymentEvents): value1
     0 = paid, otherwise still open; value2 the seconds after which the
     library asks again (0: it does not). */
  VOMSA_EVENT_PAYMENT = 2,
  /* The user record changed (sign-in, membership, sign-out, the minute
     tick, a dialog): value1 the state, value2 the remaining seconds. */
  VOMSA_EVENT_USER_CHANGED = 3
};

typedef void(VOMSA_CALL* VomsaEventProc)(void* context, int event, int value1, int value2);

/* ---- the host's login store ------------------------------------------------- */

/* Remembers the signed-in user between runs. Every function is required;
   context is the one given to VomsaStart. The token is a credential: keep it
   protected. The password never reaches the store. */
typedef struct VomsaLoginStore {
  /* Writes the remembered name, terminated, into buffer (chars wchar_t). */
  void(VOMSA_CALL* getName)(void* context, wchar_t* buffer, int chars);
  void(VOMSA_CALL* setName)(void* context, const wchar_t* name);
  /* The remembered user id; 0 when no login is remembered. */
  int(VOMSA_CALL* getUserId)(void* context);
  void(VOMSA_CALL* setUserId)(void* context, int userId);
  int(VOMSA_CALL* getUserNumber)(void* context);
  void(VOMSA_CALL* setUserNumber)(void* context, int userNumber);
  /* Writes the remembered token (at most 32 characters), terminated. */
  void(VOMSA_CALL* getToken)(void* context, wchar_t* buffer, int chars);
  void(VOMSA_CALL* setToken)(void* context, const wchar_t* token);
  /* Forgets the login: getUserId returns 0 from now on. */
  void(VOMSA_CALL* clearLogin)(void* context);
} VomsaLoginStore;

/* ---- plain records ---------------------------------------------------------- */

typedef struct VomsaDateTime {
  int year, month, day, hour, minute, second;
} VomsaDateTime;

typedef struct VomsaPaymentOrder {
  int ready;         /* 1 once the server has given an order with a payment address */
  int serialNumber;  /* what the operator's payment refers to; 0 without an order */
  int monthlyAmount; /* hundredths of the currency unit; 999999999 = unknown */
  int yearlyAmount;
} VomsaPaymentOrder;

/* User states. */
enum { VOMSA_USER_SIGNED_OUT = 0, VOMSA_USER_SIGNED_IN = 1, VOMSA_USER_MEMBERSHIP_KNOWN = 2 };

/* ---- start and end ------------------------------------------------------------ */

/* Starts the library on the calling thread: the socket layer, the library's
   message window, both services. store may be null: the login is then kept
   for this run only. The table is copied; context must stay valid until
   VomsaStop. */
VOMSA_C_API int VOMSA_CALL VomsaStart(const VomsaLoginStore* store, void* context);

/* The proxy the library connects through, set before VomsaStart (afterwards:
   VOMSA_E_ALREADY_STARTED). proxy is "direct", "system" (the user's Internet
   settings), or a proxy URL: "http://host:port" (HTTP CONNECT, Basic sign-in)
   or "socks5://host:port" (SOCKS5, user/password sign-in); user and password
   may be null (none, or those written in the URL). A null proxy removes the
   setting: the library then takes the "proxy" key of pub.ini, else the
   system's settings. The password is kept only until VomsaStop, which
   removes the setting; set it again before the next VomsaStart.
   VOMSA_E_ARGUMENT for a text that is none of these. */
VOMSA_C_API int VOMSA_CALL VomsaSetProxy(const wchar_t* proxy, const wchar_t* user, const wchar_t* password);

/* Ends what VomsaStart began. Requests still open are answered with
   VOMSA_RESULT_CANCELLED before it returns; nothing is called afterwards. */
VOMSA_C_API int VOMSA_CALL VomsaStop(void);

/* Sets (or with null clears) the procedure that receives the events. */
VOMSA_C_API int VOMSA_CALL VomsaSetEventProc(VomsaEventProc proc, void* context);

/* Who tells the user what the library learns outside its dialogs. Choose
   right after VomsaStart, before the first request; VomsaStop returns to
   the default.
   VOMSA_NOTICES_BOXES (the default): the library opens its modal box.
   VOMSA_NOTICES_EVENTS: no box; the host hears the event and tells the user
   itself. For hosts without a window of their own (console programs).
   The boxes concerned: "login expired" before VOMSA_EVENT_SIGNED_OUT.
   Boxes no choice removes, each only inside a call the host makes:
   VomsaRenew with showMessage non-zero (a notice before its dialog), and
   the messages of the library's dialogs (VomsaShowAccountDialog,
   VomsaRenew, the update dialog of VomsaCheckVersion) while they are open. */
enum { VOMSA_NOTICES_BOXES = 0, VOMSA_NOTICES_EVENTS = 1 };
VOMSA_C_API int VOMSA_CALL VomsaSetNotices(int mode);

/* Dispatches the calling thread's messages until a reply or event callback
   has run (VOMSA_OK) or milliseconds have passed (VOMSA_E_TIMEOUT). For hosts
   without a message loop of their own, such as console programs. */
VOMSA_C_API int VOMSA_CALL VomsaPump(unsigned int milliseconds);

/* ---- account requests (proc may be null; context is handed back) ---------------- */

/* Registers a new user; inviter may be null. Registering does not sign in:
   on VOMSA_CODE_ACCEPTED the host calls VomsaSignIn with the same name and
   password (the package's message for this reply, which the account dialog
   shows after signing in by itself, speaks of a sign-in). */
VOMSA_C_API int VOMSA_CALL VomsaRegister(const wchar_t* name, const wchar_t* password, const wchar_t* inviter,
                                         VomsaReplyProc proc, void* context);
/* Signs in; the login goes to the store when the server accepts it. Ask for
   the membership next (VomsaRequestMembership). One sign-in at a time: while
   one waits for its reply (even one VomsaSignOut cancelled), another, or
   VomsaAutoSignIn, returns VOMSA_E_BUSY. The user counts as signed in only
   once the server accepted: before, and after a refusal or
   VOMSA_RESULT_UNDELIVERED, VomsaGetUserState reports signed out. */
VOMSA_C_API int VOMSA_CALL VomsaSignIn(const wchar_t* name, const wchar_t* password, VomsaReplyProc proc,
                                       void* context);
/* Signs the remembered user in again and asks for the membership. *started
   (may be null) is 1 when a login was remembered, 0 when there is none (no
   request, no reply). The reply is the membership reply (VOMSA_KIND_MEMBERSHIP,
   VOMSA_CODE_REPLY), also when the server refused the remembered token:
   then VOMSA_EVENT_SIGNED_OUT follows. */
VOMSA_C_API int VOMSA_CALL VomsaAutoSignIn(int* started, VomsaReplyProc proc, void* context);
VOMSA_C_API int VOMSA_CALL VomsaRequestMembership(VomsaReplyProc proc, void* context);
/* Signs out at once (the store forgets the login) and tells the server. A
   sign-in still waiting for its reply is cancelled: its reply procedure
   receives VOMSA_RESULT_CANCELLED, and the login the server may still give
   is not stored (the server is told to forget it). */
VOMSA_C_API int VOMSA_CALL VomsaSignOut(VomsaReplyProc proc, void* context);
/* QR sign-in texts and payment address; ask once after VomsaStart. */
VOMSA_C_API int VOMSA_CALL VomsaRequestAppConfig(VomsaReplyProc proc, void* context);
/* Asks for a payment order for the signed-in user (VomsaGetPaymentOrder). */
VOMSA_C_API int VOMSA_CALL VomsaRequestPaymentOrder(VomsaReplyProc proc, void* context);
/* Asks for the payment state of the current order and, until it is paid or
   VomsaDisablePaymentEvents, again after the interval the server gives;
   each answer is a VOMSA_EVENT_PAYMENT. */
VOMSA_C_API int VOMSA_CALL VomsaEnablePaymentEvents(void);
VOMSA_C_API int VOMSA_CALL VomsaDisablePaymentEvents(void);

/* The version check. a to d are the host's own values, sent as they are.
   When the running version is below the server's latest, the update dialog
   opens; below the minimum, the process ends with exit code 0 when that
   dialog closes (no reply is made then). */
VOMSA_C_API int VOMSA_CALL VomsaCheckVersion(int a, int b, int c, int d, VomsaReplyProc proc, void* context);

/* Counts the membership down by 60 seconds (to 0 at the least); call once a
   minute. */
VOMSA_C_API int VOMSA_CALL VomsaMinuteTick(void);

/* ---- the library's dialogs (modal; parentWindow is an HWND or null) ---------------- */

VOMSA_C_API int VOMSA_CALL VomsaShowAccountDialog(void* parentWindow);
/* The renewal dialog for a signed-in user whose membership has run out, the
   account dialog otherwise; with showMessage non-zero a short notice first. */
VOMSA_C_API int VOMSA_CALL VomsaRenew(void* parentWindow, int showMessage);

/* ---- the user record ------------------------------------------------------------------ */

VOMSA_C_API int VOMSA_CALL VomsaGetUserState(int* state);
/* The name (empty for a QR sign-in without one). needed (may be null)
   receives the size the text needs, terminator included. */
VOMSA_C_API int VOMSA_CALL VomsaGetUserName(wchar_t* buffer, int chars, int* needed);
VOMSA_C_API int VOMSA_CALL VomsaGetUserId(int* userId);
VOMSA_C_API int VOMSA_CALL VomsaGetUserNumber(int* userNumber);
VOMSA_C_API int VOMSA_CALL VomsaGetMembershipLevel(int* level);
VOMSA_C_API int VOMSA_CALL VomsaGetMembershipSeconds(int* seconds);
VOMSA_C_API int VOMSA_CALL VomsaGetMembershipStart(VomsaDateTime* start);
VOMSA_C_API int VOMSA_CALL VomsaGetPaymentOrder(VomsaPaymentOrder* order);

/* The package's message for a reply, as the dialogs show it; empty when
   there is none. A buffer too small gets VOMSA_E_BUFFER, the text cut
   (never inside a surrogate pair) and *needed (may be null) the size the
   whole text needs, terminator included. */
VOMSA_C_API int VOMSA_CALL VomsaGetReplyMessage(int kind, int code, int result, wchar_t* buffer, int chars,
                                                int* needed);

#ifdef __cplusplus
}
#endif

#endif /* VOMSA_VOMSA_C_H */
