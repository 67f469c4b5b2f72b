#pragma once
// Every resource of "respack.dat" the library reads, by name: texts and
// formats, tooltips, dialog titles, multi-texts and their items, bitmaps.
// The library, the package builder's rules and the tests all use these.
//
// An id's top four bits name its family. Texts and bitmaps are looked up
// separately, so one number can name both. Bitmaps drawn for other display
// scales carry the scale in bits 16 to 27 (respack/ScaledIds.h).
//
// Pure C++: builds in every tree.

#include <cstdint>

namespace pkg {

constexpr uint32_t kFamilyMessage = 1;  // messages, formats (0x1000xxxx); bitmaps
constexpr uint32_t kFamilyCaption = 5;  // control captions, 0x5TTTCCCC (EasyCaptionId)
constexpr uint32_t kFamilyTooltip = 6;  // 0x6000xxxx
constexpr uint32_t kFamilyTitle = 7;    // dialog titles, 0x7000xxxx
constexpr uint32_t FamilyOf(int32_t id) { return static_cast<uint32_t>(id) >> 28; }

// ---- texts (ResAssist::GetTxt) ------------------------------------------------

constexpr int32_t kTextDownloadFormat = 0x10000003;       // update dialog: address format (app id, source)
constexpr int32_t kTextTokenRejected = 0x10001001;        // the server no longer accepts the remembered login
constexpr int32_t kTextMessageFallback = 0x10001002;      // error box without its message: format (message index)
constexpr int32_t kTextBadName = 0x10001003;              // user name length
constexpr int32_t kTextBadPassword = 0x10001004;          // password length
constexpr int32_t kTextPasswordMismatch = 0x10001005;     // registration: the two passwords differ
constexpr int32_t kTextBadInviter = 0x10001006;           // inviter code length
constexpr int32_t kTextRenewed = 0x10001007;              // renewal completed
constexpr int32_t kTextNameCharRefused = 0x10001008;      // a character the user-name edit refuses
constexpr int32_t kTextRenewSignIn = 0x10001009;          // renewal: sign in first
constexpr int32_t kTextRenewExpired = 0x1000100A;         // renewal: the membership has run out
constexpr int32_t kTextPasswordCharRefused = 0x1000100B;  // a password character the code page cannot carry

// What screen readers say of the pictures (names and descriptions).
constexpr int32_t kTextBusyName = 0x10002001;        // busy dialog and its animation
constexpr int32_t kTextQrSignInName = 0x10002002;    // QR sign-in page: the code
constexpr int32_t kTextQrSignInHelp = 0x10002003;    // QR sign-in page: what to do with it
constexpr int32_t kTextPayCodeName = 0x10002004;     // renewal dialog: the payment code
constexpr int32_t kTextPayCodeYearly = 0x10002005;   // its description, yearly plan: format (amount, integer)
constexpr int32_t kTextPayCodeMonthly = 0x10002006;  // its description, monthly plan: format (amount, floating)

// ---- tooltips ---------------------------------------------------------------

constexpr int32_t kTipClose = 0x60001001;
constexpr int32_t kTipDownload = 0x60001002;
constexpr int32_t kTipSignIn = 0x60001003;
constexpr int32_t kTipRegisterLink = 0x60001004;
constexpr int32_t kTipQrSignIn = 0x60001005;
constexpr int32_t kTipRegister = 0x60001006;
constexpr int32_t kTipBecomeMember = 0x60001007;
constexpr int32_t kTipBack = 0x60001011;

// ---- dialog titles ------------------------------------------------------------

constexpr int32_t kTitleUpdate = 0x70001001;
constexpr int32_t kTitleRenewal = 0x70001002;
constexpr int32_t kTitleUser = 0x70001003;

// ---- multi-texts (GetMTxtItems, GetMTxtItem) and their items --------------------

constexpr int32_t kListAccountServers = 1;  // port, then address kind and host per server
constexpr int32_t kListVersionServers = 2;
constexpr int32_t kListMessages = 3;  // messages of the account service's results
constexpr int32_t kListUnitWords = 4;
constexpr int32_t kListPriceFormats = 5;

// Items of kListMessages that the result table names (-1: no message).
constexpr int kMessageNone = -1;
constexpr int kMessageSignedIn = 1;
constexpr int kMessageUnknownUser = 2;
constexpr int kMessageWrongPassword = 3;
constexpr int kMessageRegistered = 4;
constexpr int kMessageNameTaken = 5;
constexpr int kMessageBusy = 6;  // a sign-in or registration the server could not take now

constexpr int kUnitWordDays = 4;        // item of kListUnitWords
constexpr int kPriceFormatMonthly = 0;  // items of kListPriceFormats
constexpr int kPriceFormatYearly = 1;

// ---- bitmaps (ResAssist::LoadRes) --------------------------------------------

constexpr int32_t kBitmapBusyFace = 0x10001001;
constexpr int32_t kBitmapUpdateFace = 0x10001002;
constexpr int32_t kBitmapUserFace = 0x10001003;  // user dialog and renewal dialog
// Button strips: five equal cells side by side.
constexpr int32_t kStripClose = 0x10001004;
constexpr int32_t kStripSignIn = 0x10001005;
constexpr int32_t kStripRegister = 0x10001006;
constexpr int32_t kStripDownload = 0x10001007;
constexpr int32_t kStripTitleClose = 0x10001008;
constexpr int32_t kStripBack = 0x10001009;
constexpr int32_t kStripQrSignIn = 0x1000100A;
constexpr int32_t kStripBecomeMember = 0x1000100B;
constexpr int32_t kBitmapBusyFrames = 0x1000100C;  // busy animation: four 150x150 frames side by side

}  // namespace pkg
