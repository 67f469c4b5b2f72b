/*
 * Builds a reproducible corpus of QR test texts from a seeded generator. Generator wraps one
 * Mersenne Twister: Int and Chance draw numbers, From picks one character from a literal set, and
 * AppendRun, Mixed, Repeat, PaymentUrl, LoginText and Utf8Text build whole texts on top of these.
 * MakeQrCorpus first adds fixed texts around the version 40-L limits and a few short ones, then
 * draws one of thirteen kinds per entry until count is reached. All draws share one engine, so
 * with one standard library the same seed gives the same corpus only while the order of calls
 * stays unchanged.
 */
#include "QrCorpus.h"

#include <random>

namespace {

// The character sets are literal arrays, so sizeof counts the closing NUL, and From relies on
// that.
const char kDigits[] = "0123456789";
// The 45 characters of QR alphanumeric mode: 10 digits, 26 upper-case letters, space and the eight
// symbols $%*+-./:.
const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
const char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kLower[] = "abcdefghijklmnopqrstuvwxyz";
const char kPunct[] = "!\"#&'(),;<=>?@[\\]^_`{|}~";

// Largest texts of one kind that a version 40-L symbol holds.
constexpr int kMaxDigits = 7089;
constexpr int kMaxAlnum = 4296;
constexpr int kMaxBytes = 2953;

class Generator {
public:
  explicit Generator(uint32_t seed) : m_rng(seed) {}

  // Both bounds are inclusive. Chance(30) is true when Int(0, 99) draws 0 to 29, which is 30 of
  // the 100 values.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }
  bool Chance(int percent) { return Int(0, 99) < percent; }

  // size includes the closing NUL, so the last index drawn is size - 2: for kDigits sizeof is 11,
  // indices 0 to 9 are picked, and the NUL never is.
  char From(const char* set, size_t size) { return set[Int(0, static_cast<int>(size) - 2)]; }
  template <size_t N>
  char From(const char (&set)[N]) {
    return From(set, N);
  }

  // 0x80 to 0xFF covers every byte with the high bit set; NonZeroByte below excludes only 0.
  unsigned char HighByte() { return static_cast<unsigned char>(Int(0x80, 0xFF)); }
  unsigned char NonZeroByte() { return static_cast<unsigned char>(Int(1, 0xFF)); }

  // One run of characters of a randomly chosen class.
  void AppendRun(std::string& s, int maxRun) {
    const int run = Int(1, maxRun);
    // Six classes are equally likely, and kind 5 reaches upper case through the default branch;
    // one class is used for the whole run.
    const int kind = Int(0, 5);
    for (int i = 0; i < run; ++i) {
      switch (kind) {
        case 0:
          s += From(kDigits);
          break;
        case 1:
          s += From(kAlnum);
          break;
        case 2:
          s += From(kLower);
          break;
        case 3:
          s += static_cast<char>(HighByte());
          break;
        case 4:
          s += From(kPunct);
          break;
        default:
          s += From(kUpper);
          break;
      }
    }
  }

  // Whole runs are appended until length is reached, then the text is cut to length, so the last
  // run may be shortened; a length of 0 or less gives an empty string.
  std::string Mixed(int length, int maxRun) {
    std::string s;
    while (static_cast<int>(s.size()) < length) AppendRun(s, maxRun);
    s.resize(static_cast<size_t>(length));
    return s;
  }

  // size includes the NUL, as in From, so Repeat(kLower, sizeof kLower, 3) gives three lower-case
  // letters.
  std::string Repeat(const char* set, size_t size, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s += From(set, size);
    return s;
  }

  // Upper-case hex without leading zeros; the do-while still writes 0 as "0", and 255 gives "FF".
  std::string Hex(uint64_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    do {
      s.insert(s.begin(), digits[value & 15]);
      value >>= 4;
    } while (value);
    return s;
  }

