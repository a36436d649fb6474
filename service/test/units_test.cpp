// Pure helpers: the level statement reader, conversation titles, the sign-in guard's hash threads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "engines/engine.hpp"
#include "features/level.hpp"
#include "features/signin.hpp"
#include "http/server.hpp"
#include "store/fold.hpp"
#include "store/db.hpp"
#include "store/store.hpp"
#include "support.hpp"

using hinto::features::statedLevel;
using hinto::features::titleFrom;

TEST(Units, StatedLevel) {
  struct Case {
    const char* question;
    std::optional<std::string> level;
  } cases[] = {
      {"I'm level 12 now", "12"},
      {"im lvl 7, where do I go?", "7"},
      {"I am now level 030 and stuck", "30"},
      {"I’m at level 45", "45"},
      {"My level is 9", "9"},
      {"my character level is now 88", "88"},
      {"Just hit level 20!", "20"},
      {"reached lv. 5 yesterday", "5"},
      {"What is the max level? Is it 99?", std::nullopt},
      {"How do I get to level 10 fast?", std::nullopt},
      {"Level 3 boss is hard", std::nullopt},
      {"Tim level 4", std::nullopt},
      {"I'm level 123456", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(statedLevel(c.question), c.level) << c.question;
}

TEST(Units, TitleFromFirstQuestion) {
  EXPECT_EQ(titleFrom("  How   do I\tparry?  \nmore text"), "How do I parry?");
  EXPECT_EQ(titleFrom("   "), "New chat");
  std::string longQ;
  for (int i = 0; i < 30; ++i) longQ += "word ";
  auto t = titleFrom(longQ);
  EXPECT_LE(t.size(), 84u);
  EXPECT_EQ(t.substr(t.size() - 3), "…");
  EXPECT_EQ(t.find("  "), std::string::npos);
  std::string umlauts;
  for (int i = 0; i < 100; ++i) umlauts += "ü";
  auto u = titleFrom(umlauts);
  EXPECT_EQ(u.size(), 79u * 2 + 3) << "cut on a character boundary";
}

TEST(Units, QueryDecoding) {
  auto q = hinto::http::parseQuery("game=Baldur%27s+Gate%203&q=100%25&empty=&bad=%zz");
  EXPECT_EQ(q["game"], "Baldur's Gate 3");
  EXPECT_EQ(q["q"], "100%");
  EXPECT_EQ(q["empty"], "");
  EXPECT_EQ(q["bad"], "%zz");
}

TEST(Units, SearchFoldingIgnoresCaseBeyondAscii) {
  using hinto::store::fold;
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Hello WORLD 42", "hello world 42"},
      {"ÄÖÜ É À Ç ß ×", "äöü é à ç ß ×"},
      {"ŁÓDŹ ĄĘ Ÿ", "łódź ąę ÿ"},
      {"ПРИВЕТ Ёж", "привет ёж"},
      {"ΑΒΓ Ω", "αβγ ω"},
      {"日本語 🎮", "日本語 🎮"},
      {std::string("bad \xff byte"), std::string("bad \xff byte")},
  };
  for (auto& c : cases) EXPECT_EQ(fold(c.in), c.out) << c.in;
  if (hinto::test::onServer()) {  // the server's hinto_fold() folds exactly the same letters
    hinto::test::TempDir dir;
    auto url = hinto::test::databaseFor(dir.path);
    hinto::store::Store migrated(url);
    hinto::store::Db db(url);
    for (auto& c : cases) {
      if (c.in.find('\xff') != std::string::npos) continue;  // the server stores only valid UTF-8
      auto st = db.prepare("SELECT hinto_fold(?)");
      st.bind(1, c.in);
      ASSERT_TRUE(st.step());
      EXPECT_EQ(st.text(0), c.out) << c.in;
    }
  }
}

TEST(Units, ServerSpellingOfStatements) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"SELECT a FROM t WHERE b=? AND c=?", "SELECT a FROM t WHERE b=$1 AND c=$2"},
      {"UPDATE t SET a=?1 WHERE b=?2 OR c=?1", "UPDATE t SET a=$1 WHERE b=$2 OR c=$1"},
      {"SELECT '?', 'it''s ?' FROM t WHERE a=?", "SELECT '?', 'it''s ?' FROM t WHERE a=$1"},
      {"INSERT OR IGNORE INTO t(a) VALUES(?)", "INSERT INTO t(a) VALUES($1) ON CONFLICT DO NOTHING"},
      {"UPDATE t SET a=MAX(a, ?), b=? WHERE c=?", "UPDATE t SET a=GREATEST(a, $1), b=$2 WHERE c=$3"},
      {"SELECT MAX(seq) FROM t WHERE g=?", "SELECT MAX(seq) FROM t WHERE g=$1"},
      {"SELECT MAX(f(a, b)) FROM t", "SELECT MAX(f(a, b)) FROM t"},
      {"SELECT instr(hinto_fold(x), ?) FROM t", "SELECT strpos(hinto_fold(x), $1) FROM t"},
      {"SELECT maxinstr(a) FROM t", "SELECT maxinstr(a) FROM t"},
  };
  for (auto& c : cases) EXPECT_EQ(hinto::store::serverSql(c.in), c.out) << c.in;
}

