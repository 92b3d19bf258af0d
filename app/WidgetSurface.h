#pragma once

#include <QImage>
#include <QRegion>
#include <QSize>
#include <vector>

#include "draw/Present.h"

class CWindowComposer;
class QBackingStore;
class QWidget;

// The window as the presentation of a composed picture sees it: its place on the screen and the picture
// it shows. Presenting has the widget paint the picture at once, so a redraw never calls back into the
// window's own code to be shown. A picture the window's composer keeps is shown as it is (no copy), and
// only the rectangles that changed are painted. A picture composed in the window's backing store itself
// is shown by having Qt flush what changed: nothing is copied at all.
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

    // The backing store opened for writing while it lives: Qt's beginPaint and endPaint around the writes,
    // as Qt brackets a paint, so that a platform readies its store and notes what was written as it does
    // for a paint. Only a store that keeps its pixels (Store()) is opened. Image(): the store to write,
    // null when there is none to.
    class Writing {
      public:
        explicit Writing(CWidgetSurface& surface);
        ~Writing();
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;
        QImage* Image() const { return m_image; }

      private:
        QBackingStore* m_store = nullptr;
        QImage* m_image = nullptr;
    };
    // The window's backing store as an image a picture may be composed in, for this moment only: Qt may
    // free or remake it whenever the event loop runs. Null while the window is hidden or translucent, or
    // when its store is no image or one Qt clears when a paint begins. New memory is made ready to be written
    // whole. Written only through Writing (or inside a paint).
    QImage* Store();
    // Shows the picture composer composed last, which changed only in these rectangles (logical pixels):
    // where it was composed in the store, Qt flushes them and nothing is copied; else they are copied
    // from the composer's own picture (PresentChanged).
    void Present(const CWindowComposer& composer, const std::vector<VRect>& changed);
    // What the window shows, unless it is the store's (ShowsStore): null then.
    const QImage& Picture() const { return m_shown != nullptr ? *m_shown : m_presented; }
    bool ShowsStore() const { return m_shown == nullptr; }
    // A paint the system asked for shows this picture instead (nothing is repainted here).
    void Show(const QImage& kept) { m_shown = &kept; }
    // ... or what the store holds, which the paint leaves as it is.
    void ShowStore() {
        m_shown = nullptr;
        m_presented = QImage();
    }
    // Paints the picture on the widget where region (logical pixels) asks, from the widget's paintEvent
    // (nothing when the store holds it): straight into the window's backing store row by row where its
    // pixels are the picture's kind, else through a painter. A copy, not a blend: the picture is opaque.
    // While a presentation of changes paints, only the rectangles that changed are copied (the region joins
    // them coarsely).
    void Paint(const QRegion& region);
    // A presentation is painting the picture just stored.
    bool Presenting() const { return m_bPresenting; }

  private:
    void Repaint(const QRegion& region);
    // The backing store's image, whatever the window's state; null when it is no image.
    QImage* StoreImage();
    // Whether Qt leaves the store's pixels as they are when a paint begins, so that a picture kept there
    // stays.
    static bool KeepsPixels(const QImage& store);

    QWidget& m_widget;
    QImage m_presented;                             // a copy presented whole
    const std::vector<VRect>* m_changed = nullptr;  // while changes are presented: what changed
    const QImage* m_shown = &m_presented;           // null: the store holds the picture
    QSize m_pictureSize;
    bool m_bPresenting = false;
    const uchar* m_preparedStore = nullptr;  // the backing store memory made ready for its first paint
};
