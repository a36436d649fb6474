// The session token store: the desktop's Secret Service (libsecret), never a clear-text file.
// Asynchronous calls on the GLib main loop: a locked or missing keyring cannot block anything,
// and a call that gets no answer in time is cancelled and fails.
#include "platform/secrets.h"

#include <libsecret/secret.h>

namespace hinto::platform {

namespace {

constexpr const char* kTimeoutText = "the secret store did not answer in time (is the keyring locked or missing?)";

Status check_name(const std::string& name) {
  if (name.empty() || name.size() > 200) return err("secret name must be 1 to 200 characters");
  return ok_status();
}

// One call in flight: finished by libsecret's callback, or by its timer first. The timer answers
// at once and cancels the call: libsecret may never call back while an unlock prompt hangs.
struct Op {
  // `r` is null when the timer answers.
  using Finish = std::function<void(GAsyncResult* r, const char* timeout_text)>;
  Finish finish;
  GCancellable* cancellable = g_cancellable_new();
  guint timer = 0;
  bool answered = false;

  Op(Finish f, std::chrono::milliseconds timeout) : finish(std::move(f)) {
    timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(timeout.count()), on_timeout, this, nullptr);
  }
  ~Op() { g_object_unref(cancellable); }

  static gboolean on_timeout(gpointer p) {
    auto* op = static_cast<Op*>(p);
    op->timer = 0;
    op->answered = true;
    op->finish(nullptr, kTimeoutText);
    g_cancellable_cancel(op->cancellable);  // libsecret's late callback, if any, frees the op
    return G_SOURCE_REMOVE;
  }
  static void on_done(GObject*, GAsyncResult* result, gpointer p) {
    auto* op = static_cast<Op*>(p);
    if (op->timer) g_source_remove(op->timer);
    if (!op->answered) op->finish(result, nullptr);
    delete op;
  }
};

std::string error_text(GError* error, const char* what) {
  std::string text = std::string(what) + ": " + (error && error->message ? error->message : "unknown error");
  g_clear_error(&error);
  return text;
}

class LibsecretStore final : public Secrets {
 public:
  LibsecretStore(const std::string& app_id, std::chrono::milliseconds timeout)
      : name_(app_id + ".Secret"), label_prefix_(app_id + ": "), timeout_(timeout) {
    schema_.name = name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  void get(const std::string& name, Found done) override {
    if (auto st = check_name(name); !st.ok()) return done(err(st.error()));
    auto* op = new Op(
        [done = std::move(done)](GAsyncResult* r, const char* timeout) {
          if (timeout) return done(err(timeout));
          GError* error = nullptr;
          gchar* value = secret_password_lookup_finish(r, &error);
          if (error) return done(err(error_text(error, "reading the secret failed")));
          if (!value) return done(std::optional<std::string>{});
          std::string out = value;
          secret_password_free(value);
          done(std::optional<std::string>{std::move(out)});
        },
        timeout_);
    secret_password_lookup(&schema_, op->cancellable, Op::on_done, op, "name", name.c_str(), nullptr);
  }

  void set(const std::string& name, const std::string& value, Done done) override {
    if (auto st = check_name(name); !st.ok()) return done(st);
    if (value.size() > 65536) return done(err("secret value is too long"));
    auto* op = new Op(status_finish(std::move(done), secret_password_store_finish, "storing the secret failed"), timeout_);
    std::string label = label_prefix_ + name;
    secret_password_store(&schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), op->cancellable,
                          Op::on_done, op, "name", name.c_str(), nullptr);
  }

  void remove(const std::string& name, Done done) override {
    if (auto st = check_name(name); !st.ok()) return done(st);
    auto* op = new Op(status_finish(std::move(done), secret_password_clear_finish, "deleting the secret failed"), timeout_);
    secret_password_clear(&schema_, op->cancellable, Op::on_done, op, "name", name.c_str(), nullptr);
  }

 private:
  static Op::Finish status_finish(Done done, gboolean (*finish)(GAsyncResult*, GError**), const char* what) {
    return [done = std::move(done), finish, what](GAsyncResult* r, const char* timeout) {
      if (timeout) return done(err(timeout));
      GError* error = nullptr;
      finish(r, &error);
      if (error) return done(err(error_text(error, what)));
      done(ok_status());
    };
  }

  std::string name_;  // libsecret keeps a pointer to it in the schema
  std::string label_prefix_;
  SecretSchema schema_{};
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<Secrets> make_secrets(const std::string& app_id, std::chrono::milliseconds timeout) {
  return std::make_unique<LibsecretStore>(app_id, timeout);
}

}  // namespace hinto::platform
