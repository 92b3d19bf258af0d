/*
 * Collects the text's glyph outlines in one path and strokes it over the picture, then restores
 * the painter's render hint and composition mode.
 */
#include "chart/StartupOverlay.h"

#include <QPainter>
#include <QPainterPath>

#include "draw/DrawHelpers.h"
#include "model/DeviceInfo.h"

void DrawStartupOverlay(QPainter& g, const QString& text) {
    if (text.isEmpty()) return;
    const int w = DeviceInfo.nWindowWidth;
    const int h = DeviceInfo.nWindowHeight;
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    // An 800 by 600 window gives left 200, top 150, right 600, bottom 450.
    AddTextToPath(path, text, VRect{w / 2 - w / 4, h / 2 - h / 4, w / 2 + w / 4, h / 2 + h / 4}, true, 91.0f);
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setCompositionMode(QPainter::CompositionMode_SourceOver);
    StrokePath(g, 0xFF0000FF, path, 3.0);
    g.restore();
}
