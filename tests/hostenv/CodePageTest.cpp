// Runs twice: under LC_ALL=C (ANSI code page 1252) and LC_ALL=zh_CN.UTF-8
// (936). Wide paths and package texts do not depend on the code page; an
// ANSI pub.ini is read in the code page of the system.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ChildReport.h"
#include "TestFolder.h"
#include "vomsa/HostEnv.h"

namespace {

UINT ExpectedCodePage() {
  const char* value = std::getenv("VOMSA_EXPECT_ACP");
  return value ? static_cast<UINT>(std::atoi(value)) : 0;
}

class CodePageTest : public ::testing::Test {
protected:
  void TearDown() override {
    ResAssist::Destroy();
    PubAssist::Destroy();
    CComponentMgr::Destroy();
    testenv::Remove(testenv::PackagePath());
    testenv::Remove(testenv::ExeDir() + L"pub.ini");
    testenv::RemoveTree(testenv::ExeDir() + L"测试目录");
  }
};

}  // namespace

TEST_F(CodePageTest, RunsInTheExpectedCodePage) {
  ASSERT_NE(ExpectedCodePage(), 0u) << "VOMSA_EXPECT_ACP not set";
  EXPECT_EQ(GetACP(), ExpectedCodePage());
}

TEST_F(CodePageTest, PackageTextsAreTheSameInEveryCodePage) {
  respack::PackageWriter w;
  w.SetText(0x10001001, "登录已失效，请重新登录");
  w.SetMultiText(4, {"秒", "分钟", "小时", "周", "天"});
  ASSERT_TRUE(testenv::WritePackage(w));
  ResAssist* res = ResAssist::GetInst();
  EXPECT_STREQ(res->GetTxt(0x10001001), L"登录已失效，请重新登录");
  wchar_t unit[16] = {};
  EXPECT_EQ(res->GetMTxtItem(4, 4, unit, sizeof unit), 1);
  EXPECT_STREQ(unit, L"天");
}

TEST_F(CodePageTest, ChineseFolderIsFound) {
  // Wine stores file names in the Unix locale's charset: under the C locale it
  // cannot create this folder at all, so only the Chinese run can look.
  if (GetACP() != 936) GTEST_SKIP() << "non-ASCII file names need a UTF-8 locale under Wine";
  const std::wstring folder = testenv::ExeDir() + L"测试目录";
  testenv::ChildReport r;
  ASSERT_TRUE(testenv::RunChild(folder, &r));
  EXPECT_EQ(r.dir, folder + L"\\");
  EXPECT_EQ(r.iniPath, folder + L"\\pub.ini");
}

TEST_F(CodePageTest, AnsiPubIniFollowsTheSystemCodePage) {
  // "测试" in GBK, the 936 code page.
  ASSERT_TRUE(testenv::WriteText(testenv::ExeDir() + L"pub.ini", "[PubInfo]\r\nsrc=5\r\nuni=\xB2\xE2\xCA\xD4\r\n"));
  PubAssist* pub = PubAssist::GetInst();
  EXPECT_EQ(pub->GetAppSrc(), 5);
  wchar_t text[16];
  const int n = pub->GetUninstall(text, 16);
  if (GetACP() == 936) {
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(text, L"测试");
  } else {
    EXPECT_EQ(n, 4);  // one character per byte in a single-byte code page
    EXPECT_STRNE(text, L"测试");
  }
}
