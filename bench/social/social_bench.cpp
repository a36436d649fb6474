// Realtime benchmarks of hinto-service on loopback: presence fan-out to friends, direct-message
// delivery and order, a large group's fan-out, and every socket coming back at once after a
// restart of the service. One client thread drives every socket.
//
//   bench/social/run [presence|dm|group|reconnect|all] [seconds] [instances]
// Every instance inherits HINTO_DATABASE_URL, so several instances share one database server.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <utility>  // before Asio: its awaitable header uses std::exchange without it
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The pid and port hold their defaults until startServer fills them in. The folder outlives the
// process, which lets a restart use it again.
struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string dir;
};

// With a data folder, a restart on what an earlier run left.
Server startServer(const std::string& binary, const std::string& dir = "") {
  Server s;
  // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/hinto-social-bench-XXXXXX";
  s.dir = dir.empty() ? std::string(mkdtemp(tmpl)) : dir;
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  s.pid = fork();
  if (s.pid == 0) {
    // The child's standard output becomes the pipe, through which the parent learns the port.
    dup2(fds[1], 1);
    close(fds[0]);
    // Port 0 lets the kernel choose a free one, so several instances can run side by side. The
    // connection limits are set high because thousands of sockets come from one loopback address.
    execl(binary.c_str(), binary.c_str(), "--listen", "127.0.0.1:0", "--data-dir", s.dir.c_str(), "--password-hash",
          "min", "--daily-questions", "0", "--daily-friend-requests", "1000", "--max-connections-per-client", "100000",
          "--max-connections", "100000", nullptr);
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or be written twice.
    _exit(127);
  }
  // The parent must drop its write end, or the read below would wait forever if the child ended
  // without printing a line.
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(fds[0]);
  s.port = std::stoi(line.substr(line.rfind(':') + 1));
  return s;
}

// Resident memory in kB from the VmRSS line, or 0 if the process or the line is not there.
long rssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long v = 0;
  while (f >> key) {
    if (key == "VmRSS:") {
      f >> v;
      return v;
    }
    // Drops the rest of a line that is not wanted; key serves as scratch space.
    std::getline(f, key);
  }
  return 0;
}

// CPU time the process has used, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name in field 2 stands in parentheses and may itself hold spaces or parentheses.
  // Starting two characters after the last ')' makes field 3 the first one read.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // The counter follows the field numbers of the proc format, where 14 is user time and 15 is
  // system time.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Waits (at most 30 s) until the service is idle: its start-up work (loading the speech and HUD
// reading models) and the setup's writes would otherwise share the cores with the timed part.
void waitIdle(pid_t pid) {
  auto until = Clock::now() + std::chrono::seconds(30);
  long last = cpuTicks(pid);
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    long now = cpuTicks(pid);
    // Two ticks in 250 ms count as idle. At the usual 100 ticks per second that is 20 ms, or 8% of
    // one core.
    if (now - last <= 2) return;
    last = now;
  }
}

// One keep-alive HTTP connection for setup calls.
class Http {
 public:
  explicit Http(int port) : sock_(ioc_) { sock_.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}); }
  // Sends one request and blocks until its answer is in, so set-up steps run strictly in order. A
  // null body sends no content, and an empty token leaves out the authorization header.
  json call(const std::string& method, const std::string& path, const json& body, const std::string& token = "") {
    http::request<http::string_body> req{http::string_to_verb(method), path, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
    if (!body.is_null()) req.body() = body.dump();
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    req.prepare_payload();
    http::write(sock_, req);
    http::response<http::string_body> res;
    http::read(sock_, buf_, res);
    // Parsing without exceptions lets an error answer that is not JSON reach the check below,
    // which reports its raw text.
    auto j = json::parse(res.body(), nullptr, false);
    if (res.result_int() >= 300) throw std::runtime_error(method + " " + path + ": " + res.body());
    return j;
  }

 private:
  net::io_context ioc_;
  tcp::socket sock_;
  // Kept between calls because a read may take in more bytes than one response needs.
  beast::flat_buffer buf_;
};

// The token authorizes the player's requests, the id addresses messages to them, and the code is
// what a friend request names.
struct Player {
  std::string token, id, code;
};

