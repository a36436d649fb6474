// Client files stored Brotli-compressed inside the executable, looked up by URL path.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell.h"

namespace hinto {

struct EmbeddedFile {
  const char* path;  // "/index.html"
  const unsigned char* begin;
  const unsigned char* end;
  std::size_t size;  // decompressed size
};

// The table generated at build time (sorted by path).
std::span<const EmbeddedFile> embedded_files();

// Finds a file in a table sorted by path; "/" and "" mean "/index.html". Query and fragment are
// ignored. Returns nullptr when absent.
const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> table, std::string_view path);

Result<std::string> decompress(const EmbeddedFile& file);

// Content type implied by the file name's extension.
std::string_view content_type_for(std::string_view path);

// What the web view gets for a path of our origin: the file decompressed, with the content type
// its extension implies; 404 when there is no such file.
platform::Resource embedded_resource(std::span<const EmbeddedFile> table, std::string_view path);

}  // namespace hinto
