/*
 * Builds the service step by step into one Parts object and runs it. The steps lean on each other
 * through plain references and pointers: the stores come first, realtime and the routes are built
 * on them, and listen() and describe() use what those left behind. An empty database URL selects
 * the single-instance form throughout, with a local file, local fanout and no heartbeat; a URL
 * selects the shared form. serve() blocks in the server's loop and then stops the background work
 * while all the parts still exist.
 */
#include "app.hpp"

#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/serial_worker.hpp"
#include "engines/engine.hpp"
#include "engines/select.hpp"
#include "engines/transcriber.hpp"
#include "features/catalogue.hpp"
#include "features/routes.hpp"
#include "features/signin.hpp"
#include "features/sockets.hpp"
#include "features/social.hpp"
#include "http/server.hpp"
#include "realtime/fanout.hpp"
#include "store/social.hpp"

namespace hinto {

namespace {

// An instance's name on the shared database, kept in its data folder: restarted on the same folder
// it knows the answers it left unfinished.
std::string instanceName(const std::string& dataDir) {
  auto path = std::filesystem::path(dataDir) / "instance-name";
  std::string name;
  // Reading with >> takes one word and drops the line end, so exactly 32 characters must remain; a
  // missing, empty or cut-off file leads to a new name.
  if (std::ifstream in(path); in >> name && name.size() == 32) return name;
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  static const char* hex = "0123456789abcdef";
  name.clear();
  // Two digits for each byte, high half first: 0xa7 becomes "a7". Sixteen bytes give the 32
  // characters the check above expects.
  for (auto c : b) name += hex[c >> 4], name += hex[c & 15];
  // The temporary stream closes at the end of this statement. openDatabase() calls this function
  // once for each store, and the second call reads back the name written here.
  std::ofstream(path) << name << "\n";
  return name;
}

}  // namespace

// Declared in the order they are made: each may use the ones above it, and goes before them.
struct App::Parts {
  std::unique_ptr<store::Store> db;
  std::unique_ptr<store::SocialStore> socialDb;
  std::unique_ptr<features::Catalogue> catalogue;
  std::unique_ptr<engines::Engine> engine;
  std::unique_ptr<engines::Transcriber> transcriber;
  engines::MediaSet media;
  std::unique_ptr<engines::EnginePools> pools;
  std::unique_ptr<realtime::Fanout> fanout;
  std::unique_ptr<features::Social> social;
  std::unique_ptr<features::SocialSockets> sockets;
  std::unique_ptr<features::SignInGuard> signIn;
  std::unique_ptr<features::Services> services;
  http::Router router;
  std::unique_ptr<http::Server> server;
  // Last, so destroyed first: its destructor joins the thread, whose tick uses db, socialDb and
  // social.
  base::SerialWorker heartbeat{"instance heartbeat"};
};

App::App(Config cfg, std::string program)
    : cfg_(std::move(cfg)), program_(std::move(program)), parts_(std::make_unique<Parts>()) {}

// Defined here because destroying the unique_ptr needs the complete Parts, which the header only
// declares.
App::~App() = default;

bool App::makeDataDir(std::string& error) {
  // The database holds account data: keep everything this process creates private to the user.
  ::umask(077);
  std::error_code ec;
  // With the mask above, a new folder gets mode 0700. One that already exists is not an error and
  // keeps the mode it has.
  std::filesystem::create_directories(cfg_.dataDir, ec);
  if (ec) {
    error = "cannot create data directory " + cfg_.dataDir + ": " + ec.message();
    return false;
  }
  return true;
}

// Several beats missed: the instance is gone.
static std::int64_t instanceStaleMs(const Config& cfg) { return std::int64_t{cfg.instanceExpirySeconds} * 1000; }

bool App::openDatabase(std::string& error) {
  auto& p = *parts_;
  store::setServerConnections(cfg_.databaseConnections);
  try {
    // Both stores below open this same database, either the file in the data folder or the server.
    auto file = cfg_.databaseUrl.empty() ? (std::filesystem::path(cfg_.dataDir) / "hinto.db").string()
                                         : cfg_.databaseUrl;
    p.db = std::make_unique<store::Store>(file);
    // On a shared database this instance is named and has beaten once before it looks for
    // unfinished answers, since that search goes by instance and by age of the beat.
    if (!cfg_.databaseUrl.empty()) {
      p.db->setInstance(instanceName(cfg_.dataDir));
      p.db->beat(features::nowMs());
    }
    // True here, at start, takes in the answers this instance left at its last stop. The heartbeat
    // passes false, because by then its own unfinished answers may still be running.
    if (int n = p.db->recoverUnfinished(true, features::nowMs(), instanceStaleMs(cfg_)))
      std::cerr << "hinto-service: " << n << " answer(s) cut off by the last stop marked as interrupted\n";
    p.socialDb = std::make_unique<store::SocialStore>(file, features::uuid4);
    if (!cfg_.databaseUrl.empty()) p.socialDb->setInstance(instanceName(cfg_.dataDir), instanceStaleMs(cfg_));
  } catch (const std::exception& e) {
    error = "cannot use the database " + (cfg_.databaseUrl.empty() ? "in " + cfg_.dataDir : std::string("server")) +
            ": " + e.what();
    return false;
  }
  if (cfg_.passwordHashCost == "min")
    std::cerr << "hinto-service: WARNING: --password-hash min makes stolen password hashes cheap to crack; "
                 "use it for tests only, never with real accounts\n";
  return true;
}

bool App::loadCatalogue(std::string& error) {
  parts_->catalogue = std::make_unique<features::Catalogue>(
      cfg_.catalogue.empty() ? features::defaultCataloguePath(cfg_.dataDir, program_) : cfg_.catalogue);
  return parts_->catalogue->load(error);
}

// An empty URL picks the built-in engine for answers and for speech recognition separately, so one
// can be local while the other is a provider.
void App::makeEngines() {
  auto& p = *parts_;
  p.engine = cfg_.llmUrl.empty()
                 ? engines::makeOfflineEngine()
                 : engines::makeProviderEngine({cfg_.llmUrl, cfg_.llmModel, cfg_.llmKey, cfg_.llmTimeoutSeconds});
  p.transcriber = cfg_.sttUrl.empty() ? engines::makePocketsphinxTranscriber({cfg_.sttModelDir})
                                      : engines::makeProviderTranscriber(
                                            {cfg_.sttUrl, cfg_.sttModel, cfg_.sttKey, cfg_.sttTimeoutSeconds});
  p.media = engines::makeMediaEngines(cfg_, program_);
  p.pools = engines::makeEnginePools(cfg_);
}

bool App::startRealtime(std::string& error) {
  auto& p = *parts_;
  try {
    p.fanout = cfg_.databaseUrl.empty() ? realtime::makeLocalFanout() : realtime::makeServerFanout(cfg_.databaseUrl);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  // Widened to 64 bits before multiplying: the 8760 hours the settings allow are 31,536,000,000
  // ms, too many for a 32-bit int.
  p.social = std::make_unique<features::Social>(
      *p.socialDb, *p.fanout, features::ReplayLimits{cfg_.replayEvents, std::int64_t(cfg_.replayHours) * 3600 * 1000});
  // The callback keeps a bare pointer to the store and to this App. Both outlive it: sockets is
  // declared after db, and cfg_ before parts_.
  p.sockets = std::make_unique<features::SocialSockets>(
      *p.social, [db = p.db.get(), this](const std::string& user, const std::string& session) {
        return features::sessionLive(*db, cfg_, user, session);
      });
  // Sockets this instance counted before it stopped are gone; friends elsewhere learn it.
  try {
    // Needs p.social to announce through, and has to run before listen(), while no socket of this
    // run has been counted yet.
    for (const auto& user : p.socialDb->takeOverSockets(true, features::nowMs())) p.social->announcePresence(user);
  } catch (const std::exception& e) {
    error = std::string("cannot clear the last run's presence: ") + e.what();
    return false;
  }
  return true;
}

void App::makeRoutes() {
  auto& p = *parts_;
  p.signIn = cfg_.databaseUrl.empty() ? std::make_unique<features::SignInGuard>()
                                      : std::make_unique<features::SignInGuard>(*p.db);
  features::dummyPasswordHash(cfg_);  // made now, so the first unknown e-mail costs no extra time
  // Dereferences the earlier parts, so the database, catalogue, engine and realtime steps must
  // have succeeded. The last three go in as plain pointers; Parts remains their owner.
  p.services = std::make_unique<features::Services>(features::Services{
      cfg_, *p.db, *p.catalogue, *p.engine, *p.fanout, *p.social, *p.signIn, p.transcriber.get(),
      p.media.engines.get(), p.pools.get()});
  features::addAllRoutes(p.router, *p.services);
}

bool App::listen(std::string& error) {
  auto& p = *parts_;
  http::ServerOptions opt;
  opt.host = cfg_.host;
  opt.port = cfg_.port;
  opt.workerThreads = cfg_.workerThreads;
  opt.maxConnections = cfg_.maxConnections;
  opt.maxConnectionsPerPeer = cfg_.maxConnectionsPerPeer;
  opt.headTimeout = std::chrono::seconds(cfg_.headTimeoutSeconds);
  opt.shutdownGrace = std::chrono::seconds(cfg_.shutdownGraceSeconds);
  opt.bodyLimit = [this](const std::string& path) { return bodyLimitFor(cfg_, path); };
  opt.smallBody = cfg_.maxBodyBytes;
  // A missing or unknown token gives an empty user id, and with it the answer false.
  opt.authorizeBody = [db = p.db.get(), this](const http::Request& r) {
    return !features::userIdForToken(*db, cfg_, features::bearerToken(r)).empty();
  };
  // Browsers cannot set an Authorization header on a WebSocket, so the token comes in the query
  // here. The owner carries the token's hash as its session, not the token; an unknown token
  // leaves both fields empty.
  opt.authorizeUpgrade = [db = p.db.get(), this](const http::Request& r) {
    std::string token = r.queryValue("token");
    std::string user = features::userIdForToken(*db, cfg_, token);
    return http::SocketOwner{user, user.empty() ? std::string() : features::hashToken(token)};
  };
  opt.sockets = p.sockets.get();
  // The server calls the router through a pointer into Parts, where the router is declared earlier
  // and therefore goes later.
  p.server = std::make_unique<http::Server>(opt, [router = &p.router](http::Request& r) { return router->dispatch(r); });
  return p.server->listen(error);
}

void App::describe() const {
  auto& p = *parts_;
  // The port is asked of the server, not the settings: with port 0 this line is where the chosen
  // one appears. endl flushes, so a program reading through a pipe gets it at once.
  std::cout << "listening on " << cfg_.host << ":" << p.server->port() << std::endl;
  std::cerr << "hinto-service: data in " << (cfg_.databaseUrl.empty() ? cfg_.dataDir : "the database server")
            << ", catalogue " << p.catalogue->path() << ", answers by "
            << (cfg_.llmUrl.empty() ? std::string("the offline responder") : cfg_.llmUrl) << "\n";
  // Each engine as it is, not as configured: a missing model shows here and in GET /health.
  const auto states = features::engineStates(*p.services);
  for (const auto& [name, e] : states.items()) {
    std::cerr << "hinto-service: engine " << name << ": " << e.value("by", "") << ", " << e.value("state", "");
    if (e.contains("detail")) std::cerr << " (" << e["detail"].get<std::string>() << ")";
    std::cerr << "\n";
  }
}

void App::startHeartbeat() {
  // Without a shared database there is no other instance to tell or to recover from.
  if (cfg_.databaseUrl.empty()) return;
  auto& p = *parts_;
  // The period is two ninths of the expiry, so four beats fit inside it: an expiry of 90 s gives
  // one every 20 s, and the smallest allowed, 2 s, one every 444 ms.
  const std::int64_t staleMs = instanceStaleMs(cfg_);
  // Alive for the other instances; answers of an instance that stopped beating get recovered.
  p.heartbeat.every(std::chrono::milliseconds(staleMs * 2 / 9), [&p, staleMs] {
    // A failure costs the rest of this beat only, and the next period tries again. The beat goes
    // first, so trouble in the recovery steps does not keep this instance from showing that it is
    // alive.
    try {
      p.db->beat(features::nowMs());
      if (int n = p.db->recoverUnfinished(false, features::nowMs(), staleMs))
        std::cerr << "hinto-service: " << n << " answer(s) of a stopped instance marked as interrupted\n";
      for (const auto& user : p.socialDb->takeOverSockets(false, features::nowMs())) p.social->announcePresence(user);
    } catch (const std::exception& e) {
      std::cerr << "hinto-service: instance heartbeat failed: " << e.what() << "\n";
    }
  });
}

void App::serve() {
  auto& p = *parts_;
  p.server->run();
  // Before the server goes: a job still running answers through the server's loop.
  p.pools->stop();
  p.sockets->stop();
  // Waits for a tick in progress, so no presence is announced from this thread after serve()
  // returns.
  p.heartbeat.stop();
}

// Call it before any other thread starts, as curl_global_init() asks for. sodium_init() answers 1
// when it was already done, hence the test for >= 0.
bool initProcess() {
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-answer is an error value, not a signal
  return sodium_init() >= 0 && curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

// Belongs after the App is destroyed, when no thread of its can still be inside libcurl.
void endProcess() { curl_global_cleanup(); }

}  // namespace hinto
