// Steam's folders: the path Steam's installer leaves in the user's registry, then Program Files.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/steam_roots.h"
#include "platform/windows/steam_roots.h"
#include "platform/windows/text.h"

namespace hinto::platform {
namespace {

TEST(SteamRoots, RegisteredPathFirstThenProgramFilesEachOnce) {
  using V = std::vector<std::wstring>;
  // Forward slashes become backslashes and the trailing one goes, so d:/games/steam/ gives
  // d:\games\steam; the Program Files folders get \Steam appended.
  EXPECT_EQ(win::steam_roots_from(L"d:/games/steam/", L"C:\\Program Files (x86)", L"C:\\Program Files"),
            (V{L"d:\\games\\steam", L"C:\\Program Files (x86)\\Steam", L"C:\\Program Files\\Steam"}));
  // Duplicates are matched regardless of case and slash direction, and the first spelling stays:
  // three inputs give two roots, the registry's lower-case one leading.
  EXPECT_EQ(win::steam_roots_from(L"c:/program files (x86)/steam", L"C:\\Program Files (x86)", L"C:\\Program Files"),
            (V{L"c:\\program files (x86)\\steam", L"C:\\Program Files\\Steam"}));
  EXPECT_EQ(win::steam_roots_from(L"", L"C:\\Program Files (x86)", L"C:\\Program Files"),
            (V{L"C:\\Program Files (x86)\\Steam", L"C:\\Program Files\\Steam"}));
  // A 32-bit system has one Program Files folder.
  EXPECT_EQ(win::steam_roots_from(L"", L"C:\\Program Files", L"C:\\Program Files"), (V{L"C:\\Program Files\\Steam"}));
}

TEST(SteamRoots, ReadsTheUsersRegistry) {
  HKEY key;
  // A key that already opens ends the test here, before anything is written or deleted.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, win::kSteamKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    GTEST_SKIP() << "Steam is installed for this user; its registry is not changed by a test";
  }
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win::kSteamKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t path[] = L"e:/Spiele/Steam";
  // The size is in bytes and includes the terminating null, as REG_SZ expects: 16 wide characters
  // make 32 bytes.
  RegSetValueExW(key, L"SteamPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
  RegCloseKey(key);
  auto roots = steam_roots();
  // Deleted before the assertions, because a failing ASSERT returns at once and would leave the
  // key behind, making the next run skip.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Valve");
  ASSERT_GE(roots.size(), 2u);
  EXPECT_EQ(roots[0], "e:\\Spiele\\Steam");
  EXPECT_NE(roots[1].find("\\Steam"), std::string::npos);

  // Without the value only the Program Files folders are left.
  roots = steam_roots();
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(roots.empty());
  for (const std::string& r : roots) EXPECT_NE(r.find("Program Files"), std::string::npos) << r;
}

}  // namespace
}  // namespace hinto::platform
