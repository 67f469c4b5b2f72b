/*
 * chost: a host of vomsa.dll written in C89 against the C interface alone,
 * built for the MSVC ABI without a C runtime. It runs the commands of its
 * command line in order and prints one line per thing the library tells it:
 *
 *   chost register NAME PASSWORD [INVITER] | login NAME PASSWORD | autologin |
 *         vip | logout | appcfg | order | ipn SECONDS | version A B C D |
 *         tick | wait SECONDS
 *
 * The remembered login lives in chost.login beside the executable, the
 * token protected with DPAPI.
 */
#include "HostRuntime.h"
#include "vomsa/VomsaC.h"

/* Longest wait for the reply of an accepted request, 30000 ms. When it passes, WaitFor prints a
   timeout line and Run goes on to the next command. */
#define WAIT_MS 30000ul

/* ---- the login store ----------------------------------------------------- */

typedef struct StoredLogin {
  /* The record is written to chost.login as raw bytes of sizeof StoredLogin. LoadLogin accepts a
     file only when its length matches that size exactly, so changing any field or array size makes
     every older file read as nothing remembered. */
  int userId;
  int userNumber;
  /* Sixteen units. StoreSetName copies at most 15, so the terminator always has room. */
  wchar_t name[16];
  /* Zero means no token was kept. LoadLogin throws out a file whose count is larger than the token
     array. */
  unsigned long tokenBytes; /* DPAPI blob of the token's UTF-16 units */
  unsigned char token[512];
} StoredLogin;

/* g_stored holds everything the file keeps. g_token holds the plain token, 32 units plus a
   terminator, and reaches the disk only in its protected form. */
static StoredLogin g_stored;
static wchar_t g_token[33];
/* Filled by HostBesideExe in HostMain before the first LoadLogin or SaveLogin. */
static wchar_t g_loginPath[260];

/* Every setter below calls this, so the file follows each change as it happens. If protection
   fails or the blob is larger than 512 bytes, tokenBytes stays 0 and the record is still written,
   only without a token. */
static void SaveLogin(void) {
  HostBlob in;
  HostBlob out;
  unsigned long units = 0;
  while (g_token[units]) ++units;
  /* The terminator is counted too. A 32-unit token gives (32 + 1) * 2 = 66 bytes, so the
     unprotected data always ends in a zero unit. */
  in.size = (units + 1) * (unsigned long)sizeof(wchar_t);
  in.data = (unsigned char*)g_token;
  out.size = 0;
  out.data = 0;
  g_stored.tokenBytes = 0;
  /* The system allocates the output buffer, which is why it is released with LocalFree whether or
     not it fits. */
  if (CryptProtectData(&in, L"chost", 0, 0, 0, 0, &out)) {
    if (out.size <= sizeof g_stored.token) {
      memcpy(g_stored.token, out.data, out.size);
      g_stored.tokenBytes = out.size;
    }
    LocalFree(out.data);
  }
  /* A failed write is reported as one error line. The in-memory login stays in use for this run. */
  if (HostWriteFile(g_loginPath, &g_stored, sizeof g_stored) < 0) {
    HostWrite("error reason=cannot save the login");
    HostWriteLine();
  }
}

/* A missing file, a short file or an impossible tokenBytes resets the record to zero, so the
   library's getters report nothing remembered. */
static void LoadLogin(void) {
  HostBlob in;
  HostBlob out;
  /* Both are cleared first, so every early return leaves an empty login rather than stale data. */
  memset(&g_stored, 0, sizeof g_stored);
  memset(g_token, 0, sizeof g_token);
  if (HostReadFile(g_loginPath, &g_stored, sizeof g_stored) != (long)sizeof g_stored ||
      g_stored.tokenBytes > sizeof g_stored.token) {
    memset(&g_stored, 0, sizeof g_stored);
    return;
  }
  in.size = g_stored.tokenBytes;
  in.data = g_stored.token;
  out.size = 0;
  out.data = 0;
  /* An empty blob is not passed to DPAPI. Decrypted data larger than g_token (66 bytes) is
     dropped, which leaves the token empty. */
  if (g_stored.tokenBytes && CryptUnprotectData(&in, 0, 0, 0, 0, 0, &out)) {
    if (out.size <= sizeof g_token) memcpy(g_token, out.data, out.size);
    /* Forces termination at 32 units whatever the decrypted data held. */
    g_token[32] = 0;
    LocalFree(out.data);
  }
}

