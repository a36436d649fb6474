/*
 * Joins the page and the native side. Calls from the page enter at on_call, are parsed and
 * dispatched to the command table with the bridge key, and are answered through their reply;
 * events go the other way, as scripts that emit runs in the page. Host::start creates the shell
 * first and then the workers, shortcuts and secrets, so it must succeed before they are used. At
 * shutdown a shared flag silences late answers before the workers are stopped.
 */
#include "app/host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/embedded_assets.h"
#include "bridge/dispatch.h"
#include "platform/random.h"

namespace hinto {

namespace {

// How long shutdown waits for the workers' jobs, all together, after asking them to end.
constexpr std::chrono::milliseconds kShutdownLimit{3000};

std::chrono::milliseconds secret_timeout() {
  // Tests shorten it to see a locked keyring fail quickly.
  const char* v = std::getenv("HINTO_SECRET_TIMEOUT_MS");
  // Text that is not a number parses as 0 and, like zero and negative values, falls back to 10
  // seconds: "250" gives 250 ms, "abc" gives 10000 ms.
  long ms = v ? std::strtol(v, nullptr, 10) : 0;
  return std::chrono::milliseconds(ms > 0 ? ms : 10000);
}

// A deployment over a slow link, or a test, may change how long the client waits for the service.
long request_timeout_ms() {
  const char* v = std::getenv("HINTO_REQUEST_TIMEOUT_MS");
  long ms = v ? std::strtol(v, nullptr, 10) : 0;
  // Zero means no override, and config_script then leaves the setting out of the page's
  // configuration.
  return ms > 0 ? ms : 0;
}

}  // namespace

Result<std::string> new_bridge_key() {
  std::byte bytes[32];
  HINTO_CHECK(platform::fill_random(bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (std::byte b : bytes) {
    // The high half of the byte comes first, so 0xA7 is written as "a7" and each byte takes
    // exactly two digits.
    key += kHex[std::to_integer<unsigned>(b) >> 4];
    key += kHex[std::to_integer<unsigned>(b) & 15];
  }
  return key;
}

Host::Host(HostConfig config) : config_(std::move(config)) {
  if (config_.trace_startup) trace_ = StartupTrace::for_this_process();
}

// Prints the trace line at most once, by comparing the painted state before and after the new
// mark. Marks that arrive after first paint are still stored but do not appear in the printed
// line.
void Host::trace(std::string mark, double epoch_ms) {
  if (!trace_) return;
  bool was_painted = trace_->painted();
  trace_->mark(std::move(mark), epoch_ms);
  if (!was_painted && trace_->painted()) {
    std::fprintf(stderr, "hinto: %s\n", trace_->line().c_str());
    std::fflush(stderr);
  }
}

Host::~Host() {
  // Workers first: their jobs may still reach for the shell.
  if (workers_) workers_->stop_all();
}

std::string Host::config_script() const {
  nlohmann::json cfg = {{"serviceUrl", config_.service_url},
                        {"version", config_.version},
                        {"identifier", config_.app_id},
                        {"bridgeKey", bridge_key_}};
  if (long ms = request_timeout_ms()) cfg["requestTimeoutMs"] = ms;
  // The JSON text is used directly as a JavaScript expression. Freezing the object and locking the
  // property keep page scripts from changing or replacing these settings later.
  return "Object.defineProperty(window, '__HINTO_CONFIG__', {value: Object.freeze(" + cfg.dump() +
         "), writable: false, configurable: false});";
}

Status Host::start(int& argc, char**& argv) {
  // The key has to exist before config_script runs below, since that script carries it to the
  // page.
  HINTO_TRY(key, new_bridge_key());
  bridge_key_ = std::move(key);
  platform::ShellConfig sc;
  sc.product_name = config_.product_name;
  sc.app_id = config_.app_id;
  sc.automation = config_.automation;
  sc.config_script = config_script();
  sc.resource = [](std::string_view path) { return embedded_resource(embedded_files(), path); };
  sc.on_call = [this](std::string json, std::shared_ptr<platform::Reply> reply) { on_call(std::move(json), std::move(reply)); };
  sc.on_moved = [this](int x, int y) { emit("window://moved", {{"x", x}, {"y", y}}); };
  if (trace_) sc.on_page_mark = [this](std::string_view mark, double at) { trace(std::string(mark), at); };
  if (config_.automation)
    sc.on_automation_note = [this](std::string_view what, std::string_view detail) {
      emit("automation://note", {{"what", what}, {"detail", detail}});
    };
  // The configuration is moved away here, so each hook has to be set before this call.
  HINTO_TRY(shell, platform::make_shell(std::move(sc), argc, argv));
  shell_ = std::move(shell);
  // Workers hand their tasks to the shell's post, which is why the shell is stored before they are
  // made.
  workers_ = std::make_unique<Workers>([this](std::function<void()> task) { shell_->post(std::move(task)); });
  shortcuts_ = platform::make_global_shortcuts([this](const platform::ShortcutEvent& e) {
    emit("shortcut://event", {{"shortcut", e.accelerator}, {"id", e.id}, {"state", e.pressed ? "Pressed" : "Released"}});
  });
  secrets_ = platform::make_secrets(config_.app_id, secret_timeout());
  return ok_status();
}

void Host::on_call(std::string json, std::shared_ptr<platform::Reply> reply) {
  auto message = parse_call_message(json);
  // A message that cannot be parsed fails here and never reaches a command.
  if (!message) return reply->fail(message.error());
  // The callback holds its own shares of the reply and of the flag instead of the host pointer, so
  // an answer that arrives after shutdown has begun can still read the flag and is dropped.
  dispatch_call(commands_, *message, bridge_key_, [reply, answering = answering_](CommandResult result) {
    if (!answering->load()) return;
    if (result.ok())
      reply->answer(result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    else
      reply->fail(result.error());
  });
}

void Host::emit(const std::string& event, const nlohmann::json& payload) {
  // The detail is dumped with the replace handler because dump's default throws on invalid UTF-8;
  // a bad byte in a payload becomes a replacement character and the event still goes out.
  nlohmann::json detail = {{"event", event}, {"payload", payload}};
  shell_->run_script("window.dispatchEvent(new CustomEvent(\"hinto-host-event\",{detail:" +
                     detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}));");
}

std::optional<WindowFrame> Host::main_window_frame() const {
  auto frame = shell_->outer_frame();
  // The reason for a failed query is dropped: callers only learn that no frame is available.
  if (!frame) return std::nullopt;
  return WindowFrame{frame->position.x, frame->position.y, frame->size.width, frame->size.height};
}

void Host::after(std::chrono::milliseconds delay, std::function<void()> task) {
  shell_->post_after(static_cast<int>(delay.count()), std::move(task));
}

void Host::set_restart_program(const std::string& path) {
  // The setters and getters for the restart state share this mutex, so the path is not read while
  // it is being written.
  std::lock_guard lock(restart_mutex_);
  restart_program_ = path;
}

void Host::leave_restart_to_installer() {
  std::lock_guard lock(restart_mutex_);
  restart_by_installer_ = true;
}

bool Host::restart_left_to_installer() {
  std::lock_guard lock(restart_mutex_);
  return restart_by_installer_;
}

std::string Host::restart_program() {
  // The path is returned as a copy made under the lock, so a later update does not change what the
  // caller holds.
  std::lock_guard lock(restart_mutex_);
  return restart_program_;
}

void Host::on_second_launch() {
  shell_->show();
  shell_->restore();
  shell_->focus();
}

bool Host::shutdown() {
  // Whatever ends the program (Quit, the close command, a restart), the overlay leaves the
  // screen before anything waits.
  if (shell_) {
    shell_->hide();
    shell_->flush();
  }
  // Cleared before the workers are stopped, so jobs that finish during the wait no longer answer
  // the page.
  answering_->store(false);
  bool clean = true;
  if (workers_) {
    // The names returned are the workers that missed the common limit; a single one is enough to
    // make the result false.
    for (const auto& name : workers_->stop_all(kShutdownLimit)) {
      std::fprintf(stderr, "hinto: the %s worker did not end within %lld ms at shutdown; abandoned\n", name.c_str(),
                   static_cast<long long>(kShutdownLimit.count()));
      clean = false;
    }
  }
  // The shortcut callback emits through the shell, so the shortcuts go before the shell is shut
  // down.
  shortcuts_.reset();
  // Also after abandoning a worker: closing the engine's session commits the page's storage. The
  // shell itself stays alive (the process ends without destructors), so a late job finds it.
  if (shell_) shell_->shutdown();
  return clean;
}

}  // namespace hinto
