/*
 * Runs the real service as a child process, talks to it over HTTP and stands in for the web APIs
 * it calls. A Service forks the binary, learns its port from the first line it prints, and sends
 * requests through call, which adds the JSON and token headers and hands over to raw. A
 * FakeProvider answers on its own thread, one connection at a time, and records each complete
 * request under a mutex before replying, so a test that has seen the reply also finds the request
 * in seen(). The destructors stop the process or thread before releasing what it uses.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sodium.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "store/db.hpp"

namespace hinto::test {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string base64(const std::string& bytes) {
  // The encoded length counts a terminating NUL, which the resize below drops: 3 bytes need 5 here
  // and leave 4 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string fixture(const std::string& name) { return readFile(std::string(HINTO_TEST_FIXTURES) + "/" + name); }

std::string jpegUrl(const std::string& jpeg) { return "data:image/jpeg;base64," + base64(jpeg); }

namespace {

// libcurl may deliver a body in several pieces, so each is appended. Returning any other count
// than the one received would abort the transfer.
size_t collect(char* p, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(p, s * n);
  return s * n;
}

// Called by libcurl once per header line. The status line has no colon and is skipped,
// "Content-Type: text/plain" is stored as content-type, and a repeated header keeps its last
// value.
size_t collectHeader(char* p, size_t s, size_t n, void* u) {
  std::string line(p, s * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(u))[name] = value;
  }
  return s * n;
}

}  // namespace

namespace {
std::string serverBaseUrl() {
  const char* file = std::getenv("HINTO_TEST_PG_URL_FILE");
  if (!file || !*file) return {};
  std::ifstream f(file);
  std::string url;
  std::getline(f, url);
  // A file that is named but yields no URL is an error, since an empty result would quietly switch
  // the tests to SQLite.
  if (url.empty()) throw std::runtime_error(std::string("no database server URL in ") + file);
  return url;
}
}  // namespace

bool onServer() { return !serverBaseUrl().empty(); }

std::string databaseFor(const std::string& dataDir) {
  auto base = serverBaseUrl();
  if (base.empty()) return dataDir + "/hinto.db";
  char schema[32];
  // The same directory text hashes to the same schema name within a test run, which lets a
  // restarted service find its data. The name is "t_" plus 16 hex digits, 18 characters, so it
  // fits the buffer.
  std::snprintf(schema, sizeof schema, "t_%016zx", std::hash<std::string>{}(dataDir));
  store::Db(base).exec(std::string("CREATE SCHEMA IF NOT EXISTS ") + schema);
  // %3D is an encoded "=", so the server receives -csearch_path=<schema> and unqualified table
  // names resolve inside that schema.
  return base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
}

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a string
  // literal.
  char tmpl[] = "/tmp/hinto-service-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TempDir::~TempDir() {
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

Service::Service(std::vector<std::string> extraArgs, std::map<std::string, std::string> env, std::string dataDir) {
  if (dataDir.empty()) {
    char tmpl[] = "/tmp/hinto-service-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dataDir_ = tmpl;
  } else {
    dataDir_ = dataDir;
    ownDataDir_ = false;
  }
  // Port 0 lets the kernel choose a free port, so several services can run at once. The chosen
  // port is read back from the output below.
  std::vector<std::string> args = {HINTO_SERVICE_BIN, "--listen", "127.0.0.1:0", "--data-dir", dataDir_,
                                   "--password-hash", "min"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // A database URL given by the test wins over the one derived from the data directory.
  if (onServer() && !env.contains("HINTO_DATABASE_URL")) env["HINTO_DATABASE_URL"] = databaseFor(dataDir_);
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    // Nothing else of the test's goes with it: a provider's listening socket or a connection the
    // test closes must not stay open in the service.
    close_range(3, ~0U, 0);
    // Settings inherited from the developer's shell are cleared first and the test's own applied
    // after, so a test can still set any of these names.
    for (const char* v : {"HINTO_LLM_URL", "HINTO_LLM_MODEL", "HINTO_LLM_KEY", "HINTO_LISTEN", "HINTO_DATA_DIR",
                          "HINTO_CATALOGUE", "HINTO_DAILY_QUESTIONS", "HINTO_DATABASE_URL"})
      unsetenv(v);
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers or
    // flushing the stdio buffers it copied from the test.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies early shows up as end of file. Otherwise
  // the loop would wait out its 60 seconds.
  close(out[1]);
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The line can arrive in pieces, so reading goes on until a newline, end of file or the
  // deadline.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  auto colon = line.rfind(':');
  if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
    // A constructor that throws gets no destructor call, so the child has to be stopped here.
    terminate();
    throw std::runtime_error("service did not start: " + line);
  }
  port_ = std::atoi(line.c_str() + colon + 1);
}

bool Service::running() {
  if (pid_ <= 0) return false;
  int st;
  // With WNOHANG, waitpid answers 0 only while the child is still running.
  return waitpid(pid_, &st, WNOHANG) == 0;
}

// Answers the raw wait status, to be read with WIFEXITED and its relatives, or -1 when there is no
// child. A service that ignores SIGTERM for 30 seconds is killed.
int Service::terminate() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int st = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(pid_, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      break;
    }
    usleep(20000);
  }
  // Marks the child as gone, so the destructor's call after an explicit terminate does nothing.
  pid_ = -1;
  return st;
}

void Service::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  // Waits until the process has really ended, so a new service can then be started on the same
  // directory.
  waitpid(pid_, &st, 0);
  pid_ = -1;
}

Service::~Service() {
  // The process must end first, or it could still be writing to the directory being removed.
  terminate();
  std::error_code ec;
  if (ownDataDir_) std::filesystem::remove_all(dataDir_, ec);
}

Response Service::raw(const std::string& method, const std::string& path, const std::string& body,
                      const std::map<std::string, std::string>& headers) {
  Response r;
  CURL* c = curl_easy_init();
  std::string url = base() + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Fixes the verb whatever the options below imply: POSTFIELDS alone would turn a PATCH or DELETE
  // into a POST.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "GET" && body.empty()) curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // POST, PATCH and DELETE come here even with an empty body, so they announce a length of 0. The
  // explicit size sends bodies containing NUL bytes whole, and libcurl keeps only the pointer, so
  // body must outlive the transfer.
  if (!body.empty() || method == "POST" || method == "PATCH" || method == "DELETE") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_slist* hl = nullptr;
  // curl_slist_append copies the text, so the temporary string may go. The list itself is freed
  // only after the transfer.
  for (auto& [k, v] : headers) hl = curl_slist_append(hl, (k + ": " + v).c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
  // Keeps libcurl from using signals for timeouts, which matters in a process that also runs
  // provider threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(hl);
  curl_easy_cleanup(c);
  // A transport failure is reported as the negated curl code, so a timeout (28) gives -28 and
  // cannot be mistaken for an HTTP status.
  if (rc != CURLE_OK) r.status = -static_cast<long>(rc);
  // Parsing without exceptions yields a discarded value for non-JSON text such as an event stream.
  // It becomes null, so tests can still inspect body.
  r.data = json::parse(r.body, nullptr, false);
  if (r.data.is_discarded()) r.data = nullptr;
  return r;
}

Response Service::call(const std::string& method, const std::string& path, const std::optional<json>& body,
                       const std::string& token, const std::map<std::string, std::string>& headers) {
  auto h = headers;
  // Set after copying the caller's headers, so these two replace entries of the same spelling. Use
  // raw to send something else.
  h["Content-Type"] = "application/json";
  if (!token.empty()) h["Authorization"] = "Bearer " + token;
  return raw(method, path, body ? body->dump() : std::string{}, h);
}

std::string Service::signup(const std::string& email, const std::string& password) {
  auto r = call("POST", "/auth/signup",
                json{{"email", email}, {"password", password}, {"displayName", email.substr(0, email.find('@'))}});
  // contains is false for anything but an object, so a 200 without usable JSON also ends here,
  // with the body in the message.
  if (r.status != 200 || !r.data.contains("token")) throw std::runtime_error("signup failed: " + r.body);
  return r.data["token"].get<std::string>();
}

std::vector<json> events(const std::string& streamBody) {
  std::vector<json> out;
  std::size_t start = 0;
  while (start < streamBody.size()) {
    auto end = streamBody.find('\n', start);
    // A last line without a newline still counts, so a stream cut short keeps its final event.
    if (end == std::string::npos) end = streamBody.size();
    std::string line = streamBody.substr(start, end - start);
    start = end + 1;
    if (line.rfind("data:", 0) != 0) continue;
    std::string payload = line.substr(5);
    while (!payload.empty() && payload.front() == ' ') payload.erase(0, 1);
    auto j = json::parse(payload, nullptr, false);
    // The closing "[DONE]" marker, for example, is not valid JSON and becomes {"raw": "[DONE]"}.
    out.push_back(j.is_discarded() ? json{{"raw", payload}} : j);
  }
  return out;
}

std::string joinedDeltas(const std::vector<json>& evs) {
  std::string s;
  for (auto& e : evs)
    if (e.value("type", "") == "delta") s += e.value("text", "");
  return s;
}

bool validUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation
    // byte matches no pattern and gives 0.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29, which
      // is 0xE9.
      c = (c << 6) | (cb & 0x3F);
    }
    // Smallest code point that needs each length, indexed by length. C0 80 decodes to 0, below
    // 0x80, and is rejected as overlong.
    static const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < minimum[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// The caller owns the returned descriptor and must close it.
int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

std::string readUntil(int fd, const std::string& end) {
  std::string in;
  char buf[4096];
  // Up to 600 rounds of at most 100 ms each. The whole text is searched every time, so a marker
  // split across two reads is found. The result may run past the marker, or lack it after a
  // timeout or close, so callers should check.
  for (int i = 0; i < 600 && in.find(end) == std::string::npos; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  return in;
}

FakeProvider::FakeProvider(Mode mode, std::vector<std::string> pieces) : mode_(mode), pieces_(std::move(pieces)) {
  listenLoopback();
}

// The responder runs on the provider's thread, so anything it shares with the test needs its own
// synchronisation.
FakeProvider::FakeProvider(Responder respond) : mode_(Mode::Json), respond_(std::move(respond)) { listenLoopback(); }

void FakeProvider::listenLoopback() {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 16) != 0)
    throw std::runtime_error("fake provider cannot listen");
  socklen_t len = sizeof a;
  // The bind asked for port 0, so the port actually assigned has to be read back.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last, because serve uses the listening socket at once. Clients that connect earlier
  // wait in the listen queue.
  thread_ = std::thread([this] { serve(); });
}

FakeProvider::~FakeProvider() {
  stop_ = true;
  // The thread may still be polling the socket, so it is joined before the socket is closed. When
  // idle it notices stop_ within 100 ms.
  thread_.join();
  close(listenFd_);
}

std::vector<FakeProvider::Seen> FakeProvider::seen() {
  // Answers a copy made under the lock, since the provider's thread may be adding requests
  // meanwhile.
  std::lock_guard lk(mu_);
  return seen_;
}

void FakeProvider::serve() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    // Handled on this same thread, so a further connection waits until this answer is finished. In
    // Hang mode that lasts until the peer leaves or the test ends.
    answer(fd);
    close(fd);
  }
}

void FakeProvider::answer(int fd) {
  std::string in;
  char buf[65536];
  std::size_t headerEnd = std::string::npos, need = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Collects input until the headers and the announced body are both in. A peer that closes early
  // is dropped without being recorded.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    in.append(buf, static_cast<size_t>(n));
    if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
      std::string lowerHead = in.substr(0, headerEnd);
      for (auto& c : lowerHead) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto cl = lowerHead.find("content-length:");
      // 15 is the length of "content-length:", and strtoul skips the space after it. Without that
      // header the body is taken as empty.
      need = cl == std::string::npos ? 0 : std::strtoul(lowerHead.c_str() + cl + 15, nullptr, 10);
    }
    // The 4 is the blank line's "\r\n\r\n" between headers and body.
    if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + need) break;
  }
  if (headerEnd == std::string::npos) return;
  Seen s;
  std::string head = in.substr(0, headerEnd);
  s.requestLine = head.substr(0, head.find("\r\n"));
  std::size_t pos = head.find("\r\n");
  // pos stands on the line break before each header line, hence the steps of 2. It becomes npos
  // after the last one, which ends the loop.
  while (pos != std::string::npos && pos < head.size()) {
    auto next = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      s.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    pos = next;
  }
  s.body = in.substr(headerEnd + 4, need);
  {
    std::lock_guard lk(mu_);
    seen_.push_back(s);
  }
  auto send = [fd](const std::string& t) { (void)!write(fd, t.data(), t.size()); };
  if (mode_ == Mode::Json) {
    auto [status, body] = respond_(s);
    send("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    return;
  }
  if (mode_ == Mode::Refuse) {
    std::string body = R"({"error":{"message":"invalid api key"}})";
    send("HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    return;
  }
  // No length is announced, so the client learns that the stream is over when serve closes the
  // connection.
  send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
  // With the default three pieces DieMidway sends "Go " and "left ", then closes with neither a
  // finish reason nor "[DONE]".
  std::size_t count = mode_ == Mode::DieMidway ? std::min<std::size_t>(2, pieces_.size()) : pieces_.size();
  for (std::size_t i = 0; i < count; ++i)
    send("data: " + json{{"choices", {{{"index", 0}, {"delta", {{"content", pieces_[i]}}}}}}}.dump() + "\n\n");
  if (mode_ == Mode::Hang) {
    // A model that goes silent mid-answer, until the service hangs up or the test ends.
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      // Readable with nothing to read means the peer has closed. Any bytes that do arrive are
      // discarded, and the short poll keeps stop_ checked.
      if (poll(&p, 1, 20) > 0 && read(fd, buf, sizeof buf) <= 0) {
        hungUpOn_ = true;
        return;
      }
    }
    return;
  }
  // Only a complete stream gets the finishing chunk and the end marker. DieMidway passes by and
  // returns, which cuts the answer off.
  if (mode_ == Mode::Stream) {
    send("data: " + json{{"choices", {{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}}}}.dump() +
         "\n\n");
    send("data: [DONE]\n\n");
  }
}

}  // namespace hinto::test
