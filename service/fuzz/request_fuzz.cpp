// libFuzzer target for the request path: raw bytes -> HTTP parse (the server's own limits) ->
// router -> handlers reading JSON bodies, against a fresh database with one signed-in
// player. Streamed answers run to the end into a sink. Built with -DHINTO_FUZZ=ON (clang).
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config.hpp"
#include "engines/engine.hpp"
#include "features/catalogue.hpp"
#include "features/routes.hpp"
#include "features/signin.hpp"
#include "http/server.hpp"
#include "features/social.hpp"
#include "realtime/fanout.hpp"
#include "store/social.hpp"

namespace {

using namespace hinto;

class Sink : public http::StreamWriter {
 public:
  bool write(std::string_view data) override {
    bytes += data.size();
    return true;
  }
  std::size_t bytes = 0;
};

// Both stores share one database as in the service (the social tables refer to the accounts);
// a private file in memory-backed /dev/shm when there is one.
std::string databaseFile() {
  std::string tmpl = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/hinto-fuzz-XXXXXX" : "/tmp/hinto-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  return tmpl + "/hinto.db";
}

struct World {
  Config cfg;
  std::string file = databaseFile();
  store::Store db{file};
  features::Catalogue catalogue{HINTO_SOURCE_CATALOGUE};
  std::unique_ptr<engines::Engine> engine = engines::makeOfflineEngine();
  store::SocialStore socialDb{file, features::uuid4};
  std::unique_ptr<realtime::Fanout> fanout = realtime::makeLocalFanout();
  features::Social social{socialDb, *fanout};
  features::SignInGuard signIn;
  features::Services services{cfg, db, catalogue, *engine, *fanout, social, signIn};
  http::Router router;
  std::string token = "fuzz-session-token";

  World() {
    cfg.passwordHashCost = "min";
    cfg.dailyQuestions = 0;
    std::string error;
    catalogue.load(error);
    features::addAllRoutes(router, services);
    store::User u;
    u.id = "00000000-0000-4000-8000-000000000001";
    u.email = "fuzz@example.com";
    u.displayName = "Fuzz";
    u.friendCode = "HINTO-FUZZ00";
    db.createUser(u, features::hashPassword(cfg, "correct horse"));
    db.addSession(features::hashToken(token), u.id, features::nowMs());
  }
};

World& world() {
  static World* w = [] {
    if (sodium_init() < 0) abort();
    return new World();
  }();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& w = world();
  if (size == 0) return 0;
  // The first byte decides whether the request is signed in, so deep routes are reachable.
  bool signedIn = data[0] & 1;
  std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  http::Request r;
  int status = http::parseRequest(raw, r, [&](const std::string& path) { return bodyLimitFor(w.cfg, path); });
  if (status != 0) return 0;
  r.peer = "127.0.0.1";
  if (signedIn && !r.headers.count("authorization")) r.headers["authorization"] = "Bearer " + w.token;
  auto reply = w.router.dispatch(r);
  if (reply.stream) {
    Sink sink;
    reply.stream(sink);
  }
  return 0;
}