/* These nine functions form the VomsaLoginStore table. HostMain passes 0 as the context, so each
   one ignores it. The getters copy at most chars - 1 units, leaving room for the terminator, and
   write nothing when chars is 0 or negative. */
static void VOMSA_CALL StoreGetName(void* context, wchar_t* buffer, int chars) {
  (void)context;
  if (chars > 0) HostCopy(buffer, chars - 1, g_stored.name);
}
static void VOMSA_CALL StoreSetName(void* context, const wchar_t* name) {
  (void)context;
  HostCopy(g_stored.name, 15, name);
  SaveLogin();
}
static int VOMSA_CALL StoreGetUserId(void* context) {
  (void)context;
  return g_stored.userId;
}
static void VOMSA_CALL StoreSetUserId(void* context, int userId) {
  (void)context;
  g_stored.userId = userId;
  SaveLogin();
}
static int VOMSA_CALL StoreGetUserNumber(void* context) {
  (void)context;
  return g_stored.userNumber;
}
static void VOMSA_CALL StoreSetUserNumber(void* context, int userNumber) {
  (void)context;
  g_stored.userNumber = userNumber;
  SaveLogin();
}
static void VOMSA_CALL StoreGetToken(void* context, wchar_t* buffer, int chars) {
  (void)context;
  if (chars > 0) HostCopy(buffer, chars - 1, g_token);
}
static void VOMSA_CALL StoreSetToken(void* context, const wchar_t* token) {
  (void)context;
  /* At most 32 units, which matches g_token[33] and the clamp in LoadLogin. */
  HostCopy(g_token, 32, token);
  SaveLogin();
}
/* Deletes the file instead of calling SaveLogin, so a sign-out leaves no empty record on disk. */
static void VOMSA_CALL StoreClearLogin(void* context) {
  (void)context;
  memset(&g_stored, 0, sizeof g_stored);
  memset(g_token, 0, sizeof g_token);
  HostDeleteFile(g_loginPath);
}

/* ---- what the library reports -------------------------------------------- */

static int g_replies;
/* Counts payment events. Payments waits for this counter to move. */
static int g_payments;
/* Last payment state reported. It is -1 until the first event, and Payments keeps waiting while it
   is not 0. */
static int g_paymentState = -1;

/* The context is the command name passed along with the request, so each reply line names the
   command it answers. The message is added only when the lookup returns VOMSA_OK and is not empty.
   g_replies is raised last, and WaitFor watches it. */
static void VOMSA_CALL OnReply(void* context, int kind, int code, int result) {
  wchar_t message[128];
  const char* command = (const char*)context;
  HostWrite("reply command=");
  HostWrite(command);
  HostWrite(" kind=");
  HostWriteInt(kind);
  HostWrite(" code=");
  HostWriteInt(code);
  HostWrite(" result=");
  HostWriteInt(result);
  if (VomsaGetReplyMessage(kind, code, result, message, 128, 0) == VOMSA_OK && message[0]) {
    HostWrite(" message=");
    HostWriteWide(message);
  }
  HostWriteLine();
  ++g_replies;
}

/* Payment events also update g_paymentState and g_payments, which Payments uses to decide when to
   stop waiting. */
static void VOMSA_CALL OnEvent(void* context, int event, int value1, int value2) {
  (void)context;
  switch (event) {
    case VOMSA_EVENT_SIGNED_OUT:
      HostWrite("event signed-out");
      break;
    case VOMSA_EVENT_PAYMENT:
      HostWrite("event payment state=");
      HostWriteInt(value1);
      HostWrite(" next=");
      HostWriteInt(value2);
      g_paymentState = value1;
      ++g_payments;
      break;
    case VOMSA_EVENT_USER_CHANGED:
      HostWrite("event user-changed state=");
      HostWriteInt(value1);
      HostWrite(" seconds=");
      HostWriteInt(value2);
      break;
    default:
      HostWrite("event unknown=");
      HostWriteInt(event);
  }
  HostWriteLine();
}

static void PrintStatus(const char* command, int status) {
  HostWrite("status command=");
  HostWrite(command);
  HostWrite(" value=");
  HostWriteInt(status);
  HostWriteLine();
}

