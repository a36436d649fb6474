// The per-user setup (packaging/windows/hinto.nsi, built with makensis around a stand-in program
// and signed with minisign by the build) and the updater that installs it, under Wine: silent
// install, upgrade, uninstall, the WebView2 runtime check, and updates that are installed or
// refused. Every child runs in a job, so a test also sees what it started in turn.
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// UTF-16 <-> UTF-8 for the wide Win32 calls.
std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}
std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

const wchar_t* const kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\app.hinto.Hinto";
const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const kRuntimeClient = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr auto kLimit = 180s;  // for any one child; a loaded machine runs Wine slowly

fs::path own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return fs::path(path).parent_path();
}
fs::path files() { return own_folder() / L"windows-setup-tests"; }

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p))) out = p;
  CoTaskMemFree(p);
  return out;
}
fs::path install_dir() { return known_folder(FOLDERID_LocalAppData) / L"Programs" / L"Hinto"; }
fs::path shortcut() { return known_folder(FOLDERID_Programs) / L"Hinto.lnk"; }

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Waits for `done` to hold, checking every 100 ms, at most `limit`.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(100);
  }
  return true;
}

std::optional<std::wstring> reg_text(HKEY root, const wchar_t* key, const wchar_t* name, REGSAM view = 0) {
  wchar_t buf[2048];
  DWORD size = sizeof buf;
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ | (view == KEY_WOW64_32KEY ? RRF_SUBKEY_WOW6432KEY : 0), nullptr, buf,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buf);
}
bool reg_key_exists(HKEY root, const wchar_t* key) {
  HKEY h;
  if (RegOpenKeyExW(root, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}
void reg_set(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value, REGSAM view = 0) {
  HKEY h;
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &h, nullptr), ERROR_SUCCESS);
  RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
}
void reg_delete_value(HKEY root, const std::wstring& key, const wchar_t* name, REGSAM view = 0) {
  HKEY h;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_WRITE | view, &h) != ERROR_SUCCESS) return;
  RegDeleteValueW(h, name);
  RegCloseKey(h);
}

// The three places the setup looks for the Evergreen runtime; each one's "pv" is kept and put back.
struct RuntimeRecord {
  HKEY root;
  std::wstring key;
  REGSAM view;
  std::optional<std::wstring> saved;
};
std::vector<RuntimeRecord> runtime_records() {
  return {{HKEY_CURRENT_USER, std::wstring(L"Software\\") + kRuntimeClient, 0, {}},
          {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + kRuntimeClient, KEY_WOW64_32KEY, {}},
          {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + kRuntimeClient, KEY_WOW64_64KEY, {}}};
}

struct Outcome {
  int exit_code = -1;       // -1: still running after the limit
  DWORD processes = 0;      // every process the job saw: the child and whatever it started
  bool all_ended = false;   // the child and everything it started have ended
};

// Runs `exe` with `args` in a job of its own; waits for it (and, with `whole_tree`, for everything
// it started) to end.
Outcome run(const fs::path& exe, const std::wstring& args, bool whole_tree = true,
            const std::function<void(DWORD pid)>& meanwhile = {}) {
  Outcome o;
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  EXPECT_NE(job, nullptr);
  std::wstring cmd = L"\"" + exe.wstring() + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.wstring().c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "cannot start " << narrow(exe.wstring()) << ": error " << GetLastError();
    CloseHandle(job);
    return o;
  }
  EXPECT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  if (meanwhile) meanwhile(pi.dwProcessId);
  if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(std::chrono::milliseconds(kLimit).count())) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    o.exit_code = static_cast<int>(code);
  } else {
    TerminateJobObject(job, 99);
  }
  CloseHandle(pi.hProcess);
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  auto query = [&] { return QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr); };
  o.all_ended = wait_for([&] { return query() && (!whole_tree || info.ActiveProcesses == 0); });
  if (!o.all_ended) TerminateJobObject(job, 99);
  query();
  o.processes = info.TotalProcesses;
  CloseHandle(job);
  return o;
}

fs::path setup(const char* version) { return files() / widen(std::string("hinto-") + version + "-setup.exe"); }
std::string stand_in(const char* version) { return slurp(files() / widen(std::string("stand-in-") + version + ".exe")); }

// The target a .lnk file points at.
std::wstring link_target(const fs::path& lnk) {
  std::wstring out;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link))))
    return out;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(lnk.wstring().c_str(), STGM_READ))) {
      wchar_t path[MAX_PATH] = {};
      if (SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, 0))) out = path;
    }
    file->Release();
  }
  link->Release();
  return out;
}

