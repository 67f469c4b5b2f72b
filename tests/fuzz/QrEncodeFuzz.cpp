// QrEncodeText on arbitrary text: fails only as documented, every symbol it
// makes has a consistent size and intact function patterns, and wherever the
// reference encoder makes a symbol ours is the same, module for module.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <qrencode.h>

#include "codecs/QrEncoder.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Dark(const QrSymbol& s, int r, int c) { return s.data[r * s.width + c] & 1; }

// 7 x 7 finder pattern with its light separator, top-left corner at (r0, c0).
void CheckFinder(const QrSymbol& s, int r0, int c0) {
  for (int dr = -1; dr <= 7; ++dr) {
    for (int dc = -1; dc <= 7; ++dc) {
      const int r = r0 + dr, c = c0 + dc;
      if (r < 0 || c < 0 || r >= s.width || c >= s.width) continue;
      const int ring = std::max(std::abs(dr - 3), std::abs(dc - 3));
      Check(Dark(s, r, c) == (ring != 2 && ring != 4));
    }
  }
}

void CheckSymbol(const QrSymbol& s) {
  Check(s.version >= 1 && s.version <= 40);
  Check(s.width == 17 + 4 * s.version);
  const int n = s.width;
  for (int i = 0; i < n * n; ++i) Check(s.data[i] <= 1);
  CheckFinder(s, 0, 0);
  CheckFinder(s, 0, n - 7);
  CheckFinder(s, n - 7, 0);
  for (int i = 8; i < n - 8; ++i) {  // timing patterns
    Check(Dark(s, 6, i) == (i % 2 == 0));
    Check(Dark(s, i, 6) == (i % 2 == 0));
  }
  Check(Dark(s, n - 8, 8));  // the module that is always dark
  // Both copies of the format word agree.
  for (int i = 0; i < 8; ++i) {
    const int r1 = i < 6 ? i : i + 1;  // column 8 skips the timing row
    Check(Dark(s, r1, 8) == Dark(s, 8, n - 1 - i));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // stops at an inner NUL
  errno = 0;
  QrSymbol* symbol = QrEncodeText(text.c_str());
  const size_t length = std::strlen(text.c_str());
  if (!symbol) {
    Check(length == 0 ? errno == EINVAL : errno == ERANGE);
    // Anything up to 2953 bytes fits: byte data is the least dense mode.
    Check(length == 0 || length > 2953);
    return 0;
  }
  Check(length > 0 && length <= 7089);
  CheckSymbol(*symbol);
  // The reference refuses some texts that fit (its split costs too much at
  // the large versions); where it makes a symbol, it is the same as ours.
  QRcode* reference = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (reference) {
    Check(reference->version == symbol->version && reference->width == symbol->width);
    for (int i = 0; i < symbol->width * symbol->width; ++i) Check((reference->data[i] & 1) == symbol->data[i]);
    QRcode_free(reference);
  } else {
    Check(length <= 2953);
  }
  QrSymbolFree(symbol);
  return 0;
}
