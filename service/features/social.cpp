/*
 * Turns stored social records into the JSON that clients read, checks the values clients send in,
 * and hands events to players' sockets. Presence announcements build their event with presenceJson
 * and go through publish, which either fans an event out at once or stores it first to get its
 * numbers. The request helpers return a usable value or end in refuse, and an image goes from data
 * URL to bytes to a full trial decoding. publishMu_ keeps numbering and fan-out in one order,
 * while lastPrune_ spaces out the deletion of old events.
 */
#include "features/social.hpp"

#include <jpeglib.h>
#include <sodium.h>

#include <csetjmp>
#include <cstdio>

#include "features/common.hpp"

namespace hinto::features {

// The game depends on the online value computed here, not on the stored one: hiding presence hides
// the game too, whatever hideGame says.
json Social::presenceJson(const store::Person& p, const store::Seen& seen) const {
  bool online = !p.hidePresence && seen.online;
  std::optional<std::string> game = online && !p.hideGame ? seen.game : std::nullopt;
  return json{{"userId", p.id}, {"online", online}, {"game", game ? json(*game) : json(nullptr)}};
}

namespace {
// A type not named here, or a missing one, counts as lasting, so a new kind of event is stored and
// numbered unless it is added to this list.
bool ofTheMoment(const json& event) {
  auto type = event.value("type", "");
  return type == "typing" || type == "group_typing" || type == "presence";
}
constexpr std::int64_t kPruneEveryMs = 60 * 1000;
}  // namespace

void Social::publish(const std::vector<std::string>& users, const json& event) {
  if (users.empty()) return;
  // Invalid UTF-8 in a name or text becomes U+FFFD; the default handler would throw and the event
  // would be lost.
  auto text = event.dump(-1, ' ', false, json::error_handler_t::replace);
  if (ofTheMoment(event)) return fanout.publish(users, text);
  auto now = nowMs();
  {
    // Without the lock, a thread holding number 8 could fan out before the one holding 7; a client
    // that then reconnects naming 8 would never be given 7. Storing comes first, so if it throws
    // nothing is sent.
    std::lock_guard lk(publishMu_);
    fanout.publish(users, text, store.appendEvents(users, text, now));
  }
  auto last = lastPrune_.load();
  // Of several threads that find the minute over, the exchange lets one through to prune. The time
  // is set before the work, so a failed prune also waits a minute. Starting from 0, the first
  // stored event prunes at once.
  if (now - last >= kPruneEveryMs && lastPrune_.compare_exchange_strong(last, now)) {
    try {
      store.pruneEvents(now - replay.windowMs);
    } catch (const std::exception&) {
      // The event is out; old ones go at the next try.
    }
  }
}

void Social::announcePresence(const std::string& userId) {
  auto p = store.person(userId);
  if (!p) return;
  // Built from the state at this moment, so callers change the store first and announce
  // afterwards.
  json event = presenceJson(*p, store.seen(userId, nowMs()));
  event["type"] = "presence";
  publish(store.friendIds(userId), event);
}

void Social::announceIfOnline(const std::string& userId) {
  // To friends an offline player's dot and game are already blank, so there is nothing new to
  // tell.
  if (store.seen(userId, nowMs()).online) announcePresence(userId);
}

json reactionsJson(const std::vector<store::Reaction>& list) {
  json out = json::array();
  for (const auto& r : list) out.push_back({{"emoji", r.emoji}, {"userId", r.userId}});
  return out;
}

std::string imageUrl(const std::string& imageId) { return "/images/" + imageId; }

namespace {
// No image is an empty id in the store but null in the JSON, so the client never gets a bare
// "/images/" path.
json optionalImageUrl(const std::string& imageId) { return imageId.empty() ? json(nullptr) : json(imageUrl(imageId)); }
json quoteJson(const std::optional<store::Quote>& q) {
  if (!q) return nullptr;
  return json{{"id", q->id}, {"fromName", q->fromName}, {"text", q->text}};
}
}  // namespace

json directJson(const store::DirectMessage& m) {
  return json{{"id", m.id},       {"from", m.from},       {"to", m.to},
              {"text", m.text},   {"imageUrl", optionalImageUrl(m.imageId)},
              {"read", m.read},   {"reactions", reactionsJson(m.reactions)},
              {"deleted", m.deleted}, {"createdAt", isoTime(m.createdAt)},
              {"clientId", m.clientId.empty() ? json(nullptr) : json(m.clientId)}};
}

json groupMessageJson(const store::GroupMessage& m) {
  return json{{"id", m.id},
              {"groupId", m.groupId},
              {"from", m.from},
              {"fromName", m.fromName},
              {"text", m.text},
              {"imageUrl", optionalImageUrl(m.imageId)},
              {"mentions", m.mentions},
              {"replyTo", quoteJson(m.replyTo)},
              {"reactions", reactionsJson(m.reactions)},
              {"deleted", m.deleted},
              {"createdAt", isoTime(m.createdAt)},
              {"clientId", m.clientId.empty() ? json(nullptr) : json(m.clientId)}};
}

json groupJson(const store::Group& g) {
  json members = json::array();
  for (const auto& p : g.members) members.push_back({{"userId", p.id}, {"displayName", p.displayName}});
  return json{{"id", g.id},
              {"name", g.name},
              {"owner", g.owner},
              {"members", members},
              {"memberCount", g.members.size()},
              {"unread", g.unread},
              {"mentionUnread", g.mentionUnread},
              {"pinned", quoteJson(g.pinned)},
              {"createdAt", isoTime(g.createdAt)}};
}

namespace {
constexpr unsigned kMaxImageSide = 8192;
constexpr unsigned long long kMaxImagePixels = 40ull * 1000 * 1000;

// mgr must stay the first member: libjpeg hands back a pointer to it, and jpegFail casts that
// pointer to the whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default one ends the process. The jump lands
// in wholeJpeg, whose frame is still live.
void jpegFail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
// Nothing is printed; a warning (a truncated or damaged stream) ends the decoding as a failure.
void jpegWarning(j_common_ptr c, int level) {
  // libjpeg passes -1 for a warning and 0 or more for trace messages, which are ignored.
  if (level < 0) jpegFail(c);
}

// Decodes every scanline: a file that only starts like a JPEG is refused, not stored.
bool wholeJpeg(const std::string& bytes) {
  jpeg_decompress_struct info{};
  JpegError err{};
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegWarning;
  // Set before the decoder is created, because creation can already fail. info starts zeroed, so
  // destroying it is valid even then.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  // Only the header has been read here, so oversized pictures are refused before decoding buffers
  // are allocated. Both limits matter: 8192 x 8192 fits each side but has about 67 million pixels
  // and is refused, while 8000 x 5000 is exactly 40 million and passes. The 1ull keeps the product
  // from overflowing 32 bits.
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0 ||
      info.image_width > kMaxImageSide || info.image_height > kMaxImageSide ||
      1ull * info.image_width * info.image_height > kMaxImagePixels) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_start_decompress(&info);
  // Allocated by the library, so a jump out of the decoder leaves nothing of ours to free.
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                             info.output_width * info.output_components, 1);
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}
}  // namespace

