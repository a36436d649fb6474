#pragma once
// Registry of open realtime connections per user. Transport-neutral: the server hands in
// connections; features push JSON texts to users through sendToUser.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hinto::realtime {

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void send(std::string text) = 0;  // thread-safe, queued
  virtual void close() = 0;
};

class Hub {
 public:
  using MessageHandler = std::function<void(const std::string& userId, Connection&, const std::string& text)>;

  void attach(const std::string& userId, const std::shared_ptr<Connection>& c);
  void detach(const std::string& userId, const Connection* c);
  void receive(const std::string& userId, Connection& c, const std::string& text);
  void sendToUser(const std::string& userId, const std::string& text);
  void closeUser(const std::string& userId);
  std::size_t connections(const std::string& userId) const;
  void setMessageHandler(MessageHandler h);

 private:
  std::vector<std::shared_ptr<Connection>> live(const std::string& userId) const;

  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::weak_ptr<Connection>>> byUser_;
  MessageHandler handler_;
};

}  // namespace hinto::realtime
