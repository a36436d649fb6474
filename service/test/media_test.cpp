// Spoken answers, HUD reading and video search: the embedded engines on fixtures, and the three
// endpoints against the real service (limits, bad input, what a video answer stores).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "engines/media.hpp"
#include "support.hpp"

using hinto::test::json;
using hinto::test::Service;
namespace eng = hinto::engines;

namespace {

using hinto::test::fixture;
const auto dataUrl = hinto::test::jpegUrl;

// Holds the header fields the tests look at. dataBytes is the length of the samples alone, without
// the 44 header bytes.
struct Wav {
  std::uint32_t rate = 0, dataBytes = 0;
  std::uint16_t format = 0, channels = 0, bits = 0;
};

// Reads four bytes, lowest first, by starting at the highest and shifting it up: bytes 10 27 00 00
// in hex give 0x2710, which is 10000. The cast to unsigned char keeps a byte of 0x80 or more from
// being sign-extended over the bits already gathered. The caller must make sure that at + 3 lies
// inside the string.
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Reads the header of a canonical WAV file, checking that the sizes agree with the bytes.
std::optional<Wav> parseWav(const std::string& w) {
  // compare() gives 0 on a match, so a non-zero result for any tag rejects the file. The length
  // test comes first because the reads below go up to byte 43. Requiring "data" at 36 means that a
  // file with an extra chunk before the samples is refused.
  if (w.size() < 44 || w.compare(0, 4, "RIFF") || w.compare(8, 8, "WAVEfmt ") || w.compare(36, 4, "data"))
    return std::nullopt;
  // The size at 4 leaves out the first 8 bytes and the one at 40 leaves out the whole header: a
  // file of 1044 bytes must say 1036 and 1000. A size left as a placeholder, or bytes after the
  // samples, fail here.
  if (le32(w, 4) != w.size() - 8 || le32(w, 40) != w.size() - 44) return std::nullopt;
  Wav h;
  // Format and channels are 16-bit neighbours at 20 and 22, so one 32-bit read holds the format in
  // its low half and the channels in its high half.
  h.format = static_cast<std::uint16_t>(le32(w, 20) & 0xffff);
  h.channels = static_cast<std::uint16_t>(le32(w, 20) >> 16);
  h.rate = le32(w, 24);
  // The read at 34 also takes in the first two letters of "data", which the mask drops.
  h.bits = static_cast<std::uint16_t>(le32(w, 34) & 0xffff);
  h.dataBytes = le32(w, 40);
  return h;
}

}  // namespace

TEST(MediaEngines, EspeakAnswersAValidWavThatGrowsWithTheText) {
  auto speech = eng::makeEspeakSpeech();
  std::uint32_t previous = 0;
  // The short text has to come first: previous starts at 0, so the first clip only needs some
  // samples, while the second must have more than twice as many bytes as the first.
  for (std::string text : {"Go left.", "Go left at the fork, then climb the tower to reach the grace."}) {
    auto r = speech->speak(text, "en");
    ASSERT_TRUE(r.clip) << r.error.message;
    EXPECT_EQ(r.clip->contentType, "audio/wav");
    auto wav = parseWav(r.clip->audio);
    ASSERT_TRUE(wav) << "not a canonical WAV";
    EXPECT_EQ(wav->format, 1);
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->bits, 16);
    EXPECT_GE(wav->rate, 16000u);
    EXPECT_GT(wav->dataBytes, previous * 2) << "a much longer text speaks much longer";
    previous = wav->dataBytes;
  }
  // The same mixed, accented text goes to each voice, and the code "xx" must still give speech
  // instead of an error. In 16-bit mono, 8000 bytes are 4000 samples, a quarter of a second at
  // 16000 Hz.
  for (const char* lang : {"de", "fr", "es", "it", "tr", "xx"}) {
    auto r = speech->speak("Guten Tag, çok güzel, très bien.", lang);
    ASSERT_TRUE(r.clip) << lang << ": " << r.error.message;
    EXPECT_GT(parseWav(r.clip->audio)->dataBytes, 8000u) << lang;
  }
}

