#pragma once
// Text to QR Code symbol: automatic version (1 to 40), error correction
// level L, byte data with numeric and alphanumeric runs split out where that
// makes the symbol's bit stream shorter, case kept, automatic mask.
#include "vomsa/QrCode.h"

// Returns a new symbol, or null: errno is EINVAL for a null or empty text,
// ERANGE for a text too long for a version 40 symbol, ENOMEM when memory
// runs out.
QrSymbol* QrEncodeText(const char* text);

// Frees the module bytes, then the record. Null is allowed.
void QrSymbolFree(QrSymbol* symbol);
