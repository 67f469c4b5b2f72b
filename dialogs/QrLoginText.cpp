/*
 * Builds the text of the QR sign-in code in two steps: the content string made from the numbers
 * and the listen code, then the server's format filled with the tag, the URL-decoded address and
 * that content.
 */
#include "dialogs/QrLoginText.h"

#include <cstdio>
#include <cstring>

#include "codecs/UrlCoding.h"
#include "dialogs/ByteFormat.h"

namespace {

constexpr size_t kContentMax = 1023;
constexpr size_t kTextMax = 4095;

// The length of a fixed field that may lack a terminator: up to its first NUL, else the whole
// field.
size_t BoundedLength(const char* text, size_t size) {
  const void* nul = std::memchr(text, 0, size);
  return nul ? size_t(static_cast<const char*>(nul) - text) : size;
}

}  // namespace

std::string QrLoginContent(int appId, int src, int listenId, const char* listenCode) {
  char content[kContentMax + 1];
  // snprintf cuts content longer than 1023 bytes and always terminates it; a null listen code
  // gives an empty last part.
  std::snprintf(content, sizeof content, "%d*A*%d*B*%d*C*%s", appId, src, listenId, listenCode ? listenCode : "");
  return content;
}

std::string QrLoginText(const char* uriFormat, size_t formatSize, const char* uriText, size_t textSize,
                        const char* listenTag, const std::string& content) {
  const std::string uri = UrlDecode(uriText, BoundedLength(uriText, textSize));
  // The decoded address is text up to its first NUL, as a C string would be.
  const std::string uriShown(uri.c_str());
  return FormatStrings(uriFormat, formatSize, {listenTag, uriShown.c_str(), content.c_str()}, kTextMax);
}
