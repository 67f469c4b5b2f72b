/*
 * Checks texts, multi-texts and bitmaps against what the library expects of each id, returning a
 * Problem list that is empty when nothing is wrong. Text checks combine fixed-buffer length limits
 * with a format check that compares FormatSignature against the kFormats table. Multi-text checks
 * add the server list shape and minimum list lengths. Bitmap checks cover the busy animation and
 * five-cell strips, on 100 % ids and on scaled copies through BaseBitmapId. KnownIds, IdText and
 * FamilyName serve the report of ids a package lacks.
 */
#include "respack/Rules.h"

#include <cstdio>

#include "hostenv/PackageIds.h"
#include "skin/SkinScale.h"

#include "respack/PrintfFormat.h"
#include "respack/ScaledIds.h"
#include "respack/Utf.h"

namespace respack {
namespace {

// Formats the library passes its arguments to, by id (and multi-text item).
struct FormatRule {
  Family family;
  int32_t id;
  // -1 for a plain text, else the item index, matching the item CheckFormat is called with.
  int item;
  const char* signature;
};
// A text or item with no row here is never format-checked. A matching row needs exactly its
// signature, with the letters in order.
const FormatRule kFormats[] = {
    {Family::Text, pkg::kTextMessageFallback, -1, "i"},  // the message index
    {Family::Text, pkg::kTextDownloadFormat, -1, "ii"},  // app id, source
    {Family::Text, pkg::kTextPayCodeYearly, -1, "i"},    // the yearly amount
    {Family::Text, pkg::kTextPayCodeMonthly, -1, "f"},   // the monthly amount
    {Family::MultiText, pkg::kListPriceFormats, pkg::kPriceFormatMonthly, "f"},
    {Family::MultiText, pkg::kListPriceFormats, pkg::kPriceFormatYearly, "i"},
};

// Fixed buffers the library reads texts into (characters, terminator excluded).
constexpr size_t kTooltipMax = 259;   // 260-character tooltip buffer
constexpr size_t kCaptionMax = 259;   // 260-character caption buffer
constexpr size_t kMessageMax = 2047;  // 2048-character message box buffer
constexpr size_t kUnitWordMax = 15;   // 32-byte buffer of wide characters
constexpr size_t kListItemMax = 511;  // 1024-byte buffer of wide characters
constexpr size_t kHostMax = 127;      // 128-byte host field
constexpr size_t kMaxServers = 5;     // entries of the server table
constexpr uint32_t kFrame = 150;      // busy animation frame side
constexpr uint32_t kFrames = 4;

// At most nine digits, so any accepted value fits in a long and the std::stol below cannot
// overflow or throw.
bool IsDecimal(const std::u16string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char16_t c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Counts are UTF-16 units, e.g. "too long for a tooltip: 300 characters, at most 259".
std::string TooLong(size_t have, size_t max, const char* consumer) {
  return "too long for " + std::string(consumer) + ": " + std::to_string(have) + " characters, at most " +
         std::to_string(max);
}

// Every matching row is checked, not only the first. A row asking "ii" against "%s %d" reports two
// integers expected but one string, then one integer asked for.
void CheckFormat(Family family, int32_t id, int item, const std::u16string& text, std::vector<Problem>* out) {
  for (const FormatRule& rule : kFormats) {
    if (rule.family != family || rule.id != id || rule.item != item) continue;
    std::string signature, error;
    if (!FormatSignature(text, &signature, &error)) {
      out->push_back({item, "bad format: " + error});
    } else if (signature != rule.signature) {
      out->push_back({item, "the library formats this text with " + DescribeSignature(rule.signature) +
                                "; it asks for " + DescribeSignature(signature)});
    }
  }
}

// Item 0 is the port; after it, items alternate kind (odd index) and host (even index). An empty
// list raises nothing here, though KnownIds asks for three items.
void CheckServerList(const std::vector<std::u16string>& items, std::vector<Problem>* out) {
  if (items.empty()) return;
  const std::u16string& port = items[0];
  // IsDecimal is tested first, so stol only ever sees up to nine digits.
  if (!IsDecimal(port) || std::stol(Utf16ToUtf8(port)) > 65535)
    out->push_back({0, "port must be a decimal number from 0 to 65535"});
  // An even count above one means a kind without its host: port, kind, host, kind (4 items)
  // reports item 3.
  if (items.size() > 1 && items.size() % 2 == 0)
    out->push_back({static_cast<int>(items.size() - 1), "the last server has no host item"});
  // Servers are counted as (size-1)/2, so 13 items make 6, one too many. The size is at least 1
  // here, so the subtraction cannot wrap.
  if ((items.size() - 1) / 2 > kMaxServers) out->push_back({-1, "at most " + std::to_string(kMaxServers) + " servers"});
  for (size_t i = 1; i < items.size(); ++i) {
    const int at = static_cast<int>(i);
    if (i % 2 == 1) {
      if (!IsDecimal(items[i])) out->push_back({at, "address kind must be a decimal number"});
      continue;
    }
    const std::u16string& host = items[i];
    if (host.empty()) out->push_back({at, "empty host"});
    for (char16_t c : host) {
      // Only 0x21 to 0x7E pass, so an accepted host has one byte per unit, which the byte limit
      // below counts on.
      if (c <= u' ' || c >= 0x7F) {
        out->push_back({at, "host must be printable ASCII without spaces"});
        break;
      }
    }
    if (host.size() > kHostMax)
      out->push_back(
          {at, "host too long for the 128-byte host field: " + std::to_string(host.size()) + " bytes, at most 127"});
  }
}

}  // namespace

std::vector<Problem> CheckText(int32_t id, const std::u16string& text) {
  std::vector<Problem> out;
  // The tooltip and caption limits apply to every id that pkg::FamilyOf puts in those families,
  // not only to listed ones.
  const uint32_t family = pkg::FamilyOf(id);
  if (family == pkg::kFamilyTooltip && text.size() > kTooltipMax)
    out.push_back({-1, TooLong(text.size(), kTooltipMax, "a tooltip")});
  if (family == pkg::kFamilyCaption && text.size() > kCaptionMax)
    out.push_back({-1, TooLong(text.size(), kCaptionMax, "a control caption")});
  // The fallback text is held to 16 fewer than the message buffer: 2031 characters.
  if (id == pkg::kTextMessageFallback && text.size() > kMessageMax - 16)
    out.push_back({-1, TooLong(text.size(), kMessageMax - 16, "the error box")});
  CheckFormat(Family::Text, id, -1, text, &out);
  return out;
}

std::vector<Problem> CheckMultiText(int32_t id, const std::vector<std::u16string>& items) {
  std::vector<Problem> out;
  // Each server list item is first limited to 511 units, then the list shape is checked.
  if (id == pkg::kListAccountServers || id == pkg::kListVersionServers) {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].size() > kListItemMax)
        out.push_back({static_cast<int>(i), TooLong(items[i].size(), kListItemMax, "a server list item")});
    CheckServerList(items, &out);
  }
  if (id == pkg::kListMessages) {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].size() > kMessageMax)
        out.push_back({static_cast<int>(i), TooLong(items[i].size(), kMessageMax, "a message box")});
    // The result table shows items up to the busy message; a list from before
    // it would leave a refused sign-in or registration without a word.
    if (items.size() <= static_cast<size_t>(pkg::kMessageBusy))
      out.push_back({-1, "missing item " + std::to_string(pkg::kMessageBusy) +
                             " (the busy message, shown when the server could not take a sign-in or registration "
                             "now): the library reads items 0 to " +
                             std::to_string(pkg::kMessageBusy) + ", this list has " + std::to_string(items.size())});
  }
  // Only the days word has a buffer limit, and only when the list reaches that item; a shorter
  // list raises nothing here.
  if (id == pkg::kListUnitWords && items.size() > pkg::kUnitWordDays && items[pkg::kUnitWordDays].size() > kUnitWordMax)
    out.push_back(
        {pkg::kUnitWordDays, TooLong(items[pkg::kUnitWordDays].size(), kUnitWordMax, "the 32-byte unit word buffer")});
  // Every item is offered to CheckFormat; only kFormats rows for this id and item produce
  // anything.
  for (size_t i = 0; i < items.size(); ++i) CheckFormat(Family::MultiText, id, static_cast<int>(i), items[i], &out);
  return out;
}

