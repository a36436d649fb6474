#pragma once
// A WebSocket client for tests: connects to /ws of a test service, collects what arrives on a
// thread of its own, and lets a test wait for a message of a given type.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace hinto::test {

// What is wrong with a message the service sent, measured against the realtime contract the
// client is built on (ui/core/realtime-contract.json): an unknown type or a missing member.
// Every WsClient checks each message it receives and fails the running test on a mismatch.
std::optional<std::string> realtimeContractProblem(const nlohmann::json& message);

class WsClient {
 public:
  // With `after`, the socket resumes after that event number.
  WsClient(int port, const std::string& token, std::optional<std::int64_t> after = std::nullopt);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool connected() const;
  void send(const nlohmann::json& message);
  void sendText(const std::string& text);
  // The earliest unread message of this type (others stay for their own calls), or
  // nullopt when none comes within the timeout or the socket closes.
  std::optional<nlohmann::json> next(const std::string& type,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The first message of this type that satisfies `match`; those of the type before it are dropped.
  std::optional<nlohmann::json> until(const std::string& type, const std::function<bool(const nlohmann::json&)>& match,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True once the server has closed the socket (waits up to the timeout).
  bool closed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hinto::test