// The process id in the address keeps accounts apart when several runs share one database. Players
// come back in index order, which the benchmarks use to work out who is friends with whom.
std::vector<Player> signUp(Http& h, int n, const std::string& prefix) {
  std::vector<Player> out;
  for (int i = 0; i < n; ++i) {
    auto r = h.call("POST", "/auth/signup",
                    json{{"email", prefix + std::to_string(i) + "-" + std::to_string(getpid()) + "@b.example"}, {"password", "benchmark pw"},
                         {"displayName", prefix + std::to_string(i)}});
    out.push_back({r["token"], r["user"]["id"], r["user"]["friendCode"]});
  }
  return out;
}

void befriend(Http& h, const Player& a, const Player& b) {
  h.call("POST", "/friends/request", json{{"friendCode", b.code}}, a.token);
  h.call("POST", "/friends/request", json{{"friendCode", a.code}}, b.token);  // the reverse request accepts
}

// Every socket on one io_context; received texts go to one callback.
class Sockets {
 public:
  using OnText = std::function<void(std::size_t who, const std::string& text, Clock::time_point at)>;
  // Socket i connects to ports[i % ports.size()].
  Sockets(net::io_context& ioc, std::vector<int> ports) : ioc_(ioc), ports_(std::move(ports)) {}

  // With `after`, socket i resumes after event number after[i].
  void open(const std::vector<Player>& players, OnText onText, std::function<void()> allOpen,
            const std::vector<long>& after = {}) {
    onText_ = std::move(onText);
    allOpen_ = std::move(allOpen);
    // Set to the full count before any connect starts, so the count cannot reach zero until the
    // last handshake is done.
    pending_ = players.size();
    for (std::size_t i = 0; i < players.size(); ++i) {
      auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(net::make_strand(ioc_));
      // Stored in player order, so the index passed to callbacks and to send is the player's
      // index.
      conns_.push_back(ws);
      beast::get_lowest_layer(*ws).async_connect(
          tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(ports_[i % ports_.size()])),
          [this, ws, i, token = players[i].token, resume = after.empty() ? std::string() : "&after=" + std::to_string(after[i])](
              beast::error_code ec) {
            // An exception from a handler comes out of ioc.run(), so one failed connection ends
            // the whole phase and is reported in main.
            if (ec) throw std::runtime_error("connect: " + ec.message());
            ws->async_handshake("127.0.0.1", "/ws?token=" + token + resume, [this, ws, i](beast::error_code ec2) {
              if (ec2) throw std::runtime_error("handshake: " + ec2.message());
              // Reading starts as soon as this socket is open, without waiting for the others, so
              // early events are not left unread.
              read(ws, i);
              if (--pending_ == 0 && allOpen_) allOpen_();
            });
          });
    }
  }

  // The queue is touched on the socket's own executor. A websocket stream allows one write at a
  // time, so a write starts here only if the queue was empty; otherwise the handler of the running
  // write takes the next text.
  void send(std::size_t who, std::string text) {
    auto ws = conns_[who];
    net::post(ws->get_executor(), [this, ws, who, t = std::move(text)]() mutable {
      auto& q = queues_[who];
      q.push_back(std::move(t));
      if (q.size() == 1) write(ws, who);
    });
  }

 private:
  void read(std::shared_ptr<websocket::stream<beast::tcp_stream>> ws, std::size_t i) {
    // The handler holds the buffer and the stream, so both live until the read completes. Each
    // message gets a fresh buffer.
    auto buf = std::make_shared<beast::flat_buffer>();
    ws->async_read(*buf, [this, ws, i, buf](beast::error_code ec, std::size_t) {
      if (ec) return;
      // The arrival time is taken before the callback parses the text, so parsing this message is
      // not part of its latency.
      onText_(i, beast::buffers_to_string(buf->data()), Clock::now());
      read(ws, i);
    });
  }
  void write(std::shared_ptr<websocket::stream<beast::tcp_stream>> ws, std::size_t i) {
    // The write refers to the string inside the deque, so it stays at the front until the handler
    // runs. Appending to a deque does not move its existing elements.
    ws->async_write(net::buffer(queues_[i].front()), [this, ws, i](beast::error_code ec, std::size_t) {
      if (ec) return;
      queues_[i].pop_front();
      if (!queues_[i].empty()) write(ws, i);
    });
  }

  net::io_context& ioc_;
  std::vector<int> ports_;
  OnText onText_;
  std::function<void()> allOpen_;
  std::size_t pending_ = 0;
  std::vector<std::shared_ptr<websocket::stream<beast::tcp_stream>>> conns_;
  std::map<std::size_t, std::deque<std::string>> queues_;
};

