// Compiling source folders: what a good folder yields, and that each kind of
// mistake is reported with its file and line and stops the build.
#include <gtest/gtest.h>

#include "TempFolder.h"
#include "respack/Bmp.h"
#include "respack/Package.h"
#include "respack/SourceCompiler.h"

namespace {

// Serializes the writer and parses the bytes back, so each test reads its resources as a loader
// would. A parse failure marks the test as failed but still returns the package.
respack::Package Parsed(const respack::PackageWriter& w) {
  const auto image = w.Serialize();
  respack::Package p;
  EXPECT_EQ(p.Parse(image.data(), image.size()), respack::Status::Ok);
  return p;
}

// Puts every diagnostic on its own line; the tests print this text when they fail and also search
// it for the expected file, line and message.
std::string AllDiagnostics(const std::vector<respack::Diagnostic>& d) {
  std::string s;
  for (const auto& x : d) s += respack::FormatDiagnostic(x) + "\n";
  return s;
}

// Writes a source folder that covers the text syntax. A UTF-8 byte order mark and a # comment are
// skipped, and a quoted value keeps its outer spaces. \" and \n are escapes while %% stays as
// written, and "" gives an empty text.
void WriteGoodFolder(const TempFolder& dir) {
  dir.Write("texts.txt",
            "\xEF\xBB\xBF# comment\n"
            "0x10001001 = 登录已失效\n"
            "\n"
            "0x60001001 = \"  spaced  \"\n"
            "0x10001002 = 错误 %d，100%% \\\"quoted\\\"\\nline two\n"
            "7 = \"\"\n");
  // Sections open with [ID] and number their items from 0; a comment line between sections is
  // allowed.
  dir.Write("multitexts.txt",
            "[1]\n0 = 17995\n1 = 1\n2 = 127.0.0.1\n3 = 1\n4 = localhost\n"
            "# unit words\n[4]\n0 = 秒\n1 = 分\n2 = 时\n3 = 周\n4 = 天\n"
            "[5]\n0 = 月度会员：%.1f元/月\n1 = 年度会员：%d元/年\n");
  // 0x1000100C accepts only a 600x150 bitmap (see the "animation size" case), so the strip is
  // drawn at exactly that size.
  respack::Bitmap strip(600, 150, respack::kMagenta);
  ASSERT_TRUE(respack::WriteBmpFile(dir.File("anim.bmp"), strip));
  dir.Write("bitmaps.txt", "0x1000100C = anim.bmp\n");
  dir.Write("kernel.txt", "app_id = 7\napp_type = 2\napp_no = 3\nversion = 4.5\n");
}

}  // namespace

TEST(SourceCompiler, GoodFolderYieldsEveryResource) {
  TempFolder dir("good_source");
  WriteGoodFolder(dir);
  respack::PackageWriter w;
  std::vector<respack::Diagnostic> diags;
  // The empty list of extra folders means bitmaps are searched for only in the source folder.
  ASSERT_TRUE(respack::CompileSource(dir.Path(), {}, &w, &diags)) << AllDiagnostics(diags);
  EXPECT_TRUE(diags.empty()) << AllDiagnostics(diags);
  const respack::Package p = Parsed(w);
  EXPECT_EQ(*p.Text(0x10001001), u"登录已失效");
  EXPECT_EQ(*p.Text(0x60001001), u"  spaced  ");
  EXPECT_EQ(*p.Text(0x10001002), u"错误 %d，100%% \"quoted\"\nline two");
  EXPECT_EQ(*p.Text(7), u"");
  EXPECT_EQ(*p.MultiText(1), (std::vector<std::u16string>{u"17995", u"1", u"127.0.0.1", u"1", u"localhost"}));
  EXPECT_EQ((*p.MultiText(4))[4], u"天");
  EXPECT_EQ(p.FindBitmap(0x1000100C)->width, 600u);
  const auto& k = p.KernelBlock();
  // The kernel block is 28 elements long. app_id 7 lands at 4, app_type 2 at 8 and app_no 3 at 12,
  // and version 4.5 splits into 4 at 20 and 5 at 24.
  ASSERT_EQ(k.size(), 28u);
  EXPECT_EQ(k[4], 7);
  EXPECT_EQ(k[8], 2);
  EXPECT_EQ(k[12], 3);
  EXPECT_EQ(k[20], 4);
  EXPECT_EQ(k[24], 5);
}

