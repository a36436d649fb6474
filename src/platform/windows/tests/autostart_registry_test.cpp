// Start with the system through the real registry (a value of the test's own name, removed again).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/windows/autostart_registry.h"
#include "platform/windows/text.h"

namespace hinto::platform::win {
namespace {

// Checks the start-with-the-system functions against the current user's real registry. Two values
// of the same name matter: the command under kRunKey and the on/off record under
// kStartupApprovedKey. The tests change them through write_run_entry() and remove_run_entry(), or
// behind their back with player_sets(), then compare run_entry_enabled() with the raw values. Both
// values are deleted after each test, so every test starts with neither.
class RunEntry : public ::testing::Test {
 protected:
  void TearDown() override {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str());
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKey, name_.c_str());
  }

  // The marker tells a missing value from an empty one; a value of another type or one too long
  // for the buffer gives it too.
  std::wstring run_value() const {
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
      return L"<absent>";
    return data;
  }
  // Shrunk to the size the registry reports, so a test can check the record's length; empty when
  // there is no record.
  std::vector<BYTE> record() const {
    std::vector<BYTE> data(64);
    DWORD size = static_cast<DWORD>(data.size());
    if (RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, name_.c_str(), RRF_RT_REG_BINARY, nullptr, data.data(),
                     &size) != ERROR_SUCCESS)
      return {};
    data.resize(size);
    return data;
  }
  // What Explorer's startup settings write: a state byte, three zero bytes, the time of the change.
  void player_sets(BYTE state) const {
    std::vector<BYTE> data(12, 0);
    data[0] = state;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The 8-byte time fills offsets 4 to 11, which completes the 12 bytes.
    std::memcpy(data.data() + 4, &now, sizeof now);
    HKEY key;
    // Opens the key or creates it, so this also works for a user whose registry has no such key
    // yet.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kStartupApprovedKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name_.c_str(), 0, REG_BINARY, data.data(), 12), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // An error counts as a test failure as well as "off", so EXPECT_FALSE(enabled()) cannot pass
  // merely because the read failed.
  bool enabled() const {
    auto on = run_entry_enabled(name_);
    EXPECT_TRUE(on.ok()) << on.error();
    return on.ok() && *on;
  }

  // The process id keeps test runs that overlap from touching each other's values.
  const std::wstring name_ = L"HintoTest" + std::to_wstring(GetCurrentProcessId());
};

TEST_F(RunEntry, EnableWritesTheQuotedProgramAndAnApprovedRecord) {
  EXPECT_FALSE(enabled());
  // The path holds a non-ASCII letter in UTF-8, so the comparison below also covers the conversion
  // to wide text.
  const std::string program = "C:\\Users\\Zo\xc3\xab\\AppData\\Local\\Programs\\Hinto\\hinto.exe";
  ASSERT_TRUE(write_run_entry(name_, program).ok());
  EXPECT_TRUE(enabled());
  EXPECT_EQ(run_value(), L"\"" + widen(program) + L"\"");
  auto r = record();
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(r[0], 0x02);
}

TEST_F(RunEntry, DisabledByThePlayerInTheStartupSettingsReadsAsOffUntilEnabledAgain) {
  ASSERT_TRUE(write_run_entry(name_, "C:\\Hinto\\hinto.exe").ok());
  player_sets(0x03);
  EXPECT_FALSE(enabled());
  EXPECT_EQ(run_value(), L"\"C:\\Hinto\\hinto.exe\"");  // the player's switch leaves the value alone
  player_sets(0x06);                                    // what newer systems write when turned on
  EXPECT_TRUE(enabled());
  player_sets(0x03);
  // The value is already right here and only the record says off, so enabling has to rewrite the
  // record too; otherwise the entry would stay off.
  ASSERT_TRUE(write_run_entry(name_, "C:\\Hinto\\hinto.exe").ok());
  EXPECT_TRUE(enabled());
  EXPECT_EQ(record().at(0), 0x02);
}

TEST_F(RunEntry, RunValueWithoutARecordIsOn) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Written without quotes and with no record beside it, unlike what write_run_entry() leaves.
  const wchar_t data[] = L"C:\\Hinto\\hinto.exe";
  ASSERT_EQ(RegSetValueExW(key, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(enabled());
}

TEST_F(RunEntry, DisableRemovesTheValueAndAnAbsentOneIsFine) {
  ASSERT_TRUE(write_run_entry(name_, "C:\\Hinto\\hinto.exe").ok());
  ASSERT_TRUE(remove_run_entry(name_).ok());
  EXPECT_FALSE(enabled());
  EXPECT_EQ(run_value(), L"<absent>");
  EXPECT_TRUE(remove_run_entry(name_).ok());
  // A record left behind by the startup settings does not switch it on by itself.
  player_sets(0x02);
  EXPECT_FALSE(enabled());
}

TEST_F(RunEntry, PathThatCannotBeQuotedIsRefused) {
  // A quote inside the path would end the quoted program name early. The last check shows that
  // neither refusal left a value behind.
  EXPECT_FALSE(write_run_entry(name_, "C:\\a\"b\\hinto.exe").ok());
  EXPECT_FALSE(write_run_entry(name_, "").ok());
  EXPECT_EQ(run_value(), L"<absent>");
}

}  // namespace
}  // namespace hinto::platform::win
