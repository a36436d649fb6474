/*
 * Copies the pixels of one screen into memory as 32-bit rows, by one of two routes. A grab first
 * tries DXGI desktop duplication, which copies the output's texture into a CPU-readable one, and
 * otherwise uses a GDI BitBlt into a bitmap. Impl keeps the device, textures and bitmap between
 * calls, so repeated grabs of one screen reuse them. Once duplication fails, it stays off for the
 * life of the object. A returned frame points into that kept memory, so it must be used before the
 * next grab or the grabber's destruction.
 */
#include "platform/windows/screen_grabber.h"

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/windows/text.h"

namespace hinto::platform {

namespace {

// Nulls the pointer after releasing it, so the cleanup functions can run repeatedly and a null
// pointer reads as "not made yet".
template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Swaps the decimal code in the last parentheses of the message for the hexadecimal one:
// 0x887A0004 gives "... (0x887A0004)". A message without " (" is returned unchanged.
std::string hresult_text(const char* what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = win::error_text(what, static_cast<DWORD>(hr));
  // HRESULTs read better in hexadecimal.
  auto at = text.rfind(" (");
  return at == std::string::npos ? text : text.substr(0, at) + " (" + code + ")";
}

// Coordinates in physical pixels whatever the process manifest says: the grabber runs on a
// worker thread, which is made per-monitor aware for the duration of each call.
class PhysicalPixels {
 public:
  // Looked up at run time, since older systems lack the function; there the object does nothing.
  PhysicalPixels() {
    using SetContext = HANDLE(WINAPI*)(HANDLE);
    static const auto set = reinterpret_cast<SetContext>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
    set_ = set;
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (set_) previous_ = set_(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));
  }
  ~PhysicalPixels() {
    // A null previous context means the switch failed, so there is nothing to restore.
    if (set_ && previous_) set_(previous_);
  }

 private:
  HANDLE(WINAPI* set_)(HANDLE) = nullptr;
  HANDLE previous_ = nullptr;
};

// Returning TRUE even when a monitor cannot be described skips that one and lets the enumeration
// go on. Positions may be negative: a screen left of the primary with left -1920 and right 0 gets
// x -1920 and width 1920.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* screens = reinterpret_cast<std::vector<ScreenArea>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  screens->push_back({win::narrow(info.szDevice), r.left, r.top, r.right - r.left, r.bottom - r.top});
  return TRUE;
}

}  // namespace

// State of both capture routes. The GDI members are filled only when duplication is switched off
// or has been given up. A mapped staging texture or the bitmap's bits back the last frame handed
// out.
struct WindowsScreenGrabber::Impl {
  Options options;
  bool last_duplication = false;
  std::string duplication_off;  // set once duplication has been given up

  // Desktop duplication of one output.
  HMODULE d3d11 = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  IDXGIOutputDuplication* duplication = nullptr;
  RECT duplicated{};  // desktop rectangle of the duplicated output
  ID3D11Texture2D* staging = nullptr;
  // True once staging holds a complete picture of the current output; only then may a timeout be
  // answered with the old copy.
  bool staging_filled = false;
  bool mapped = false;
  D3D11_MAPPED_SUBRESOURCE map{};

  // GDI copy.
  HDC memory_dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old_bitmap = nullptr;
  void* bits = nullptr;
  int bitmap_w = 0, bitmap_h = 0;

  // Duplication goes first because unmapping needs the context. The library is freed last, after
  // the objects whose code lives in it.
  ~Impl() {
    drop_duplication();
    release(context);
    release(device);
    drop_bitmap();
    if (d3d11) FreeLibrary(d3d11);
  }

  void drop_duplication() {
    unmap();
    release(staging);
    staging_filled = false;
    release(duplication);
  }

  void unmap() {
    if (mapped) context->Unmap(staging, 0);
    mapped = false;
  }

  // A bitmap cannot be deleted while selected into a device context, so the original one is put
  // back first. Also handles a half-built state, as after a failed CreateDIBSection.
  void drop_bitmap() {
    if (memory_dc) {
      if (old_bitmap) SelectObject(memory_dc, old_bitmap);
      DeleteDC(memory_dc);
    }
    if (bitmap) DeleteObject(bitmap);
    memory_dc = nullptr;
    bitmap = nullptr;
    old_bitmap = nullptr;
    bits = nullptr;
    bitmap_w = bitmap_h = 0;
  }

  // The reason doubles as the off switch: grab_duplicated() returns at once while it is non-empty,
  // and nothing clears it.
  void give_up_duplication(std::string why) {
    drop_duplication();
    duplication_off = std::move(why);
  }

