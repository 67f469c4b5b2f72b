/*
 * Compiles a package source folder into a PackageWriter in four passes run in a fixed order:
 * texts.txt, multitexts.txt, bitmaps.txt, then kernel.txt. Each pass reads trimmed, UTF-8-checked
 * lines through ReadSourceLines, parses ids and values, checks them with the Rules functions and
 * passes accepted entries to the writer. Every problem goes into one shared diagnostics list with
 * its file and line. Only Error adds to m_errors, so the result is true exactly when no error was
 * pushed. m_scaledIds is on only during the bitmaps pass, so '@' scale suffixes are accepted there
 * alone.
 */
#include "respack/SourceCompiler.h"

#include <filesystem>
#include <map>

#include "respack/Bmp.h"
#include "respack/Rules.h"
#include "respack/ScaledIds.h"
#include "respack/SourceLines.h"
#include "respack/Utf.h"

namespace respack {
namespace {

namespace fs = std::filesystem;

// Holds the state of one compilation; CompileSource makes a new instance per call, so m_errors and
// m_scaledIds start fresh each time.
class Compiler {
public:
  Compiler(const std::string& dir, const std::vector<std::string>& bitmapDirs, PackageWriter* out,
           std::vector<Diagnostic>* diags)
      : m_dir(dir), m_bitmapDirs(bitmapDirs), m_out(out), m_diags(diags) {}

  // A missing folder stops here before any pass. Otherwise all four passes run even after errors,
  // so one run reports the problems of every file. An absent optional file is skipped without a
  // diagnostic, except kernel.txt, which warns.
  bool Run() {
    if (!fs::is_directory(m_dir)) {
      Error(m_dir, 0, "source folder not found");
      return false;
    }
    Texts();
    MultiTexts();
    Bitmaps();
    Kernel();
    return m_errors == 0;
  }

private:
  // The joined string is also the file name that diagnostics show.
  std::string PathOf(const char* name) const { return (fs::path(m_dir) / name).string(); }

  // Every error is counted; Run's result depends on this count alone.
  void Error(const std::string& file, int line, const std::string& message) {
    m_diags->push_back({file, line, message, false});
    ++m_errors;
  }
  // Warnings are recorded but not counted, so they never make Run fail.
  void Warning(const std::string& file, int line, const std::string& message) {
    m_diags->push_back({file, line, message, true});
  }

  // Lines of an optional source file; false when it is absent.
  bool Lines(const std::string& file, std::vector<SourceLine>* lines) {
    std::vector<int> bad;
    // An absent file returns false with no diagnostic. That differs from an unreadable one, which
    // is an error.
    if (!fs::exists(file)) return false;
    if (!ReadSourceLines(file, lines, &bad)) {
      Error(file, 0, "cannot read the file");
      return false;
    }
    // Bad lines are reported but the file still counts as present; ReadSourceLines has already
    // left those lines out of *lines.
    for (int line : bad) Error(file, line, "not valid UTF-8");
    return true;
  }

  bool Id(const std::string& file, int line, const std::string& text, int32_t* id) {
    // Outside bitmaps.txt a '@' is not looked for, so the text goes to ParseId, which rejects it
    // with the plain syntax message.
    const size_t at = m_scaledIds ? text.find('@') : std::string::npos;
    if (at != std::string::npos) return ScaledId(file, line, text, at, id);
    if (ParseId(text, id)) return true;
    Error(file, line, "unknown id syntax '" + text + "' (write 0x1000100A or a decimal number)");
    return false;
  }

  // "0x10001003@150": bitmap 0x10001003 drawn at 150 %.
  bool ScaledId(const std::string& file, int line, const std::string& text, size_t at, int32_t* id) {
    int32_t base = 0;
    const std::string percent = text.substr(at + 1);
    int value = 0;
    // The scale must be 1 to 4 decimal digits, which rejects signs and spaces and keeps stoi far
    // from overflow. For example, "150" gives 150, while "" or "15x" fails.
    bool number = !percent.empty() && percent.size() <= 4;
    for (char c : percent) number = number && c >= '0' && c <= '9';
    if (number) value = std::stoi(percent);
    // A bad base id and a bad percent share one message.
    if (!ParseId(text.substr(0, at), &base) || !number) {
      Error(file, line, "unknown id syntax '" + text + "' (write 0x10001003@150 for a bitmap drawn at 150 %)");
      return false;
    }
    // An id that IsUnscaledBitmapId refuses cannot take a second scale, so the 100 % id must come
    // before the '@'.
    if (!IsUnscaledBitmapId(base)) {
      Error(file, line, "bitmap " + IdText(base) + " already names a scale; give the 100 % id before '@'");
      return false;
    }
    if (value < kMinScalePercent || value > kMaxScalePercent) {
      Error(file, line,
            "scale " + percent + " % out of range (" + std::to_string(kMinScalePercent) + " to " +
                std::to_string(kMaxScalePercent) + ")");
      return false;
    }
    *id = ScaledBitmapId(base, value);
    return true;
  }

