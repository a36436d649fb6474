/*
 * Answers a URL path from a table of Brotli-compressed files: embedded_resource finds the entry,
 * unpacks it and adds a content type, turning a miss into 404 and a failed unpack into 500. The
 * lookup and the unpacking also work on their own, as setup uses them for icons. Nothing is
 * cached, so each request unpacks its file anew.
 */
#include "app/embedded_assets.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <brotli/decode.h>

namespace hinto {

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> table, std::string_view path) {
  // Without either mark find_first_of gives npos and substr keeps the whole path, so "/app.js?v=2"
  // and "/app.js" look up the same entry.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  // The binary search relies on the table being in string_view order. It yields the first path not
  // below the wanted one, which may be a different file, hence the equality test after it.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return std::string_view(f.path) < p; });
  if (it == table.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

Result<std::string> decompress(const EmbeddedFile& file) {
  // The stored size fixes the buffer: a stream that needs more room fails to decode, and one that
  // yields less is caught by the size comparison.
  std::string out(file.size, '\0');
  std::size_t out_size = out.size();
  // Empty files still carry a valid (tiny) Brotli stream.
  BrotliDecoderResult r = BrotliDecoderDecompress(static_cast<std::size_t>(file.end - file.begin), file.begin,
                                                  &out_size, reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size)
    return err(std::string("embedded file ") + file.path + " is corrupt");
  return out;
}

std::string_view content_type_for(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  std::size_t slash = path.rfind('/');
  // Only the last segment is searched for a dot, so "/v1.2/readme" counts as having no extension.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"onnx", "application/octet-stream"},
      {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

platform::Resource embedded_resource(std::span<const EmbeddedFile> table, std::string_view path) {
  const EmbeddedFile* file = find_embedded(table, path.empty() ? "/" : path);
  if (!file) return {404, "text/plain; charset=utf-8", "not found"};
  auto bytes = decompress(*file);
  if (!bytes) return {500, "text/plain; charset=utf-8", bytes.error()};
  // The type comes from the entry's own path, not the requested one, so "/" is served as HTML
  // through "/index.html".
  return {200, std::string(content_type_for(file->path)), std::move(*bytes)};
}

}  // namespace hinto
