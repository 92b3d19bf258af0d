#pragma once

#include <QImage>
#include <QSize>

#include "draw/Present.h"

class QWidget;

// The window as the presentation of a composed picture sees it: its place on the screen and the picture
// it shows. Presenting stores the picture here and has the widget paint it at once, so a redraw never
// calls back into the window's own code to be shown.
class CWidgetSurface : public CPresentTarget {
  public:
    explicit CWidgetSurface(QWidget& widget) : m_widget(widget) {}

    VRect GetWindowRect() const override;
    bool IsLayered() const override;
    void UpdateLayered(const QImage& picture, VRect windowRect) override;
    void CopyToClient(const QImage& picture, int w, int h) override;

    // The picture keeps this size even while a window manager holds the window at another one.
    void SetPictureSize(QSize size) { m_pictureSize = size; }

    // What the window shows.
    const QImage& Picture() const { return m_presented; }
    // A paint the system asked for shows this picture instead (nothing is repainted here).
    void Replace(const QImage& picture) { m_presented = picture; }
    // A presentation is painting the picture just stored.
    bool Presenting() const { return m_bPresenting; }

  private:
    QWidget& m_widget;
    QImage m_presented;
    QSize m_pictureSize;
    bool m_bPresenting = false;
};