  // "https://<host>/<path>?tnox=<prefix><M|Y><hex>" as the payment codes carry.
  std::string PaymentUrl() {
    std::string host;
    switch (Int(0, 2)) {
      case 0:
        host = "127.0.0.1:" + std::to_string(Int(1024, 65535));
        break;
      case 1:
        host = "pay." + Repeat(kLower, sizeof kLower, Int(3, 12)) + ".com";
        break;
      default:
        host = std::to_string(Int(1, 254)) + "." + std::to_string(Int(0, 255)) + "." + std::to_string(Int(0, 255)) +
               "." + std::to_string(Int(1, 254));
    }
    std::string path = Chance(50) ? "pay" : Repeat(kLower, sizeof kLower, Int(1, 20));
    if (Chance(30)) path += "/" + Repeat(kLower, sizeof kLower, Int(1, 10));
    std::string prefix = Repeat(kUpper, sizeof kUpper, Int(0, 4)) + Repeat(kDigits, sizeof kDigits, Int(0, 12));
    // One time in ten the order number is a negative value cast to 64 bits, so -1 becomes
    // FFFFFFFFFFFFFFFF, 16 hex digits; otherwise it is at most 0x7FFFFFFF times 64.
    const uint64_t order = Chance(10) ? static_cast<uint64_t>(-Int(1, 1000000))
                                      : static_cast<uint64_t>(Int(0, 0x7FFFFFFF)) * static_cast<uint64_t>(Int(1, 64));
    return (Chance(80) ? "https://" : "http://") + host + "/" + path + "?tnox=" + prefix + (Chance(50) ? "M" : "Y") +
           Hex(order);
  }

  // A QR sign-in text: the server's format filled with the listen tag, the
  // decoded address and "<app>*A*<src>*B*<listen>*C*<code>".
  std::string LoginText() {
    // A size of 37 stops From at index 35, so only the first 36 characters of kAlnum are used.
    const std::string tag = Repeat(kAlnum, 37, 18);  // digits and upper case
    const std::string code = Repeat(kLower, sizeof kLower, Int(0, 8));
    const std::string content = std::to_string(Int(0, 99999)) + "*A*" + std::to_string(Int(0, 999)) + "*B*" +
                                std::to_string(Int(0, 99999999)) + "*C*" + code;
    const std::string uri = "https://" + Repeat(kLower, sizeof kLower, Int(3, 10)) + ".example.com/" +
                            Repeat(kLower, sizeof kLower, Int(0, 20));
    // One of four layouts is chosen with equal chance, and each carries the same tag, uri and
    // content.
    switch (Int(0, 3)) {
      case 0:
        return "https://open.qr.example.com/connect?tag=" + tag + "&redirect_uri=" + uri + "&state=" + content;
      case 1:
        return tag + "|" + uri + "|" + content;
      case 2:
        return "VMLOGIN:" + tag + ":" + content + ":" + uri;
      default:
        return uri + "?t=" + tag + "&c=" + content;
    }
  }

  // Valid UTF-8 with Chinese characters mixed into ASCII.
  std::string Utf8Text(int length) {
    std::string s;
    while (static_cast<int>(s.size()) < length) {
      if (Chance(50)) {
        // A code point from 0x4E00 to 0x9FA5 becomes three UTF-8 bytes: 1110 followed by bits 12
        // and up, then two bytes of 10 followed by six bits each.
        const int cp = Int(0x4E00, 0x9FA5);
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        AppendRun(s, 6);
      }
    }
    // Never cut a character in two: drop a trailing partial sequence.
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80)) s.pop_back();
    // The loop above drops every trailing byte with the high bit set, so whole trailing characters
    // and high bytes go too and the text ends in an ASCII byte; if nothing is left, "x" keeps it
    // non-empty.
    return s.empty() ? std::string("x") : s;
  }

private:
  std::mt19937 m_rng;
};

}  // namespace

