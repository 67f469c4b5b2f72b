#pragma once
// A deterministic corpus of texts for the QR Code encoder: the same seed
// gives the same texts on every machine.
#include <cstdint>
#include <string>
#include <vector>

struct CorpusText {
  const char* kind;  // what the text is made of, for messages
  std::string text;
};

// At least `count` texts of every kind the encoder meets: random mixtures
// up to and past the version 40 limits, digit and alphanumeric runs, lower
// case, bytes above 0x7F, payment addresses and QR sign-in texts.
std::vector<CorpusText> MakeQrCorpus(size_t count, uint32_t seed = 20240601);