struct Stats {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  // Sorts in place and picks by rank. With 1,000 samples p = 0.5 takes index 500, and p = 1.0
  // gives 1000, cut to 999, the maximum. No samples give 0.
  double pct(double p) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))];
  }
};

double msSince(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Runs `tick` every `period` for `seconds`, then waits until `done` (checked every 50 ms) or at
// most 30 s more for the deliveries still under way.
void paced(net::io_context& ioc, std::chrono::microseconds period, int seconds, std::function<void(long)> tick,
           std::function<bool()> done) {
  // The timer and the step are shared because paced returns before the later ticks run.
  auto timer = std::make_shared<net::steady_timer>(ioc);
  auto start = Clock::now();
  // A 5,000 µs period over 60 s makes 12,000 ticks.
  long total = static_cast<long>(std::chrono::seconds(seconds) / period);
  auto step = std::make_shared<std::function<void(long)>>();
  *step = [=, &ioc](long n) {
    if (n >= total) {
      if (done() || Clock::now() - start > std::chrono::seconds(seconds + 30)) {
        // The sockets always have a read pending, so run() would not return without this stop.
        ioc.stop();
        return;
      }
      timer->expires_after(std::chrono::milliseconds(50));
      timer->async_wait([step, n](beast::error_code) { (*step)(n + 1); });
      return;
    }
    tick(n);
    // The deadline is counted from the start, not from the previous tick. A late tick therefore
    // does not shift the ones after it, and the average rate holds.
    timer->expires_at(start + period * (n + 1));
    timer->async_wait([step, n](beast::error_code) { (*step)(n + 1); });
  };
  (*step)(0);
}

// The servers under test: sockets spread over all of them, requests go to the last one.
struct Servers {
  std::vector<Server> all;
  std::vector<int> ports() const {
    std::vector<int> out;
    for (const auto& s : all) out.push_back(s.port);
    return out;
  }
  // With two or more instances this is not the one that dmBench and groupBench connect their
  // sockets to, so their messages have to cross from one instance to another.
  const Server& api() const { return all.back(); }
  void settle() const {
    for (const auto& s : all) waitIdle(s.pid);
  }
  long memoryKb() const {
    long sum = 0;
    for (const auto& s : all) sum += rssKb(s.pid);
    return sum;
  }
};

void presenceBench(const Servers& srv, int users, int friends, int rate, int seconds) {
  Http h(srv.api().port);
  auto t0 = Clock::now();
  auto players = signUp(h, users, "p");
  // Players form a ring and each befriends the next friends / 2. With 2,000 players and 20
  // friends, player 0 asks 1–10 and is asked by 1990–1999, which makes 20. The friend count must
  // be even and smaller than the number of players.
  for (int i = 0; i < users; ++i)
    for (int k = 1; k <= friends / 2; ++k) befriend(h, players[i], players[(i + k) % users]);
  std::printf("presence: setup %d players with %d friends each in %.1f s\n", users, friends, msSince(t0, Clock::now()) / 1000);
  srv.settle();
  // Read after the services settle and before the sockets open, so the difference is the cost of
  // the connections.
  long before = srv.memoryKb();

  net::io_context ioc;
  Sockets socks(ioc, srv.ports());
  std::map<long, Clock::time_point> sentAt;
  Stats lat;
  long received = 0, sent = 0;
  std::mt19937 rng(7);
  auto connectStart = Clock::now();
  socks.open(
      players,
      [&](std::size_t, const std::string& text, Clock::time_point at) {
        auto j = json::parse(text, nullptr, false);
        if (!j.is_object() || j.value("type", "") != "presence" || !j["game"].is_string()) return;
        std::string g = j["game"];
        // The benchmark's own changes are named "B" plus the tick number; presence events with
        // other games are not counted.
        if (g.rfind("B", 0) != 0) return;
        auto it = sentAt.find(std::stol(g.substr(1)));
        if (it == sentAt.end()) return;
        lat.add(msSince(it->second, at));
        ++received;
      },
      [&] {
        std::printf("presence: %d sockets connected in %.0f ms; service memory +%.1f KB per connection\n", users,
                    msSince(connectStart, Clock::now()), (srv.memoryKb() - before) / static_cast<double>(users));
        paced(ioc, std::chrono::microseconds(1'000'000 / rate), seconds, [&](long n) {
          std::size_t who = rng() % players.size();
          // Stored before sending, so the entry is there when the first delivery arrives. The
          // latency includes the time the text waits in the client's own queue.
          sentAt[n] = Clock::now();
          ++sent;
          socks.send(who, json{{"type", "presence"}, {"game", "B" + std::to_string(n)}}.dump());
        }, [&] { return received >= sent * friends; });
      });
  ioc.run();
  // One change should reach each friend once: 200 per second for 60 s to 20 friends makes 12,000 ×
  // 20 = 240,000.
  long expected = sent * friends;
  std::printf("presence: %ld changes at %d/s -> %ld deliveries expected, %ld received, %ld lost; latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              sent, rate, expected, received, expected - received, lat.pct(0.5), lat.pct(0.99), lat.pct(1.0));
}

// Posts messages over a few keep-alive HTTP connections, each sending its next request when the
// previous answer is in.
class Poster {
 public:
  // Connects synchronously, so the connections are ready before the first post.
  Poster(net::io_context& ioc, int port, int connections) {
    for (int i = 0; i < connections; ++i) {
      auto c = std::make_shared<Conn>(ioc);
      c->stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
      conns_.push_back(c);
    }
  }
  // Counts answers with a status other than 200. The wait at the end of a phase uses it so as not
  // to hold out for messages that were refused.
  long failures = 0;
  // Requests on one lane share a connection, so they reach the service in the order posted.
  void post(const std::string& path, const std::string& token, std::string body, std::size_t lane) {
    // Lane 17 of 16 connections uses connection 1.
    auto c = conns_[lane % conns_.size()];
    auto req = std::make_shared<http::request<http::string_body>>(http::verb::post, path, 11);
    req->set(http::field::host, "127.0.0.1");
    req->set(http::field::content_type, "application/json");
    req->set(http::field::authorization, "Bearer " + token);
    req->body() = std::move(body);
    req->prepare_payload();
    c->queue.push_back(req);
    // Starts the connection only when it was idle; otherwise pump moves on to this request after
    // the earlier answers.
    if (c->queue.size() == 1) pump(c);
  }

 private:
  struct Conn {
    explicit Conn(net::io_context& ioc) : stream(ioc) {}
    beast::tcp_stream stream;
    beast::flat_buffer buf;
    std::deque<std::shared_ptr<http::request<http::string_body>>> queue;
    http::response<http::string_body> res;
  };
  void pump(std::shared_ptr<Conn> c) {
    http::async_write(c->stream, *c->queue.front(), [this, c](beast::error_code ec, std::size_t) {
      if (ec) return;
      // The response object is used again, so the previous answer is cleared first.
      c->res = {};
      http::async_read(c->stream, c->buf, c->res, [this, c](beast::error_code ec2, std::size_t) {
        if (ec2) return;
        if (c->res.result_int() != 200) ++failures;
        // The request leaves the queue after its answer is read. Until then a non-empty queue
        // marks the connection as busy, and the request's memory stays valid.
        c->queue.pop_front();
        if (!c->queue.empty()) pump(c);
      });
    });
  }
  std::vector<std::shared_ptr<Conn>> conns_;
};

void dmBench(const Servers& srv, int pairs, int rate, int seconds) {
  Http h(srv.api().port);
  auto players = signUp(h, pairs * 2, "d");
  // Friends sit at indices 2i and 2i + 1, which the partner calculation below depends on.
  for (int i = 0; i < pairs; ++i) befriend(h, players[2 * i], players[2 * i + 1]);
  srv.settle();
  net::io_context ioc;
  // Sockets go to the first instance and posts to the last.
  Sockets socks(ioc, {srv.all.front().port});
  Poster poster(ioc, srv.api().port, 16);
  std::vector<Clock::time_point> sentAt;
  std::vector<long> lastSeq(players.size(), -1);
  std::vector<long> nextSeq(players.size(), 0);
  Stats lat;
  long received = 0, disorder = 0;
  std::mt19937 rng(11);
  socks.open(
      players,
      [&](std::size_t who, const std::string& text, Clock::time_point at) {
        auto j = json::parse(text, nullptr, false);
        if (!j.is_object() || j.value("type", "") != "dm") return;
        const auto& m = j["message"];
        if (m["to"] != players[who].id) return;  // the sender's own copy
        std::string t = m["text"];  // "<global>:<per-sender seq>"
        long global = std::stol(t.substr(0, t.find(':')));
        long seq = std::stol(t.substr(t.find(':') + 1));
        lat.add(msSince(sentAt[global], at));
        ++received;
        // A receiver has a single sender, so one last number per receiver is enough. A repeated or
        // lower number counts as a violation; a gap does not, since it shows up as a loss.
        if (seq <= lastSeq[who]) ++disorder;
        lastSeq[who] = seq;
      },
      [&] {
        paced(ioc, std::chrono::microseconds(1'000'000 / rate), seconds, [&](long n) {
          std::size_t from = rng() % players.size();
          // Flipping the lowest bit gives the partner: 6 becomes 7 and 7 becomes 6.
          std::size_t to = from ^ 1;
          // Ticks run in order from 0, so the position in this vector equals the global number in
          // the text.
          sentAt.push_back(Clock::now());
          std::string text = std::to_string(n) + ":" + std::to_string(nextSeq[from]++);
          // The sender's index is the lane, which keeps one sender's messages in order on one
          // connection.
          poster.post("/dm/" + players[to].id, players[from].token, json{{"text", text}}.dump(), from);
        }, [&] { return received + poster.failures >= static_cast<long>(sentAt.size()); });
      });
  ioc.run();
  long sent = static_cast<long>(sentAt.size());
  // Messages that were refused are also part of the lost figure, as lost is simply sent minus
  // received.
  std::printf("dm: %d pairs, %ld messages at %d/s: %ld received, %ld lost, %ld refused, %ld order violations; send-to-receive p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              pairs, sent, rate, received, sent - received, poster.failures, disorder, lat.pct(0.5), lat.pct(0.99), lat.pct(1.0));
}

void groupBench(const Servers& srv, int members, int messages) {
  Http h(srv.api().port);
  auto players = signUp(h, members, "g");
  std::vector<std::string> ids;
  for (int i = 1; i < members; ++i) {
    // The owner becomes a friend of each member before the group is created with their ids.
    befriend(h, players[0], players[i]);
    ids.push_back(players[i].id);
  }
  std::string group = h.call("POST", "/groups", json{{"name", "Bench"}, {"memberIds", ids}}, players[0].token)["group"]["id"];
  srv.settle();
  net::io_context ioc;
  Sockets socks(ioc, {srv.all.front().port});
  // One connection is enough because a single player sends all the messages, and it keeps them in
  // order.
  Poster poster(ioc, srv.api().port, 1);
  std::vector<Clock::time_point> sentAt;
  Stats lat, last;
  std::map<long, int> arrivals;
  long received = 0;
  socks.open(
      players,
      [&](std::size_t who, const std::string& text, Clock::time_point at) {
        // Player 0 is the sender, so their own copy is not a delivery.
        if (who == 0) return;
        auto j = json::parse(text, nullptr, false);
        if (!j.is_object() || j.value("type", "") != "group_message") return;
        long n = std::stol(j["message"]["text"].get<std::string>());
        double ms = msSince(sentAt[n], at);
        lat.add(ms);
        ++received;
        // The arrival that completes the count belongs to the last member reached: with 200
        // members that is the 199th.
        if (++arrivals[n] == members - 1) last.add(ms);
      },
      [&] {
        // 20 ms is 50 messages per second, so 500 messages take 10 seconds. The division means
        // that the message count should be a multiple of 50.
        paced(ioc, std::chrono::milliseconds(20), messages / 50, [&](long n) {
          sentAt.push_back(Clock::now());
          poster.post("/groups/" + group + "/messages", players[0].token, json{{"text", std::to_string(n)}}.dump(), 0);
        }, [&] { return received >= static_cast<long>(sentAt.size()) * (members - 1); });
      });
  ioc.run();
  long expected = static_cast<long>(sentAt.size()) * (members - 1);
  std::printf("group: %d members, %zu messages: %ld deliveries, %ld lost; per delivery p50 %.2f ms, p99 %.2f ms; last member reached p50 %.2f ms, p99 %.2f ms\n",
              members, sentAt.size(), received, expected - received, lat.pct(0.5), lat.pct(0.99), last.pct(0.5), last.pct(0.99));
}

// 1,000 players (500 friend pairs) on their sockets; the service restarts; each is sent two
// messages while it is away; then every socket comes back at once, resuming after the last event
// it saw, while 1,000 more messages go out live at 500/s. Measures the time until every client has
// received what it missed and its sync, and the messages lost or delivered twice.
void reconnectBench(Servers& srv, const std::string& binary, int players) {
  std::vector<Player> all;
  {
    Http h(srv.api().port);
    all = signUp(h, players, "r");
    // Pairs sit at neighbouring indices so that i ^ 1 finds the partner; the player count must be
    // even.
    for (int i = 0; i + 1 < players; i += 2) befriend(h, all[i], all[i + 1]);
  }
  srv.settle();
  std::vector<long> seen(all.size(), -1);
  {
    net::io_context ioc;
    Sockets socks(ioc, {srv.all.front().port});
    std::size_t synced = 0;
    socks.open(all, [&](std::size_t who, const std::string& text, Clock::time_point) {
      auto j = json::parse(text, nullptr, false);
      if (!j.is_object()) return;
      // Keeps the highest event number seen by each player, which is the point to resume from
      // later.
      if (j.contains("seq")) seen[who] = std::max(seen[who], j["seq"].get<long>());
      // The first session ends when the last player has had their sync, so everyone has a defined
      // state before the restart.
      if (j.value("type", "") == "sync" && ++synced == all.size()) ioc.stop();
    }, [] {});
    ioc.run();
    // The restart: every socket drops.
    kill(srv.all.front().pid, SIGTERM);
    int status = 0;
    // Waiting for the exit keeps two processes from using the same data folder at once.
    waitpid(srv.all.front().pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      std::printf("reconnect: the stopped service did not end cleanly (status %d)\n", status);
  }
  auto restart = Clock::now();
  // The new process gets a new port, so later connections read it from srv again. Storing it there
  // also lets main stop the right process.
  srv.all.front() = startServer(binary, srv.all.front().dir);
  std::printf("reconnect: service back %.0f ms after the stop was asked\n", msSince(restart, Clock::now()));
  srv.settle();
  // Two messages to every player while they are away.
  std::vector<std::set<std::string>> owed(all.size());
  {
    Http h(srv.api().port);
    for (int round = 0; round < 2; ++round)
      for (std::size_t i = 0; i < all.size(); ++i) {
        std::size_t to = i ^ 1;
        std::string text = "gap:" + std::to_string(round) + ":" + std::to_string(i);
        h.call("POST", "/dm/" + all[to].id, json{{"text", text}}, all[i].token);
        // Noted after the call returns, and a refused request throws, so these texts were accepted
        // by the service.
        owed[to].insert(text);
      }
  }
  net::io_context ioc;
  Sockets socks(ioc, {srv.all.front().port});
  Poster poster(ioc, srv.api().port, 16);
  // Counts arrivals by text, so a loss is a missing key and a double delivery is a count above 1.
  std::vector<std::map<std::string, int>> got(all.size());
  std::vector<bool> synced(all.size(), false);
  std::vector<double> caughtUp(all.size(), -1);
  std::size_t caught = 0, resets = 0;
  long liveSent = 0;
  auto start = Clock::now();
  // Marks a player as caught up once, when the sync and every text owed so far have arrived. Live
  // messages add to what is owed, so a player still catching up has to receive those too.
  auto check = [&](std::size_t who, Clock::time_point at) {
    if (caughtUp[who] >= 0 || !synced[who]) return;
    for (const auto& t : owed[who])
      if (!got[who].count(t)) return;
    caughtUp[who] = msSince(start, at);
    ++caught;
  };
  socks.open(
      all,
      [&](std::size_t who, const std::string& text, Clock::time_point at) {
        auto j = json::parse(text, nullptr, false);
        if (!j.is_object()) return;
        auto type = j.value("type", "");
        if (type == "sync") {
          synced[who] = true;
          if (j.value("reset", false)) ++resets;
        } else if (type == "dm" && j["message"]["to"] == all[who].id) {
          ++got[who][j["message"]["text"].get<std::string>()];
        }
        check(who, at);
      },
      [] {}, seen);
  // Live messages while the sockets come back.
  paced(ioc, std::chrono::microseconds(2000), 2, [&](long n) {
    std::size_t from = static_cast<std::size_t>(n) % all.size(), to = from ^ 1;
    std::string text = "live:" + std::to_string(n);
    // Added before the post, so the text is already owed when it arrives.
    owed[to].insert(text);
    ++liveSent;
    poster.post("/dm/" + all[to].id, all[from].token, json{{"text", text}}.dump(), from);
  }, [&] {
    for (std::size_t i = 0; i < all.size(); ++i) check(i, Clock::now());
    std::size_t have = 0, want = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      want += owed[i].size();
      for (const auto& t : owed[i]) have += got[i].count(t);
    }
    // Refused messages cannot arrive, so they are added to what was received; otherwise they would
    // hold the phase open until its time limit.
    return caught == all.size() && have + poster.failures >= want;
  });
  ioc.run();
  long owedTotal = 0, lost = 0, doubled = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    owedTotal += static_cast<long>(owed[i].size());
    for (const auto& t : owed[i])
      if (!got[i].count(t)) ++lost;
    // Arrivals beyond the first are extra: a text received three times adds 2.
    for (const auto& [t, n] : got[i]) doubled += n - 1;
  }
  // Players who did not catch up are left out of these times and show in the caught-up count
  // instead.
  Stats up;
  for (double ms : caughtUp)
    if (ms >= 0) up.add(ms);
  std::printf("reconnect: %zu clients, %zu caught up (%zu told to reload); caught up p50 %.0f ms, p99 %.0f ms, all %.0f ms; "
              "%ld messages owed (%zu in the gap, %ld live): %ld lost, %ld delivered twice, %ld refused\n",
              all.size(), caught, resets, up.pct(0.5), up.pct(0.99), up.pct(1.0), owedTotal, all.size() * 2, liveSent,
              lost, doubled, poster.failures);
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = argc > 1 ? argv[1] : "all";
  std::string binary = argc > 2 ? argv[2] : "build/hinto-service";
  int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
  int instances = std::max(1, argc > 4 ? std::atoi(argv[4]) : 1);
  // Without a shared database an instance would not know the players signed up through another
  // one.
  if (instances > 1 && !std::getenv("HINTO_DATABASE_URL")) {
    std::fprintf(stderr, "several instances need a shared database: set HINTO_DATABASE_URL\n");
    return 2;
  }
  // Ignored signals stay ignored across fork and exec, so the services start that way too.
  // startServer closes the reading end of their output pipe, and a later write there then returns
  // an error instead of ending the process by default.
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure is kept even if a later phase fails
  std::printf("%d instance(s) on %s\n", instances, std::getenv("HINTO_DATABASE_URL") ? "PostgreSQL" : "SQLite");
  // Gives each phase fresh services. An exception from the phase is printed, and the clean-up
  // still runs, so the next phase can go on.
  auto run = [&](const std::function<void(Servers&)>& fn) {
    Servers s;
    for (int i = 0; i < instances; ++i) s.all.push_back(startServer(binary));
    try {
      fn(s);
    } catch (const std::exception& e) {
      std::printf("failed: %s\n", e.what());
    }
    for (const auto& one : s.all) {
      kill(one.pid, SIGTERM);
      // The folder is removed after the process has ended, so nothing is still writing to it.
      waitpid(one.pid, nullptr, 0);
      std::filesystem::remove_all(one.dir);
    }
  };
  if (which == "presence" || which == "all") run([&](const Servers& s) { presenceBench(s, 2000, 20, 200, seconds); });
  if (which == "dm" || which == "all") run([&](const Servers& s) { dmBench(s, 1000, 500, seconds); });
  if (which == "group" || which == "all") run([&](const Servers& s) { groupBench(s, 200, 500); });
  if (which == "reconnect" || which == "all") {
    if (instances > 1) std::printf("reconnect: one instance only\n");
    else run([&](Servers& s) { reconnectBench(s, binary, 1000); });
  }
  return 0;
}
