#pragma once
// The text of the QR sign-in code: the server's QR-login format filled with
// the listen tag, the decoded QR-login address and the content that names
// the application, the publisher source and the listen.
#include <string>

// "%d*A*%d*B*%d*C*%s" of app id, source, listen id and listen code, at most
// 1023 bytes.
std::string QrLoginContent(int appId, int src, int listenId, const char* listenCode);

// uriText and uriFormat are the fixed fields of the application
// configuration (128 and 256 bytes, terminated or not); the result holds at
// most 4095 bytes.
std::string QrLoginText(const char* uriFormat, size_t formatSize, const char* uriText, size_t textSize,
                        const char* listenTag, const std::string& content);