// The visible top-level dialog windows of process `pid` (0: of any process), each with the texts
// of all its controls, one per line.
std::vector<std::pair<HWND, std::wstring>> dialogs_of(DWORD pid) {
  struct Search {
    DWORD pid;
    std::vector<std::pair<HWND, std::wstring>> found;
  } search{pid, {}};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t cls[64] = {};
        GetClassNameW(w, cls, 64);
        if ((s->pid && owner != s->pid) || std::wstring(cls) != L"#32770" || !IsWindowVisible(w)) return TRUE;
        std::wstring text;
        EnumChildWindows(
            w,
            [](HWND c, LPARAM t) -> BOOL {
              wchar_t buf[2048] = {};
              GetWindowTextW(c, buf, 2048);
              *reinterpret_cast<std::wstring*>(t) += std::wstring(buf) + L"\n";
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&text));
        s->found.emplace_back(w, text);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}
bool some_dialog_says(const std::wstring& words) {
  for (const auto& [window, text] : dialogs_of(0))
    if (text.find(words) != std::wstring::npos) return true;
  return false;
}

// A small HTTP server on loopback: each path answers the body set for it (404 otherwise).
class HttpServer {
 public:
  HttpServer() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listener_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpServer() {
    closesocket(listener_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void put(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
  }

 private:
  void serve() {
    for (;;) {
      SOCKET c = accept(listener_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        int n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, n);
      }
      std::string path;
      if (auto sp = request.find(' '); sp != std::string::npos) path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
      std::string body, head;
      {
        std::lock_guard lock(mutex_);
        auto it = bodies_.find(path);
        if (it == bodies_.end()) head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n";
        else {
          body = it->second;
          head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        }
      }
      std::string answer = head + "Connection: close\r\n\r\n" + body;
      for (std::size_t sent = 0; sent < answer.size();) {
        int n = send(c, answer.data() + sent, static_cast<int>(std::min<std::size_t>(answer.size() - sent, 1 << 16)), 0);
        if (n <= 0) break;
        sent += n;
      }
      shutdown(c, SD_SEND);
      closesocket(c);
    }
  }
  SOCKET listener_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
};

// A loopback address where nothing listens: a port that was just free.
std::string dead_endpoint() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/updates/latest.json";
}

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(fs::exists(setup("1.0.0"))) << narrow(setup("1.0.0").wstring());
    records_ = runtime_records();
    for (auto& r : records_) r.saved = reg_text(r.root, r.key.c_str(), L"pv", r.view);
    runtime(true);
    log_ = fs::temp_directory_path() / L"hinto-setup-test-started.log";
    SetEnvironmentVariableW(L"HINTO_TEST_STARTED_LOG", log_.wstring().c_str());
    clean();
  }
  void TearDown() override {
    clean();
    for (auto& r : records_) {
      if (r.saved) reg_set(r.root, r.key, L"pv", *r.saved, r.view);
      else reg_delete_value(r.root, r.key, L"pv", r.view);
    }
    CoUninitialize();
  }
  // The runtime registered for this user, or for nobody.
  void runtime(bool present) {
    for (auto& r : records_) reg_delete_value(r.root, r.key, L"pv", r.view);
    if (present) reg_set(HKEY_CURRENT_USER, records_[0].key, L"pv", L"120.0.2210.91");
  }
  // Nothing of an earlier run: no install, shortcut, record or started program.
  void clean() {
    std::error_code ec;
    fs::remove_all(install_dir(), ec);
    fs::remove(shortcut(), ec);
    fs::remove(log_, ec);
    RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
  }
  std::string started() { return slurp(log_); }
  void install(const char* version) {
    auto o = run(setup(version), L"/S");
    ASSERT_EQ(o.exit_code, 0) << version;
    ASSERT_TRUE(o.all_ended);
  }
  std::optional<std::wstring> record(const wchar_t* name) { return reg_text(HKEY_CURRENT_USER, kUninstallKey, name); }

  std::vector<RuntimeRecord> records_;
  fs::path log_;
};