TEST(SourceCompiler, BitmapsAreFoundInExtraFoldersAfterTheSource) {
  TempFolder dir("search_source");
  TempFolder extra("search_extra");
  // bg.bmp exists only in the extra folder, while both.bmp exists in both folders at different
  // sizes, so the checks show which copy each id took.
  ASSERT_TRUE(respack::WriteBmpFile(extra.File("bg.bmp"), respack::Bitmap(4, 4, 1)));
  ASSERT_TRUE(respack::WriteBmpFile(extra.File("both.bmp"), respack::Bitmap(4, 4, 2)));
  ASSERT_TRUE(respack::WriteBmpFile(dir.File("both.bmp"), respack::Bitmap(8, 8, 3)));
  dir.Write("bitmaps.txt", "1 = bg.bmp\n2 = both.bmp\n");
  dir.Write("kernel.txt", "app_id = 1\napp_type = 1\napp_no = 1\nversion = 1.0\n");
  respack::PackageWriter w;
  std::vector<respack::Diagnostic> diags;
  ASSERT_TRUE(respack::CompileSource(dir.Path(), {extra.Path()}, &w, &diags)) << AllDiagnostics(diags);
  const respack::Package p = Parsed(w);
  // The pixel value 1 shows that bg.bmp was read from the extra folder.
  EXPECT_EQ(p.FindBitmap(1)->At(0, 0), 1u);
  EXPECT_EQ(p.FindBitmap(2)->width, 8u);  // the source folder's own file wins
}

// A single broken source file and where its error must point. A line of 0 stands for a diagnostic
// that has no line number, as for a key missing from the whole file.
struct BadCase {
  const char* name;
  const char* file;
  std::string content;
  int line;
  const char* message;  // part of the diagnostic
};

