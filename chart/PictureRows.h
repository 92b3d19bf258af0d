#pragma once

#include <QImage>
#include <QRgb>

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

}  // namespace chart_detail
