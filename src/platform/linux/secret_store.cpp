/*
 * Reads, stores and deletes named secrets through libsecret, with a time limit on each call. Each
 * SecretStore method checks the name, fetches the process-wide schema and hands a blocking call to
 * run_with_timeout(), which runs it on a detached thread. That thread may outlive the caller, so
 * whatever it uses is captured by value, reference-counted or static. The methods share one
 * Outcome type: an error, an empty optional or a string.
 */
#include "platform/linux/secret_store.h"

#include <future>
#include <memory>
#include <thread>

#include <libsecret/secret.h>

namespace hinto {

namespace {

// The first call in the process fixes the name; later calls return the same schema whatever
// `app_id` they pass.
const SecretSchema* schema_for(const std::string& app_id) {
  // Built once; libsecret keeps pointers to the name.
  static const std::string name = app_id + ".Secret";
  static const SecretSchema schema = {name.c_str(),
                                      SECRET_SCHEMA_NONE,
                                      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

Status check_name(const std::string& name) {
  // The size is in bytes: 200 passes, 201 is refused.
  if (name.empty() || name.size() > 200) return err("secret name must be 1 to 200 characters");
  return ok_status();
}

using Outcome = Result<std::optional<std::string>>;

// Runs a blocking libsecret call on its own thread and waits at most `timeout` for it.
Outcome run_with_timeout(std::chrono::milliseconds timeout, std::function<Outcome(GCancellable*)> work) {
  GCancellable* cancellable = g_cancellable_new();
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> done = promise->get_future();
  // The thread's own reference, taken before it starts so that neither side can free the object
  // under the other.
  g_object_ref(cancellable);
  std::thread([promise, cancellable, work = std::move(work)] {
    promise->set_value(work(cancellable));
    g_object_unref(cancellable);
  }).detach();
  Outcome result = err("");
  if (done.wait_for(timeout) == std::future_status::ready) {
    result = done.get();
  } else {
    // Cancelling only asks the call to stop. A late result goes into the shared promise and is
    // dropped, so a store that timed out may still have taken effect.
    g_cancellable_cancel(cancellable);
    result = err("the secret store did not answer in time (is the keyring locked or missing?)");
  }
  g_object_unref(cancellable);
  return result;
}

// Takes over `error` and frees it, so the caller must not use its pointer afterwards.
Outcome from_error(GError* error, const char* what) {
  std::string text = std::string(what) + ": " + (error && error->message ? error->message : "unknown error");
  g_clear_error(&error);
  return err(text);
}

}  // namespace

SecretStore::SecretStore(std::string app_id, std::chrono::milliseconds timeout)
    : app_id_(std::move(app_id)), timeout_(timeout) {
  schema_for(app_id_);
}

Result<std::optional<std::string>> SecretStore::get(const std::string& name) const {
  HINTO_CHECK(check_name(name));
  const SecretSchema* schema = schema_for(app_id_);
  return run_with_timeout(timeout_, [schema, name](GCancellable* c) -> Outcome {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema, c, &error, "name", name.c_str(), nullptr);
    if (error) return from_error(error, "reading the secret failed");
    // A missing secret is a success with an empty optional, not an error.
    if (!value) return std::optional<std::string>{};
    std::string out = value;
    secret_password_free(value);
    return std::optional<std::string>{std::move(out)};
  });
}

Status SecretStore::set(const std::string& name, const std::string& value) const {
  HINTO_CHECK(check_name(name));
  if (value.size() > 65536) return err("secret value is too long");
  const SecretSchema* schema = schema_for(app_id_);
  std::string label = app_id_ + ": " + name;
  auto r = run_with_timeout(timeout_, [schema, name, value, label](GCancellable* c) -> Outcome {
    GError* error = nullptr;
    if (!secret_password_store_sync(schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), c, &error,
                                    "name", name.c_str(), nullptr))
      return from_error(error, "storing the secret failed");
    // The empty optional only signals success; set() turns it into a plain status.
    return std::optional<std::string>{};
  });
  if (!r.ok()) return err(r.error());
  return ok_status();
}

Status SecretStore::remove(const std::string& name) const {
  HINTO_CHECK(check_name(name));
  const SecretSchema* schema = schema_for(app_id_);
  auto r = run_with_timeout(timeout_, [schema, name](GCancellable* c) -> Outcome {
    GError* error = nullptr;
    // The return value is also false when nothing matched, so only `error` is checked and removing
    // an absent secret succeeds.
    secret_password_clear_sync(schema, c, &error, "name", name.c_str(), nullptr);
    if (error) return from_error(error, "deleting the secret failed");
    return std::optional<std::string>{};
  });
  if (!r.ok()) return err(r.error());
  return ok_status();
}

}  // namespace hinto