TEST(MediaEngines, HudFromLinesFindsLabelledValuesAndNeverGuesses) {
  // A want of nullptr is JSON null, expected when no line gives a labelled value. "Slevel 3" must
  // not pass as a level, a bare "Location:" has no value, and a place name without a label is not
  // taken. In "HP 840/1200   LEVEL: 7" the number after the label counts, not the first one. A
  // trailing bar or bullet is dropped, but the ™ stays.
  struct Case {
    std::vector<std::string> lines;
    json want;
  } cases[] = {
      {{"Lv 12", "Location: Stormveil", "Quest: Find the Grafted Scion"},
       {{"level", 12}, {"location", "Stormveil"}, {"quest", "Find the Grafted Scion"}}},
      {{"HP 840/1200   LEVEL: 7", "Zone - The Weeping Peninsula |"}, {{"level", 7}, {"location", "The Weeping Peninsula"}}},
      {{"Stufe 30", "Ort: Burg Sturmschleier", "Aufgabe: Finde den Schlüssel"},
       {{"level", 30}, {"location", "Burg Sturmschleier"}, {"quest", "Finde den Schlüssel"}}},
      {{"Niveau 5", "Quête : Trouver l'épée"}, {{"level", 5}, {"quest", "Trouver l'épée"}}},
      {{"Lieu — Château d'Orage •", "Quest: Collect 3 Trophies™"}, {{"location", "Château d'Orage"}, {"quest", "Collect 3 Trophies™"}}},
      {{"Seviye 44", "Görev: Kaleyi bul"}, {{"level", 44}, {"quest", "Kaleyi bul"}}},
      {{"Runes 15230", "Stormveil Castle", "Slevel 3", "Location:"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(eng::hudFromLines(c.lines), c.want) << c.lines.size();
}

TEST(MediaEngines, TesseractReadsTheDrawnHudAndInventsNothingOnAPlainScene) {
  auto hud = eng::makeTesseractHud();
  auto r = hud->read(fixture("hud.jpg"), "image/jpeg", "Elden Ring");
  ASSERT_TRUE(r.ok) << r.error.message;
  EXPECT_EQ(r.hud.value("level", 0), 12) << r.hud.dump();
  EXPECT_EQ(r.hud.value("location", ""), "Stormveil") << r.hud.dump();
  EXPECT_EQ(r.hud.value("quest", ""), "Find the Grafted Scion") << r.hud.dump();

  // Finding nothing is a success with a null hud, unlike the unreadable input below, which fails
  // with status 400.
  auto plain = hud->read(fixture("plain.jpg"), "image/jpeg", "");
  ASSERT_TRUE(plain.ok);
  EXPECT_TRUE(plain.hud.is_null()) << plain.hud.dump();

  auto junk = hud->read("not an image", "image/jpeg", "");
  EXPECT_FALSE(junk.ok);
  EXPECT_EQ(junk.error.status, 400);
}

TEST(MediaEngines, CuratedVideosRankedByTheQuestionsWords) {
  json list = json::parse(R"({
    "Elden Ring": [
      {"id": "aaaaaaaaaa1", "title": "Margit boss guide", "keywords": ["margit", "fell omen", "stormveil"]},
      {"id": "bbbbbbbbbb2", "title": "Stormveil Castle full walkthrough", "keywords": ["stormveil", "castle", "godrick", "walkthrough"]},
      {"id": "bad id!", "title": "Broken entry", "keywords": ["godrick"]}
    ],
    "Hades": [{"id": "cccccccccc3", "title": "Beat Meg", "keywords": ["megaera", "tartarus"]}]
  })");
  // Godrick's question contains three keywords of bbbbbbbbbb2 (godrick, stormveil, castle) but one
  // of aaaaaaaaaa1, so the second entry wins; its game also matches in lower case. A named game
  // limits the search, so Margit is not found under Hades, while an empty game searches the whole
  // list. There, the keyword "tartarus" outweighs "boss" in another video's title.
  struct Case {
    eng::VideoQuery q;
    std::optional<std::string> want;
  } cases[] = {
      {{"How do I beat Margit?", "Elden Ring", "en"}, "aaaaaaaaaa1"},
      {{"Where is Godrick in Stormveil castle", "elden ring", "en"}, "bbbbbbbbbb2"},
      {{"How do I beat Margit?", "Hades", "en"}, std::nullopt},
      {{"tartarus boss", "", "en"}, "cccccccccc3"},
      {{"what now", "Elden Ring", "en"}, std::nullopt},
      {{"", "Elden Ring", "en"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = eng::pickCuratedVideo(list, c.q);
    EXPECT_EQ(v ? std::optional<std::string>(v->id) : std::nullopt, c.want) << c.q.query;
  }
}

TEST(MediaEndpoints, SpeechAnswersAudioWithinLimits) {
  Service s({"--daily-speech-clips", "2"});
  auto t = s.signup("tts@example.com");
  auto r = s.call("POST", "/tts", json{{"text", "Go left at the fork."}, {"lang", "de"}}, t);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers["content-type"], "audio/wav");
  EXPECT_TRUE(parseWav(r.body));

  EXPECT_EQ(s.call("POST", "/tts", json{{"text", "Hi."}}).status, 401);
  // These run after one of the two clips is used. "Second." still succeeds afterwards, which shows
  // that neither they nor the call without a token counted.
  struct Bad {
    json body;
    int status;
  } bad[] = {
      {json{{"text", "   "}}, 400},
      {json{{"lang", "en"}}, 400},
      {json{{"text", 5}}, 400},
      {json{{"text", std::string(5001, 'a')}}, 400},
      {json::array(), 400},
  };
  for (const auto& b : bad) {
    auto e = s.call("POST", "/tts", b.body, t);
    EXPECT_EQ(e.status, b.status) << b.body.dump().substr(0, 60);
    EXPECT_TRUE(e.data.contains("error")) << e.body;
  }
  EXPECT_EQ(s.call("POST", "/tts", json{{"text", "Second."}}, t).status, 200);
  auto full = s.call("POST", "/tts", json{{"text", "Third."}}, t);
  EXPECT_EQ(full.status, 429);
  EXPECT_EQ(full.data["used"], 2);
  EXPECT_EQ(full.data["limit"], 2);
}

TEST(MediaEndpoints, HudReadingAnswersOnlyWhatWasRead) {
  Service s({"--daily-hud-reads", "3"});
  auto t = s.signup("hud@example.com");
  auto r = s.call("POST", "/extract-hud", json{{"image", dataUrl(fixture("hud.jpg"))}, {"gameContext", "Elden Ring"}}, t);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data["hud"]["level"], 12) << r.body;
  EXPECT_EQ(r.data["hud"]["location"], "Stormveil") << r.body;

  // A reading that finds nothing still counts: this is the second of the three allowed.
  auto plain = s.call("POST", "/extract-hud", json{{"image", dataUrl(fixture("plain.jpg"))}}, t);
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.data, json::object()) << "nothing found: no hud at all";

  // The last case pairs a good picture with a 300-character gameContext, so the text is checked
  // too and not just the image.
  struct Bad {
    json body;
    int status;
  } bad[] = {
      {json::object(), 400},
      {json{{"image", "https://example.com/a.jpg"}}, 400},
      {json{{"image", "data:image/jpeg;base64,@@@@"}}, 400},
      {json{{"image", "data:image/jpeg;base64,aGVsbG8="}}, 400},
      {json{{"image", dataUrl(fixture("plain.jpg"))}, {"gameContext", std::string(300, 'g')}}, 400},
  };
  for (const auto& b : bad) EXPECT_EQ(s.call("POST", "/extract-hud", b.body, t).status, b.status) << b.body.dump().substr(0, 80);
  // Refused images used nothing: the third reading still goes through, the fourth does not.
  EXPECT_EQ(s.call("POST", "/extract-hud", json{{"image", dataUrl(fixture("plain.jpg"))}}, t).status, 200);
  auto full = s.call("POST", "/extract-hud", json{{"image", dataUrl(fixture("plain.jpg"))}}, t);
  EXPECT_EQ(full.status, 429);
  EXPECT_EQ(full.data["used"], 3);
  EXPECT_EQ(full.data["limit"], 3);
}

TEST(MediaEndpoints, VideoSearchStoresTheAnswerInTheConversation) {
  // mkstemp writes the chosen name into this array, which must therefore be writable; the same
  // array then serves as the path for the service and for unlink.
  char tmpl[] = "/tmp/hinto-videos-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  std::string body = R"({"Elden Ring": [{"id": "aaaaaaaaaa1", "title": "Margit boss guide", "keywords": ["margit"]}]})";
  ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  close(fd);
  Service s({"--videos", tmpl, "--daily-questions", "2"});
  auto t = s.signup("video@example.com");

  // No match answers an empty object and uses none of the two questions, since two found videos
  // still fit after it.
  auto none = s.call("POST", "/video-search", json{{"query", "where is the lift"}, {"gameContext", "Elden Ring"}, {"lang", "en"}}, t);
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.data, json::object());

  auto found = s.call("POST", "/video-search", json{{"query", "How do I beat Margit?"}, {"gameContext", "Elden Ring"}, {"lang", "en"}}, t);
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.data["videoId"], "aaaaaaaaaa1");
  EXPECT_EQ(found.data["title"], "Margit boss guide");
  std::string id = found.data["conversationId"];
  auto conv = s.call("GET", "/conversations/" + id, std::nullopt, t);
  ASSERT_EQ(conv.status, 200);
  EXPECT_EQ(conv.data["conversation"]["spoilerLevel"], "video");
  // One search stores two messages, the question and then the answer, whose content is the video's
  // title.
  ASSERT_EQ(conv.data["messages"].size(), 2u);
  EXPECT_EQ(conv.data["messages"][1]["videoId"], "aaaaaaaaaa1");
  EXPECT_EQ(conv.data["messages"][1]["content"], "Margit boss guide");

  // Passing the conversationId appends to that conversation, so its two messages become four.
  auto again = s.call("POST", "/video-search", json{{"query", "margit again"}, {"gameContext", "Elden Ring"}, {"conversationId", id}}, t);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.data["conversationId"], id);
  EXPECT_EQ(s.call("GET", "/conversations/" + id, std::nullopt, t).data["messages"].size(), 4u);

  auto full = s.call("POST", "/video-search", json{{"query", "margit"}, {"gameContext", "Elden Ring"}}, t);
  EXPECT_EQ(full.status, 429) << "a found video counts as a question";
  EXPECT_EQ(full.data["used"], 2);
  // The allowance is already spent here, yet an unknown conversation gives 404 and a query that is
  // not text gives 400, so both are checked before the limit.
  EXPECT_EQ(s.call("POST", "/video-search", json{{"query", "x"}, {"conversationId", "nope"}}, t).status, 404);
  EXPECT_EQ(s.call("POST", "/video-search", json{{"query", 3}}, t).status, 400);
  unlink(tmpl);
}
