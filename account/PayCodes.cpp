#include "account/PayCodes.h"

#if __has_include("codecs/QrEncoder.h")
#include "codecs/QrEncoder.h"
#define VOMSA_HAVE_ENCODER 1
#endif

namespace account {

void StorePayCode(QrCode& code, const char* text) {
  code.ReleaseImage();
#if defined(VOMSA_HAVE_ENCODER)
  code.SetSymbol(text ? QrEncodeText(text) : nullptr);
#else
  (void)text;
#endif
}

}  // namespace account
