#pragma once

#include <QImage>
#include <QRgb>
#include <cstddef>
#include <cstring>
#include <cwchar>

// A 32-bit picture's pixels as the chart's writers address them, in device pixels.
namespace chart_detail {

struct DevRect {  // device pixels, right and bottom excluded
    int x0, y0, x1, y1;
    bool Intersects(const DevRect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// A 32-bit picture's rows, found once per draw rather than through a call for every row. Written through
// the painter's own buffer: bits() could detach a shared image from the painter.
class Rows {
  public:
    explicit Rows(const QImage& img)
        : m_base(const_cast<uchar*>(img.constBits())),
          m_stride(img.bytesPerLine()),
          m_w(img.width()),
          m_h(img.height()) {}
    QRgb* operator[](int y) const { return reinterpret_cast<QRgb*>(m_base + y * m_stride); }
    int Width() const { return m_w; }
    int Height() const { return m_h; }

  private:
    uchar* m_base;
    qsizetype m_stride;
    int m_w, m_h;
};

// Sets n pixels to one colour at the speed of memory. A long run goes to the C library's 32-bit fill where
// its wide characters are 32 bits: it picks the widest stores the processor has when the program starts
// (a build for every x86-64 cannot), and aligns them. Elsewhere, and for short runs, copies of a block of
// 16 pixels, which compilers make whole-vector stores of at every optimisation level (the last block ends
// at the run's end, over pixels already set).
inline void FillPixels(QRgb* to, size_t n, QRgb colour) {
    constexpr size_t kBlock = 16;
    if (n <= 2) {  // a dense board's bar: one or two columns, in two stores whichever it is
        if (n > 0) to[0] = to[n - 1] = colour;
        return;
    }
    if (n < kBlock) {
        for (size_t x = 0; x < n; ++x) to[x] = colour;
        return;
    }
#if WCHAR_MAX > 0xFFFF
    static_assert(sizeof(wchar_t) == sizeof(QRgb));
    if (n >= 4 * kBlock) {
        wchar_t c;
        std::memcpy(&c, &colour, sizeof c);
        std::wmemset(reinterpret_cast<wchar_t*>(to), c, n);
        return;
    }
#endif
    QRgb block[kBlock];
    for (QRgb& p : block) p = colour;
    for (size_t x = 0; x + kBlock <= n; x += kBlock) std::memcpy(to + x, block, sizeof block);
    std::memcpy(to + n - kBlock, block, sizeof block);
}

}  // namespace chart_detail