store::MessageImage imageFromDataUrl(const std::string& dataUrl) {
  static const std::string kPrefix = "data:image/jpeg;base64,";
  if (dataUrl.compare(0, kPrefix.size(), kPrefix) != 0) refuse(400, "The image must be a JPEG picture.");
  std::size_t encoded = dataUrl.size() - kPrefix.size();
  // A cheap bound before allocating and decoding: four characters carry at most three bytes, and
  // the extra 3 leaves room for padding. The exact limit is checked on the decoded size below.
  if (encoded / 4 * 3 > kMaxImageBytes + 3) refuse(400, "The image is too large (at most 5 MB).");
  std::string bytes(encoded / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // With no ignore list and no end pointer, sodium fails on blanks, line breaks or trailing
  // characters; this variant also requires the padding.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), dataUrl.data() + kPrefix.size(),
                        encoded, nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len == 0)
    refuse(400, "The image is not valid Base64.");
  bytes.resize(len);
  if (bytes.size() > kMaxImageBytes) refuse(400, "The image is too large (at most 5 MB).");
  if (!wholeJpeg(bytes)) refuse(400, "The image is not a valid JPEG picture.");
  return store::MessageImage{"image/jpeg", std::move(bytes)};
}

std::string messageText(const json& body) {
  // A missing text yields an empty string, so a caller that needs some text must check for it.
  // Trimming comes before counting, so outer blanks do not use up the limit.
  std::string text = trim(optString(body, "text").value_or(""));
  if (utf8Length(text) > kMaxMessageChars) refuse(400, "A message can be at most 2000 characters.");
  // nlohmann has checked the UTF-8 of the body; control characters other than line breaks go.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) refuse(400, "The message contains control characters.");
  return text;
}

std::optional<store::MessageImage> messageImage(const json& body) {
  auto image = optString(body, "image");
  // An empty string means no image, the same as leaving the member out.
  if (!image || image->empty()) return std::nullopt;
  return imageFromDataUrl(*image);
}

std::string checkedEmoji(const json& body) {
  std::string emoji = needString(body, "emoji");
  // Compared byte for byte, so what is returned is exactly one of the listed strings.
  for (const char* e : kReactionEmoji)
    if (emoji == e) return emoji;
  refuse(400, "Unknown reaction.");
}

std::string clientIdOf(const json& body) {
  auto it = body.find("clientId");
  // An empty result stands for "none given" and becomes null in the message JSON. An empty string
  // sent by the client is refused below, so the two cannot be confused.
  if (it == body.end() || it->is_null()) return "";
  if (!it->is_string()) refuse(400, "Invalid request: clientId must be a string.");
  auto id = it->get<std::string>();
  if (id.empty() || id.size() > 64 ||
      id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") != std::string::npos)
    refuse(400, "Invalid request: clientId must be 1 to 64 letters, digits, '-' or '_'.");
  return id;
}

int pageLimit(const std::string& raw) {
  if (raw.empty()) return 50;
  // At most three digits reach stoi, so it can neither throw nor overflow. "007" gives 7; "0" and
  // "101" pass here and fail the range check.
  if (raw.size() > 3 || raw.find_first_not_of("0123456789") != std::string::npos) refuse(400, "Invalid limit.");
  int n = std::stoi(raw);
  if (n < 1 || n > 100) refuse(400, "Invalid limit: 1 to 100.");
  return n;
}

}  // namespace hinto::features
