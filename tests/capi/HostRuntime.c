/* The runtime of the MSVC-ABI test hosts: see HostRuntime.h. C89. */
#include "HostRuntime.h"

/* Pointer-sized signed and unsigned integers, so that the hook procedure's wParam, lParam and
   result have the right width on 32-bit and 64-bit builds alike. */
typedef ptrdiff_t HostLongPtr;
typedef size_t HostUintPtr;
/* The hook procedure type SetWindowsHookExW takes; DialogHook has this signature and HOST_CALL
   convention. */
typedef HostLongPtr(HOST_CALL* HostHookProc)(int code, HostUintPtr wParam, HostLongPtr lParam);

HOST_IMPORT void* HOST_CALL GetStdHandle(unsigned long which);
HOST_IMPORT int HOST_CALL WriteFile(void* file, const void* data, unsigned long size, unsigned long* written,
                                    void* overlapped);
HOST_IMPORT int HOST_CALL ReadFile(void* file, void* data, unsigned long size, unsigned long* read, void* overlapped);
HOST_IMPORT void* HOST_CALL CreateFileW(const wchar_t* path, unsigned long access, unsigned long share, void* security,
                                        unsigned long disposition, unsigned long flags, void* templateFile);
HOST_IMPORT int HOST_CALL CloseHandle(void* handle);
HOST_IMPORT int HOST_CALL DeleteFileW(const wchar_t* path);
HOST_IMPORT int HOST_CALL WideCharToMultiByte(unsigned int codePage, unsigned long flags, const wchar_t* text,
                                              int chars, char* out, int size, const char* defaultChar,
                                              int* usedDefault);
HOST_IMPORT unsigned long HOST_CALL GetCurrentThreadId(void);
HOST_IMPORT void* HOST_CALL SetWindowsHookExW(int kind, HostHookProc proc, void* module, unsigned long thread);
HOST_IMPORT HostLongPtr HOST_CALL CallNextHookEx(void* hook, int code, HostUintPtr wParam, HostLongPtr lParam);
HOST_IMPORT int HOST_CALL GetClassNameW(void* window, wchar_t* name, int chars);
HOST_IMPORT void* HOST_CALL GetDlgItem(void* dialog, int id);
HOST_IMPORT int HOST_CALL GetWindowTextW(void* window, wchar_t* text, int chars);
HOST_IMPORT int HOST_CALL PostMessageW(void* window, unsigned int message, HostUintPtr wParam, HostLongPtr lParam);

#define HOST_STD_OUTPUT ((unsigned long)-11)
/* The failure value of CreateFileW, which HostReadFile and HostWriteFile compare against. */
#define HOST_INVALID_HANDLE ((void*)(HostLongPtr)-1)
#define HOST_CP_UTF8 65001u
/* A CBT hook; DialogHook reacts only to the activation code, which comes just before a new window
   is activated. */
#define HOST_WH_CBT 5
#define HOST_HCBT_ACTIVATE 5
#define HOST_WM_COMMAND 0x0111u
#define HOST_IDOK 1
#define HOST_IDCANCEL 2
/* The library's skinned dialogs close through their own close button. */
#define HOST_SKIN_CLOSE_BUTTON 1000

/* The compiler may call these for copies and zeroing; volatile keeps it from
   turning the loops back into calls of themselves. */
void* memset(void* target, int value, size_t size) {
  volatile unsigned char* p = (volatile unsigned char*)target;
  while (size--) *p++ = (unsigned char)value;
  return target;
}

void* memcpy(void* target, const void* source, size_t size) {
  volatile unsigned char* p = (volatile unsigned char*)target;
  const unsigned char* q = (const unsigned char*)source;
  while (size--) *p++ = *q++;
  return target;
}

/* The count written is not checked, and callers get no result. */
static void WriteBytes(const char* data, unsigned long size) {
  unsigned long written = 0;
  WriteFile(GetStdHandle(HOST_STD_OUTPUT), data, size, &written, 0);
}

/* The length is counted up to the terminator, so text must be NUL-terminated; the terminator
   itself is not written. */
void HostWrite(const char* text) {
  unsigned long n = 0;
  while (text[n]) ++n;
  WriteBytes(text, n);
}

void HostWriteWide(const wchar_t* text) {
  char utf8[1024];
  /* With a length of -1 the conversion includes the terminator, so n counts it and n - 1 bytes are
     written: L"ab" gives n = 3 and writes 2 bytes. Empty text gives n = 1 and a failed conversion
     gives 0; neither writes anything. */
  int n = WideCharToMultiByte(HOST_CP_UTF8, 0, text, -1, utf8, (int)sizeof utf8, 0, 0);
  if (n > 1) WriteBytes(utf8, (unsigned long)(n - 1));
}