TEST(Units, OfflineAnswerQuotesWholeCharacters) {
  // 599 ASCII letters then two-byte letters: a byte count would split the 600th character.
  for (std::size_t lead : {598u, 599u, 600u}) {
    hinto::engines::Question q;
    std::string text(lead, 'a');
    for (int i = 0; i < 20; ++i) text += "ä";
    q.messages.push_back({"user", text});
    auto answer = hinto::engines::offlineAnswer(q);
    EXPECT_TRUE(hinto::test::validUtf8(answer)) << lead;
    EXPECT_NE(answer.find("…"), std::string::npos) << lead;
  }
}

// Password hashes run on their own lower-priority threads; when they are all busy a sign-in is
// refused at once instead of holding a request worker in line.
TEST(Units, PasswordHashesRunApartAndNeverQueue) {
  hinto::features::SignInGuard guard;
  int nice = 0;
  ASSERT_TRUE(guard.runHash([&] { nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }));
  EXPECT_GT(nice, getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));

  EXPECT_THROW(guard.runHash([] { throw std::runtime_error("hash failed"); }), std::runtime_error);

  // Fill every hash thread, then one more sign-in finds none free.
  unsigned slots = std::max(1u, std::thread::hardware_concurrency() / 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<unsigned> running{0};
  std::vector<std::thread> holders;
  for (unsigned i = 0; i < slots; ++i)
    holders.emplace_back([&] { guard.runHash([&] { ++running; released.wait(); }); });
  while (running < slots) std::this_thread::yield();
  bool ran = false;
  EXPECT_FALSE(guard.runHash([&] { ran = true; }));
  EXPECT_FALSE(ran);
  release.set_value();
  for (auto& t : holders) t.join();
  // Freed before their callers were answered: the next sign-in runs.
  EXPECT_TRUE(guard.runHash([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

// The write-ahead log is copied back into the database file while the connection stays open (on
// a thread of its own, not in the committing call). Without checkpoints the file stays empty and
// the log grows without end.
TEST(Units, WriteAheadLogReachesTheDatabaseFileWhileOpen) {
  hinto::test::TempDir dir;
  std::string path = dir.path + "/wal.db";
  hinto::store::Db db(path);
  db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE t(v TEXT NOT NULL)");
  const std::string row(2000, 'x');
  auto fileSize = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0L;
  };
  // About 5 MB in single-row commits, several times the mark where a checkpoint is due.
  for (int i = 0; i < 2500; ++i) db.prepare("INSERT INTO t(v) VALUES(?)").bind(1, row).run();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fileSize(path) < 4'000'000 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(fileSize(path), 4'000'000);
}
