#pragma once

#include <QImage>
#include <QRegion>
#include <QSize>
#include <vector>

#include "draw/Present.h"

class QWidget;

// The window as the presentation of a composed picture sees it: its place on the screen and the picture
// it shows. Presenting has the widget paint the picture at once, so a redraw never calls back into the
// window's own code to be shown. A picture the window's composer keeps is shown as it is (no copy), and
// only the rectangles that changed are painted.
class CWidgetSurface : public CPresentTarget {
  public:
    explicit CWidgetSurface(QWidget& widget) : m_widget(widget) {}

    VRect GetWindowRect() const override;
    bool IsLayered() const override;
    void UpdateLayered(const QImage& picture, VRect windowRect) override;
    void CopyToClient(const QImage& picture, int w, int h) override;
    // picture must outlive its showing: it is the composer's own, kept between redraws.
    void CopyChangedToClient(const QImage& picture, const std::vector<VRect>& changed) override;

    // The picture keeps this size even while a window manager holds the window at another one.
    void SetPictureSize(QSize size) { m_pictureSize = size; }

    // What the window shows.
    const QImage& Picture() const { return *m_shown; }
    // A paint the system asked for shows this picture instead (nothing is repainted here).
    void Show(const QImage& kept) { m_shown = &kept; }
    // Paints the picture on the widget where region (logical pixels) asks, from the widget's paintEvent:
    // straight into the window's backing store row by row where its pixels are the picture's kind, else
    // through a painter. A copy, not a blend: the picture is opaque. While a presentation of changes
    // paints, only the rectangles that changed are copied (the region joins them coarsely).
    void Paint(const QRegion& region);
    // A presentation is painting the picture just stored.
    bool Presenting() const { return m_bPresenting; }

  private:
    void Repaint(const QRegion& region);

    QWidget& m_widget;
    QImage m_presented;                             // a copy presented whole
    const std::vector<VRect>* m_changed = nullptr;  // while changes are presented: what changed
    const QImage* m_shown = &m_presented;
    QSize m_pictureSize;
    bool m_bPresenting = false;
    const uchar* m_preparedStore = nullptr;  // the backing store memory made ready for its first paint
};
