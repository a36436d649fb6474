// The session token store: the player's own Windows Credential Manager entries (generic
// credentials named "<app id>/<name>", kept for this user on this machine), never a clear-text file.
// The calls are local and quick, so each answers at once on the calling (UI) thread.
#include "platform/secrets.h"
#include "platform/windows/text.h"

#include <windows.h>
#include <wincred.h>

namespace hinto::platform {

namespace {

// Shared gate for get, set and remove, run before any credential call. Lengths 1 to 200 pass; 0
// and 201 are refused.
Status check_name(const std::string& name) {
  if (name.empty() || name.size() > 200) return err("secret name must be 1 to 200 characters");
  return ok_status();
}

// Each method calls its callback exactly once, before it returns, on the failure paths too.
class CredentialStore final : public Secrets {
 public:
  // With app id "app", the secret "token" is stored under "app/token". All three methods must
  // build the target the same way, or a stored secret is no longer found.
  explicit CredentialStore(const std::string& app_id) : prefix_(app_id + "/") {}

  void get(const std::string& name, Found done) override {
    if (auto st = check_name(name); !st.ok()) return done(err(st.error()));
    PCREDENTIALW cred = nullptr;
    std::wstring target = win::widen(prefix_ + name);
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      DWORD e = GetLastError();
      // A missing entry is a success with an empty optional, so callers can tell "nothing stored"
      // from a failed read.
      if (e == ERROR_NOT_FOUND) return done(std::optional<std::string>{});
      return done(err(win::error_text("reading the secret failed", e)));
    }
    // The blob has a length and no terminator, so the size is passed and zero bytes survive. The
    // copy comes first, because the system's buffer is then wiped and freed.
    std::string value(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
    SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    done(std::optional<std::string>{std::move(value)});
  }

  void set(const std::string& name, const std::string& value, Done done) override {
    if (auto st = check_name(name); !st.ok()) return done(err(st.error()));
    if (value.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
      return done(err("the secret is too long for the Credential Manager (at most " +
                      std::to_string(CRED_MAX_CREDENTIAL_BLOB_SIZE) + " bytes)"));
    // CREDENTIALW takes non-const pointers, hence these local copies; they must live until
    // CredWriteW returns.
    std::wstring target = win::widen(prefix_ + name);
    std::wstring user = win::widen(name);
    std::string blob = value;
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;  // this user on this machine; not roamed
    BOOL ok = CredWriteW(&cred, 0);
    // Taken right after the write, since later calls may overwrite the thread's last error.
    DWORD e = GetLastError();
    // Wipes the working copy whether or not the write succeeded.
    SecureZeroMemory(blob.data(), blob.size());
    if (!ok) return done(err(win::error_text("storing the secret failed", e)));
    done(ok_status());
  }

  void remove(const std::string& name, Done done) override {
    if (auto st = check_name(name); !st.ok()) return done(err(st.error()));
    std::wstring target = win::widen(prefix_ + name);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
      DWORD e = GetLastError();
      // Removing an entry that does not exist counts as done, so a repeated remove succeeds.
      if (e != ERROR_NOT_FOUND) return done(err(win::error_text("removing the secret failed", e)));
    }
    done(ok_status());
  }

 private:
  std::string prefix_;
};

}  // namespace

// The timeout goes unused, as these calls finish before they return.
std::unique_ptr<Secrets> make_secrets(const std::string& app_id, std::chrono::milliseconds) {
  return std::make_unique<CredentialStore>(app_id);
}

}  // namespace hinto::platform