  // Records where an id was first defined; false (with an error) for a second definition.
  bool FirstDefinition(std::map<int32_t, int>* seen, const std::string& file, int line, int32_t id, const char* what) {
    // emplace leaves an existing entry untouched, so it->second is the first line and the
    // duplicate line is not handled.
    auto [it, fresh] = seen->emplace(id, line);
    if (!fresh)
      Error(file, line,
            std::string("duplicate ") + what + " " + IdText(id) + " (first defined on line " +
                std::to_string(it->second) + ")");
    return fresh;
  }

  // Turns each Problem from a Rules check into an error. An item index that is inside itemLines
  // puts the error on that item's own line. Item -1, or an index past itemLines (every index when
  // the list is empty), falls back to the header line. A non-negative index still appears in the
  // message.
  void Report(const std::string& file, int line, const std::vector<int>& itemLines, const char* what, int32_t id,
              const std::vector<Problem>& problems) {
    for (const Problem& p : problems) {
      const bool onItem = p.item >= 0 && static_cast<size_t>(p.item) < itemLines.size();
      Error(file, onItem ? itemLines[static_cast<size_t>(p.item)] : line,
            std::string(what) + " " + IdText(id) + (p.item >= 0 ? " item " + std::to_string(p.item) : std::string()) +
                ": " + p.message);
    }
  }

  // Calls handle(line, file, id, value) for each well-formed "ID = value" line
  // of a file whose id has not been defined before in it.
  template <class Handle>
  void IdLines(const char* name, const char* what, const char* expected, Handle handle) {
    // Duplicate detection is per call, because seen is a local map. Ids are checked only against
    // earlier lines of the same file.
    const std::string file = PathOf(name);
    std::vector<SourceLine> lines;
    if (!Lines(file, &lines)) return;
    std::map<int32_t, int> seen;
    for (const SourceLine& l : lines) {
      std::string key, value;
      int32_t id;
      if (!SplitAssignment(l.text, &key, &value)) {
        Error(file, l.number, std::string("expected '") + expected + "'");
        continue;
      }
      // Id runs first, so a malformed id never enters seen and cannot cause a later duplicate
      // error.
      if (Id(file, l.number, key, &id) && FirstDefinition(&seen, file, l.number, id, what))
        handle(l.number, file, id, value);
    }
  }

  void Texts() {
    IdLines("texts.txt", "text", "ID = text",
            [this](int line, const std::string& file, int32_t id, const std::string& value) {
              std::string text, why;
              // Bare and quoted values both pass through UnquoteValue, so escapes are resolved in
              // either form.
              if (!UnquoteValue(value, &text, &why)) {
                Error(file, line, why);
                return;
              }
              std::u16string wide;
              // The result is not checked because this conversion cannot fail here.
              // ReadSourceLines dropped every line that is not valid UTF-8, and trimming,
              // splitting at '=' and unquoting only remove or add ASCII characters.
              Utf8ToUtf16(text, &wide);
              // CheckText problems become errors, and SetText follows in either case.
              Report(file, line, {}, "text", id, CheckText(id, wide));
              m_out->SetText(id, wide);
            });
  }

