#pragma once

// Drawing helpers shared by the chart, the toolbar and the picture export.
//
// Every picture the tool composes is a QImage made by NewPicture(): 96 dpi and premultiplied ARGB, so a
// font of N points is N * 96 / 72 pixels high on every screen and in every saved file.
//
// Pixel grid. The tool's geometry is in whole pixels with the pixel centres on integer coordinates: a
// one-pixel line at y = 5 is exactly pixel row 5, and the outline of the rectangle (x, y, w, h) covers the
// columns x and x + w and the rows y and y + h. QPainter puts pixel centres at +0.5, so strokes go through
// StrokeRect / StrokeLine / StrokePath below, which shift them by half a pixel. Fills keep their exact
// rectangles: FillRect(VRect{0, 0, 10, 10}) covers the pixels 0..9 in both directions.

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSize>
#include <QString>
#include <memory>
#include <vector>

#include "model/Rect.h"

// The tool's text font: "Times New Roman", regular, sizePt points (12 pt = 16 px at 96 dpi). When that
// family does not resolve on this system the generic sans-serif family is used instead.
QFont CreateTextFont(float sizePt);
// Sets up that family and outlines its letters and digits at emSizePx on this thread (fontconfig, Qt's
// font database and this thread's font engine: most of what the first outlined text costs), so that
// outlines made on this thread later come at once. Any thread.
void PrepareTextOutlines(float emSizePx);

// Size in whole pixels (truncated) of the text laid out in rect's width and height (0 = no bound in that
// direction; the text wraps at the width and the height is limited to the bound). A last character that
// is a blank is measured as an underscore so that it counts. A null font or an empty text gives (0, 0).
QSize MeasureText(QString text, VRect rect, const QFont* font);

// Top of a text of measured height h drawn by DrawTextInRect / outlined by AddTextToPath in rect: top + 2,
// and when h is less than the rect's height, centred in the rest (half pixels dropped for drawn text,
// kept for outlines).
int DrawTextTop(VRect rect, int h);
float PathTextTop(VRect rect, int h);

// One line (or lines wrapped to rect's width) of text in colour argb, font CreateTextFont(sizePt), top
// placed by DrawTextTop with h measured in rect, centred or left-aligned in rect's width. Leaves
// antialiasing on and the composition mode source-over on the painter.
void DrawTextInRect(QPainter& g, QRgb argb, QString text, VRect rect, bool centred, float sizePt);

// Adds the glyph outlines of text, em size emSizePx pixels, to path. The text box's top is PathTextTop
// with h measured unbounded with CreateTextFont(emSizePx) (a font in points, so the box is placed for a
// text 4/3 as tall as the outline); the first baseline is that top plus the outline font's ascent.
// Centred horizontally in rect's width when centred, else starting at rect.left. Adds nothing when
// "Times New Roman" does not resolve (no fallback family here). Glyphs the family lacks (Chinese) come
// from the system's per-glyph fallback fonts.
void AddTextToPath(QPainterPath& path, QString text, VRect rect, bool centred, float emSizePx);

// One piece of a sliced image: destination on the picture, source in the image (x, y, w, h).
struct SlicePiece {
    int index;  // 1 bottom left, 2 top left, 3 bottom right, 4 top right, 5 bottom middle, 6 top middle
    int dx, dy, dw, dh;
    int sx, sy, sw, sh;
    friend bool operator==(const SlicePiece&, const SlicePiece&) = default;
};

// The pieces DrawImageSliced draws, in drawing order, for an image of iw x ih pixels cut into columns at
// rect.left + a and rect.left + b and rows at rect.top + t.
std::vector<SlicePiece> SlicePieces(int iw, int ih, int a, int b, int t, VRect rect);
void DrawImageSliced(QPainter& g, const QImage& image, int a, int b, int t, VRect rect);

// The image in the file, or null when the file is missing or holds no readable image. The file is read
// once and not kept open. A file whose header reads as an image but whose data does not decode gives a
// null QImage (not a null pointer); drawing it draws nothing.
std::unique_ptr<QImage> LoadImageFromFile(const QString& path);

// A cleared (transparent) picture of w x h logical pixels (w * dpr x h * dpr physical), premultiplied
// Qt's platform for a program that draws pictures without showing a window: offscreen; on Windows, whose
// Qt is built without it, minimal, which has the system's fonts only when asked (else texts are left out).
const char* WindowlessPlatform();

// ARGB, 96 dpi, with the device pixel ratio set.
QImage NewPicture(int w, int h, qreal devicePixelRatio = 1.0);

// Memory about to be written whole for the first time that someone else allocated (a window's backing
// store): asks for huge pages where they fit in it and maps its pages in one call instead of a fault a
// page. What it holds is left as it is. Does nothing where the system offers neither.
void PrepareFreshMemory(void* data, size_t bytes);

// Pixel-grid drawing (see the top of this file). Colours are ARGB; translucent colours blend source-over
// and every pixel is painted once. Antialiasing is turned off for the axis-aligned helpers and restored.
//
// FillRect: exactly the pixels of rect (left..right-1, top..bottom-1).
void FillRect(QPainter& g, QRgb argb, VRect rect);
// StrokeRect: the one-pixel outline of the rectangle (x, y, w, h): the columns x and x + w over the rows
// y..y + h, and the rows y and y + h over the columns x..x + w.
void StrokeRect(QPainter& g, QRgb argb, int x, int y, int w, int h);
// StrokeLine: a one-pixel line from (x1, y1) to (x2, y2), both end pixels included. Horizontal and
// vertical lines are crisp; others are antialiased.
void StrokeLine(QPainter& g, QRgb argb, int x1, int y1, int x2, int y2);
// StrokePath: the outline of path with a pen of the given width (flat caps, mitred joins), antialiased,
// shifted half a pixel so that a segment at integer coordinates lands on that pixel row or column. The
// stroke of a path is rendered once and reused while the same path is stroked at the same place (a
// process-wide cache, shared by every thread).
void StrokePath(QPainter& g, QRgb argb, const QPainterPath& path, qreal width = 1.0);
// Renders the stroke StrokePath would keep for this path now, without drawing it, so that a later
// StrokePath of the same path at a whole-pixel place on a picture of device pixel ratio 1 only blends it
// (or waits for it while it is being rendered). Any thread.
void PrepareStroke(QRgb argb, const QPainterPath& path, qreal width = 1.0);

namespace draw_detail {
// The font for a given family, with the fallback to sans-serif when it does not resolve.
QFont CreateTextFontOfFamily(const QString& family, float sizePt);
// Whether the family resolves on this system: installed under its own name or as a metric-compatible
// substitute that fontconfig puts in its place ("Times New Roman" -> "Liberation Serif").
bool FamilyResolves(const QString& family);
// Forgets the kept text outlines and strokes (tests: what a later draw makes afresh).
void ClearTextCaches();
// AddTextToPath for a given family (no fallback).
void AddTextToPathOfFamily(const QString& family, QPainterPath& path, QString text, VRect rect, bool centred,
                           float emSizePx);
// A 96-dpi paint device for measuring.
const QPaintDevice* MeasureDevice();
}  // namespace draw_detail
