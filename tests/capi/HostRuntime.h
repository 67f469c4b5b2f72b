/*
 * The little a test host built for the MSVC ABI without any C runtime
 * needs: the Windows functions it calls, declared here since no Windows SDK
 * is at hand (they are linked from the system's import libraries), console
 * output in UTF-8, a few text helpers, and the memory functions a compiler
 * may call on its own.
 */
#ifndef VOMSA_TESTS_CAPI_HOST_RUNTIME_H
#define VOMSA_TESTS_CAPI_HOST_RUNTIME_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_IMPORT __declspec(dllimport)
#define HOST_CALL __stdcall

typedef struct HostBlob {
  unsigned long size;
  unsigned char* data;
} HostBlob;

HOST_IMPORT void HOST_CALL ExitProcess(unsigned int code);
HOST_IMPORT unsigned long HOST_CALL GetTickCount(void);
HOST_IMPORT wchar_t* HOST_CALL GetCommandLineW(void);
HOST_IMPORT void* HOST_CALL LocalFree(void* memory);
HOST_IMPORT unsigned long HOST_CALL GetModuleFileNameW(void* module, wchar_t* path, unsigned long chars);
HOST_IMPORT wchar_t** HOST_CALL CommandLineToArgvW(const wchar_t* line, int* count);
HOST_IMPORT int HOST_CALL CryptProtectData(HostBlob* in, const wchar_t* description, HostBlob* entropy, void* reserved,
                                           void* prompt, unsigned long flags, HostBlob* out);
HOST_IMPORT int HOST_CALL CryptUnprotectData(HostBlob* in, wchar_t** description, HostBlob* entropy, void* reserved,
                                             void* prompt, unsigned long flags, HostBlob* out);

/* Output, one piece at a time, to standard output in UTF-8. */
void HostWrite(const char* text);
void HostWriteWide(const wchar_t* text);
void HostWriteInt(long value);
void HostWriteLine(void);

/* Whether a wide text equals an ASCII one; a decimal number in a wide text. */
int HostSame(const wchar_t* wide, const char* ascii);
int HostNumber(const wchar_t* text);
/* Copies at most max units and a terminator. */
void HostCopy(wchar_t* out, int max, const wchar_t* text);

/* The whole content of a file (up to size bytes), and writing one. -1 when
   the file cannot be read or written. */
long HostReadFile(const wchar_t* path, void* buffer, unsigned long size);
long HostWriteFile(const wchar_t* path, const void* data, unsigned long size);
void HostDeleteFile(const wchar_t* path);
/* path of a file beside the executable. */
void HostBesideExe(const wchar_t* name, wchar_t* path, int chars);

/* Message boxes and dialogs the library opens on this thread are reported
   ("msgbox text=..." or "dialog title=...") and closed at once: a test host
   has nobody to click them. */
void HostCloseLibraryDialogs(void);

void* memset(void* target, int value, size_t size);
void* memcpy(void* target, const void* source, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* VOMSA_TESTS_CAPI_HOST_RUNTIME_H */
