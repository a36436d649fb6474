#pragma once
// Registration of every endpoint group on the router.
#include "features/common.hpp"
#include "http/router.hpp"

namespace hinto::features {

void addAccountRoutes(http::Router& r, Services& s);
void addGameRoutes(http::Router& r, Services& s);
void addConversationRoutes(http::Router& r, Services& s);
void addChatRoutes(http::Router& r, Services& s);
void addPageRoutes(http::Router& r, Services& s);
void addMediaRoutes(http::Router& r, Services& s);
void addFriendRoutes(http::Router& r, Services& s);
void addDirectRoutes(http::Router& r, Services& s);
void addGroupRoutes(http::Router& r, Services& s);
void addSteamRoutes(http::Router& r, Services& s);
void addTranscribeRoutes(http::Router& r, Services& s);
void addHealthRoutes(http::Router& r, Services& s);
// Each engine's state as GET /health answers it, keyed speech, hud, video, transcription, answers.
json engineStates(Services& s);

inline void addAllRoutes(http::Router& r, Services& s) {
  addAccountRoutes(r, s);
  addGameRoutes(r, s);
  addConversationRoutes(r, s);
  addChatRoutes(r, s);
  addPageRoutes(r, s);
  addMediaRoutes(r, s);
  addFriendRoutes(r, s);  // before the direct routes: /dm/unread is not a peer
  addDirectRoutes(r, s);
  addGroupRoutes(r, s);
  addSteamRoutes(r, s);
  addTranscribeRoutes(r, s);
  addHealthRoutes(r, s);
}

// The binder used by every group: runs the handler with refusals turned into replies.
template <class Fn>
http::Handler handler(Services& s, Fn fn) {
  return [&s, fn](http::Request& req) { return guarded([&] { return fn(s, req); }); };
}

}  // namespace hinto::features
