#pragma once
// How realtime messages reach players: publish to users, subscribe per connection. The in-process
// implementation serves one instance; a cross-instance one (for example over database
// notifications) implements the same interface, so no endpoint changes when it is swapped in.
#include <memory>
#include <string>
#include <vector>

namespace hinto::realtime {

// One open socket as the fan-out sees it. Both calls are thread-safe and never block.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void send(std::string text) = 0;
  virtual void close() = 0;
  // The sign-in session the socket was opened with (a key, not the token).
  virtual std::string session() const { return {}; }
};

// Delivery to a connection lasts as long as its subscription object.
class Subscription {
 public:
  virtual ~Subscription() = default;
};

class Fanout {
 public:
  virtual ~Fanout() = default;
  // Hands the text to every open connection of each listed user, wherever it is served. Texts
  // published by one thread reach each connection in the order they were published.
  virtual void publish(const std::vector<std::string>& userIds, const std::string& text) = 0;
  virtual std::unique_ptr<Subscription> subscribe(const std::string& userId, std::weak_ptr<Connection> c) = 0;
  // Closes every connection of the user (account deleted).
  virtual void closeUser(const std::string& userId) = 0;
  // Closes the user's connections opened with that session (signed out), or, with allBut, all
  // the others (the password changed).
  virtual void closeSession(const std::string& userId, const std::string& session, bool allBut) = 0;
};

std::unique_ptr<Fanout> makeLocalFanout();
// Across every instance on the database at this postgres:// URL, by LISTEN/NOTIFY.
std::unique_ptr<Fanout> makeServerFanout(const std::string& url);

// What the server calls for each accepted socket, in order per socket, from network threads.
class SocketHandler {
 public:
  virtual ~SocketHandler() = default;
  virtual void opened(const std::shared_ptr<Connection>& c, const std::string& userId) = 0;
  virtual void received(const std::shared_ptr<Connection>& c, const std::string& userId, std::string text) = 0;
  virtual void closed(const std::shared_ptr<Connection>& c, const std::string& userId) = 0;
};

}  // namespace hinto::realtime
