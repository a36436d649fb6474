// The core Windows backends on the system's own facilities (run under Wine in CI): the process
// snapshot, the single-instance lock and hand-over between two processes, the Credential Manager
// and the system random source.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process_list.h"
#include "platform/random.h"
#include "platform/secrets.h"
#include "platform/single_instance.h"
#include "process_test.h"

using namespace hinto;
using namespace hinto::platform;

namespace {

bool has_process(const std::string& name) {
  auto names = process_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Pumps this thread's messages until `done` or about 30 s have passed.
template <class F>
bool pump_until(F done) {
  for (int i = 0; i < 3000 && !done(); ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
  return done();
}

}  // namespace

TEST(ProcessList, FindsARunningProcessByItsImageFileName) {
  EXPECT_TRUE(has_process("windows_platform_tests.exe"));
  // A copy of the helper under a name nothing else has: present while it runs, gone after.
  std::wstring folder = wintest::own_folder();
  std::string name = "hinto-probe-" + std::to_string(GetCurrentProcessId()) + ".exe";
  std::wstring copy = folder + std::wstring(name.begin(), name.end());
  ASSERT_TRUE(CopyFileW((folder + L"windows_test_child.exe").c_str(), copy.c_str(), FALSE));
  EXPECT_FALSE(has_process(name));
  HANDLE child = wintest::start(copy, L"wait");
  ASSERT_NE(child, nullptr);
  bool seen = false;
  for (int i = 0; i < 300 && !seen; ++i) {
    seen = has_process(name);
    if (!seen) Sleep(20);
  }
  EXPECT_TRUE(seen);
  TerminateProcess(child, 0);
  WaitForSingleObject(child, 30000);
  CloseHandle(child);
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = !has_process(name);
    if (!gone) Sleep(20);
  }
  EXPECT_TRUE(gone);
  DeleteFileW(copy.c_str());
}

TEST(SingleInstance, ASecondProcessHandsOverAndTheLockFreesOnRelease) {
  std::string app_id = "app.hinto.Test" + std::to_string(GetCurrentProcessId());
  std::wstring child = wintest::own_folder() + L"windows_test_child.exe";
  std::wstring args = L"acquire " + std::wstring(app_id.begin(), app_id.end());
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};

  auto role = SingleInstance::acquire(app_id, 1, argv);
  ASSERT_TRUE(role.ok()) << role.error();
  ASSERT_EQ(*role, SingleInstance::Role::primary);
  int launches = 0;
  SingleInstance::serve([&] { ++launches; });

  // Two later launches, one after the other: each hands over and ends; we hear of each one.
  for (int n = 1; n <= 2; ++n) {
    HANDLE second = wintest::start(child, args);
    ASSERT_NE(second, nullptr);
    int code = -1;
    EXPECT_TRUE(pump_until([&] { return (code = wintest::wait_exit(second, 0)) != -1; }));
    CloseHandle(second);
    EXPECT_EQ(code, 11) << "launch " << n;
    EXPECT_TRUE(pump_until([&] { return launches == n; })) << "launch " << n;
  }

  // Released (as before a restart), the next process becomes the primary itself.
  SingleInstance::release();
  HANDLE next = wintest::start(child, args);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(wintest::wait_exit(next, 60000), 10);
  CloseHandle(next);
  EXPECT_EQ(launches, 2);

  // Taken back, it serves again.
  ASSERT_TRUE(SingleInstance::resume(app_id).ok());
  HANDLE again = wintest::start(child, args);
  ASSERT_NE(again, nullptr);
  int code = -1;
  EXPECT_TRUE(pump_until([&] { return (code = wintest::wait_exit(again, 0)) != -1; }));
  CloseHandle(again);
  EXPECT_EQ(code, 11);
  EXPECT_TRUE(pump_until([&] { return launches == 3; }));
  SingleInstance::release();
}

TEST(Secrets, CredentialManagerRoundTrip) {
  std::string app_id = "app.hinto.Test" + std::to_string(GetCurrentProcessId());
  auto store = make_secrets(app_id, std::chrono::seconds(5));
  auto get = [&](const std::string& name) {
    std::optional<Result<std::optional<std::string>>> out;
    store->get(name, [&](Result<std::optional<std::string>> r) { out = std::move(r); });
    EXPECT_TRUE(out.has_value()) << "no answer";
    return out ? *out : Result<std::optional<std::string>>(err("no answer"));
  };
  auto status = [&](auto call) {
    std::optional<Status> out;
    call([&](Status s) { out = std::move(s); });
    return out ? *out : Status(err("no answer"));
  };

  auto absent = get("hinto_token");
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_FALSE(absent->has_value());

  // Any bytes, including non-ASCII text, come back unchanged; a second set replaces the first.
  std::string token = "tok-\xc3\xa9\xe2\x82\xac-" + std::string(1500, 'x');
  ASSERT_TRUE(status([&](auto done) { store->set("hinto_token", "first", done); }).ok());
  ASSERT_TRUE(status([&](auto done) { store->set("hinto_token", token, done); }).ok());
  auto back = get("hinto_token");
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, token);

  // A fresh store (a later start of the program) reads what the first one wrote; another
  // application's store does not.
  auto later = make_secrets(app_id, std::chrono::seconds(5));
  std::optional<std::string> seen;
  later->get("hinto_token", [&](Result<std::optional<std::string>> r) { if (r.ok() && r->has_value()) seen = **r; });
  EXPECT_EQ(seen, token);
  auto other = make_secrets(app_id + ".Other", std::chrono::seconds(5));
  bool other_empty = false;
  other->get("hinto_token", [&](Result<std::optional<std::string>> r) { other_empty = r.ok() && !r->has_value(); });
  EXPECT_TRUE(other_empty);

  // Too long for the store, and bad names: refused with a reason, the stored value untouched.
  auto too_long = status([&](auto done) { store->set("hinto_token", std::string(6000, 'y'), done); });
  EXPECT_FALSE(too_long.ok());
  EXPECT_FALSE(status([&](auto done) { store->set("", "v", done); }).ok());
  EXPECT_EQ(**get("hinto_token"), token);

  ASSERT_TRUE(status([&](auto done) { store->remove("hinto_token", done); }).ok());
  EXPECT_FALSE(get("hinto_token")->has_value());
  EXPECT_TRUE(status([&](auto done) { store->remove("hinto_token", done); }).ok());  // absent is fine
}

TEST(Random, FillsWithBytesThatDiffer) {
  std::vector<std::byte> a(4096), b(4096);
  ASSERT_TRUE(fill_random(a).ok());
  ASSERT_TRUE(fill_random(b).ok());
  EXPECT_NE(a, b);
  std::set<std::byte> values(a.begin(), a.end());
  EXPECT_GT(values.size(), 200u);  // 4096 uniform bytes leave almost no value unused
  EXPECT_TRUE(fill_random(std::span<std::byte>{}).ok());
}
