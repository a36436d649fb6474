// A borderless topmost window that covers one screen with a 4 × 4 grid of known flat colours.
#pragma once

#include <windows.h>

namespace hinto::platform::win::testing {

struct Colour {
  int r, g, b;
};
// Far apart from each other, and none of them a shade GDI would dither.
inline Colour grid_colour(int bx, int by) {
  // Laid out row by row, four colours to a row.
  static constexpr Colour kColours[16] = {
      {255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0}, {0, 255, 255}, {255, 0, 255},
      {255, 255, 255}, {0, 0, 0},   {128, 0, 0},     {0, 128, 0},   {0, 0, 128},   {128, 128, 0},
      {0, 128, 128}, {128, 0, 128}, {192, 192, 192}, {64, 64, 64},
  };
  // Both indices must lie in 0 to 3, since nothing checks them here. Block (2, 1) is entry 1 * 4 +
  // 2 = 6, white.
  return kColours[by * 4 + bx];
}

class PaintedWindow {
 public:
  PaintedWindow(int x, int y, int width, int height) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HintoTestGrid";
    // A second window in the same process finds the class name taken; the failed call changes
    // nothing, as the class already there serves just as well.
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"HintoTestGrid", L"grid", WS_POPUP, x, y, width, height,
                            nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd_) return;
    ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    // Sends WM_PAINT straight to proc, so the grid is drawn without a message loop; GdiFlush then
    // pushes out drawing calls GDI may still hold in its batch.
    UpdateWindow(hwnd_);
    GdiFlush();
  }
  ~PaintedWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  bool ok() const { return hwnd_ != nullptr; }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wp, lp);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    for (int by = 0; by < 4; ++by)
      for (int bx = 0; bx < 4; ++bx) {
        Colour c = grid_colour(bx, by);
        // Multiplying before dividing makes neighbouring blocks share an edge and the last one
        // reach the border: a width of 1366 gives edges at 0, 341, 683, 1024 and 1366.
        RECT r{client.right * bx / 4, client.bottom * by / 4, client.right * (bx + 1) / 4,
               client.bottom * (by + 1) / 4};
        HBRUSH brush = CreateSolidBrush(RGB(c.r, c.g, c.b));
        FillRect(dc, &r, brush);
        DeleteObject(brush);
      }
    EndPaint(hwnd, &ps);
    return 0;
  }
  HWND hwnd_ = nullptr;
};

}  // namespace hinto::platform::win::testing
