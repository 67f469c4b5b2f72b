// The payment codes hold exactly the symbols of their payment texts: the pay
// address, "?tnox=", the order prefix, the plan letter and the order value in
// hexadecimal. The library's encoder is the oracle for the expected symbol.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codecs/QrEncoder.h"
#include "vomsa/Account.h"
#include "vomsa/VomsaCm.h"

namespace {

// Checks that AppCfg builds each payment code from the pay address and order set by OnAppCfg and
// then OnQROCfg. Each code's symbol is compared module by module against one that QrEncodeText
// makes from the expected text. SameSymbol frees that reference symbol with QrSymbolFree and
// counts a null on either side as a mismatch.
bool SameSymbol(const QrSymbol* a, const char* text) {
  std::unique_ptr<QrSymbol, void (*)(QrSymbol*)> expected(QrEncodeText(text), QrSymbolFree);
  if (!a || !expected) return false;
  return a->width == expected->width &&
         std::memcmp(a->data, expected->data, static_cast<size_t>(a->width) * static_cast<size_t>(a->width)) == 0;
}

class PayCodeTest : public ::testing::Test {
protected:
  void TearDown() override { VomsaCm::Destroy(); }
};

TEST_F(PayCodeTest, EachPlanCarriesItsOrderNumber) {
  AppCfg* c = AppCfg::GetInst();
  c->OnAppCfg("", "", 0, "", "pay.example", "p");
  // The order value 0x1F appears as uppercase "1F" with no padding: plan 1 takes letter Y and plan
  // 0 takes letter M.
  c->OnQROCfg(1990, 19900, "", "", "ORD", 0x1F);
  EXPECT_TRUE(SameSymbol(c->QRPayGet(1)->Symbol(), "https://pay.example/p?tnox=ORDY1F"));
  EXPECT_TRUE(SameSymbol(c->QRPayGet(0)->Symbol(), "https://pay.example/p?tnox=ORDM1F"));
}

TEST_F(PayCodeTest, APrefixFillingItsWholeFieldIsInTheCodes) {
  AppCfg* c = AppCfg::GetInst();
  c->OnAppCfg("", "", 0, "", "pay.example", "p");
  // The prefix is 32 characters long, and the expected texts keep all 32.
  c->OnQROCfg(1, 2, "", "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 0x1F);
  EXPECT_TRUE(SameSymbol(c->QRPayGet(1)->Symbol(), "https://pay.example/p?tnox=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345Y1F"));
  EXPECT_TRUE(SameSymbol(c->QRPayGet(0)->Symbol(), "https://pay.example/p?tnox=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345M1F"));
}

TEST_F(PayCodeTest, NegativeOrderValuesGiveSixteenDigits) {
  AppCfg* c = AppCfg::GetInst();
  c->OnAppCfg("", "", 0, "", "h", "p");
  // With an order value of -1, the expected texts show 16 F digits, the 64-bit pattern of -1.
  c->OnQROCfg(1, 2, "", "", "VM00000001", -1);
  EXPECT_TRUE(SameSymbol(c->QRPayGet(1)->Symbol(), "https://h/p?tnox=VM00000001YFFFFFFFFFFFFFFFF"));
}

TEST_F(PayCodeTest, NoPayAddressNoCodes) {
  AppCfg* c = AppCfg::GetInst();
  c->OnAppCfg("", "", 1, "", "h", "p");  // the server turned the pay address off
  c->OnQROCfg(1, 2, "", "", "VM00000001", 5);
  // QRPayTest still returns 1 here, but neither plan has a symbol.
  EXPECT_EQ(c->QRPayTest(), 1);
  EXPECT_EQ(c->QRPayGet(0)->Symbol(), nullptr);
  EXPECT_EQ(c->QRPayGet(1)->Symbol(), nullptr);
}

TEST_F(PayCodeTest, ANewOrderReplacesTheCodesAndResetEmptiesThem) {
  AppCfg* c = AppCfg::GetInst();
  c->OnAppCfg("", "", 0, "", "h", "p");
  c->OnQROCfg(1, 2, "", "", "A", 1);
  // The second order replaces the first, so plan 0 reads "BM2" and nothing of "A" remains.
  c->OnQROCfg(1, 2, "", "", "B", 2);
  EXPECT_TRUE(SameSymbol(c->QRPayGet(0)->Symbol(), "https://h/p?tnox=BM2"));
  c->QRPayReset();
  EXPECT_EQ(c->QRPayTest(), 0);
  EXPECT_EQ(c->QRPayGet(0)->Symbol(), nullptr);
  EXPECT_EQ(c->QRPayGet(1)->Symbol(), nullptr);
}

}  // namespace
