// Our symbols read by zbar, a decoder written independently of both encoders.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QrCorpus.h"
#include "ZbarImage.h"
#include "codecs/QrEncoder.h"

namespace {

GreyImage Render(const QrSymbol& symbol, int scale) {
  const int quiet = 4;  // light modules around the symbol, as the standard asks
  GreyImage image;
  image.width = image.height = (symbol.width + 2 * quiet) * scale;
  image.pixels.assign(static_cast<size_t>(image.width * image.height), 255);
  for (int r = 0; r < symbol.width; ++r)
    for (int c = 0; c < symbol.width; ++c)
      if (symbol.data[r * symbol.width + c] & 1)
        for (int y = 0; y < scale; ++y)
          for (int x = 0; x < scale; ++x)
            image.pixels[static_cast<size_t>(((r + quiet) * scale + y) * image.width + (c + quiet) * scale + x)] = 0;
  return image;
}

void ExpectZbarReads(const std::string& text) {
  std::unique_ptr<QrSymbol, void (*)(QrSymbol*)> symbol(QrEncodeText(text.c_str()), QrSymbolFree);
  ASSERT_TRUE(symbol) << text;
  const std::vector<std::string> read = ZbarDecode(Render(*symbol, symbol->width > 100 ? 3 : 4));
  ASSERT_EQ(read.size(), 1u) << "version " << symbol->version << ": " << text.substr(0, 80);
  EXPECT_EQ(read[0], text) << "version " << symbol->version;
}

TEST(QrZbar, FixedTextsOfEveryKind) {
  for (const char* text :
       {"abc", "ABC", "0123456789012345", "HELLO WORLD $%*+-./:", "https://127.0.0.1:17997/pay?tnox=VM00000042Y1F",
        "https://open.qr.example.com/connect?tag=ABCDEF0123456789XY&state=12*A*3*B*4567*C*ab12cd34",
        "\xE8\xAF\xB7\xE7\x94\xA8\xE5\xBE\xAE\xE4\xBF\xA1\xE6\x89\xAB\xE7\xA0\x81"})
    ExpectZbarReads(text);
}

TEST(QrZbar, EveryVersionFromCorpusTexts) {
  // Sizes chosen to land in every version, 1 to 40, with mixed modes.
  const std::vector<CorpusText> corpus = MakeQrCorpus(2000, 4242);
  bool seen[41] = {};
  int checked = 0;
  for (const CorpusText& item : corpus) {
    // zbar turns bytes of unknown character sets into UTF-8; keep to ASCII.
    bool ascii = true;
    for (unsigned char c : item.text) ascii = ascii && c < 0x80;
    if (!ascii) continue;
    std::unique_ptr<QrSymbol, void (*)(QrSymbol*)> symbol(QrEncodeText(item.text.c_str()), QrSymbolFree);
    if (!symbol || seen[symbol->version]) continue;
    seen[symbol->version] = true;
    ++checked;
    ExpectZbarReads(item.text);
  }
  EXPECT_GE(checked, 30);
}

}  // namespace
