#pragma once
// The demo host's own words, in the language of the package it ships with
// (--lang en: English; Chinese otherwise).

namespace demo {

enum class Text {
  kReady,
  kVersionChecked,
  kSignedOutSafely,
  kNotSignedIn,
  kSignedInReading,
  kSignedIn,
  kNonMember,
  kRemainingFormat,  // days (one decimal), then seconds
  kTitle,
  kSubtitle,
  kStateLabel,
  kUserLabel,
  kLevelLabel,
  kMembershipLabel,
  kLoginRejected,
  kSignedInAs,
  kSignedOut,
  kAccountClosed,
  kAccountClosedSignedOut,
  kRenewalClosed,
  kSignInFirst,
  kSigningOut,
  kCheckingVersion,
  kWindowTitle,
  kAccountButton,
  kRenewButton,
  kVersionButton,
  kSignOutButton,
  kCount
};

void UseEnglish(bool english);
bool UsesEnglish();
const wchar_t* T(Text id);

}  // namespace demo
