// Bounded reads of files the program does not control: a regular disk file only, opened without
// waiting for a writer, never read past the cap.
#include "platform/files.h"
#include "platform/windows/text.h"

#include <windows.h>

namespace hinto::platform {

// Attributes are checked by path first, then type and size on the open handle, which every later
// exit closes.
Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes, Links links) {
  std::wstring wide = win::widen(path);
  DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return err(win::last_error_text("cannot read " + path));
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return err(path + " is not a regular file");
  if (links == Links::refuse && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return err(path + " is a link");
  // Sharing read, write and delete lets the open succeed while another program holds the file for
  // writing. With Links::refuse a link is opened itself, not its target, so one swapped in after
  // the attribute check is not followed.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | (links == Links::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return err(win::last_error_text("cannot read " + path));
  std::string out;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return err(path + " is not a regular file");
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size) || static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
    CloseHandle(h);
    return err(path + " is larger than " + std::to_string(max_bytes) + " bytes");
  }
  out.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t got = 0;
  // A read may return less than asked, so it repeats. The buffer keeps the size measured above:
  // growth is ignored, and a file measured at 100 bytes that ends after 60 yields 60.
  while (got < out.size()) {
    DWORD n = 0;
    if (!ReadFile(h, out.data() + got, static_cast<DWORD>(out.size() - got), &n, nullptr)) {
      // Taken before CloseHandle, which may replace the last error.
      std::string e = win::last_error_text("cannot read " + path);
      CloseHandle(h);
      return err(e);
    }
    if (n == 0) break;
    got += n;
  }
  CloseHandle(h);
  out.resize(got);
  return out;
}

// True for folders too, and for links whose target is gone.
bool path_exists(const std::string& path) { return GetFileAttributesW(win::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace hinto::platform