static void PrintUser(void) {
  /* The getters' statuses are ignored, so a getter that fails leaves these defaults in the line:
     state -1, the numbers and year 0, and an empty name. */
  int state = -1, userId = 0, number = 0, level = 0, seconds = 0;
  wchar_t name[16];
  VomsaDateTime start;
  start.year = 0;
  VomsaGetUserState(&state);
  VomsaGetUserId(&userId);
  VomsaGetUserNumber(&number);
  VomsaGetMembershipLevel(&level);
  VomsaGetMembershipSeconds(&seconds);
  VomsaGetMembershipStart(&start);
  name[0] = 0;
  VomsaGetUserName(name, 16, 0);
  HostWrite("user state=");
  HostWriteInt(state);
  HostWrite(" uid=");
  HostWriteInt(userId);
  HostWrite(" number=");
  HostWriteInt(number);
  HostWrite(" level=");
  HostWriteInt(level);
  HostWrite(" seconds=");
  HostWriteInt(seconds);
  HostWrite(" year=");
  HostWriteInt(start.year);
  HostWrite(" name=");
  HostWriteWide(name);
  HostWriteLine();
}

static void PrintOrder(void) {
  VomsaPaymentOrder order;
  /* Prints no line at all when the order cannot be read. */
  if (VomsaGetPaymentOrder(&order) != VOMSA_OK) return;
  HostWrite("order ready=");
  HostWriteInt(order.ready);
  HostWrite(" serial=");
  HostWriteInt(order.serialNumber);
  HostWrite(" monthly=");
  HostWriteInt(order.monthlyAmount);
  HostWrite(" yearly=");
  HostWriteInt(order.yearlyAmount);
  HostWriteLine();
}

/* Runs the library's messages until *counter passes before or ms pass. */
static int WaitFor(const int* counter, int before, unsigned long ms, const char* command) {
  unsigned long start = GetTickCount();
  /* Elapsed time comes from unsigned subtraction, so it stays correct when GetTickCount wraps
     around. */
  while (*counter <= before) {
    unsigned long spent = GetTickCount() - start;
    if (spent >= ms) {
      HostWrite("timeout command=");
      HostWrite(command);
      HostWriteLine();
      return 0;
    }
    /* Pumps only for the time that is left. With ms 30000 and spent 12000 it pumps at most 18000
       ms, then checks the counter again. */
    VomsaPump(ms - spent);
  }
  return 1;
}

/* A request's status; when accepted, waits for its one reply. */
static void Await(const char* command, int status, int before) {
  if (status != VOMSA_OK) {
    PrintStatus(command, status);
    return;
  }
  /* before was taken in Run before the request was issued, so a reply delivered during the request
     call itself still counts. */
  WaitFor(&g_replies, before, WAIT_MS, command);
}

/* Pumps for ms regardless of callbacks. */
static void Idle(unsigned long ms) {
  unsigned long start = GetTickCount();
  unsigned long spent;
  while ((spent = GetTickCount() - start) < ms) VomsaPump(ms - spent);
}

/* Events are enabled, then the loop waits for one event after another, each time for whatever is
   left of ms, until an event reports state 0 or the time runs out. Every path that enabled events
   also disables them. */
static void Payments(unsigned long ms) {
  unsigned long start = GetTickCount();
  int status = VomsaEnablePaymentEvents();
  if (status != VOMSA_OK) {
    PrintStatus("ipn", status);
    return;
  }
  while (g_paymentState != 0) {
    unsigned long spent = GetTickCount() - start;
    /* A WaitFor timeout has already printed a "timeout command=ipn" line. */
    if (spent >= ms || !WaitFor(&g_payments, g_payments, ms - spent, "ipn")) break;
  }
  VomsaDisablePaymentEvents();
}

/* Lets register tell an optional INVITER apart from the next command. In "register bob pw login x
   y" the third word is "login", so no inviter is taken and only two arguments are used. */
static int IsCommand(const wchar_t* text) {
  static const char* const commands[] = {"register", "login", "autologin", "vip",  "logout", "appcfg",
                                         "order",    "ipn",   "version",   "tick", "wait"};
  unsigned int k;
  for (k = 0; k < sizeof commands / sizeof commands[0]; ++k) {
    if (HostSame(text, commands[k])) return 1;
  }
  return 0;
}

