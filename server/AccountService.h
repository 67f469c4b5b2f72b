#pragma once
// The account service: registration, sign-in and sign-out, membership,
// application configuration, QR login and payment orders.

#include <chrono>
#include <exception>

#include "channel/WireFormat.h"
#include "server/Admission.h"
#include "server/Config.h"
#include "server/Log.h"
#include "server/LogRepeats.h"
#include "server/Protocol.h"
#include "server/Secrets.h"
#include "server/SignIn.h"
#include "server/Stats.h"
#include "server/Store.h"

namespace vsrv {

// The result values of the registration and sign-in replies are
// wire::AccountResult, shared with the client.

// Status kept at offset 12 of the QR waiting reply (the client does not read
// it): why a listen is still "waiting".
enum ListenStatusCode : int32_t { kListenStatusWaiting = 0, kListenStatusExpired = 1, kListenStatusUnknown = 2 };

// What the account service shares with the rest of the server.
struct AccountContext {
  Store& store;
  Logger& log;
  LogRepeats& repeats;
  Admission& admission;
  ServerStats& stats;
  SignIn& signIn;  // the users' sign-in path, shared with the phone's form
};

class AccountService : public Protocol {
public:
  AccountService(const AccountContext& context, const ServerConfig& config);

  const char* Name() const override { return "account"; }
  size_t HeaderSize() const override { return sizeof(wire::AccountRequestHeader); }
  size_t RequestLength(const uint8_t* header) const override;
  bool Light(const uint8_t* header) const override;
  Answer Handle(const uint8_t* request, size_t length, const Peer& peer) override;
  const char* KindOf(const uint8_t* request) const override;
  const char* ResultOf(const uint8_t* request, const Message& reply) const override;
  Answer Unavailable(const uint8_t* request, size_t length) override;
  // The QR-login URI and format of the configuration reply; before serving
  // only (the web front's port is known once it listens).
  void UseQrLogin(const std::string& uri, const std::string& format);

  // "https://HOST/PATH" order numbers start with HEAD and the 8-digit serial.
  static std::string OrderPrefix(const std::string& head, int64_t serial);

private:
  Answer Register(const wire::RegUPRequest& r, const Peer& peer);
  Message CreateAccount(const wire::RegUPRequest& r, const Peer& peer);
  void LogRegister(const wire::RegUPRequest& r, const Peer& peer, int32_t result, int64_t userId);
  void LogLogin(const wire::LoginUPRequest& r, const Peer& peer, int32_t result, const NewSession& session);
  Answer Login(const wire::LoginUPRequest& r, const Peer& peer);
  Answer SignInAnswer(const wire::LoginUPRequest& r, const Peer& peer);
  Message CheckPassword(const wire::LoginUPRequest& r, const Peer& peer, SignIn::Attempt attempt);
  Answer Logout(const wire::LogoutRequest& r, const Peer& peer);
  Message Vip(const wire::VipRequest& r, const Peer& peer);
  Message AppConfig();
  Answer OpenListen(const wire::QRSLsnRequest& r, const Peer& peer);
  Message QueryListen(const wire::QRSQryRequest& r, const Peer& peer);
  Answer OrderConfig(const wire::QROCfgRequest& r, const Peer& peer);
  Message PaymentState(const wire::QRIpnQryRequest& r);
  Answer Dispatch(uint16_t kind, uint16_t code, const uint8_t* request, const Peer& peer);
  // Hashing work for the hashing threads, holding `slot` until it is done
  // or dropped; a failure is logged and answered as a server error.
  template <typename Request>
  Answer Later(const Peer& peer, Admission::SlotPtr slot, std::function<Message()> work);
  Message InternalError(uint16_t kind, uint16_t code, const Peer& peer, const std::exception& e);
  // Counts and logs a refusal by a limit; the answer waits the throttle delay.
  Answer Throttled(const char* request, Refusal refusal, const Peer& peer, Message reply);

  Store& m_store;
  Logger& m_log;
  LogRepeats& m_repeats;
  Admission& m_admission;
  ServerStats& m_stats;
  SignIn& m_signIn;
  ServerConfig m_config;
  PwHashCost m_cost;
  Message m_appConfigReply;  // the same for every client; built once
};

}  // namespace vsrv