  // Duplication of the output that covers `area`; false (and given up) when the system offers none.
  bool open_duplication(const ScreenArea& area) {
    // The open duplication is reused only for exactly the same rectangle; another screen or a
    // changed resolution opens a new one. The device survives the change.
    if (duplication && duplicated.left == area.x && duplicated.top == area.y &&
        duplicated.right - duplicated.left == area.width && duplicated.bottom - duplicated.top == area.height)
      return true;
    drop_duplication();
    if (!device) {
      d3d11 = d3d11 ? d3d11 : LoadLibraryW(L"d3d11.dll");
      auto create = d3d11 ? reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
                                reinterpret_cast<void*>(GetProcAddress(d3d11, "D3D11CreateDevice")))
                          : nullptr;
      if (!create) {
        give_up_duplication("Direct3D 11 is not available");
        return false;
      }
      HRESULT hr = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                          D3D11_SDK_VERSION, &device, nullptr, &context);
      if (FAILED(hr)) {
        give_up_duplication(hresult_text("no Direct3D 11 device", hr));
        return false;
      }
    }
    // Duplication needs a device on the adapter that drives the output, so the search starts from
    // the device's own adapter.
    IDXGIDevice* dxgi_device = nullptr;
    IDXGIAdapter* adapter = nullptr;
    HRESULT hr = device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi_device));
    if (SUCCEEDED(hr)) hr = dxgi_device->GetAdapter(&adapter);
    release(dxgi_device);
    if (FAILED(hr)) {
      give_up_duplication(hresult_text("no display adapter", hr));
      return false;
    }
    IDXGIOutput* output = nullptr;
    // Matched by top-left corner alone, since two outputs side by side differ there;
    // grab_duplicated() checks the size later. Each rejected output is released and nulled, so a
    // null output after the loop means no match.
    for (UINT i = 0; adapter->EnumOutputs(i, &output) == S_OK; ++i) {
      DXGI_OUTPUT_DESC desc{};
      if (SUCCEEDED(output->GetDesc(&desc)) && desc.DesktopCoordinates.left == area.x &&
          desc.DesktopCoordinates.top == area.y) {
        duplicated = desc.DesktopCoordinates;
        break;
      }
      release(output);
    }
    release(adapter);
    if (!output) {
      // Another adapter drives this screen: the GDI copy reaches every screen.
      give_up_duplication("the screen is not on the Direct3D device's adapter");
      return false;
    }
    IDXGIOutput1* output1 = nullptr;
    hr = output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&output1));
    release(output);
    if (SUCCEEDED(hr)) hr = output1->DuplicateOutput(device, &duplication);
    release(output1);
    if (FAILED(hr)) {
      give_up_duplication(hresult_text("desktop duplication is not available", hr));
      return false;
    }
    return true;
  }

  // One frame through duplication; false with `error` empty means "use GDI instead".
  bool grab_duplicated(const ScreenArea& area, ScreenFrame& frame, std::string& error) {
    if (!duplication_off.empty() || !options.allow_duplication) return false;
    if (!open_duplication(area)) return false;
    // The texture must be unmapped before CopyResource may write to it; this ends the validity of
    // the previous frame's pointer.
    unmap();
    // The second pass exists only for access lost on the first one; every other outcome leaves the
    // loop or the function.
    for (int attempt = 0; attempt < 2; ++attempt) {
      DXGI_OUTDUPL_FRAME_INFO info{};
      IDXGIResource* resource = nullptr;
      // The first frame of a new duplication is the whole desktop; later ones come only when
      // something changed, else the last copy is still the screen.
      HRESULT hr = duplication->AcquireNextFrame(staging_filled ? 0 : 500, &info, &resource);
      // Nothing changed since the last copy, so staging is mapped again as it is.
      if (hr == DXGI_ERROR_WAIT_TIMEOUT && staging_filled) break;
      if (hr == DXGI_ERROR_ACCESS_LOST && attempt == 0) {
        // Mode change, full-screen switch, secure desktop: start a new duplication once.
        drop_duplication();
        if (!open_duplication(area)) return false;
        continue;
      }
      // Also reached when a new duplication delivers nothing within 500 ms, or when access is lost
      // a second time.
      if (FAILED(hr)) {
        give_up_duplication(hresult_text("desktop duplication failed", hr));
        return false;
      }
      ID3D11Texture2D* texture = nullptr;
      hr = resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture));
      release(resource);
      // Made from the first frame's description, so size and format match as CopyResource
      // requires, but readable by the CPU and without bindings. Later frames reuse it until
      // drop_duplication().
      if (SUCCEEDED(hr) && !staging) {
        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.SampleDesc = {1, 0};
        // Callers are told a fixed byte order, so another format, such as a floating-point HDR
        // desktop, is refused and GDI takes over.
        if (desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM) hr = E_NOTIMPL;
        if (SUCCEEDED(hr)) hr = device->CreateTexture2D(&desc, nullptr, &staging);
      }
      if (SUCCEEDED(hr)) {
        context->CopyResource(staging, texture);
        staging_filled = true;
      }
      release(texture);
      // The frame must be handed back before the next AcquireNextFrame, and only after the copy
      // has been issued. This runs on failure too.
      duplication->ReleaseFrame();
      if (FAILED(hr)) {
        give_up_duplication(hresult_text("desktop duplication gave an unusable frame", hr));
        return false;
      }
      break;
    }
    if (!staging_filled) return false;
    HRESULT hr = context->Map(staging, 0, D3D11_MAP_READ, 0, &map);
    if (FAILED(hr)) {
      give_up_duplication(hresult_text("reading the duplicated frame failed", hr));
      return false;
    }
    mapped = true;
    D3D11_TEXTURE2D_DESC desc{};
    staging->GetDesc(&desc);
    // A portrait screen of 1080x1920, for example, is duplicated as an unrotated 1920x1080
    // texture.
    if (static_cast<int>(desc.Width) != area.width || static_cast<int>(desc.Height) != area.height) {
      // Rotated or scaled output: the GDI copy gives the screen as the desktop shows it.
      give_up_duplication("the duplicated frame does not have the screen's size");
      return false;
    }
    (void)error;
    // RowPitch may exceed width * 4, so rows must be stepped by it. In this format blue is byte 0,
    // green 1 and red 2, hence the closing 2, 1, 0.
    frame = {static_cast<const std::uint8_t*>(map.pData), area.width, area.height, map.RowPitch, 2, 1, 0};
    return true;
  }

  bool grab_gdi(const ScreenArea& area, ScreenFrame& frame, std::string& error) {
    // The bitmap depends on size only, so screens of equal size share it and just the BitBlt
    // origin differs.
    if (bitmap_w != area.width || bitmap_h != area.height) {
      drop_bitmap();
      BITMAPINFO bi{};
      bi.bmiHeader.biSize = sizeof bi.bmiHeader;
      bi.bmiHeader.biWidth = area.width;
      bi.bmiHeader.biHeight = -area.height;  // top-down rows
      bi.bmiHeader.biPlanes = 1;
      bi.bmiHeader.biBitCount = 32;
      bi.bmiHeader.biCompression = BI_RGB;
      memory_dc = CreateCompatibleDC(nullptr);
      bitmap = memory_dc ? CreateDIBSection(memory_dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
      if (!bitmap) {
        error = win::last_error_text("screen capture failed: no bitmap of the screen's size");
        drop_bitmap();
        return false;
      }
      old_bitmap = SelectObject(memory_dc, bitmap);
      bitmap_w = area.width;
      bitmap_h = area.height;
    }
    HDC screen = GetDC(nullptr);
    if (!screen) {
      error = win::last_error_text("screen capture failed: no screen device context");
      return false;
    }
    // CAPTUREBLT: layered windows (the overlay among them) are part of the picture.
    BOOL copied = BitBlt(memory_dc, 0, 0, area.width, area.height, screen, area.x, area.y, SRCCOPY | CAPTUREBLT);
    // Read before ReleaseDC, which could overwrite the thread's last error.
    DWORD code = GetLastError();
    ReleaseDC(nullptr, screen);
    if (!copied) {
      error = win::error_text("screen capture failed", code);
      return false;
    }
    // GDI may batch drawing calls; the flush completes the copy before the bits are read directly.
    // At 32 bits per pixel rows need no padding, so the stride is exactly width * 4.
    GdiFlush();
    frame = {static_cast<const std::uint8_t*>(bits), area.width, area.height, std::size_t(area.width) * 4, 2, 1, 0};
    return true;
  }
};