  // A small state machine: a valid "[ID]" header opens a section, "INDEX = item" lines fill it,
  // and finish flushes it to the writer at the next header and at end of file.
  void MultiTexts() {
    const std::string file = PathOf("multitexts.txt");
    std::vector<SourceLine> lines;
    if (!Lines(file, &lines)) return;
    std::map<int32_t, int> seen;
    bool open = false;  // inside a valid [ID] section
    int32_t id = 0;
    int headerLine = 0;
    std::vector<std::u16string> items;
    std::vector<int> itemLines;
    // Reports problems against the header line, and against item lines where the index fits. A
    // section that was never opened writes nothing.
    auto finish = [&]() {
      if (!open) return;
      Report(file, headerLine, itemLines, "multi-text", id, CheckMultiText(id, items));
      m_out->SetMultiTextU16(id, items);
      open = false;
    };
    bool skipping = false;  // inside a section whose header was refused
    for (const SourceLine& l : lines) {
      // Indexing text[0] cannot go out of range because ReadSourceLines never keeps empty lines.
      if (l.text[0] == '[') {
        finish();
        // skipping is set before the header is validated, so the items of a refused header are
        // ignored silently and one bad header gives one error.
        skipping = true;
        // "[" alone fails here, since its last character is '['. "[]" passes but gives an empty
        // id, which Id rejects.
        if (l.text.back() != ']') {
          Error(file, l.number, "expected '[ID]'");
          continue;
        }
        if (!Id(file, l.number, Trim(l.text.substr(1, l.text.size() - 2)), &id) ||
            !FirstDefinition(&seen, file, l.number, id, "multi-text"))
          continue;
        open = true, skipping = false;
        headerLine = l.number;
        items.clear();
        itemLines.clear();
        continue;
      }
      if (skipping) continue;
      if (!open) {
        Error(file, l.number, "item outside a multi-text: start one with '[ID]'");
        // One error per stray run: the following items are skipped until a header appears.
        skipping = true;
        continue;
      }
      std::string key, value, text, why;
      if (!SplitAssignment(l.text, &key, &value)) {
        Error(file, l.number, "expected 'INDEX = item'");
        continue;
      }
      // Indices must be consecutive decimals from 0, written exactly ("01" is not "1"). A rejected
      // line does not advance the count. For example, keys 0, 2, 1 give one error on "2" (expected
      // 1) and then accept "1".
      if (key != std::to_string(items.size())) {
        Error(file, l.number, "expected item " + std::to_string(items.size()) + ", found '" + key + "'");
        continue;
      }
      if (!UnquoteValue(value, &text, &why)) {
        Error(file, l.number, why);
        continue;
      }
      std::u16string wide;
      Utf8ToUtf16(text, &wide);
      items.push_back(wide);
      itemLines.push_back(l.number);
    }
    // Flushes the last section, which no later header closes.
    finish();
  }

  bool FindBitmap(const std::string& name, std::string* found) const {
    // The source folder is searched first, then the -I folders in the order given; the first
    // regular file found wins. An absolute name replaces the folder in operator/, so it is used as
    // written.
    std::vector<std::string> dirs = {m_dir};
    dirs.insert(dirs.end(), m_bitmapDirs.begin(), m_bitmapDirs.end());
    for (const std::string& d : dirs) {
      const fs::path candidate = fs::path(d) / name;
      if (fs::is_regular_file(candidate)) {
        *found = candidate.string();
        return true;
      }
    }
    return false;
  }

  void Bitmaps() {
    // Every loaded bitmap and its line are kept, because the size check below needs the base of a
    // scaled id. That base may be defined after it.
    std::map<int32_t, std::pair<Bitmap, int>> loaded;  // with its line
    m_scaledIds = true;
    IdLines("bitmaps.txt", "bitmap", "ID = file.bmp",
            [this, &loaded](int line, const std::string& file, int32_t id, const std::string& name) {
              std::string path, why;
              if (name.empty()) {
                Error(file, line, "expected 'ID = file.bmp'");
                return;
              }
              if (!FindBitmap(name, &path)) {
                Error(file, line, "bitmap file '" + name + "' not found");
                return;
              }
              Bitmap bitmap;
              if (!ReadBmpFile(path, &bitmap, &why)) {
                Error(file, line, path + ": " + why);
                return;
              }
              Report(file, line, {}, "bitmap", id, CheckBitmap(id, bitmap.width, bitmap.height));
              m_out->SetBitmap(id, bitmap);
              // An entry is kept even when CheckBitmap reported problems.
              loaded[id] = {bitmap, line};
            });
    m_scaledIds = false;
    // A bitmap drawn for a scale has exactly the size the library lays it
    // out at there; anything else would be resampled.
    for (const auto& [id, entry] : loaded) {
      const int percent = ScaleOfBitmapId(id);
      auto base = loaded.find(BaseBitmapId(id));
      // An entry at 100 % is skipped, and so is one whose base id is not in loaded. A missing base
      // therefore gives no size error.
      if (percent == 100 || base == loaded.end()) continue;
      const Bitmap& b = base->second.first;
      // The expected size comes from the base id and its loaded dimensions. Any mismatch is
      // reported on the scaled entry's own line in bitmaps.txt.
      const ScaledSize want = ScaledBitmapSize(BaseBitmapId(id), b.width, b.height, percent);
      if (entry.first.width != want.width || entry.first.height != want.height)
        Error(PathOf("bitmaps.txt"), entry.second,
              "bitmap " + IdText(BaseBitmapId(id)) + "@" + std::to_string(percent) + " must be " +
                  std::to_string(want.width) + "x" + std::to_string(want.height) + " (its 100 % bitmap is " +
                  std::to_string(b.width) + "x" + std::to_string(b.height) + "), not " +
                  std::to_string(entry.first.width) + "x" + std::to_string(entry.first.height));
    }
  }

