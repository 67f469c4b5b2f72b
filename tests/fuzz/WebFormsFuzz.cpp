// The web front's readers of what a phone or a proxy sends: whatever the
// bytes, each returns or refuses without reading out of bounds, and what it
// accepts keeps the promised shape.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/web/WebForms.h"

using namespace vsrv::web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      if (auto form = ParseForm(text)) {
        if (form->size() > kMaxFormFields) std::abort();
        for (const auto& field : *form) {
          if (field.first.empty() || field.second.size() > kMaxFieldBytes || !PlainUtf8(field.second)) std::abort();
        }
      }
      break;
    case 1:
      if (auto state = ParseLoginState(text)) {
        if (state->listenId <= 0 || state->code.size() != 8) std::abort();
      }
      break;
    case 2:
      if (ValidTag(text) && text.size() != 18) std::abort();
      break;
    case 3:
      PickLanguage(text);
      break;
    case 4:
      if (auto chain = ParseForwarded(text)) {
        if (chain->empty()) std::abort();
      }
      break;
    default:
      if (auto chain = ParseXForwardedFor(text)) {
        for (const auto& a : *chain) {
          if (a.size() > 45) std::abort();
        }
      }
      break;
  }
  return 0;
}
