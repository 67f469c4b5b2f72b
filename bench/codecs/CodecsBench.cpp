// Encode time of our QR Code encoder against libqrencode on the test corpus,
// and MD5 throughput against OpenSSL's.
//   bench_codecs [texts]   (default 4000 texts of the corpus)
#include <openssl/evp.h>
#include <qrencode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QrCorpus.h"
#include "codecs/Md5.h"
#include "codecs/QrEncoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The vector is taken by value, so sorting leaves the caller's copy alone. An even count averages
// the two middle values, so {1,2,3,4} gives 2.5; an empty vector gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Shortest of `rounds` timings of one call, which filters out interruptions.
template <class F>
double BestOf(int rounds, F&& call) {
  // This starts above any real timing, so the first round always sets the minimum.
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    call();
    best = std::min(best, Seconds(Clock::now() - start));
  }
  return best;
}

// For each corpus text, libqrencode first reports the version. Both encoders are then timed on the
// text, and the ratio ours/reference is kept overall and in that version's bucket.
void BenchQr(size_t count) {
  const std::vector<CorpusText> corpus = MakeQrCorpus(count);
  std::vector<double> ratios;
  double oursTotal = 0, referenceTotal = 0;
  // The ranges 1-5, 6-15, 16-30 and 31-40 do not overlap, so each encodable text lands in exactly
  // one bucket.
  struct Bucket {
    const char* name;
    int lo, hi;
    std::vector<double> ratios;
  } buckets[] = {{"versions 1-5", 1, 5, {}},
                 {"versions 6-15", 6, 15, {}},
                 {"versions 16-30", 16, 30, {}},
                 {"versions 31-40", 31, 40, {}}};
  for (const CorpusText& item : corpus) {
    const char* text = item.text.c_str();
    // The probe's version only picks the number of rounds and the bucket; the probe itself is not
    // timed.
    QRcode* probe = QRcode_encodeString(text, 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!probe) continue;  // too long: both fail at once, nothing to time
    const int version = probe->version;
    QRcode_free(probe);
    // Versions up to 10 take 7 rounds and larger ones take 3.
    const int rounds = version <= 10 ? 7 : 3;
    const double reference =
        BestOf(rounds, [&] { QRcode_free(QRcode_encodeString(text, 0, QR_ECLEVEL_L, QR_MODE_8, 1)); });
    // Each round frees its symbol, so release is timed on both sides alike.
    const double ours = BestOf(rounds, [&] { QrSymbolFree(QrEncodeText(text)); });
    ratios.push_back(ours / reference);
    oursTotal += ours;
    referenceTotal += reference;
    for (Bucket& b : buckets)
      if (version >= b.lo && version <= b.hi) b.ratios.push_back(ours / reference);
  }
  std::printf("QR encode, %zu texts of the corpus (%zu encodable)\n", corpus.size(), ratios.size());
  std::printf("  median time ratio ours/libqrencode: %.3f  (goal <= 1.0)\n", Median(ratios));
  std::printf("  total time: ours %.1f ms, libqrencode %.1f ms, ratio %.3f\n", oursTotal * 1e3, referenceTotal * 1e3,
              oursTotal / referenceTotal);
  for (const Bucket& b : buckets)
    if (!b.ratios.empty())
      std::printf("  %-15s median ratio %.3f over %zu texts\n", b.name, Median(b.ratios), b.ratios.size());
}

void BenchMd5() {
  std::vector<unsigned char> data(16u << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  const int rounds = 5;
  const double ours = BestOf(rounds, [&] {
    MD5_CTX ctx;
    // 16 MiB fits in unsigned int, so the cast keeps the full length.
    ctx.Update(data.data(), static_cast<unsigned int>(data.size()));
    unsigned char digest[16];
    ctx.Final(digest);
  });
  const double openssl = BestOf(rounds, [&] {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  });
  // Both rates divide the same size, so the printed ratio equals OpenSSL's time over ours; above 1
  // means ours is faster.
  const double mb = static_cast<double>(data.size()) / (1 << 20);
  std::printf("MD5 over 16 MiB\n  ours %.0f MiB/s, OpenSSL %.0f MiB/s, ratio %.3f\n", mb / ours, mb / openssl,
              (mb / ours) / (mb / openssl));

  // Password-sized texts, the library's real use.
  const std::string password = "a password of 24 bytes..";
  // Each timed round runs 200000 digests, and the printed figure divides the round's time back to
  // one digest.
  const int calls = 200000;
  const double oursShort = BestOf(3, [&] {
    // 33 bytes hold the 32 hex characters and a terminator.
    char out[33];
    for (int i = 0; i < calls; ++i) Md5Hex(password.c_str(), out);
  });
  const double opensslShort = BestOf(3, [&] {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (int i = 0; i < calls; ++i) EVP_Digest(password.data(), password.size(), digest, &length, EVP_md5(), nullptr);
  });
  std::printf("MD5 of a 24-byte password\n  ours %.0f ns (with hex), OpenSSL %.0f ns per digest\n",
              oursShort / calls * 1e9, opensslShort / calls * 1e9);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)) : 4000;
  BenchQr(count);
  BenchMd5();
  return 0;
}
