/* Preloaded into Wine's i386 processes when they run under qemu-i386.
 *
 * qemu-user hands a signal frame to the guest with the trap number
 * (uc_mcontext.gregs[REG_TRAPNO]) left at -1. Wine's i386 signal handlers
 * decide on that number which exception to raise, so every access violation
 * would arrive as an illegal instruction and structured exception handling
 * (IsBadReadPtr, __try, the crash report) would go wrong. This shim wraps the
 * fault handlers Wine installs and fills the number in from si_code first.
 *
 * Built freestanding against the i386 libc (no i386 headers are needed): the
 * few layouts below are glibc's i386 ABI. */

enum {
  kSigIll = 4,
  kSigTrap = 5,
  kSigBus = 7,
  kSigFpe = 8,
  kSigSegv = 11,
  kSaSigInfo = 4,
  kRegTrapNo = 12,
  kSignalCount = 65,
};

/* x86 exception vectors, as the kernel would report them. */
enum {
  kTrapDivide = 0,
  kTrapDebug = 1,
  kTrapBreakpoint = 3,
  kTrapOverflow = 4,
  kTrapInvalidOpcode = 6,
  kTrapProtection = 13,
  kTrapPageFault = 14,
  kTrapFloatingPoint = 16,
  kTrapAlignment = 17,
};

typedef void (*SigHandler)(int, void*, void*);

struct KernelSigAction { /* glibc's struct sigaction on i386 */
  SigHandler handler;
  unsigned long mask[32];
  int flags;
  void (*restorer)(void);
};

struct SigInfoHead {
  int signo, error, code;
};

struct UContextHead { /* uc_flags, uc_link, uc_stack, then the registers */
  unsigned long flags;
  void* link;
  void* stackBase;
  int stackFlags;
  unsigned long stackSize;
  int gregs[19];
};

extern void* dlsym(void*, const char*);
#define RTLD_NEXT ((void*)-1l)

typedef int (*SigActionFn)(int, const struct KernelSigAction*, struct KernelSigAction*);
static SigActionFn realSigAction;
static SigHandler wineHandlers[kSignalCount];

static int TrapFor(int sig, int code) {
  switch (sig) {
    case kSigSegv:
      /* SEGV_MAPERR and SEGV_ACCERR come from page faults; the rest from #GP. */
      return code == 1 || code == 2 ? kTrapPageFault : kTrapProtection;
    case kSigBus:
      return code == 1 ? kTrapAlignment : kTrapPageFault;
    case kSigIll:
      return kTrapInvalidOpcode;
    case kSigTrap:
      return code == 2 ? kTrapDebug : kTrapBreakpoint;
    case kSigFpe:
      if (code == 1) return kTrapDivide;   /* FPE_INTDIV */
      if (code == 2) return kTrapOverflow; /* FPE_INTOVF */
      return kTrapFloatingPoint;
  }
  return -1;
}

static int IsFaultSignal(int sig) {
  return sig == kSigSegv || sig == kSigIll || sig == kSigBus || sig == kSigFpe || sig == kSigTrap;
}

static void FixTrapNumber(int sig, void* info, void* context) {
  struct UContextHead* uc = context;
  if (uc->gregs[kRegTrapNo] == -1 && info) uc->gregs[kRegTrapNo] = TrapFor(sig, ((struct SigInfoHead*)info)->code);
  wineHandlers[sig](sig, info, context);
}

int sigaction(int sig, const struct KernelSigAction* act, struct KernelSigAction* old) {
  if (!realSigAction) realSigAction = (SigActionFn)dlsym(RTLD_NEXT, "sigaction");
  int wrap = act && IsFaultSignal(sig) && (act->flags & kSaSigInfo) && (unsigned long)act->handler > 1 &&
             act->handler != FixTrapNumber;
  SigHandler previous = wineHandlers[sig < kSignalCount && sig > 0 ? sig : 0];
  int result;
  if (wrap) {
    struct KernelSigAction copy = *act;
    copy.handler = FixTrapNumber;
    wineHandlers[sig] = act->handler;
    result = realSigAction(sig, &copy, old);
    if (result) wineHandlers[sig] = previous;
  } else {
    result = realSigAction(sig, act, old);
  }
  /* The caller must see the handler it installed, never the wrapper. */
  if (!result && old && IsFaultSignal(sig) && old->handler == FixTrapNumber) old->handler = previous;
  return result;
}

int __sigaction(int sig, const struct KernelSigAction* act, struct KernelSigAction* old)
    __attribute__((alias("sigaction")));
