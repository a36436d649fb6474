// Pure helpers: the level statement reader, conversation titles, the sign-in guard's hash threads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/serial_worker.hpp"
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

TEST(Units, ServerConnectionsAreLentOnePerCaller) {
  ASSERT_TRUE(hinto::test::onServer()) << "an SQLite file has one connection, taken in turn (the service.pg. tests)";
  struct Restore {
    int n = hinto::store::serverConnections();
    ~Restore() { hinto::store::setServerConnections(n); }
  } restore;
  hinto::store::setServerConnections(2);
  hinto::test::TempDir dir;
  hinto::store::Db db(hinto::test::databaseFor(dir.path));
  db.exec("CREATE TABLE lent(a BIGINT)");
  auto count = [&] {
    std::lock_guard turn(db);
    auto st = db.prepare("SELECT COUNT(*) FROM lent");
    st.step();
    return st.int64(0);
  };
  {
    // A caller's transaction stays on its connection while another caller reads on the other one:
    // the read neither waits for the commit nor sees the uncommitted row.
    std::lock_guard turn(db);
    db.begin();
    db.prepare("INSERT INTO lent(a) VALUES(1)").run();
    std::int64_t meanwhile = -1;
    std::thread other([&] { meanwhile = count(); });
    other.join();
    EXPECT_EQ(meanwhile, 0);
    db.exec("COMMIT");
  }
  std::int64_t after[3] = {};
  std::thread callers[3];
  for (int i = 0; i < 3; ++i) callers[i] = std::thread([&, i] { after[i] = count(); });
  for (auto& t : callers) t.join();
  for (auto n : after) EXPECT_EQ(n, 1) << "three callers on two connections, each after the commit";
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

// The service's background threads: jobs in the order posted, one failing job not ending the
// rest, the periodic job between them, and stop running what was posted before it.
TEST(Units, SerialWorkerRunsJobsInOrderAndDrainsOnStop) {
  std::mutex mu;
  std::vector<int> seen;
  std::set<std::thread::id> threads;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ticks{0};
  {
    hinto::base::SerialWorker worker("test worker");
    worker.every(std::chrono::milliseconds(1), [&] { ++ticks; });
    worker.post([&] { released.wait(); });  // the rest queue up behind this one
    for (int i = 0; i < 50; ++i) {
      if (i == 7) worker.post([] { throw std::runtime_error("one job fails"); });
      worker.post([&, i] {
        std::lock_guard lk(mu);
        seen.push_back(i);
        threads.insert(std::this_thread::get_id());
      });
    }
    release.set_value();
    while (ticks < 3) std::this_thread::yield();
    worker.stop();
    worker.post([&] { seen.push_back(-1); });  // after stop: not run
    worker.stop();
  }
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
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

// Questions and answer endings that arrive at once share commits: each keeps its own outcome
// (granted, refused at the allowance, or its conversation gone, undoing only its own writes).
TEST(Units, QuestionsAskedTogetherKeepTheirOwnOutcome) {
  using namespace hinto::store;
  hinto::test::TempDir dir;
  Store store(hinto::test::databaseFor(dir.path));
  User u;
  u.id = "u1";
  u.email = "ann@example.com";
  u.displayName = "Ann";
  u.friendCode = "ANN-0001";
  ASSERT_TRUE(store.createUser(u, "hash"));
  const std::string day = "2026-12-17";
  const QuestionLimits limits{10, 0, 0};
  constexpr int kFresh = 16, kGone = 8;
  std::latch go(kFresh + kGone);
  struct Outcome {
    QuestionVerdict verdict;
    std::string conversation;
    std::int64_t answerId = 0;
  };
  std::vector<std::future<Outcome>> asks;
  for (int i = 0; i < kFresh + kGone; ++i)
    asks.push_back(std::async(std::launch::async, [&, i] {
      Conversation c;
      c.id = (i < kFresh ? "fresh-" : "gone-") + std::to_string(i);
      c.title = "Q" + std::to_string(i);
      c.spoilerLevel = "hint";
      Message q;
      q.role = "user";
      q.content = "question " + std::to_string(i);
      Message a;
      a.role = "assistant";
      a.state = "streaming";
      a.chargeDay = day;
      Outcome o;
      go.arrive_and_wait();
      // The asks on a missing conversation are not limited (they take a charge, then give it back).
      o.verdict = store.startQuestion(u.id, day, i < kFresh ? limits : QuestionLimits{}, c, i < kFresh, q, &a,
                                      &o.answerId);
      o.conversation = c.id;
      return o;
    }));
  std::map<QuestionVerdict, int> counts;
  std::vector<Outcome> granted;
  for (auto& f : asks) {
    auto o = f.get();
    ++counts[o.verdict];
    if (o.verdict == QuestionVerdict::Ok) granted.push_back(o);
    bool gone = o.conversation.rfind("gone-", 0) == 0;
    EXPECT_EQ(o.verdict == QuestionVerdict::ConversationGone, gone) << o.conversation;
  }
  EXPECT_EQ(counts[QuestionVerdict::Ok], 10);
  EXPECT_EQ(counts[QuestionVerdict::DailyAllowance], kFresh - 10);
  EXPECT_EQ(counts[QuestionVerdict::ConversationGone], kGone);
  EXPECT_EQ(store.questionsOn(u.id, day), 10) << "a refused or gone question leaves no charge";
  EXPECT_EQ(store.listConversations(u.id, {}, "", 100).size(), 10u);

  std::vector<std::future<void>> ends;
  for (auto& o : granted)
    ends.push_back(std::async(std::launch::async, [&store, o] {
      store.finishMessage(o.answerId, "answer to " + o.conversation, "done");
    }));
  for (auto& f : ends) f.get();
  for (auto& o : granted) {
    auto msgs = store.messages(o.conversation);
    ASSERT_EQ(msgs.size(), 2u) << o.conversation;
    EXPECT_EQ(msgs[0].role, "user");
    EXPECT_EQ(msgs[1].id, o.answerId);
    EXPECT_EQ(msgs[1].content, "answer to " + o.conversation);
    EXPECT_EQ(msgs[1].state, "done");
  }
  EXPECT_EQ(store.recoverUnfinished(), 0) << "every answer was finished";
}