TEST_F(Setup, SilentInstallIsPerUserWithShortcutAndUninstallRecord) {
  install("1.0.0");
  const fs::path dir = install_dir();
  EXPECT_EQ(slurp(dir / L"hinto.exe"), stand_in("1.0.0"));
  EXPECT_TRUE(fs::is_regular_file(dir / L"uninstall.exe"));
  ASSERT_TRUE(fs::exists(shortcut()));
  EXPECT_EQ(_wcsicmp(link_target(shortcut()).c_str(), (dir / L"hinto.exe").wstring().c_str()), 0)
      << narrow(link_target(shortcut()));
  const std::pair<const wchar_t*, std::wstring> expected[] = {
      {L"DisplayName", L"Hinto"},
      {L"DisplayVersion", L"1.0.0"},
      {L"Publisher", L"Hinto"},
      {L"DisplayIcon", L"\"" + (dir / L"hinto.exe").wstring() + L"\",0"},
      {L"UninstallString", L"\"" + (dir / L"uninstall.exe").wstring() + L"\""},
      {L"QuietUninstallString", L"\"" + (dir / L"uninstall.exe").wstring() + L"\" /S"},
      {L"InstallLocation", dir.wstring()},
  };
  for (const auto& [name, value] : expected) {
    auto got = record(name);
    ASSERT_TRUE(got) << narrow(name);
    EXPECT_EQ(_wcsicmp(got->c_str(), value.c_str()), 0) << narrow(name) << ": " << narrow(*got);
  }
  EXPECT_EQ(started(), "") << "a plain install starts nothing";
}

TEST_F(Setup, UpgradeReplacesTheOlderVersionInPlace) {
  install("1.0.0");
  install("2.0.0");
  EXPECT_EQ(slurp(install_dir() / L"hinto.exe"), stand_in("2.0.0"));
  EXPECT_EQ(record(L"DisplayVersion"), std::wstring(L"2.0.0"));
  EXPECT_EQ(_wcsicmp(record(L"InstallLocation").value_or(L"").c_str(), install_dir().wstring().c_str()), 0);
  EXPECT_TRUE(fs::exists(shortcut()));
}

TEST_F(Setup, UninstallRemovesWhatTheSetupMadeAndKeepsThePlayersData) {
  install("1.0.0");
  // The player's data, and the start-with-system entry of the installed program.
  fs::path data = known_folder(FOLDERID_LocalAppData) / L"app.hinto.Hinto" / L"setup-test-keep.txt";
  fs::create_directories(data.parent_path());
  std::ofstream(data) << "player data";
  reg_set(HKEY_CURRENT_USER, kRunKey, L"Hinto", L"\"" + (install_dir() / L"hinto.exe").wstring() + L"\"");

  // The uninstaller runs from a copy of itself in the temporary folder: wait for the whole tree.
  auto o = run(install_dir() / L"uninstall.exe", L"/S");
  EXPECT_EQ(o.exit_code, 0);
  ASSERT_TRUE(o.all_ended);
  EXPECT_FALSE(fs::exists(install_dir()));
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_FALSE(reg_key_exists(HKEY_CURRENT_USER, kUninstallKey));
  EXPECT_FALSE(reg_text(HKEY_CURRENT_USER, kRunKey, L"Hinto"));
  EXPECT_EQ(slurp(data), "player data");
  std::error_code ec;
  fs::remove(data, ec);
}

