// The update manifest and the two legal pages.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "features/routes.hpp"

namespace hinto::features {

namespace {

// Returns nothing if the file cannot be opened, but an empty string for an empty file. Binary mode
// keeps the bytes as they are on disk.
std::optional<std::string> readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Reads the manifest on each request, so a replaced file takes effect without a restart.
http::Reply updates(Services& s, http::Request&) {
  auto body = readFile(std::filesystem::path(s.config.dataDir) / "updates" / "latest.json");
  // A missing and an empty manifest are answered alike, with 204 and no body.
  if (!body || body->empty()) return http::Reply{204, "", "", {}, {}, {}};
  // An operator typo must not be served as a manifest.
  if (json::parse(*body, nullptr, false).is_discarded())
    return jsonReply(404, json{{"error", "The update manifest is not valid JSON."}});
  http::Reply r;
  // Sends the file's own text; the parse above serves only as a check and its result is dropped.
  r.body = std::move(*body);
  // Caches may keep a copy but must ask again before using it.
  r.headers.emplace_back("Cache-Control", "no-cache");
  return r;
}

// Ends inside an open title element, which kStyle closes before it opens the body. The pieces only
// form valid HTML in the order in which page joins them.
const char* const kPageStart =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width, initial-scale=1\"><title>";
const char* const kStyle =
    "</title><style>body{font-family:system-ui,sans-serif;max-width:46rem;margin:2rem auto;padding:0 1rem;"
    "line-height:1.5;color:#222}h1{font-size:1.6rem}</style></head><body>";

// This text makes statements about the code, such as Argon2id for passwords (hashPassword) and
// hashed session tokens (issueSession). Whoever changes what is stored or sent out must change it
// too.
const char* const kPrivacy = R"(<h1>Privacy Policy</h1>
<p>This Hinto service is run by its operator on their own machine. It keeps only what the app needs to work:</p>
<ul>
<li><b>Account</b>: your e-mail address, display name, friend code and settings (persona, privacy switches). Your password is stored only as an Argon2id hash; session tokens only as hashes.</li>
<li><b>Conversations</b>: your questions, any screenshot you attach, the answers, and their titles, so that you can reopen them.</li>
<li><b>Game profiles and game requests</b> that you save or send.</li>
<li><b>Usage counters</b> per day, to apply the daily allowance.</li>
</ul>
<p>When the operator has connected an answer model, your question, the conversation so far, the screenshot and your game context are sent to that model's provider to produce the answer. Without one, nothing leaves this service.</p>
<p>Deleting your account in the app's settings removes all of the above at once.</p>
)";

// Like kPrivacy, only the inside of the body; page adds the frame around it.
const char* const kTerms = R"(<h1>Terms of Service</h1>
<p>Hinto answers questions about games with help from an automated assistant. Answers can be wrong or incomplete; use them at your own judgement.</p>
<p>Use the service fairly: daily allowances apply to questions and game requests. Do not use it to harass other players or to send unlawful content.</p>
<p>You can stop using the service and delete your account at any time from the app's settings.</p>
)";

// The name selects the operator's file, so "privacy" looks for legal/privacy.html in the data
// directory. That file is sent whole, without the built-in frame or style, and so has to be a
// complete document.
http::Reply page(Services& s, const char* name, const char* title, const char* builtIn) {
  http::Reply r;
  r.contentType = "text/html; charset=utf-8";
  // The operator can replace a page with their own file.
  if (auto own = readFile(std::filesystem::path(s.config.dataDir) / "legal" / (std::string(name) + ".html"))) {
    r.body = std::move(*own);
    return r;
  }
  r.body = std::string(kPageStart) + title + kStyle + builtIn + "</body></html>";
  return r;
}

}  // namespace

void addPageRoutes(http::Router& r, Services& s) {
  r.add("GET", "/updates/latest.json", handler(s, updates));
  // The legal pages are registered without handler, as page neither refuses nor uses the store.
  // The name is a literal here and not taken from the request, so a client cannot choose which
  // file is read.
  r.add("GET", "/legal/privacy", [&s](http::Request&) { return page(s, "privacy", "Privacy Policy", kPrivacy); });
  r.add("GET", "/legal/terms", [&s](http::Request&) { return page(s, "terms", "Terms of Service", kTerms); });
}

}  // namespace hinto::features
