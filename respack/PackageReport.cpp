/*
 * Produces text reports about a parsed package. DumpPackage prints a summary line, the kernel
 * block's identity words, every text and multi-text item quoted with escapes, and each bitmap's
 * size, adding its base id and scale when the scale is not 100. CheckPackage prints each problem
 * the Rules checks find in texts, multi-texts and bitmaps as an error and counts it. It then warns
 * about known ids that are absent or have too few items, and about a missing or short kernel
 * block. Only errors count in the return value.
 */
#include "respack/PackageReport.h"

#include <cstdio>

#include "respack/Format.h"
#include "respack/Rules.h"
#include "respack/ScaledIds.h"
#include "respack/Utf.h"

namespace respack {
namespace {

std::string Quoted(const std::u16string& text) {
  std::string out = "\"";
  // Escaping works on UTF-8 bytes; multibyte sequences pass unchanged because none of their bytes
  // equals an escaped character. a"b prints as "a\"b".
  for (char c : Utf16ToUtf8(text)) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out + "\"";
}

// Reads bytes 4 * index to 4 * index + 3; the caller guarantees the block holds them.
int32_t Word(const std::vector<uint8_t>& block, int index) {
  return static_cast<int32_t>(GetU32(block.data() + 4 * index));
}

// An item below 0 omits the item part, for example: error: <family> <id>: <message>.
void Print(std::ostream& out, const char* level, Family family, int32_t id, int item, const std::string& message) {
  out << level << ": " << FamilyName(family) << " " << IdText(id);
  if (item >= 0) out << " item " << item;
  out << ": " << message << "\n";
}

}  // namespace

void DumpPackage(const Package& package, std::ostream& out) {
  out << "format " << package.VersionMajor() << "." << package.VersionMinor() << ": " << package.Texts().size()
      << " texts, " << package.MultiTexts().size() << " multi-texts, " << package.Bitmaps().size() << " bitmaps, "
      << (package.HasKernelBlock() ? "kernel data" : "no kernel data") << "\n";
  if (package.HasKernelBlock()) {
    const auto& block = package.KernelBlock();
    out << "kernel data: " << block.size() << " bytes";
    // 28 bytes are seven words, enough for Word(block, 6); a shorter block prints its size only.
    if (block.size() >= 28)
      out << ", app id " << Word(block, 1) << ", type " << Word(block, 2) << ", number " << Word(block, 3)
          << ", version " << Word(block, 5) << "." << Word(block, 6);
    out << "\n";
  }
  for (const auto& [id, text] : package.Texts()) out << "text " << IdText(id) << " = " << Quoted(text) << "\n";
  for (const auto& [id, items] : package.MultiTexts()) {
    out << "multi-text " << IdText(id) << " (" << items.size() << " items)\n";
    for (size_t i = 0; i < items.size(); ++i) out << "  " << i << " = " << Quoted(items[i]) << "\n";
  }
  for (const auto& [id, bitmap] : package.Bitmaps()) {
    out << "bitmap " << IdText(id) << " " << bitmap.width << "x" << bitmap.height;
    if (ScaleOfBitmapId(id) != 100) out << " (" << IdText(BaseBitmapId(id)) << " at " << ScaleOfBitmapId(id) << " %)";
    out << "\n";
  }
}

int CheckPackage(const Package& package, std::ostream& out) {
  int errors = 0;
  for (const auto& [id, text] : package.Texts())
    for (const Problem& p : CheckText(id, text)) Print(out, "error", Family::Text, id, p.item, p.message), ++errors;
  for (const auto& [id, items] : package.MultiTexts())
    for (const Problem& p : CheckMultiText(id, items))
      Print(out, "error", Family::MultiText, id, p.item, p.message), ++errors;
  for (const auto& [id, b] : package.Bitmaps())
    for (const Problem& p : CheckBitmap(id, b.width, b.height))
      Print(out, "error", Family::Bitmap, id, p.item, p.message), ++errors;
  // Warnings are printed but do not add to errors.
  for (const KnownId& k : KnownIds()) {
    switch (k.family) {
      case Family::Text:
        if (!package.Text(k.id)) Print(out, "warning", k.family, k.id, -1, std::string("missing (") + k.use + ")");
        break;
      case Family::MultiText: {
        const auto* items = package.MultiText(k.id);
        if (!items)
          Print(out, "warning", k.family, k.id, -1, std::string("missing (") + k.use + ")");
        else if (items->size() < static_cast<size_t>(k.minItems))
          Print(out, "warning", k.family, k.id, -1,
                "has " + std::to_string(items->size()) + " items, the library reads " + std::to_string(k.minItems) +
                    " (" + k.use + ")");
        break;
      }
      case Family::Bitmap:
        if (!package.FindBitmap(k.id))
          Print(out, "warning", k.family, k.id, -1, std::string("missing (") + k.use + ")");
        break;
    }
  }
  // The 28-byte threshold matches the one DumpPackage uses before it reads the identity words.
  if (!package.HasKernelBlock())
    out << "warning: no kernel data block (the library reads app id, type, number, version from it)\n";
  else if (package.KernelBlock().size() < 28)
    out << "warning: kernel data block shorter than 28 bytes: the identity reads as 0\n";
  return errors;
}

}  // namespace respack