TEST(SourceCompiler, EachMistakeNamesItsFileAndLine) {
  // Each string is one character past the limit the rules accept: 128 for a host and 260 for a
  // tooltip.
  const std::string longHost(128, 'h');
  const std::string longTip(260, 'x');
  // Lines count from 1 over the whole file, headers included. A bad item is reported on its own
  // line. Errors about a section as a whole, such as six servers or the missing busy message,
  // point at its [ID] header.
  const BadCase cases[] = {
      {"id syntax", "texts.txt", "# c\n0x1000100G = x\n", 2, "unknown id syntax"},
      {"id too wide", "texts.txt", "0x100010011 = x\n", 1, "unknown id syntax"},
      {"no equals", "texts.txt", "0x10001001 text\n", 1, "expected 'ID = text'"},
      {"duplicate text", "texts.txt", "1 = a\n\n1 = b\n", 3, "duplicate text 1 (first defined on line 1)"},
      {"bad escape", "texts.txt", "1 = a\\qb\n", 1, "unknown escape"},
      {"open quote", "texts.txt", "1 = \"abc\n", 1, "missing closing quote"},
      {"not utf-8", "texts.txt", "1 = ok\n2 = \xC3\x28\n", 2, "not valid UTF-8"},
      {"fallback with string", "texts.txt", "0x10001002 = 错误 %s\n", 1, "one integer; it asks for one string"},
      {"fallback with two ints", "texts.txt", "0x10001002 = %d %d\n", 1, "one integer; it asks for two integers"},
      {"fallback with none", "texts.txt", "0x10001002 = 错误\n", 1, "it asks for no conversion"},
      {"download with one", "texts.txt", "0x10000003 = http://x/?a=%d\n", 1, "two integers"},
      {"download with %n", "texts.txt", "0x10000003 = %d%d%n\n", 1, "%n is not allowed"},
      {"download with star", "texts.txt", "0x10000003 = %*d%d\n", 1, "'*'"},
      {"download with long", "texts.txt", "0x10000003 = %ld%d\n", 1, "length modifiers"},
      {"tooltip too long", "texts.txt", "0x60001001 = " + longTip + "\n", 1, "too long for a tooltip: 260"},
      {"item outside", "multitexts.txt", "0 = x\n", 1, "item outside a multi-text"},
      {"gap in items", "multitexts.txt", "[3]\n0 = a\n2 = c\n", 3, "expected item 1"},
      {"duplicate multi-text", "multitexts.txt", "[3]\n0 = a\n[3]\n0 = b\n", 3, "duplicate multi-text 3"},
      {"bad header", "multitexts.txt", "[3\n", 1, "expected '[ID]'"},
      {"messages without the busy one", "multitexts.txt", "[3]\n0 = a\n1 = b\n2 = c\n3 = d\n4 = e\n5 = f\n", 1,
       "multi-text 3: missing item 6 (the busy message"},
      {"host too long", "multitexts.txt", "[1]\n0 = 17995\n1 = 1\n2 = " + longHost + "\n", 4, "128-byte host field"},
      {"host not ascii", "multitexts.txt", "[2]\n0 = 17996\n1 = 1\n2 = 服务器\n", 4, "printable ASCII"},
      {"port not a number", "multitexts.txt", "[1]\n0 = port\n1 = 1\n2 = h\n", 2, "port must be"},
      {"port too big", "multitexts.txt", "[1]\n0 = 65536\n1 = 1\n2 = h\n", 2, "port must be"},
      {"unpaired last", "multitexts.txt", "[1]\n0 = 1\n1 = 1\n2 = h\n3 = 1\n", 5, "no host item"},
      {"six servers", "multitexts.txt",
       "[1]\n0 = 1\n1 = 1\n2 = a\n3 = 1\n4 = b\n5 = 1\n6 = c\n7 = 1\n8 = d\n9 = 1\n10 = e\n11 = 1\n12 = f\n", 1,
       "at most 5 servers"},
      {"unit word too long", "multitexts.txt",
       "[4]\n0 = a\n1 = b\n2 = c\n3 = d\n4 = 一二三四五六七八九十一二三四五六\n", 6, "32-byte unit word buffer"},
      {"monthly as integer", "multitexts.txt", "[5]\n0 = %d元/月\n1 = %d元/年\n", 2,
       "one floating-point value; it asks for one integer"},
      {"yearly as float", "multitexts.txt", "[5]\n0 = %.1f\n1 = %.1f元/年\n", 3,
       "one integer; it asks for one floating-point value"},
      {"missing bitmap", "bitmaps.txt", "\n0x10001003 = nowhere.bmp\n", 2, "'nowhere.bmp' not found"},
      {"not a bmp", "bitmaps.txt", "1 = junk.bin\n", 1, "not a BMP file"},
      {"duplicate bitmap", "bitmaps.txt", "1 = a.bmp\n1 = a.bmp\n", 2, "duplicate bitmap 1"},
      {"strip not fives", "bitmaps.txt", "0x10001005 = a.bmp\n", 1, "multiple of 5"},
      {"animation size", "bitmaps.txt", "0x1000100C = a.bmp\n", 1, "600x150"},
      {"scale syntax", "bitmaps.txt", "0x10001003@1x5 = a.bmp\n", 1, "0x10001003@150"},
      {"scale too small", "bitmaps.txt", "0x10001003@100 = a.bmp\n", 1, "out of range"},
      {"scale on a scaled id", "bitmaps.txt", "0x10961003@200 = a.bmp\n", 1, "already names a scale"},
      {"scaled size", "bitmaps.txt", "0x10001003 = a.bmp\n0x10001003@200 = a.bmp\n", 2, "must be 14x6"},
      {"scaled strip cells", "bitmaps.txt", "0x10001005 = s.bmp\n0x10001005@150 = s.bmp\n", 2,
       "must be 30x6 (its 100 % bitmap is 20x4)"},
      {"caption too long", "texts.txt", "0x53EE0411 = " + longTip + "\n", 1, "too long for a control caption"},
      {"kernel unknown key", "kernel.txt", "app_id = 1\napp_type = 1\napp_no = 1\nversion = 1.0\ncolour = red\n", 5,
       "unknown key 'colour'"},
      {"kernel bad number", "kernel.txt", "app_id = 1x\napp_type = 1\napp_no = 1\nversion = 1.0\n", 1,
       "app_id must be"},
      {"kernel bad version", "kernel.txt", "app_id = 1\napp_type = 1\napp_no = 1\nversion = 1\n", 4, "MAJOR.MINOR"},
      {"kernel duplicate", "kernel.txt", "app_id = 1\napp_id = 2\napp_type = 1\napp_no = 1\nversion = 1.0\n", 2,
       "duplicate key 'app_id'"},
      {"kernel missing key", "kernel.txt", "app_id = 1\napp_type = 1\nversion = 1.0\n", 0, "missing key 'app_no'"},
  };
  // Each case gets a fresh folder of valid defaults: an empty texts.txt, a 7x3 a.bmp, a 20x4
  // s.bmp, a file that is not a BMP, and a complete kernel.txt. The case then writes its own file
  // over the default of the same name, so only its mistake can fail the build.
  for (const BadCase& c : cases) {
    TempFolder dir("bad_source");
    dir.Write("texts.txt", "");
    // Sizes worked out from these: a.bmp at 200 % must be 14x6. s.bmp's 4-pixel cells become 6 at
    // 150 %, so that strip must be 30x6. a.bmp's width of 7 is neither a multiple of 5 nor 600.
    ASSERT_TRUE(respack::WriteBmpFile(dir.File("a.bmp"), respack::Bitmap(7, 3)));
    ASSERT_TRUE(respack::WriteBmpFile(dir.File("s.bmp"), respack::Bitmap(20, 4)));
    dir.Write("junk.bin", std::string(200, 'j'));
    dir.Write("kernel.txt", "app_id = 1\napp_type = 1\napp_no = 1\nversion = 1.0\n");
    dir.Write(c.file, c.content);
    respack::PackageWriter w;
    std::vector<respack::Diagnostic> diags;
    EXPECT_FALSE(respack::CompileSource(dir.Path(), {}, &w, &diags)) << c.name;
    // The expected prefix is "path:line: error: ", or "path: error: " when the case's line is 0.
    const std::string expected =
        dir.File(c.file) + (c.line ? ":" + std::to_string(c.line) : std::string()) + ": error: ";
    const std::string all = AllDiagnostics(diags);
    EXPECT_NE(all.find(expected), std::string::npos) << c.name << "\n" << all;
    // Only part of the message is matched, so the words around it can change.
    EXPECT_NE(all.find(c.message), std::string::npos) << c.name << "\n" << all;
  }
}

