#pragma once
// Test helpers: the real hinto-service started on a free loopback port with a fresh data
// directory, a small libcurl client, and a fake OpenAI-compatible provider on loopback.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hinto::test {

using json = nlohmann::json;

struct Response {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  json data;                                   // parsed body, or null
};

// True when the tests run against the shared-database store: HINTO_TEST_PG_URL_FILE names a file
// holding the URL of a private server (scripts/pg-server). Each data directory then gets its own
// schema on that server, so a restart on the same directory finds the same data.
bool onServer();
// The database a service on this data directory uses: its schema's URL, or the SQLite file.
std::string databaseFor(const std::string& dataDir);

class Service {
 public:
  // extraArgs are appended to the command line; env entries are set for the child only. With a
  // dataDir the service uses (and leaves) that directory instead of a fresh one of its own.
  explicit Service(std::vector<std::string> extraArgs = {}, std::map<std::string, std::string> env = {},
                   std::string dataDir = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  const std::string& dataDir() const { return dataDir_; }
  std::string database() const { return databaseFor(dataDir_); }
  bool running();  // process still alive
  int terminate();  // SIGTERM, answers the exit status
  void kill();       // SIGKILL, as a crash or power loss would end it
  int pid() const { return pid_; }

  Response call(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt,
                const std::string& token = "", const std::map<std::string, std::string>& headers = {});
  Response raw(const std::string& method, const std::string& path, const std::string& body,
               const std::map<std::string, std::string>& headers = {});
  // Signs up (display name from the e-mail) and answers the token.
  std::string signup(const std::string& email, const std::string& password = "correct horse");

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string dataDir_;
  bool ownDataDir_ = true;
};

// A raw TCP connection to 127.0.0.1:port for what libcurl hides (upgrades, keep-alive, hanging up);
// -1 when it cannot connect.
int connectLoopback(int port);
// Reads from fd until `end` has arrived, the peer closes, or about a minute has passed.
std::string readUntil(int fd, const std::string& end);

// The "data:" events of a /chat answer, parsed; non-JSON payloads are kept as {"raw": text}.
std::vector<json> events(const std::string& streamBody);
std::string joinedDeltas(const std::vector<json>& evs);
// A fresh temporary directory, removed by the destructor.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
};

// A whole file's bytes (empty when unreadable), and bytes as standard Base64.
std::string readFile(const std::string& path);
std::string base64(const std::string& bytes);
// A file of service/test/fixtures, and a JPEG as the data URL the routes take.
std::string fixture(const std::string& name);
std::string jpegUrl(const std::string& jpeg);

// Strict UTF-8 check (no overlong forms, surrogates or cut sequences).
bool validUtf8(const std::string& s);

class FakeProvider {
 public:
  enum class Mode { Stream, DieMidway, Refuse, Hang, Json };
  struct Seen {
    std::string requestLine;
    std::map<std::string, std::string> headers;
    std::string body;
  };

  explicit FakeProvider(Mode mode, std::vector<std::string> pieces = {"Go ", "left ", "at the **fork**."});
  // Mode::Json: any other web API on loopback; `respond` answers a status and a JSON body per request.
  using Responder = std::function<std::pair<int, std::string>(const Seen&)>;
  explicit FakeProvider(Responder respond);
  ~FakeProvider();
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen();
  bool hungUpOn() const { return hungUpOn_; }  // the service closed a request the model left silent

 private:
  void serve();
  void answer(int fd);
  void listenLoopback();
  Mode mode_;
  std::vector<std::string> pieces_;
  Responder respond_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hungUpOn_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

}  // namespace hinto::test