// Scaled copies share the cell count of their 100 % id. The strip test is a numeric range, so any
// base id from kStripClose to kStripBecomeMember counts as five cells.
int BitmapCells(int32_t id) {
  const int32_t base = BaseBitmapId(id);
  if (base == pkg::kBitmapBusyFrames) return int(kFrames);
  if (base >= pkg::kStripClose && base <= pkg::kStripBecomeMember) return 5;
  return 1;
}

ScaledSize ScaledBitmapSize(int32_t id, uint32_t width, uint32_t height, int percent) {
  const int cells = BitmapCells(id);
  const int dpi = skinscale::DpiOfPercent(percent);
  // The width is divided into cells before scaling and multiplied back after. A 100-pixel
  // five-cell strip scales one 20-pixel cell, so the result is always a whole multiple of 5.
  // Integer division drops the remainder of a width that does not divide evenly.
  return {uint32_t(cells * skinscale::Scale(int(width) / cells, dpi)), uint32_t(skinscale::Scale(int(height), dpi))};
}

std::vector<Problem> CheckBitmap(int32_t id, uint32_t width, uint32_t height) {
  std::vector<Problem> out;
  // The 100 % busy animation must be exactly 600x150; its scaled copies, caught by the next test,
  // only need a width divisible by four.
  if (id == pkg::kBitmapBusyFrames && (width != kFrame * kFrames || height != kFrame))
    out.push_back({-1, "the busy animation needs four 150x150 frames side by side (600x150), not " +
                           std::to_string(width) + "x" + std::to_string(height)});
  if (id != pkg::kBitmapBusyFrames && BaseBitmapId(id) == pkg::kBitmapBusyFrames && width % kFrames != 0)
    out.push_back(
        {-1, "the busy animation holds four equal frames: width " + std::to_string(width) + " is not a multiple of 4"});
  // Also applies to scaled strips; strip heights are not checked.
  if (BaseBitmapId(id) >= pkg::kStripClose && BaseBitmapId(id) <= pkg::kStripBecomeMember && width % 5 != 0)
    out.push_back(
        {-1, "a button strip holds five equal cells: width " + std::to_string(width) + " is not a multiple of 5"});
  return out;
}

