// shortcut.*, opener.*, notification.*, app.*, process.*, secret.* and the automation hooks.
#include <thread>

#include "app/facilities/facilities.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/single_instance.h"
#include "platform/web_policy.h"

namespace hinto {

namespace {

Json null() { return Json(nullptr); }

// Turns a Status into a command's answer: JSON null on success, the error text otherwise.
CommandResult null_or_error(const Status& st) {
  if (!st.ok()) return err(st.error());
  return null();
}

void register_shortcuts(CommandTable& t, platform::GlobalShortcuts& shortcuts) {
  t.add("shortcut.register", [&shortcuts](const Args& a) -> CommandResult {
    HINTO_TRY(list, a.text_list("accelerators"));
    return null_or_error(shortcuts.register_all(list));
  });
  t.add("shortcut.unregister", [&shortcuts](const Args& a) -> CommandResult {
    HINTO_TRY(list, a.text_list("accelerators"));
    return null_or_error(shortcuts.unregister_all(list));
  });
  t.add("shortcut.is_registered", [&shortcuts](const Args& a) -> CommandResult {
    HINTO_TRY(accelerator, a.text("accelerator"));
    // A failed query is reported as an error, so the client can tell it from a plain false.
    HINTO_TRY(registered, shortcuts.is_registered(accelerator));
    return Json(registered);
  });
}

void register_opener(CommandTable& t) {
  t.add("opener.open_url", [](const Args& a) -> CommandResult {
    HINTO_TRY(url, a.text("url"));
    // The default handler gets the value openable_url returns, not the raw argument. When that
    // check fails, the command ends with its error and nothing is opened.
    HINTO_TRY(safe, platform::openable_url(url));
    return null_or_error(platform::open_with_default_handler(safe));
  });
}

void register_notifications(CommandTable& t, Worker& worker) {
  // Desktop notifications need no permission on Linux.
  t.add("notification.is_permission_granted", [](const Args&) -> CommandResult { return Json(true); });
  t.add("notification.request_permission", [](const Args&) -> CommandResult { return Json("granted"); });
  // An async handler returns nothing, so each path has to end in done: argument errors answer at
  // once, otherwise done moves to the worker along with the job. The job owns copies of both texts
  // because it may run after this handler's locals are gone.
  t.add_async("notification.show", [&worker](const Args& a, Completion done) {
    auto title = a.text("title");
    if (!title) return done(err(title.error()));
    auto body = a.optional_text("body");
    if (!body) return done(err(body.error()));
    // Delivery waits for the notification service: off the UI thread.
    worker.run([t = *title, b = *body] { return null_or_error(platform::show_notification(t, b)); },
               std::move(done));
  });
}

void register_app_and_process(CommandTable& t, Host& host) {
  t.add("app.version", [&host](const Args&) -> CommandResult { return Json(host.config().version); });
  t.add("app.identifier", [&host](const Args&) -> CommandResult { return Json(host.config().app_id); });
  t.add("app.name", [&host](const Args&) -> CommandResult { return Json(host.config().product_name); });
  t.add("process.exit", [&host](const Args& a) -> CommandResult {
    // A missing code counts as 0.
    HINTO_TRY(code, a.optional_integer("code"));
    host.quit(static_cast<int>(code.value_or(0)));
    return null();
  });
  // Replaces this process with a new one in a fixed order: release the instance lock, start the
  // program, then quit. Quitting comes last so that a failed start leaves this instance running
  // and able to answer with the error.
  t.add("process.restart", [&host](const Args&) -> CommandResult {
    // The update's installer is waiting for this process to end before it replaces the files;
    // it starts the new version itself.
    if (host.restart_left_to_installer()) {
      host.quit(0);
      return null();
    }
    std::vector<std::string> args;
    // Index 0 is skipped because by convention it holds the program's own name. The automation
    // flag is not passed on: a run with "--automation" and "--x" restarts with "--x" alone.
    for (std::size_t i = 1; i < host.config().argv.size(); ++i)
      if (host.config().argv[i] != "--automation") args.push_back(host.config().argv[i]);
    // The new instance must find the lock free, or it would hand over to us and leave.
    platform::SingleInstance::release();
    if (auto started = platform::start_new_instance(host.restart_program(), args); !started.ok()) {
      // The start error is copied first because a failure to take the lock back is appended to it,
      // and the client then sees both, joined by "; ".
      std::string text = started.error();
      // Still the running instance: keep answering later launches.
      if (auto back = platform::SingleInstance::resume(host.config().app_id); !back.ok()) text += "; " + back.error();
      return err(text);
    }
    host.quit(0);
    return null();
  });
}

void register_secrets(CommandTable& t, platform::Secrets& secrets) {
  // Three outcomes stay apart here: an error from the store, the stored text, and null for a name
  // without a value. A missing secret is therefore not a failure.
  t.add_async("secret.get", [&secrets](const Args& a, Completion done) {
    auto name = a.text("name");
    if (!name) return done(err(name.error()));
    secrets.get(*name, [done = std::move(done)](Result<std::optional<std::string>> value) {
      if (!value) return done(err(value.error()));
      // The first star opens the Result, the second the optional inside it, so the text is read
      // only after both have been checked.
      done(*value ? Json(**value) : Json(nullptr));
    });
  });
  // Both arguments are checked before the store is touched, so a call without a usable value
  // leaves the stored one as it was.
  t.add_async("secret.set", [&secrets](const Args& a, Completion done) {
    auto name = a.text("name");
    if (!name) return done(err(name.error()));
    auto value = a.text("value");
    if (!value) return done(err(value.error()));
    secrets.set(*name, *value, [done = std::move(done)](Status st) { done(null_or_error(st)); });
  });
  t.add_async("secret.delete", [&secrets](const Args& a, Completion done) {
    auto name = a.text("name");
    if (!name) return done(err(name.error()));
    secrets.remove(*name, [done = std::move(done)](Status st) { done(null_or_error(st)); });
  });
}

// Only under WebDriver automation: lets tests see events from another thread arrive in order,
// and hold a command open to see that others still answer meanwhile.
void register_automation_hooks(CommandTable& t, Host& host) {
  // The worker is made once, at registration, and the handler keeps a reference to it, so repeated
  // bursts share it.
  Worker& burst = host.make_worker("automation-burst");
  t.add("automation_emit_burst", [&host, &burst](const Args& a) -> CommandResult {
    HINTO_TRY(event, a.text("event"));
    HINTO_TRY(count, a.integer("count"));
    // Zero is accepted and emits nothing; the upper bound limits how many events one call can
    // queue.
    if (count < 0 || count > 100000) return a.wrong_type("count", "between 0 and 100000");
    // The command answers without waiting for the burst, so a test must not expect the events to
    // be finished when the answer arrives. The event name and count are copied into the job. With
    // a count of 3 the payloads carry seq 0, 1 and 2.
    burst.post([&host, event, count] {
      for (std::int64_t i = 0; i < count; ++i) host.emit(event, {{"seq", i}});
    });
    return null();
  });
}

}  // namespace

// The host must have started successfully before this runs: the shortcuts and secrets passed on
// here are created in Host::start, and the handlers keep references to them.
void register_system_facilities(Host& host) {
  CommandTable& t = host.commands();
  register_shortcuts(t, host.shortcuts());
  register_opener(t);
  register_notifications(t, host.make_worker("notifications"));
  register_app_and_process(t, host);
  register_secrets(t, host.secrets());
  if (host.config().automation) register_automation_hooks(t, host);
}

// Notifications are initialised first, so when that fails start-up ends before any facility
// command is in the table.
Status install_shell_facilities(Host& host) {
  HINTO_CHECK(platform::init_notifications(host.config().product_name));
  register_window_facility(host);
  register_system_facilities(host);
  return ok_status();
}

}  // namespace hinto