  static bool Number(const std::string& text, int32_t* value) {
    // At most ten characters, sign included. 2147483647 passes. 2147483648 is parsed into int64_t
    // and refused by the range check. -2147483648, at eleven characters, is refused by length.
    if (text.empty() || text.size() > 10) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    // A lone "-" has no digits and is refused.
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    if (text[0] == '-') v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
  }

  void Kernel() {
    const std::string file = PathOf("kernel.txt");
    std::vector<SourceLine> lines;
    if (!Lines(file, &lines)) {
      // An absent kernel.txt is only a warning, so the build still succeeds without a kernel
      // block.
      Warning(file, 0, "no kernel.txt: the package has no kernel data block");
      return;
    }
    std::map<std::string, int32_t> values;
    std::map<std::string, int> where;
    for (const SourceLine& l : lines) {
      std::string key, value;
      if (!SplitAssignment(l.text, &key, &value)) {
        Error(file, l.number, "expected 'key = value'");
        continue;
      }
      if (where.count(key)) {
        Error(file, l.number, "duplicate key '" + key + "' (first on line " + std::to_string(where[key]) + ")");
        continue;
      }
      where[key] = l.number;
      if (key == "version") {
        // Split at the first dot: "1.0" gives major 1, minor 0. "1." and "1.2.3" fail because
        // their minor part is empty or holds a dot.
        const size_t dot = value.find('.');
        int32_t major = 0, minor = 0;
        if (dot == std::string::npos || !Number(value.substr(0, dot), &major) ||
            !Number(value.substr(dot + 1), &minor)) {
          Error(file, l.number, "version must be MAJOR.MINOR, e.g. 1.0");
          continue;
        }
        values["major"] = major;
        values["minor"] = minor;
      } else if (key == "app_id" || key == "app_type" || key == "app_no") {
        int32_t v;
        if (!Number(value, &v)) {
          Error(file, l.number, key + " must be a 32-bit decimal number");
          continue;
        }
        values[key] = v;
      } else {
        Error(file, l.number, "unknown key '" + key + "' (app_id, app_type, app_no, version)");
      }
    }
    for (const char* key : {"app_id", "app_type", "app_no", "version"}) {
      if (!where.count(key)) Error(file, 0, std::string("missing key '") + key + "'");
    }
    // There are five values only when app_id, app_type, app_no and version (as major and minor)
    // all parsed; unknown keys never enter values.
    if (values.size() == 5)
      m_out->SetKernelData(values["app_id"], values["app_type"], values["app_no"], values["major"], values["minor"]);
  }

  std::string m_dir;
  std::vector<std::string> m_bitmapDirs;
  PackageWriter* m_out;
  std::vector<Diagnostic>* m_diags;
  int m_errors = 0;
  bool m_scaledIds = false;  // ids may carry a scale (bitmaps.txt)
};

}  // namespace

std::string FormatDiagnostic(const Diagnostic& d) {
  std::string s = d.file;
  if (d.line > 0) s += ":" + std::to_string(d.line);
  return s + (d.warning ? ": warning: " : ": error: ") + d.message;
}

bool CompileSource(const std::string& sourceDir, const std::vector<std::string>& bitmapDirs, PackageWriter* out,
                   std::vector<Diagnostic>* diagnostics) {
  // A temporary Compiler per call, so nothing carries over between compilations.
  return Compiler(sourceDir, bitmapDirs, out, diagnostics).Run();
}

}  // namespace respack
