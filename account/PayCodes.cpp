/*
 * The code's current image is dropped, then its symbol is replaced by the encoding of text, or by
 * none for null text.
 */
#include "account/PayCodes.h"

#include "codecs/QrEncoder.h"

namespace account {

void StorePayCode(QrCode& code, const char* text) {
  code.ReleaseImage();
  code.SetSymbol(text ? QrEncodeText(text) : nullptr);
}

}  // namespace account
