// hinto-service: settings, store, catalogue, engine, routes, then serve until SIGINT/SIGTERM.
#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "config.hpp"
#include "engines/engine.hpp"
#include "engines/select.hpp"
#include "engines/transcriber.hpp"
#include "features/catalogue.hpp"
#include "features/routes.hpp"
#include "features/signin.hpp"
#include "http/server.hpp"
#include "features/sockets.hpp"
#include "features/social.hpp"
#include "realtime/fanout.hpp"
#include "store/social.hpp"

namespace {

using namespace hinto;

// An instance's name on the shared database, kept in its data folder: restarted on the same folder
// it knows the answers it left unfinished.
std::string instanceName(const std::string& dataDir) {
  auto path = std::filesystem::path(dataDir) / "instance-name";
  std::string name;
  // Only a first word of exactly 32 characters is accepted; a missing, empty or cut-off file falls
  // through to a new name that overwrites it.
  if (std::ifstream in(path); in >> name && name.size() == 32) return name;
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  static const char* hex = "0123456789abcdef";
  name.clear();
  // Two digits per byte, high half first, so 16 bytes give the 32 characters checked above: 0xA7
  // becomes "a7".
  for (auto c : b) name += hex[c >> 4], name += hex[c & 15];
  std::ofstream(path) << name << "\n";
  return name;
}

}  // namespace

