#include "platform/windows/autostart_registry.h"

#include <windows.h>

#include <vector>

#include "platform/autostart.h"
#include "platform/windows/text.h"

// The Run value is named after the product (the build passes it to this file alone).
#ifndef HINTO_PRODUCT_NAME
#error HINTO_PRODUCT_NAME must name the Run value
#endif

namespace hinto::platform {

namespace win {

namespace {

class Key {
 public:
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  HKEY* put() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

std::string what(std::string_view action, std::wstring_view key, std::wstring_view name) {
  return std::string(action) + " HKCU\\" + narrow(key) + "\\" + narrow(name);
}

}  // namespace

std::wstring run_command(std::string_view program) { return L"\"" + widen(program) + L"\""; }

Result<bool> run_entry_enabled(std::wstring_view name) {
  const std::wstring value(name);
  DWORD run_size = 0;  // only whether it is there
  LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, value.c_str(),
                            RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr, &run_size);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  // A value too big for no buffer is there all the same.
  if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return err(error_text(what("cannot read", kRunKey, name), rc));

  BYTE record[64] = {};
  DWORD size = sizeof record;
  rc = RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, value.c_str(), RRF_RT_REG_BINARY, nullptr, record, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return true;  // never touched in the startup settings
  if (rc != ERROR_SUCCESS) return err(error_text(what("cannot read", kStartupApprovedKey, name), rc));
  // 02 / 06: enabled; 03: disabled by the player (followed by the time it was turned off).
  return size == 0 || (record[0] & 1) == 0;
}

Status write_run_entry(std::wstring_view name, std::string_view program) {
  if (program.empty() || program.find_first_of("\"\r\n") != std::string_view::npos)
    return err("the program path cannot be written to the Run value");
  const std::wstring value(name);
  const std::wstring command = run_command(program);
  Key run;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, run.put(), nullptr);
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExW(run.get(), value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return err(error_text(what("cannot write", kRunKey, name), rc));

  // Turning it on here overrides an earlier "disabled" from the startup settings.
  const BYTE approved[12] = {0x02};
  Key startup;
  rc = RegCreateKeyExW(HKEY_CURRENT_USER, kStartupApprovedKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, startup.put(),
                       nullptr);
  if (rc == ERROR_SUCCESS) rc = RegSetValueExW(startup.get(), value.c_str(), 0, REG_BINARY, approved, sizeof approved);
  if (rc != ERROR_SUCCESS) return err(error_text(what("cannot write", kStartupApprovedKey, name), rc));
  return ok_status();
}

Status remove_run_entry(std::wstring_view name) {
  const std::wstring value(name);
  LSTATUS rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, value.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return err(error_text(what("cannot delete", kRunKey, name), rc));
  return ok_status();
}

}  // namespace win

// The app id names the Linux entry's file; on Windows the value carries the product's name.
Result<bool> autostart_enabled(const std::string&) { return win::run_entry_enabled(win::widen(HINTO_PRODUCT_NAME)); }

Status enable_autostart(const std::string&, const std::string& product_name, const std::string& program) {
  return win::write_run_entry(win::widen(product_name), program);
}

Status disable_autostart(const std::string&) { return win::remove_run_entry(win::widen(HINTO_PRODUCT_NAME)); }

}  // namespace hinto::platform
