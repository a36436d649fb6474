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

  void opened(const std::shared_ptr<realtime::Connection>& c, const std::string& userId) override;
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
  std::map<const realtime::Connection*, std::unique_ptr<realtime::Subscription>> subs_;
  std::thread worker_;
};

}  // namespace hinto::features