void HostWriteInt(long value) {
  char digits[16];
  int n = 0;
  /* The negation is done in unsigned arithmetic, so the most negative long still gets its
     magnitude without signed overflow: -42 becomes 42. */
  unsigned long magnitude = value < 0 ? 0ul - (unsigned long)value : (unsigned long)value;
  if (value < 0) HostWrite("-");
  /* A do-while, so zero still yields the digit "0". Digits are collected least significant first;
     a 32-bit unsigned long has at most 10, which fits in the 16 slots. */
  do {
    digits[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  while (n > 0) WriteBytes(&digits[--n], 1);
}

void HostWriteLine(void) { HostWrite("\n"); }

/* Compares unit by unit, with each ASCII character widened through unsigned char. The result is
   true only when both texts end together, so L"ab" against "abc" is false. */
int HostSame(const wchar_t* wide, const char* ascii) {
  while (*wide && *ascii && *wide == (wchar_t)(unsigned char)*ascii) {
    ++wide;
    ++ascii;
  }
  return *wide == 0 && *ascii == 0;
}

/* Reads an optional '-' and then decimal digits, stopping at the first non-digit without an error:
   L"12x" gives 12, and both L"" and L"-" give 0. */
int HostNumber(const wchar_t* text) {
  int value = 0;
  int sign = 1;
  if (*text == L'-') {
    sign = -1;
    ++text;
  }
  while (*text >= L'0' && *text <= L'9') value = value * 10 + (*text++ - L'0');
  return sign * value;
}

/* out needs room for max + 1 units, because the terminator goes at out[n] and n can reach max. A
   null text gives an empty string. */
void HostCopy(wchar_t* out, int max, const wchar_t* text) {
  int n = 0;
  while (text && n < max && text[n]) {
    out[n] = text[n];
    ++n;
  }
  out[n] = 0;
}

#define HOST_GENERIC_READ 0x80000000ul
#define HOST_GENERIC_WRITE 0x40000000ul
#define HOST_CREATE_ALWAYS 2ul
#define HOST_OPEN_EXISTING 3ul

/* One ReadFile call of at most size bytes, on a file opened without sharing. A longer file yields
   only its first size bytes, and a failed open or read gives -1. */
long HostReadFile(const wchar_t* path, void* buffer, unsigned long size) {
  unsigned long read = 0;
  int ok;
  void* file = CreateFileW(path, HOST_GENERIC_READ, 0, 0, HOST_OPEN_EXISTING, 0, 0);
  if (file == HOST_INVALID_HANDLE) return -1;
  ok = ReadFile(file, buffer, size, &read, 0);
  CloseHandle(file);
  return ok ? (long)read : -1;
}

/* CREATE_ALWAYS replaces any existing content. The result counts as success only when all size
   bytes were written. */
long HostWriteFile(const wchar_t* path, const void* data, unsigned long size) {
  unsigned long written = 0;
  int ok;
  void* file = CreateFileW(path, HOST_GENERIC_WRITE, 0, 0, HOST_CREATE_ALWAYS, 0, 0);
  if (file == HOST_INVALID_HANDLE) return -1;
  ok = WriteFile(file, data, size, &written, 0);
  CloseHandle(file);
  return ok && written == size ? (long)written : -1;
}

void HostDeleteFile(const wchar_t* path) { DeleteFileW(path); }

/* Replaces the file name part of the executable's path with name. The copy limit is chars - slash
   - 2, which is the room after the separator less one unit for the terminator. With chars = 260
   and the last separator at index 4, name starts at index 5 with at most 254 units. With no
   separator, slash stays -1 and name overwrites the path from its start. */
void HostBesideExe(const wchar_t* name, wchar_t* path, int chars) {
  unsigned long n = GetModuleFileNameW(0, path, (unsigned long)chars);
  int slash = -1;
  int i;
  for (i = 0; i < (int)n; ++i) {
    if (path[i] == L'\\' || path[i] == L'/') slash = i;
  }
  HostCopy(path + slash + 1, chars - slash - 2, name);
}

/* The handle returned by SetWindowsHookExW, which DialogHook passes to CallNextHookEx. */
static void* g_hook;

static HostLongPtr HOST_CALL DialogHook(int code, HostUintPtr wParam, HostLongPtr lParam) {
  if (code == HOST_HCBT_ACTIVATE) {
    void* window = (void*)wParam;
    wchar_t className[32];
    wchar_t text[512];
    void* label;
    className[0] = 0;
    GetClassNameW(window, className, 32);
    if (HostSame(className, "#32770")) {
      /* A control with id 0xFFFF marks the window as a message box and its label text is reported;
         without it the window is handled as another dialog and its title is reported. */
      label = GetDlgItem(window, 0xFFFF);
      text[0] = 0;
      if (label) {
        GetWindowTextW(label, text, 512);
        HostWrite("msgbox text=");
        HostWriteWide(text);
        HostWriteLine();
        /* The close is posted, not sent, so the dialog handles it in its own message loop after
           this hook has returned. */
        PostMessageW(window, HOST_WM_COMMAND, HOST_IDOK, 0);
      } else {
        void* close = GetDlgItem(window, HOST_SKIN_CLOSE_BUTTON);
        GetWindowTextW(window, text, 512);
        HostWrite("dialog title=");
        HostWriteWide(text);
        HostWriteLine();
        /* The dialog's own close button is used when present, with its handle as lParam as for a
           command from a control; otherwise IDCANCEL is posted with lParam 0. */
        PostMessageW(window, HOST_WM_COMMAND, close ? HOST_SKIN_CLOSE_BUTTON : HOST_IDCANCEL, (HostLongPtr)close);
      }
    }
  }
  /* Every code, handled here or not, is passed on to the next hook. */
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

/* Module 0 and the current thread id install a thread-local hook, so only windows created on the
   calling thread are seen. */
void HostCloseLibraryDialogs(void) { g_hook = SetWindowsHookExW(HOST_WH_CBT, DialogHook, 0, GetCurrentThreadId()); }
