// Dotted IPv4 addresses: every form the system's conversion reads, and
// nothing else. The C library's exact parser (behind a numeric getaddrinfo)
// is the oracle for texts without blanks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdint>
#include <random>
#include <string>

#include "channel/DottedAddress.h"

namespace {

// The C library's reading of text as a whole numeric IPv4 address.
bool Oracle(const std::string& text, uint32_t* address) {
  // AI_NUMERICHOST stops any name lookup, so a failure means the text is not a numeric IPv4
  // address.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  *address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return true;
}

TEST(DottedAddress, ReadsEveryFormOfTheSystemsConversion) {
  const struct {
    const char* text;
    uint32_t address;
  } cases[] = {
      {"127.0.0.1", 0x7F000001},  {"127.1", 0x7F000001},          {"127.0.1", 0x7F000001},
      {"2130706433", 0x7F000001}, {"0x7f.1", 0x7F000001},         {"0177.0.0.01", 0x7F000001},
      {"0X7F000001", 0x7F000001}, {"10.0x10.0200.4", 0x0A108004}, {"1.2.65535", 0x0102FFFF},
      {"1.16777215", 0x01FFFFFF}, {"4294967295", 0xFFFFFFFF},     {"0", 0},
      {"127.0.0.1 ", 0x7F000001}, {"127.0.0.1\t", 0x7F000001},    {"10.1  \t ", 0x0A000001},
  };
  for (const auto& c : cases) {
    // A sentinel that the parser must overwrite on success. In the refusal test, finding it
    // unchanged shows that a failed parse leaves the output alone.
    uint32_t got = 0xDEADBEEF;
    EXPECT_TRUE(channel::ParseDottedAddress(c.text, &got)) << '"' << c.text << '"';
    EXPECT_EQ(got, c.address) << '"' << c.text << '"';
  }
}

TEST(DottedAddress, RefusesAnythingElseAndLeavesTheAddressAlone) {
  const char* bad[] = {"",          " 127.0.0.1", "127.0.0.1x", "127.0.0.256", "1.2.3.4.5", "127..1",   "localhost",
                       "0x",        "08.0.0.1",   "4294967296", "+127.0.0.1",  "-1",        "1.",       ".1",
                       "1.2.65536", "1.16777216", "256.1",      "0x100.1",     "1 .2",      "1. 2",     "127.0.0.1 x",
                       "1\n",       "0x1g",       "09",         "1..",         "1.2.3.-4",  "\t1.2.3.4"};
  for (const char* text : bad) {
    uint32_t got = 0xDEADBEEF;
    EXPECT_FALSE(channel::ParseDottedAddress(text, &got)) << '"' << text << '"';
    EXPECT_EQ(got, 0xDEADBEEFu) << '"' << text << '"';
  }
  // A null text with a null output pointer is refused as well.
  EXPECT_FALSE(channel::ParseDottedAddress(nullptr, nullptr));
}

TEST(DottedAddress, AgreesWithTheCLibraryOnRandomTexts) {
  // The fixed seed makes the corpus the same on every run, so a failing text is reproducible.
  std::mt19937 random(20240917);
  // Dots make up 7 of the 25 characters, so texts often have several parts; the hex letters and
  // x/X reach hexadecimal forms.
  const std::string alphabet = "0123456789abcdefxX.......";
  int accepted = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    // Lengths run from 1 to 14 characters.
    const int length = 1 + static_cast<int>(random() % 14);
    for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    uint32_t expected = 0, got = 0;
    const bool ok = Oracle(text, &expected);
    ASSERT_EQ(channel::ParseDottedAddress(text.c_str(), &got), ok) << '"' << text << '"';
    if (ok) {
      ASSERT_EQ(got, expected) << '"' << text << '"';
      ++accepted;
    }
  }
  // Guards against a corpus that only exercises refusals.
  EXPECT_GT(accepted, 1000);  // the corpus reaches the accepting side too
}

}  // namespace