std::vector<CorpusText> MakeQrCorpus(size_t count, uint32_t seed) {
  Generator g(seed);
  std::vector<CorpusText> corpus;
  // The 15 limit texts and 7 short fixed texts are always added, so a count below 22 still returns
  // 22 entries.
  corpus.reserve(count + 64);

  // Fixed texts first: the boundaries of the version 40 limits and a few
  // texts whose symbols are known to differ only by case.
  for (int d = -2; d <= 2; ++d) {
    // d from -2 to 2 gives five lengths per mode, for example 7087 to 7091 digits; the alnum rows
    // use upper-case letters only, which all belong to alphanumeric mode.
    corpus.push_back({"digits at limit", g.Repeat(kDigits, sizeof kDigits, kMaxDigits + d)});
    corpus.push_back({"alnum at limit", g.Repeat(kUpper, sizeof kUpper, kMaxAlnum + d)});
    corpus.push_back({"bytes at limit", g.Repeat(kLower, sizeof kLower, kMaxBytes + d)});
  }
  corpus.push_back({"fixed", "abc"});
  corpus.push_back({"fixed", "ABC"});
  corpus.push_back({"fixed", "https://127.0.0.1:17997/pay?tnox=VM00000042Y1F"});
  corpus.push_back({"fixed", "https://127.0.0.1:17997/pay?tnox=VM00000042M1F"});
  corpus.push_back({"fixed", "0"});
  corpus.push_back({"fixed", " "});
  corpus.push_back({"fixed", "\xff"});

  while (corpus.size() < count) {
    // Thirteen kinds, 0 to 12, are drawn with equal chance, and 12 falls to the default long-runs
    // case.
    const int kind = g.Int(0, 12);
    switch (kind) {
      case 0:
        corpus.push_back({"mixed, short", g.Mixed(g.Int(1, 120), 12)});
        break;
      case 1:
        // Lengths reach 200 beyond kMaxBytes and runs reach 400 characters, so some texts exceed
        // what a version 40-L symbol holds.
        corpus.push_back({"mixed, any length", g.Mixed(g.Int(1, kMaxBytes + 200), g.Int(1, 400))});
        break;
      case 2:
        corpus.push_back({"digits", g.Repeat(kDigits, sizeof kDigits, g.Int(1, kMaxDigits + 50))});
        break;
      case 3:
        corpus.push_back({"alphanumeric", g.Repeat(kAlnum, sizeof kAlnum, g.Int(1, kMaxAlnum + 50))});
        break;
      case 4:
        corpus.push_back({"lower case", g.Repeat(kLower, sizeof kLower, g.Int(1, kMaxBytes + 20))});
        break;
      case 5: {
        std::string s;
        const int length = g.Int(1, kMaxBytes + 20);
        // Bytes run from 1 to 255, never NUL.
        for (int i = 0; i < length; ++i) s += static_cast<char>(g.NonZeroByte());
        corpus.push_back({"any bytes", s});
        break;
      }
      case 6:
        corpus.push_back({"utf-8", g.Utf8Text(g.Int(1, 600))});
        break;
      case 7:
        corpus.push_back({"payment url", g.PaymentUrl()});
        break;
      case 8:
        corpus.push_back({"qr sign-in", g.LoginText()});
        break;
      case 9: {
        // Digit runs in text: where the splitting rules decide most.
        std::string s;
        const int parts = g.Int(1, 12);
        for (int i = 0; i < parts; ++i) {
          s += g.Repeat(kDigits, sizeof kDigits, g.Int(1, 20));
          s += g.Mixed(g.Int(0, 6), 3);
        }
        corpus.push_back({"digit runs", s});
        break;
      }
      case 10: {
        // Alphanumeric runs between lower-case words.
        std::string s;
        const int parts = g.Int(1, 12);
        for (int i = 0; i < parts; ++i) {
          s += g.Repeat(kAlnum, sizeof kAlnum, g.Int(1, 24));
          s += g.Repeat(kLower, sizeof kLower, g.Int(0, 5));
        }
        corpus.push_back({"alphanumeric runs", s});
        break;
      }
      case 11: {
        // Just below and above the version 40 limits.
        switch (g.Int(0, 3)) {
          case 0:
            corpus.push_back(
                {"digits near limit", g.Repeat(kDigits, sizeof kDigits, g.Int(kMaxDigits - 60, kMaxDigits + 60))});
            break;
          case 1:
            corpus.push_back(
                {"alnum near limit", g.Repeat(kAlnum, sizeof kAlnum, g.Int(kMaxAlnum - 60, kMaxAlnum + 60))});
            break;
          case 2:
            corpus.push_back({"bytes near limit", g.Mixed(g.Int(kMaxBytes - 60, kMaxBytes + 60), 8)});
            break;
          default:
            // Lengths from 2753 to 4453, built from long runs, mix modes well past the byte limit.
            corpus.push_back({"mixed near limit", g.Mixed(g.Int(kMaxBytes - 200, kMaxBytes + 1500), g.Int(50, 900))});
            break;
        }
        break;
      }
      default: {
        // Long runs around the count field widths of versions 1 to 9.
        std::string s = g.Mixed(g.Int(200, 1200), g.Int(200, 600));
        corpus.push_back({"long runs", s});
        break;
      }
    }
  }
  return corpus;
}
