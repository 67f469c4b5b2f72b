// skinart OUT_DIR CAPTIONS_FILE [FONT_FILE]: draws the skin of a package as
// BMP files, at 100 % (NAME.bmp) and at each scale the package carries
// (NAME@150.bmp, NAME@200.bmp), with the words of CAPTIONS_FILE (the
// source folder's captions.txt). The result depends only on this code, the
// captions, the font and FreeType.
#include <filesystem>
#include <algorithm>
#include <iostream>

#include "package/skin/Designs.h"
#include "respack/Bmp.h"
#include "respack/ScaledIds.h"
#include "respack/SourceLines.h"
#include "skin/SkinScale.h"

namespace {

// Every problem is reported instead of stopping at the first one, so a single run lists all bad
// lines of the file. The function returns false if any were found. Captions that parsed are still
// left in the map.
bool ReadCaptions(const std::string& path, skin::Captions* captions) {
  std::vector<respack::SourceLine> lines;
  std::vector<int> bad;
  if (!respack::ReadSourceLines(path, &lines, &bad)) {
    std::cerr << path << ": cannot read\n";
    return false;
  }
  bool ok = true;
  // Lines that are not UTF-8 come back in bad and are absent from lines, so each such line gives
  // exactly one error.
  for (int line : bad) {
    std::cerr << path << ":" << line << ": error: not UTF-8\n";
    ok = false;
  }
  const std::vector<std::string>& names = skin::CaptionNames();
  for (const respack::SourceLine& line : lines) {
    std::string key, value, text, error;
    if (!respack::SplitAssignment(line.text, &key, &value) || !respack::UnquoteValue(value, &text, &error)) {
      std::cerr << path << ":" << line.number << ": error: expected NAME = text " << error << "\n";
      ok = false;
    } else if (std::find(names.begin(), names.end(), key) == names.end()) {
      std::cerr << path << ":" << line.number << ": error: no art has a caption named " << key << "\n";
      ok = false;
    } else if (!captions->emplace(key, text).second) {
      std::cerr << path << ":" << line.number << ": error: " << key << " given twice\n";
      ok = false;
    }
  }
  // MakeSkin reads each caption with Captions::at, which throws on a missing key. Checking every
  // name here turns that into a message.
  for (const std::string& name : names) {
    if (!captions->count(name)) {
      std::cerr << path << ": error: the caption " << name << " is missing\n";
      ok = false;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: skinart OUT_DIR CAPTIONS_FILE [FONT_FILE]\n";
    return 2;
  }
  skin::Captions captions;
  if (!ReadCaptions(argv[2], &captions)) return 1;
  const std::string font = argc == 4 ? argv[3] : "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
  skin::Text text;
  if (!text.Open(font)) {
    std::cerr << "skinart: cannot open font " << font << " (install fonts-wqy-microhei)\n";
    return 1;
  }
  std::filesystem::create_directories(argv[1]);
  std::vector<int> scales = {100};
  for (int scale : respack::kDrawnScales) scales.push_back(scale);
  for (int percent : scales) {
    const std::string suffix = percent == 100 ? "" : "@" + std::to_string(percent);
    // The whole skin is redrawn from the design for each DPI rather than resampled from the 100 %
    // images.
    for (const skin::Artwork& art : skin::MakeSkin(text, skinscale::DpiOfPercent(percent), captions)) {
      const std::string path = (std::filesystem::path(argv[1]) / (art.file + suffix + ".bmp")).string();
      // The first failed write ends the run with status 1; files already written stay in OUT_DIR.
      // Status 2 is kept for bad usage.
      if (!respack::WriteBmpFile(path, art.image.Bitmap())) {
        std::cerr << "skinart: cannot write " << path << "\n";
        return 1;
      }
    }
  }
  return 0;
}