TEST_F(Setup, WithoutTheWebView2RuntimeNothingIsInstalledAndThePlayerIsToldWhereToGetIt) {
  runtime(false);
  // Silent: only the exit code tells.
  auto silent = run(setup("1.0.0"), L"/S");
  EXPECT_EQ(silent.exit_code, 3);
  // Passive: one message box says what is missing and where to get it; after OK the same code.
  std::wstring message;
  auto passive = run(setup("1.0.0"), L"/PASSIVE", true, [&](DWORD pid) {
    ASSERT_TRUE(wait_for([&] { return !dialogs_of(pid).empty(); })) << "no message box";
    auto [window, text] = dialogs_of(pid).front();
    message = text;
    PostMessageW(window, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(passive.exit_code, 3);
  EXPECT_NE(message.find(L"Microsoft Edge WebView2 Runtime"), std::wstring::npos) << narrow(message);
  EXPECT_NE(message.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"), std::wstring::npos) << narrow(message);
  EXPECT_FALSE(fs::exists(install_dir()));
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_FALSE(reg_key_exists(HKEY_CURRENT_USER, kUninstallKey));

  // A runtime registered for the machine (32-bit view, as EdgeUpdate keeps it) is enough.
  reg_set(HKEY_LOCAL_MACHINE, records_[1].key, L"pv", L"120.0.2210.91", KEY_WOW64_32KEY);
  EXPECT_EQ(run(setup("1.0.0"), L"/S").exit_code, 0);
}

// The updater of this build and the Windows install backend against a manifest served here.
class Update : public Setup {
 protected:
  void SetUp() override {
    Setup::SetUp();
    if (HasFatalFailure()) return;
    root_ = fs::temp_directory_path() / L"hinto-update-test-root";
    std::error_code ec;
    fs::remove_all(root_, ec);
    server_.put("/files/setup-2.0.0.exe", slurp(setup("2.0.0")));
    server_.put("/files/setup-1.0.0.exe", slurp(setup("1.0.0")));
    std::string tampered = slurp(setup("2.0.0"));
    tampered[tampered.size() / 2] ^= 0x20;
    server_.put("/files/tampered.exe", tampered);
    install("1.0.0");
  }
  void offer(const std::string& file, const std::string& signature, const std::string& version = "2.0.0") {
    nlohmann::json manifest = {
        {"version", version},
        {"pub_date", "2026-12-18T10:00:00Z"},
        // The installer-kind entry comes first; the plain one would fail the download.
        {"platforms",
         {{"windows-x86_64-nsis", {{"url", server_.url("/files/" + file)}, {"signature", signature}}},
          {"windows-x86_64", {{"url", server_.url("/files/missing.exe")}, {"signature", signature}}}}}};
    server_.put("/updates/latest.json", manifest.dump());
  }
  // Runs the stand-in host with the updater: the first endpoint is down, the fallback answers.
  // Once the setup was started, the host (still holding the installed program) ends only when the
  // setup's window says that it waits for the program to close.
  std::pair<Outcome, std::string> update() {
    fs::path out = fs::temp_directory_path() / L"hinto-update-test-outcome.txt";
    std::error_code ec;
    fs::remove(out, ec);
    const wchar_t* event_name = L"hinto-update-test-release";
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, event_name);
    std::wstring args = L"\"" + out.wstring() + L"\" \"" + root_.wstring() + L"\" 1.0.0 \"" +
                        (install_dir() / L"hinto.exe").wstring() + L"\" " + event_name + L" " + widen(dead_endpoint()) +
                        L" " + widen(server_.url("/updates/latest.json"));
    auto o = run(own_folder() / L"windows_update_host.exe", args, true, [&](DWORD) {
      if (wait_for([&] { return !slurp(out).empty(); }) && slurp(out) == "setup started") {
        seen_waiting_ = wait_for([] { return some_dialog_says(L"Waiting for Hinto to close"); });
        SetEvent(release);
      }
    });
    CloseHandle(release);
    return {o, slurp(out)};
  }
  std::string signature(const char* name) { return slurp(files() / widen(name)); }

  HttpServer server_;
  fs::path root_;
  bool seen_waiting_ = false;
};

TEST_F(Update, ASignedNewerSetupIsStartedInUpdateModeAndStartsTheProgramAgain) {
  offer("setup-2.0.0.exe", signature("hinto-2.0.0-setup.exe.minisig"));
  auto [o, outcome] = update();
  EXPECT_EQ(outcome, "setup started");
  EXPECT_TRUE(seen_waiting_) << "the setup waits for the running program to end";
  EXPECT_EQ(o.exit_code, 0);
  ASSERT_TRUE(o.all_ended) << "the setup and the program it started end";
  // The host, the setup and the new version of the program, started once with no arguments.
  EXPECT_GE(o.processes, 3u);
  EXPECT_EQ(started(), "2.0.0 \n");
  EXPECT_EQ(slurp(install_dir() / L"hinto.exe"), stand_in("2.0.0"));
  EXPECT_EQ(record(L"DisplayVersion"), std::wstring(L"2.0.0"));
  // The setup left the staging folder behind it; only its own copy stays, for the next update to clear.
  std::vector<std::wstring> left;
  for (const auto& e : fs::directory_iterator(root_)) left.push_back(e.path().filename().wstring());
  EXPECT_EQ(left, std::vector<std::wstring>{L"update-setup"});
}

TEST_F(Update, NothingIsStartedUnlessItIsTheSignedSetupOfTheOfferedVersion) {
  struct Case {
    const char* what;
    std::string file, signature, error;
  } cases[] = {
      {"signed with another key", "setup-2.0.0.exe", signature("hinto-2.0.0-setup.exe.other.minisig"),
       "install failed: the update was signed with another key"},
      {"changed after signing", "tampered.exe", signature("hinto-2.0.0-setup.exe.minisig"),
       "install failed: the update's signature does not match its file"},
      {"a signature that is not Base64", "setup-2.0.0.exe", "%%% not a signature %%%",
       "install failed: the update signature is not valid Base64"},
      {"an older signed setup offered as the newer version", "setup-1.0.0.exe", signature("hinto-1.0.0-setup.exe.minisig"),
       "install failed: the update holds version 1.0.0, not 2.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    offer(c.file, c.signature);
    auto [o, outcome] = update();
    EXPECT_EQ(outcome, c.error);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.processes, 1u) << "the host alone: no setup was started";
    EXPECT_EQ(started(), "");
    EXPECT_EQ(slurp(install_dir() / L"hinto.exe"), stand_in("1.0.0"));
    EXPECT_EQ(record(L"DisplayVersion"), std::wstring(L"1.0.0"));
  }
}

}  // namespace
