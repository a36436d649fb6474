// Handing things to other programs, for real: a helper program of ours records what it was given,
// once started directly and once as the registered handler of a URL scheme.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/windows/text.h"
#include "platform/windows/tests/message_pump.h"

namespace hinto::platform {
namespace {

std::wstring own_folder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/"));
}

std::wstring helper() { return own_folder() + L"\\windows_record_args.exe"; }

std::wstring temp_file(const wchar_t* tag) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + L"hinto-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
}

// The helper's record, once it exists (the helper runs on its own).
std::string wait_for_record(const std::wstring& file) {
  std::string text;
  bool found = win::testing::pump_until([&] {
    std::ifstream in(std::filesystem::path(file), std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
  }, std::chrono::seconds(60));
  DeleteFileW(file.c_str());
  return found ? text : "<no record>";
}

TEST(Opener, NewInstanceGetsEachArgumentBackUnchanged) {
  const std::wstring record = temp_file(L"args");
  const std::vector<std::string> args = {win::narrow(record), "plain", "two words", "quote\"inside", "trailing\\",
                                         "back\\\\slashes \\\"quoted\\\"", "", "Zo\xc3\xab"};
  ASSERT_TRUE(start_new_instance(win::narrow(helper()), args).ok());
  std::string want;
  for (std::size_t i = 1; i < args.size(); ++i) want += args[i] + "\n";
  EXPECT_EQ(wait_for_record(record), want);
}

TEST(Opener, MissingProgramFailsWithTheSystemsReason) {
  auto st = start_new_instance("C:\\no\\such\\program.exe", {});
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("cannot start a new instance"), std::string::npos) << st.error();
}

// The helper is the handler of "tel:" for the length of the test. Written to HKEY_CLASSES_ROOT:
// Wine's shell reads handlers only from there (not from the user's Software\Classes); a system
// that already has a tel: handler keeps it and the test is skipped.
class TelHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"tel", 0, KEY_READ, &key) == ERROR_SUCCESS) {
      RegCloseKey(key);
      GTEST_SKIP() << "this system has a tel: handler of its own";
    }
    const std::wstring command = L"\"" + helper() + L"\" \"" + record_ + L"\" \"%1\"";
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L"tel\\shell\\open\\command", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      GTEST_SKIP() << "handlers cannot be registered by this user";
    created_ = true;
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"tel", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    RegCloseKey(key);
  }
  void TearDown() override {
    if (created_) RegDeleteTreeW(HKEY_CLASSES_ROOT, L"tel");
  }
  bool created_ = false;
  const std::wstring record_ = temp_file(L"url");
};

TEST_F(TelHandler, AllowedUrlReachesTheSchemesHandler) {
  auto st = open_with_default_handler("tel:+15551234567");
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(wait_for_record(record_), "tel:+15551234567\n");
}

TEST_F(TelHandler, OtherSchemesAndPlainPathsAreNeverHandedOver) {
  for (const char* url : {"data:text/html,hi", "file:///C:/Windows/notepad.exe", "C:\\Windows\\notepad.exe",
                          "javascript:alert(1)", "ms-settings:privacy"})
    EXPECT_FALSE(open_with_default_handler(url).ok()) << url;
}

TEST(Opener, SpeechSettingsStartsTheCommandInterpreter) { EXPECT_TRUE(open_speech_settings().ok()); }

TEST(Notifier, BalloonIsHandedToTheShell) {
  ASSERT_TRUE(init_notifications("Hinto").ok());
  auto st = show_notification("Hinto", std::string("A friend sent you a message"));
  EXPECT_TRUE(st.ok()) << st.error();
  // A second one while the first is up replaces it.
  st = show_notification("Hinto", std::nullopt);
  EXPECT_TRUE(st.ok()) << st.error();
}

}  // namespace
}  // namespace hinto::platform
