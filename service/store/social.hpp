#pragma once
// Friends, blocks, direct messages, groups and message images. Kept on its own SQLite connection to
// the same database file, so the social tables evolve apart from the account store; users come from
// the shared users table and everything here goes when its user is deleted.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/db.hpp"

namespace hinto::store {

struct Person {
  std::string id, displayName;
  bool hidePresence = false, hideGame = false;
};

struct Friend {
  std::string friendshipId;
  Person person;
};

struct FriendRequest {
  std::string id;
  Person person;
};

enum class RequestOutcome { Sent, Pending, Accepted, AlreadyFriends, Self, NotFound, YouBlocked, Limited };

struct RequestResult {
  RequestOutcome outcome = RequestOutcome::NotFound;
  std::string otherUserId;
};

struct RequestLimits {
  int attemptsPerDay = 100;
  int missesPerDay = 20;  // codes that name nobody: what enumeration produces
};

struct Reaction {
  std::string emoji, userId;
};

struct MessageImage {
  std::string contentType, bytes;
};

struct DirectMessage {
  std::int64_t seq = 0;
  std::string id, from, to, text, imageId;
  bool read = false, deleted = false;
  std::int64_t createdAt = 0;
  std::vector<Reaction> reactions;
};

struct Quote {
  std::string id, fromName, text;
};

struct GroupMessage {
  std::int64_t seq = 0;
  std::string id, groupId, from, fromName, text, imageId;
  std::vector<std::string> mentions;
  std::optional<Quote> replyTo;
  bool deleted = false;
  std::int64_t createdAt = 0;
  std::vector<Reaction> reactions;
};

struct Group {
  std::string id, name, owner;
  std::vector<Person> members;  // owner included, in joining order
  std::optional<Quote> pinned;
  int unread = 0, mentionUnread = 0;  // for the viewer, not counting players the viewer blocked
  std::int64_t createdAt = 0;
};

// How a player looks to others, before their privacy switches: a socket open on a live instance,
// and the game last announced.
struct Seen {
  bool online = false;
  std::optional<std::string> game;
};

// Outcome of a change that names a group: the group is unknown to the caller (404), known but the
// caller lacks the right (403), or refused because of its content (400).
enum class Access { Ok, Missing, Forbidden, Invalid };

class SocialStore {
 public:
  // newId makes the public ids of requests, friendships, messages, images and groups.
  SocialStore(const std::string& path, std::function<std::string()> newId);

  // Presence, shared by every instance on the database. An instance counts its own sockets under
  // its name (empty: alone on the database); a player is online while any live instance holds a
  // socket of theirs. An instance is live while its beat is younger than staleMs (see Store::beat).
  void setInstance(const std::string& id, std::int64_t staleMs);
  bool connectSocket(const std::string& userId, std::int64_t now);     // true: was offline everywhere
  bool disconnectSocket(const std::string& userId, std::int64_t now);  // true: now offline everywhere
  // The game of a player connected here, for every instance; true when it changed.
  bool setGame(const std::string& userId, const std::optional<std::string>& game, std::int64_t now);
  Seen seen(const std::string& userId, std::int64_t now);
  std::map<std::string, Seen> friendsSeen(const std::string& userId, std::int64_t now);  // online friends only
  // Drops the sockets counted by instances that stopped beating (and, with ownToo, those this
  // instance left before a restart); answers the players who are therefore offline everywhere.
  std::vector<std::string> takeOverSockets(bool ownToo, std::int64_t now);

  // People and friendship.
  std::optional<Person> person(const std::string& userId);
  std::vector<Friend> friends(const std::string& userId);
  std::vector<std::string> friendIds(const std::string& userId);
  bool areFriends(const std::string& a, const std::string& b);
  bool blockedEitherWay(const std::string& a, const std::string& b);
  std::vector<std::string> blockersOf(const std::string& blocked);  // who blocked the player
  RequestResult sendRequest(const std::string& from, const std::string& code, std::int64_t now,
                            std::int64_t dayStart, const RequestLimits& limits);
  std::optional<std::string> acceptRequest(const std::string& me, const std::string& requestId, std::int64_t now);
  std::optional<std::string> declineRequest(const std::string& me, const std::string& requestId);
  // A friendship of the player, or a request the player sent; answers the other person's id.
  std::optional<std::string> removeFriendOrRequest(const std::string& me, const std::string& id);
  std::vector<FriendRequest> incoming(const std::string& me);
  std::vector<FriendRequest> outgoing(const std::string& me);
  std::vector<Person> blocks(const std::string& me);
  bool block(const std::string& me, const std::string& other, std::int64_t now);  // false: no such player
  void unblock(const std::string& me, const std::string& other);