/* Runs the commands; returns the exit status. */
static int Run(wchar_t** args, int count) {
  /* args[0] is the program itself. */
  int i = 1;
  while (i < count) {
    const wchar_t* cmd = args[i++];
    int before = g_replies;
    /* Number of words after the command word. The argument checks below use it, so a command that
       lacks arguments falls through to the error branch. */
    int left = count - i;
    if (HostSame(cmd, "register") && left >= 2) {
      /* With "register a p inv", left is 3 and args[i + 2] is "inv", which is not a command, so it
         becomes the inviter and i moves on by 3. */
      const wchar_t* inviter = left >= 3 && !IsCommand(args[i + 2]) ? args[i + 2] : 0;
      Await("register", VomsaRegister(args[i], args[i + 1], inviter, OnReply, (void*)"register"), before);
      i += inviter ? 3 : 2;
    } else if (HostSame(cmd, "login") && left >= 2) {
      Await("login", VomsaSignIn(args[i], args[i + 1], OnReply, (void*)"login"), before);
      i += 2;
    } else if (HostSame(cmd, "autologin")) {
      int started = 0;
      int status = VomsaAutoSignIn(&started, OnReply, (void*)"autologin");
      HostWrite("autologin started=");
      HostWriteInt(started);
      HostWriteLine();
      /* When nothing was remembered, no request goes out and no reply will come, so there is
         nothing to wait for. */
      if (started) Await("autologin", status, before);
    } else if (HostSame(cmd, "vip")) {
      Await("vip", VomsaRequestMembership(OnReply, (void*)"vip"), before);
    } else if (HostSame(cmd, "logout")) {
      Await("logout", VomsaSignOut(OnReply, (void*)"logout"), before);
    } else if (HostSame(cmd, "appcfg")) {
      Await("appcfg", VomsaRequestAppConfig(OnReply, (void*)"appcfg"), before);
    } else if (HostSame(cmd, "order")) {
      Await("order", VomsaRequestPaymentOrder(OnReply, (void*)"order"), before);
      /* Runs even after a timeout or a refused status. PrintOrder then prints only if an order can
         be read. */
      PrintOrder();
    } else if (HostSame(cmd, "ipn") && left >= 1) {
      Payments((unsigned long)HostNumber(args[i++]) * 1000ul);
    } else if (HostSame(cmd, "version") && left >= 4) {
      /* All four numbers are read before i moves on. */
      int status = VomsaCheckVersion(HostNumber(args[i]), HostNumber(args[i + 1]), HostNumber(args[i + 2]),
                                     HostNumber(args[i + 3]), OnReply, (void*)"version");
      i += 4;
      Await("version", status, before);
    } else if (HostSame(cmd, "tick")) {
      PrintStatus("tick", VomsaMinuteTick());
    } else if (HostSame(cmd, "wait") && left >= 1) {
      Idle((unsigned long)HostNumber(args[i++]) * 1000ul);
    } else {
      HostWrite("error reason=unknown command or missing arguments: ");
      HostWriteWide(cmd);
      HostWriteLine();
      /* Stops at the first bad word with exit status 2. The commands after it do not run and no
         user line is printed. */
      return 2;
    }
    /* One user line follows every command that ran. */
    PrintUser();
  }
  return 0;
}

/* The login must be loaded before VomsaStart, because the store's getters read g_stored. The
   process exits with 1 if starting or stopping fails, and otherwise with Run's status. */
void VOMSA_CALL HostMain(void) {
  static const VomsaLoginStore store = {StoreGetName,   StoreSetName,       StoreGetUserId,
                                        StoreSetUserId, StoreGetUserNumber, StoreSetUserNumber,
                                        StoreGetToken,  StoreSetToken,      StoreClearLogin};
  int count = 0;
  /* Freed with LocalFree before the final ExitProcess. */
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  int status;
  int exitCode;
  HostBesideExe(L"chost.login", g_loginPath, 260);
  LoadLogin();
  HostCloseLibraryDialogs();
  status = VomsaStart(&store, 0);
  if (status != VOMSA_OK) {
    PrintStatus("start", status);
    ExitProcess(1);
  }
  VomsaSetEventProc(OnEvent, 0);
  exitCode = Run(args, count);
  status = VomsaStop();
  if (status != VOMSA_OK) {
    PrintStatus("stop", status);
    exitCode = 1;
  }
  LocalFree(args);
  ExitProcess((unsigned int)exitCode);
}
