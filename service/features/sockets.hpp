#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "features/social.hpp"
#include "realtime/fanout.hpp"

namespace hinto::features {

class SocialSockets : public realtime::SocketHandler {
 public:
  // sessionLive(user, session) tells whether a socket's session still signs its user in.
  using SessionCheck = std::function<bool(const std::string& user, const std::string& session)>;
  SocialSockets(Social& social, SessionCheck sessionLive);
  ~SocialSockets() override;

  // Ends the worker and lets go of every socket. Called once the server's loop has ended and
  // before the server goes: a socket must not outlive the loop it belongs to.
  void stop();

  void opened(const std::shared_ptr<realtime::Connection>& c, const std::string& userId,
              std::optional<std::int64_t> resumeAfter) override;
  void received(const std::shared_ptr<realtime::Connection>& c, const std::string& userId, std::string text) override;
  void closed(const std::shared_ptr<realtime::Connection>& c, const std::string& userId) override;

 private:
  void post(std::function<void()> task);
  void work();
  void handle(const std::string& me, const std::string& text);

  Social& social_;
  SessionCheck sessionLive_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  struct Subscribed {
    std::shared_ptr<realtime::Connection> gate;  // what the fan-out holds (weakly) for the socket
    std::unique_ptr<realtime::Subscription> sub;
  };
  std::map<const realtime::Connection*, Subscribed> subs_;
  std::thread worker_;
};

}  // namespace hinto::features
