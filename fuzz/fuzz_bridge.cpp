// A posted call as the page sends it: JSON text -> parse (surrogate repair) -> dispatch -> args.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/dispatch.h"

namespace {

// Built on the first call and reused for every later input. The handlers capture nothing, so no
// input leaves state behind for the next one.
const hinto::CommandTable& table() {
  static const hinto::CommandTable t = [] {
    hinto::CommandTable t;
    // Between them the handlers ask for required, optional, list and object arguments, so that the
    // page's JSON meets each kind of conversion in Args.
    t.add("text", [](const hinto::Args& a) -> hinto::CommandResult {
      HINTO_TRY(s, a.text("s"));
      HINTO_TRY(o, a.optional_text("o"));
      return hinto::Json(s + o.value_or(""));
    });
    t.add("numbers", [](const hinto::Args& a) -> hinto::CommandResult {
      HINTO_TRY(i, a.optional_integer("i"));
      HINTO_TRY(d, a.optional_number("d"));
      HINTO_TRY(b, a.optional_boolean("b"));
      return hinto::Json{i.value_or(0), d.value_or(0), b.value_or(false)};
    });
    t.add("lists", [](const hinto::Args& a) -> hinto::CommandResult {
      HINTO_TRY(l, a.text_list("l"));
      HINTO_TRY(g, a.object_list("g"));
      HINTO_TRY(o, a.object("o"));
      return hinto::Json(l.size() + g.size() + o.size());
    });
    t.add("window.show", [](const hinto::Args&) -> hinto::CommandResult { return hinto::Json(nullptr); });
    return t;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = hinto::parse_call_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  auto r = hinto::dispatch_call(table(), *message, "k");
  // The result can carry text from the input. With its default handler dump() throws on invalid
  // UTF-8, which would end the run; replace writes U+FFFD instead.
  if (r.ok()) (void)r->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