TEST(SourceCompiler, MissingFolderAndMissingKernel) {
  respack::PackageWriter w;
  std::vector<respack::Diagnostic> diags;
  // A folder that does not exist gives exactly one diagnostic, naming the folder with no line.
  EXPECT_FALSE(respack::CompileSource("no_such_folder", {}, &w, &diags));
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(respack::FormatDiagnostic(diags[0]), "no_such_folder: error: source folder not found");

  // Without kernel.txt the build still succeeds, with a single warning, and the package has no
  // kernel block. w is reused after the failed call above.
  TempFolder dir("kernelless");
  dir.Write("texts.txt", "1 = a\n");
  diags.clear();
  EXPECT_TRUE(respack::CompileSource(dir.Path(), {}, &w, &diags));
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_TRUE(diags[0].warning);
  EXPECT_FALSE(Parsed(w).HasKernelBlock());
}

// Bitmaps drawn for other scales: written ID@PERCENT, stored under the id
// that carries the scale, and accepted at exactly the size the library lays
// them out at (strips cell by cell).
TEST(SourceCompiler, ScaledBitmapsGetTheirOwnIds) {
  TempFolder dir("scaled_source");
  // face150.bmp is the 480x320 face scaled by 1.5, and its own colour shows which file was stored
  // under which id.
  ASSERT_TRUE(respack::WriteBmpFile(dir.File("face.bmp"), respack::Bitmap(480, 320, 0xF1F1F1)));
  ASSERT_TRUE(respack::WriteBmpFile(dir.File("face150.bmp"), respack::Bitmap(720, 480, 0x123456)));
  ASSERT_TRUE(respack::WriteBmpFile(dir.File("strip.bmp"), respack::Bitmap(125, 20)));
  // 25-pixel cells become 38 pixels at 150 %: five of them, 190.
  ASSERT_TRUE(respack::WriteBmpFile(dir.File("strip150.bmp"), respack::Bitmap(190, 30)));
  dir.Write("bitmaps.txt",
            "0x10001003 = face.bmp\n0x10001003@150 = face150.bmp\n"
            "0x10001008 = strip.bmp\n0x10001008@150 = strip150.bmp\n");
  respack::PackageWriter w;
  std::vector<respack::Diagnostic> diags;
  ASSERT_TRUE(respack::CompileSource(dir.Path(), {}, &w, &diags)) << AllDiagnostics(diags);
  const respack::Package p = Parsed(w);
  // The @150 entry is found under 0x10961003, while the plain id keeps the 480-pixel face.
  ASSERT_NE(p.FindBitmap(0x10961003), nullptr);
  EXPECT_EQ(p.FindBitmap(0x10961003)->At(0, 0) & 0xFFFFFF, 0x123456u);
  EXPECT_EQ(p.FindBitmap(0x10001003)->width, 480u);
  // The scaled strip keeps its 190-pixel width under its own id.
  ASSERT_NE(p.FindBitmap(0x10961008), nullptr);
  EXPECT_EQ(p.FindBitmap(0x10961008)->width, 190u);
}