WindowsScreenGrabber::WindowsScreenGrabber() : WindowsScreenGrabber(Options{}) {}

WindowsScreenGrabber::WindowsScreenGrabber(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
}

WindowsScreenGrabber::~WindowsScreenGrabber() = default;

std::unique_ptr<ScreenGrabber> make_screen_grabber() { return std::make_unique<WindowsScreenGrabber>(); }

bool WindowsScreenGrabber::last_grab_used_duplication() const { return impl_->last_duplication; }

std::string WindowsScreenGrabber::duplication_unavailable_reason() const { return impl_->duplication_off; }

// The list is cleared first, so after a failure it holds no entries from an earlier call.
// Rectangles are in physical pixels, the units grab() expects back.
bool WindowsScreenGrabber::listScreens(std::vector<ScreenArea>& screens, std::string& error) {
  PhysicalPixels physical;
  screens.clear();
  if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&screens))) {
    error = win::last_error_text("listing monitors failed");
    return false;
  }
  return true;
}

// The flag is reset before either route runs, so after a failed or GDI grab it reads false. An
// empty area is rejected before it can reach duplication, where it would switch that route off for
// good.
bool WindowsScreenGrabber::grab(const ScreenArea& screen, ScreenFrame& frame, std::string& error) {
  PhysicalPixels physical;
  if (screen.width <= 0 || screen.height <= 0) {
    error = "screen capture failed: empty screen area";
    return false;
  }
  impl_->last_duplication = false;
  if (impl_->grab_duplicated(screen, frame, error)) {
    impl_->last_duplication = true;
    return true;
  }
  return impl_->grab_gdi(screen, frame, error);
}

}  // namespace hinto::platform
