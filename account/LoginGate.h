#pragma once
// Which sign-in replies may still write the user record. A reply answers a
// request made earlier; a sign-out in between (the user cancelled) makes it
// stale, and a stale reply must not sign the user in again. Replies carry
// nothing that ties them to their request, so the gate keeps one mark per
// way of signing in, raised when a request goes out and taken by its reply.
// Everything runs on the user-interface thread.

namespace account {

enum class LoginWay { kPassword, kQr };

// A sign-in request of this way went out (for a QR sign-in: a listen arrived).
void LoginSent(LoginWay way);
// A reply of this way arrived: whether it may write the record. Takes the
// mark: a password sign-in has one reply per request, and a QR listen ends
// with its one confirmation (the queries before it only wait).
bool LoginReplyValid(LoginWay way);
// A refusal or an undelivered request: the request is over.
void LoginEnded(LoginWay way);
// The user signed out: every reply on its way is stale.
void LoginsCancelled();

}  // namespace account
