/*
 * Compares the files embedded in the program with the fixture folder they must match, and checks
 * how they are looked up and labelled. A URL path leads through find_embedded to a table entry,
 * which decompress turns back into bytes. The content type is worked out separately, from the path
 * alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/embedded_assets.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as stored, which the exact comparison needs. A file that cannot be
// opened reads as empty text.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(EmbeddedFiles, EveryFixtureDecompressesToItsExactBytes) {
  const fs::path root = fs::path(HINTO_TEST_FIXTURES) / "embed";
  std::size_t count = 0;
  for (const auto& de : fs::recursive_directory_iterator(root)) {
    if (!de.is_regular_file()) continue;
    ++count;
    // generic_string gives forward slashes on every platform, so embed/sub/app.js becomes
    // "/sub/app.js".
    std::string url = "/" + fs::relative(de.path(), root).generic_string();
    const hinto::EmbeddedFile* f = hinto::find_embedded(hinto::embedded_files(), url);
    ASSERT_NE(f, nullptr) << url;
    auto bytes = hinto::decompress(*f);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(*bytes, read(de.path())) << url;
  }
  // The loop shows that each fixture is embedded; equal counts show that nothing else is.
  EXPECT_EQ(hinto::embedded_files().size(), count);
}

TEST(EmbeddedFiles, LookupByPath) {
  auto table = hinto::embedded_files();
  const hinto::EmbeddedFile* index = hinto::find_embedded(table, "/index.html");
  ASSERT_NE(index, nullptr);
  // Comparing pointers shows that these forms reach the very same entry, not just equal content.
  EXPECT_EQ(hinto::find_embedded(table, "/"), index);
  EXPECT_EQ(hinto::find_embedded(table, ""), index);
  EXPECT_EQ(hinto::find_embedded(table, "/?x=1"), index);
  EXPECT_NE(hinto::find_embedded(table, "/sub/app.js?v=2#top"), nullptr);
  // A folder has no index of its own, ".." is not resolved, and a path that is not empty needs its
  // leading slash.
  for (const char* missing : {"/sub", "/sub/", "/index.htm", "/../index.html", "/sub/../index.html", "index.html"})
    EXPECT_EQ(hinto::find_embedded(table, missing), nullptr) << missing;
}

TEST(EmbeddedFiles, CorruptDataIsAnErrorNotACrash) {
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  hinto::EmbeddedFile f{"/x.js", junk, junk + sizeof junk, 10};
  EXPECT_FALSE(hinto::decompress(f).ok());
}

TEST(EmbeddedFiles, ContentTypeFromExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The extension is matched without regard to case, after the query is cut off. A dot in a folder
  // name does not count, so "/dir.d/noext" gets the fallback type.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},  {"/assets/app-1a2b.js", "text/javascript; charset=utf-8"},
      {"/a.MJS", "text/javascript; charset=utf-8"}, {"/s.css?x", "text/css; charset=utf-8"},
      {"/icons/32x32.png", "image/png"},            {"/ort-wasm-simd-threaded.wasm", "application/wasm"},
      {"/m.json", "application/json"},              {"/i.svg", "image/svg+xml"},
      {"/silero_vad_v5.onnx", "application/octet-stream"}, {"/noext", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(hinto::content_type_for(c.path), c.type) << c.path;
}

}  // namespace
