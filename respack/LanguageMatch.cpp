/*
 * Compares two packages meant to hold the same resources in two languages and returns one message
 * per difference. Presence reports ids found in only one package, for texts, multi-texts and
 * bitmaps. For each text, and each multi-text item, present in both, Same compares the conversion
 * signatures that FormatSignature gives. Multi-texts whose item counts differ get one message, and
 * their items are not compared.
 */
#include "respack/LanguageMatch.h"

#include "respack/PrintfFormat.h"
#include "respack/Rules.h"

namespace respack {
namespace {

// The conversions a text asks for; a text that is no valid format asks for
// nothing the library could pass, which both languages must agree on too.
std::string Conversions(const std::u16string& text) {
  std::string signature, error;
  // Both texts failing gives the same mark, so they compare equal; one failing and one valid text
  // are reported.
  if (!FormatSignature(text, &signature, &error)) return "!";
  return signature;
}

std::string Describe(const std::string& conversions) {
  return conversions == "!" ? "no valid format" : DescribeSignature(conversions);
}

template <class Map>
void Presence(const Map& mine, const Map& theirs, const char* what, std::vector<std::string>* out) {
  // Ids only in the first map are reported as "only here", ids only in the second as "missing";
  // bitmaps are compared by id alone, not by size.
  for (const auto& entry : mine)
    if (!theirs.count(entry.first)) out->push_back(std::string(what) + " " + IdText(entry.first) + ": only here");
  for (const auto& entry : theirs)
    if (!mine.count(entry.first)) out->push_back(std::string(what) + " " + IdText(entry.first) + ": missing");
}

void Same(const std::u16string& mine, const std::u16string& theirs, const std::string& where,
          std::vector<std::string>* out) {
  const std::string a = Conversions(mine), b = Conversions(theirs);
  // Both sides are named in readable form, so the message shows what each language expects.
  if (a != b) out->push_back(where + ": asks for " + Describe(a) + " where the other language asks for " + Describe(b));
}

}  // namespace

std::vector<std::string> CompareLanguages(const Package& package, const Package& reference) {
  std::vector<std::string> out;
  Presence(package.Texts(), reference.Texts(), "text", &out);
  Presence(package.MultiTexts(), reference.MultiTexts(), "multi-text", &out);
  Presence(package.Bitmaps(), reference.Bitmaps(), "bitmap", &out);
  for (const auto& [id, text] : package.Texts()) {
    auto other = reference.Texts().find(id);
    if (other != reference.Texts().end()) Same(text, other->second, "text " + IdText(id), &out);
  }
  for (const auto& [id, items] : package.MultiTexts()) {
    auto other = reference.MultiTexts().find(id);
    if (other == reference.MultiTexts().end()) continue;
    // Item i of one language is only meaningful against item i of the other, so unequal counts
    // stop the item comparison.
    if (items.size() != other->second.size()) {
      out.push_back("multi-text " + IdText(id) + ": " + std::to_string(items.size()) + " items where the other has " +
                    std::to_string(other->second.size()));
      continue;
    }
    for (size_t i = 0; i < items.size(); ++i)
      Same(items[i], other->second[i], "multi-text " + IdText(id) + " item " + std::to_string(i), &out);
  }
  return out;
}

}  // namespace respack
