/*
 * Paints the window's picture from the toolbar and content it is handed, keeping no state between
 * calls. Every entry ends in ComposeWindowPictureInto, which sizes the image and then draws layer
 * over layer, so a later step covers an earlier one and their order matters.
 */
#include "picture/WindowPicture.h"

#include <QPainter>

#include "chart/BaselineOutline.h"
#include "chart/BoardView.h"
#include "chart/FindingMarks.h"
#include "chart/ModelDrawing.h"
#include "chart/StartupOverlay.h"
#include "draw/DrawHelpers.h"
#include "model/SignalModel.h"
#include "picture/UiTexts.h"
#include "toolbar/VirToolBar.h"

void ComposeWindowPictureInto(QImage& picture, CVirToolBar& toolbar, const WindowPictureContent& content,
                              qreal dpr) {
    const int w = toolbar.m_rcHost.Width();
    const int h = toolbar.m_rcHost.Height();
    if (w <= 0 || h <= 0) {
        picture = QImage();
        return;
    }
    // Reuse the picture's memory between redraws when the size has not changed.
    if (picture.isNull() || picture.devicePixelRatio() != dpr || picture.width() != qRound(w * dpr) ||
        picture.height() != qRound(h * dpr)) {
        // The size is in device pixels: 333 logical at 1.5 is 499.5, rounded to 500. NewPicture
        // has to round alike, or the test above would fail on each redraw.
        picture = NewPicture(w, h, dpr);
    }
    QPainter g(&picture);
    toolbar.DrawButtons(g);
    if (content.chart) content.chart->Draw(g);
    if (content.findings) DrawFindings(g, content.chart, *content.findings);
    if (content.chart && content.baseline) DrawBaselineOutline(g, *content.chart, *content.baseline);
    if (content.chart && content.boardView) DrawBoardViewMarks(g, *content.chart, content.boardViewHover);
    if (content.overlay) DrawStartupOverlay(g, content.overlayText);
}

QImage ComposeWindowPicture(CVirToolBar& toolbar, const WindowPictureContent& content, qreal dpr) {
    QImage picture;
    ComposeWindowPictureInto(picture, toolbar, content, dpr);
    return picture;
}

// A null frame leaves the toolbar alone in the picture; a width or height of zero or less gives a
// null image.
QImage ComposeSnapshot(const CSignalFrame* frame, int width, int height, bool chinese,
                       const ChartBaseline* baseline) {
    CVirToolBar toolbar;
    toolbar.m_rcHost = VRect{0, 0, width, height};
    toolbar.AddButton(&toolbar, TextsFor(chinese).savePicture, 9, VRect{10, 2, 80, 30});
    WindowPictureContent content;
    content.chart = frame;
    content.baseline = baseline;
    return ComposeWindowPicture(toolbar, content);
}