// Exits with 0 after help or a normal stop, 2 for bad settings and 1 when a later start-up step
// fails. The locals are declared in order of need, since they are destroyed in reverse and later
// ones refer to earlier ones.
int main(int argc, char** argv) {
  using namespace hinto;
  Config cfg;
  std::string error;
  bool help = false;
  // A false result covers both a request for help and a real error; the help flag tells them
  // apart.
  if (!parseConfig(argc, argv, cfg, error, help)) {
    if (help) {
      std::cout << helpText();
      return 0;
    }
    std::cerr << "hinto-service: " << error << "\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-answer is an error value, not a signal
  // sodium_init returns 1 when it is already initialised, so only a negative result is a failure.
  // Both calls come before the random instance name is drawn and before the heartbeat thread
  // starts.
  if (sodium_init() < 0 || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::cerr << "hinto-service: cannot initialise crypto or HTTP libraries\n";
    return 1;
  }

  // The database holds account data: keep everything this process creates private to the user.
  ::umask(077);
  std::error_code ec;
  // A directory that already exists leaves ec clear, so a restart on the same folder passes.
  std::filesystem::create_directories(cfg.dataDir, ec);
  if (ec) {
    std::cerr << "hinto-service: cannot create data directory " << cfg.dataDir << ": " << ec.message() << "\n";
    return 1;
  }
  // Several beats missed: the instance is gone.
  const std::int64_t instanceStaleMs = std::int64_t{cfg.instanceExpirySeconds} * 1000;
  // Gives four and a half beats per expiry: 90 seconds is 90000 ms, and 90000 * 2 / 9 is a beat
  // every 20000 ms. Multiplying first keeps the integer division from losing precision.
  const auto beatEvery = std::chrono::milliseconds(instanceStaleMs * 2 / 9);
  store::setServerConnections(cfg.databaseConnections);
  std::unique_ptr<store::Store> db;
  std::unique_ptr<store::SocialStore> socialDb;
  try {
    // Both stores open this same target, either a file in the data folder or the database URL.
    auto file = cfg.databaseUrl.empty() ? (std::filesystem::path(cfg.dataDir) / "hinto.db").string()
                                        : cfg.databaseUrl;
    db = std::make_unique<store::Store>(file);
    // Instance names and beats are used only with a database URL; a file in the data folder goes
    // without them.
    if (!cfg.databaseUrl.empty()) {
      db->setInstance(instanceName(cfg.dataDir));
      db->beat(features::nowMs());
    }
    if (int n = db->recoverUnfinished(true, features::nowMs(), instanceStaleMs))
      std::cerr << "hinto-service: " << n << " answer(s) cut off by the last stop marked as interrupted\n";
    socialDb = std::make_unique<store::SocialStore>(file, features::uuid4);
    // This second call reads back the name the first one wrote, which puts both stores under one
    // instance.
    if (!cfg.databaseUrl.empty()) socialDb->setInstance(instanceName(cfg.dataDir), instanceStaleMs);
  } catch (const std::exception& e) {
    std::cerr << "hinto-service: cannot use the database "
              << (cfg.databaseUrl.empty() ? "in " + cfg.dataDir : std::string("server")) << ": " << e.what() << "\n";
    return 1;
  }
  if (cfg.passwordHashCost == "min")
    std::cerr << "hinto-service: WARNING: --password-hash min makes stolen password hashes cheap to crack; "
                 "use it for tests only, never with real accounts\n";

  char self[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. If the
  // link cannot be read, argv[0] stands in.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string program = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv[0]);
  features::Catalogue catalogue(cfg.catalogue.empty() ? features::defaultCataloguePath(cfg.dataDir, program)
                                                      : cfg.catalogue);
  if (!catalogue.load(error)) {
    std::cerr << "hinto-service: " << error << "\n";
    return 1;
  }

  std::unique_ptr<engines::Engine> engine;
  // An empty URL selects the offline engine; the transcriber below is chosen by the same rule.
  if (cfg.llmUrl.empty()) {
    engine = engines::makeOfflineEngine();
  } else {
    engine = engines::makeProviderEngine({cfg.llmUrl, cfg.llmModel, cfg.llmKey, cfg.llmTimeoutSeconds});
  }

  std::unique_ptr<engines::Transcriber> transcriber =
      cfg.sttUrl.empty()
          ? engines::makePocketsphinxTranscriber({cfg.sttModelDir})
          : engines::makeProviderTranscriber({cfg.sttUrl, cfg.sttModel, cfg.sttKey, cfg.sttTimeoutSeconds});
  auto media = engines::makeMediaEngines(cfg, program);
  auto pools = engines::makeEnginePools(cfg);

  std::unique_ptr<realtime::Fanout> fanout;
  try {
    fanout = cfg.databaseUrl.empty() ? realtime::makeLocalFanout() : realtime::makeServerFanout(cfg.databaseUrl);
  } catch (const std::exception& e) {
    std::cerr << "hinto-service: " << e.what() << "\n";
    return 1;
  }
  // The replay window is turned from hours into milliseconds, widened to 64 bits before
  // multiplying: 24 hours give 86400000.
  features::Social social(*socialDb, *fanout,
                          features::ReplayLimits{cfg.replayEvents, std::int64_t(cfg.replayHours) * 3600 * 1000});
  // The liveness check captures db and cfg by reference, so both must outlive sockets; they do,
  // being declared earlier in main.
  features::SocialSockets sockets(social, [&db, &cfg](const std::string& user, const std::string& session) {
    return features::sessionLive(*db, cfg, user, session);
  });
  // Sockets this instance counted before it stopped are gone; friends elsewhere learn it.
  try {
    for (const auto& user : socialDb->takeOverSockets(true, features::nowMs())) social.announcePresence(user);
  } catch (const std::exception& e) {
    std::cerr << "hinto-service: cannot clear the last run's presence: " << e.what() << "\n";
    return 1;
  }
  // With a database URL the guard is built on the store; otherwise it stands alone.
  auto signIn = cfg.databaseUrl.empty() ? std::make_unique<features::SignInGuard>()
                                         : std::make_unique<features::SignInGuard>(*db);
  features::dummyPasswordHash(cfg);  // made now, so the first unknown e-mail costs no extra time
  // The pointers taken with get() stay owned by locals declared above, which therefore outlive the
  // router and the server.
  features::Services services{cfg, *db, catalogue, *engine, *fanout, social, *signIn, transcriber.get(), media.engines.get(), pools.get()};
  http::Router router;
  features::addAllRoutes(router, services);

  http::ServerOptions opt;
  opt.host = cfg.host;
  opt.port = cfg.port;
  opt.workerThreads = cfg.workerThreads;
  opt.maxConnections = cfg.maxConnections;
  opt.maxConnectionsPerPeer = cfg.maxConnectionsPerPeer;
  opt.headTimeout = std::chrono::seconds(cfg.headTimeoutSeconds);
  opt.shutdownGrace = std::chrono::seconds(cfg.shutdownGraceSeconds);
  opt.bodyLimit = [&cfg](const std::string& path) { return bodyLimitFor(cfg, path); };
  opt.smallBody = cfg.maxBodyBytes;
  // A request counts as authorised when its bearer token resolves to a non-empty user id.
  opt.authorizeBody = [&db, &cfg](const http::Request& r) {
    return !features::userIdForToken(*db, cfg, features::bearerToken(r)).empty();
  };
  // The token comes from the query because browsers cannot set an Authorization header on a
  // WebSocket. An unknown token yields an empty user and session; otherwise the token's hash, not
  // the token, becomes the socket's session.
  opt.authorizeUpgrade = [&db, &cfg](const http::Request& r) {
    std::string token = r.queryValue("token");
    std::string user = features::userIdForToken(*db, cfg, token);
    return http::SocketOwner{user, user.empty() ? std::string() : features::hashToken(token)};
  };
  // Each WebSocket session keeps a reference to this handler, so sockets must outlive them.
  opt.sockets = &sockets;
  http::Server server(opt, [&router](http::Request& r) { return router.dispatch(r); });
  if (!server.listen(error)) {
    std::cerr << "hinto-service: " << error << "\n";
    return 1;
  }
  // The port is asked of the server after listen succeeded, not taken from the settings. std::endl
  // flushes, so a process reading this output through a pipe sees the line at once.
  std::cout << "listening on " << cfg.host << ":" << server.port() << std::endl;
  std::cerr << "hinto-service: data in " << (cfg.databaseUrl.empty() ? cfg.dataDir : "the database server") << ", catalogue " << catalogue.path() << ", answers by "
            << (cfg.llmUrl.empty() ? std::string("the offline responder") : cfg.llmUrl) << "\n";
  // Each engine as it is, not as configured: a missing model shows here and in GET /health.
  const auto states = features::engineStates(services);
  for (const auto& [name, e] : states.items()) {
    std::cerr << "hinto-service: engine " << name << ": " << e.value("by", "") << ", " << e.value("state", "");
    if (e.contains("detail")) std::cerr << " (" << e["detail"].get<std::string>() << ")";
    std::cerr << "\n";
  }
  std::thread beats;
  std::mutex beatMu;
  std::condition_variable beatStop;
  bool stopping = false;
  if (!cfg.databaseUrl.empty()) {
    // Alive for the other instances; answers of an instance that stopped beating get recovered.
    beats = std::thread([&] {
      std::unique_lock lk(beatMu);
      // wait_for returns the value of stopping: false after a full interval, which runs a beat,
      // and true on shutdown, which ends the loop. The lock is released only while waiting, so a
      // stop waits for a running round to finish.
      while (!beatStop.wait_for(lk, beatEvery, [&] { return stopping; })) {
        // An exception leaving the thread would end the process; caught here, a failed round is
        // logged and the next interval tries again.
        try {
          db->beat(features::nowMs());
          // Passing false marks a periodic round, where start-up passed true.
          if (int n = db->recoverUnfinished(false, features::nowMs(), instanceStaleMs))
            std::cerr << "hinto-service: " << n << " answer(s) of a stopped instance marked as interrupted\n";
          for (const auto& user : socialDb->takeOverSockets(false, features::nowMs())) social.announcePresence(user);
        } catch (const std::exception& e) {
          std::cerr << "hinto-service: instance heartbeat failed: " << e.what() << "\n";
        }
      }
    });
  }
  // Blocks for as long as the server serves; everything below is shutdown.
  server.run();
  // Before the server goes: a job still running answers through the server's loop.
  pools->stop();
  sockets.stop();
  // The thread exists only with a database URL. It uses db, socialDb and social by reference, so
  // it has to be joined before main returns and destroys them.
  if (beats.joinable()) {
    {
      // Setting the flag under the mutex keeps the notification from slipping in between the
      // thread's check of stopping and its wait, which would delay the stop by a whole interval.
      std::lock_guard lk(beatMu);
      stopping = true;
    }
    beatStop.notify_all();
    beats.join();
  }
  curl_global_cleanup();
  return 0;
}