  // Direct messages, in per-conversation order.
  DirectMessage addDirect(const std::string& from, const std::string& to, const std::string& text,
                          const std::optional<MessageImage>& image, std::int64_t now);
  // nullopt when `before` names no message of this conversation.
  std::optional<std::vector<DirectMessage>> directPage(const std::string& me, const std::string& peer,
                                                       const std::string& before, int limit);
  bool hasDirectHistory(const std::string& a, const std::string& b);
  int markDirectRead(const std::string& me, const std::string& peer);  // read receipt; answers rows changed
  void markDirectSeen(const std::string& me, const std::string& peer);  // clears the unread count only
  // Per sender, only for conversations the player can open: current friends, no block either way.
  std::map<std::string, int> directUnread(const std::string& me);
  std::optional<DirectMessage> directMessage(const std::string& id);
  std::vector<Reaction> toggleDirectReaction(const std::string& messageId, const std::string& user,
                                             const std::string& emoji, std::int64_t now);
  void deleteDirect(const std::string& messageId);

  // Images, readable only by whoever may read a message that carries them.
  std::optional<MessageImage> imageFor(const std::string& user, const std::string& imageId);

  // Groups.
  std::string createGroup(const std::string& owner, const std::string& name, const std::vector<std::string>& members,
                          std::int64_t now);
  std::optional<Group> group(const std::string& groupId, const std::string& viewer);
  std::vector<Group> groupsOf(const std::string& user);
  bool isMember(const std::string& groupId, const std::string& user);
  std::vector<std::string> memberIds(const std::string& groupId);
  Access groupAccess(const std::string& groupId, const std::string& user, bool ownerOnly);
  void renameGroup(const std::string& groupId, const std::string& name);
  bool addMember(const std::string& groupId, const std::string& user, std::int64_t now);  // false: already in
  bool removeMember(const std::string& groupId, const std::string& user);                 // false: not in
  void leaveGroup(const std::string& groupId, const std::string& user);  // an owner hands over or ends it
  void deleteGroup(const std::string& groupId);
  GroupMessage addGroupMessage(const std::string& groupId, const std::string& from, const std::string& fromName,
                               const std::string& text, const std::optional<MessageImage>& image,
                               const std::vector<std::string>& mentions, const std::optional<Quote>& replyTo,
                               std::int64_t now);
  std::optional<std::vector<GroupMessage>> groupPage(const std::string& groupId, const std::string& before,
                                                     int limit);
  std::optional<GroupMessage> groupMessage(const std::string& id);
  std::vector<Reaction> toggleGroupReaction(const std::string& messageId, const std::string& user,
                                            const std::string& emoji, std::int64_t now);
  bool deleteGroupMessage(const std::string& messageId);  // answers whether it was the pinned one
  void pin(const std::string& groupId, const std::optional<std::string>& messageId);
  void markGroupRead(const std::string& groupId, const std::string& user);

 private:
  void migrate();
  std::vector<Reaction> reactionsLocked(const char* table, const std::string& messageId);
  std::vector<Reaction> toggleReaction(const char* table, const std::string& messageId, const std::string& user,
                                       const std::string& emoji, std::int64_t now);
  std::string storeImageLocked(const std::string& owner, const MessageImage& image, std::int64_t now);
  std::optional<Group> groupLocked(const std::string& groupId, const std::string& viewer);
  std::vector<GroupMessage> readGroupMessages(Stmt& st);
  bool onlineLocked(const std::string& userId, std::int64_t now);
  Db db_;
  Db::Turn mu_{db_};  // held for each call: lends the thread one of db_'s connections
  std::function<std::string()> newId_;
  std::string instance_;
  std::int64_t staleMs_ = 0;
};

}  // namespace hinto::store
