#pragma once
// Encoding a payment text into a QR image object.

#include "vomsa/Account.h"

namespace account {

// Releases the code's image and symbol, then stores the symbol of text (none
// when the text cannot be encoded or is null).
void StorePayCode(QrCode& code, const char* text);

}  // namespace account