const std::vector<KnownId>& KnownIds() {
  // Built once on the first call and shared afterwards. minItems is 0 for texts and bitmaps.
  // Server lists need 3, a port and one kind/host pair; the other lists need items up to
  // kMessageBusy, kUnitWordDays or kPriceFormatYearly.
  static const std::vector<KnownId> ids = {
      {Family::Text, pkg::kTextDownloadFormat, 0, "download address format (app id, source)"},
      {Family::Text, pkg::kTextTokenRejected, 0, "stored login rejected"},
      {Family::Text, pkg::kTextMessageFallback, 0, "error box fallback format (message index)"},
      {Family::Text, pkg::kTextBadName, 0, "user name length"},
      {Family::Text, pkg::kTextBadPassword, 0, "password length"},
      {Family::Text, pkg::kTextPasswordMismatch, 0, "password confirmation differs"},
      {Family::Text, pkg::kTextBadInviter, 0, "inviter code length"},
      {Family::Text, pkg::kTextRenewed, 0, "renewal completed"},
      {Family::Text, pkg::kTextNameCharRefused, 0, "user name character refused"},
      {Family::Text, pkg::kTextRenewSignIn, 0, "renew: sign in first"},
      {Family::Text, pkg::kTextRenewExpired, 0, "renew: membership expired"},
      {Family::Text, pkg::kTextPasswordCharRefused, 0, "password character refused"},
      {Family::Text, pkg::kTextBusyName, 0, "screen reader: busy dialog"},
      {Family::Text, pkg::kTextQrSignInName, 0, "screen reader: sign-in code"},
      {Family::Text, pkg::kTextQrSignInHelp, 0, "screen reader: sign-in code, what to do"},
      {Family::Text, pkg::kTextPayCodeName, 0, "screen reader: payment code"},
      {Family::Text, pkg::kTextPayCodeYearly, 0, "screen reader: payment code, yearly plan (amount)"},
      {Family::Text, pkg::kTextPayCodeMonthly, 0, "screen reader: payment code, monthly plan (amount)"},
      {Family::Text, pkg::kTipClose, 0, "tooltip: close"},
      {Family::Text, pkg::kTipDownload, 0, "tooltip: download"},
      {Family::Text, pkg::kTipSignIn, 0, "tooltip: sign in"},
      {Family::Text, pkg::kTipRegisterLink, 0, "tooltip: register link"},
      {Family::Text, pkg::kTipQrSignIn, 0, "tooltip: QR sign-in"},
      {Family::Text, pkg::kTipRegister, 0, "tooltip: register"},
      {Family::Text, pkg::kTipBecomeMember, 0, "tooltip: become a member"},
      {Family::Text, pkg::kTipBack, 0, "tooltip: back"},
      {Family::Text, pkg::kTitleUpdate, 0, "title: update dialog"},
      {Family::Text, pkg::kTitleRenewal, 0, "title: renewal dialog"},
      {Family::Text, pkg::kTitleUser, 0, "title: user dialog"},
      {Family::MultiText, pkg::kListAccountServers, 3, "account servers (port, kind, host, ...)"},
      {Family::MultiText, pkg::kListVersionServers, 3, "version servers (port, kind, host, ...)"},
      {Family::MultiText, pkg::kListMessages, pkg::kMessageBusy + 1, "result messages"},
      {Family::MultiText, pkg::kListUnitWords, pkg::kUnitWordDays + 1, "unit words (item 4: days)"},
      {Family::MultiText, pkg::kListPriceFormats, pkg::kPriceFormatYearly + 1, "price formats (monthly, yearly)"},
      {Family::Bitmap, pkg::kBitmapBusyFace, 0, "busy dialog background"},
      {Family::Bitmap, pkg::kBitmapUpdateFace, 0, "update dialog background"},
      {Family::Bitmap, pkg::kBitmapUserFace, 0, "user and renewal dialog background"},
      {Family::Bitmap, pkg::kStripClose, 0, "button strip: close"},
      {Family::Bitmap, pkg::kStripSignIn, 0, "button strip: sign in"},
      {Family::Bitmap, pkg::kStripRegister, 0, "button strip: register"},
      {Family::Bitmap, pkg::kStripDownload, 0, "button strip: download"},
      {Family::Bitmap, pkg::kStripTitleClose, 0, "button strip: close (title bar)"},
      {Family::Bitmap, pkg::kStripBack, 0, "button strip: back"},
      {Family::Bitmap, pkg::kStripQrSignIn, 0, "button strip: QR sign-in"},
      {Family::Bitmap, pkg::kStripBecomeMember, 0, "button strip: become a member"},
      {Family::Bitmap, pkg::kBitmapBusyFrames, 0, "busy animation (4 frames of 150x150)"},
  };
  return ids;
}

std::string IdText(int32_t id) {
  const uint32_t u = static_cast<uint32_t>(id);
  // Small ids print in decimal; larger ones, including negative ids seen as unsigned, as eight hex
  // digits. The 16-byte buffer holds the 11 characters of "0x10001001" with its terminator.
  if (u < 0x10000) return std::to_string(u);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", u);
  return text;
}

const char* FamilyName(Family family) {
  switch (family) {
    case Family::Text:
      return "text";
    case Family::MultiText:
      return "multi-text";
    case Family::Bitmap:
      return "bitmap";
  }
  // Reached only for a value outside the three enumerators, such as one cast from an integer.
  return "resource";
}

}  // namespace respack
