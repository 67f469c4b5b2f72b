#pragma once
// The account service: registration, sign-in and sign-out, membership,
// application configuration, QR login and payment orders.

#include "channel/WireFormat.h"
#include "server/Config.h"
#include "server/Log.h"
#include "server/Protocol.h"
#include "server/Secrets.h"
#include "server/Store.h"

namespace vsrv {

// The result values of the registration and sign-in replies are
// wire::AccountResult, shared with the client.

// Status kept at offset 12 of the QR waiting reply (the client does not read
// it): why a listen is still "waiting".
enum ListenStatusCode : int32_t { kListenStatusWaiting = 0, kListenStatusExpired = 1, kListenStatusUnknown = 2 };

class AccountService : public Protocol {
public:
  AccountService(Store& store, Logger& log, const ServerConfig& config);

  const char* Name() const override { return "account"; }
  size_t HeaderSize() const override { return sizeof(wire::AccountRequestHeader); }
  size_t RequestLength(const uint8_t* header) const override;
  Message Handle(const uint8_t* request, size_t length, const std::string& peer) override;

  // "https://HOST/PATH" order numbers start with HEAD and the 8-digit serial.
  static std::string OrderPrefix(const std::string& head, int64_t serial);

private:
  Message Register(const wire::RegUPRequest& r, const std::string& peer);
  Message Login(const wire::LoginUPRequest& r, const std::string& peer);
  Message Logout(const wire::TokenRequest& r, const std::string& peer);
  Message Vip(const wire::TokenRequest& r, const std::string& peer);
  Message AppConfig();
  Message OpenListen(const wire::BareRequest& r, const std::string& peer);
  Message QueryListen(const wire::QRSQryRequest& r, const std::string& peer);
  Message OrderConfig(const wire::IntRequest& r, const std::string& peer);
  Message PaymentState(const wire::IntRequest& r);
  Message Dispatch(uint16_t kind, uint16_t code, const uint8_t* request, const std::string& peer);

  Store& m_store;
  Logger& m_log;
  ServerConfig m_config;
  PwHashCost m_cost;
  Message m_appConfigReply;  // the same for every client; built once
};

// Reply header of the account service.
wire::AccountReplyHeader AccountReply(size_t length, uint16_t kind, uint16_t code);

}  // namespace vsrv
