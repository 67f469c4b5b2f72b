// A program for the Wine runner's own test: faults as a program under test
// may meet them, caught or not.
//   crash_probe caught   reads through a bad pointer inside IsBadReadPtr and
//                        prints what the process saw; exits 0
//   crash_probe access   dies of an access violation
//   crash_probe divide   dies of an integer division by zero
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

volatile DWORD g_firstChance = 0;

LONG CALLBACK NoteFirstChance(EXCEPTION_POINTERS* info) {
  if (!g_firstChance) g_firstChance = info->ExceptionRecord->ExceptionCode;
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (std::strcmp(mode, "caught") == 0) {
    void* handler = AddVectoredExceptionHandler(1, NoteFirstChance);
    // Not null: a null pointer is refused without reading it.
    const BOOL bad = IsBadReadPtr(reinterpret_cast<const void*>(16), 4);
    RemoveVectoredExceptionHandler(handler);
    std::printf("IsBadReadPtr %d, first chance 0x%08lX\n", bad ? 1 : 0, static_cast<unsigned long>(g_firstChance));
    return 0;
  }
  if (std::strcmp(mode, "access") == 0) {
    std::printf("reading through a null pointer\n");
    return *static_cast<volatile int*>(nullptr);
  }
  if (std::strcmp(mode, "divide") == 0) {
    std::printf("dividing by zero\n");
    volatile int dividend = 7, zero = 0;
    return dividend / zero;
  }
  std::fprintf(stderr, "usage: crash_probe caught|access|divide\n");
  return 2;
}
