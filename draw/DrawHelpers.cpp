#include "draw/DrawHelpers.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainterPathStroker>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

const QString kTextFamily = QStringLiteral("Times New Roman");

// 96 dots per inch in dots per metre, rounded as image files store it; Qt rounds it back to 96.
constexpr int kDotsPerMeter96 = 3780;

// Families that fontconfig substitutes for a missing family with the same metrics. Anything else it
// offers in its place (DejaVu Serif for a missing "Times New Roman") has other widths, so the family is
// treated as missing.
QStringList MetricSubstitutes(const QString& family) {
    if (family.compare(kTextFamily, Qt::CaseInsensitive) == 0)
        return {QStringLiteral("Liberation Serif"), QStringLiteral("Tinos")};
    return {};
}

// The text with its line breaks in the form QTextLayout breaks lines at.
QString WithLineSeparators(QString text) {
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

struct TextLine {
    int start;
    int length;
    qreal width;  // natural width, trailing blanks excluded
};

// Lines of the text as wrapped to width (<= 0: not wrapped).
std::vector<TextLine> LayoutLines(const QString& text, const QFont& font, qreal width) {
    std::vector<TextLine> lines;
    QTextLayout layout(text, font, draw_detail::MeasureDevice());
    QTextOption option;
    option.setWrapMode(width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width > 0 ? width : 1e7);
        lines.push_back({line.textStart(), line.textLength(), line.naturalTextWidth()});
    }
    layout.endLayout();
    return lines;
}

// Outline glyph paths, relative to the layout rectangle's top-left corner. Shaping and outline extraction
// dominate the cost of a button, and captions repeat on every redraw.
struct OutlineKey {
    QString family;
    QString text;
    float emSizePx;
    int width;
    bool centred;
    bool operator<(const OutlineKey& o) const {
        return std::tie(family, text, emSizePx, width, centred) <
               std::tie(o.family, o.text, o.emSizePx, o.width, o.centred);
    }
};

// Any thread (a window prepares its information line on another): shared under a lock.
struct OutlineCache {
    std::mutex mutex;
    std::map<OutlineKey, QPainterPath> paths;
};
OutlineCache& Outlines() {
    static OutlineCache cache;
    return cache;
}

QPainterPath TextOutline(const QString& family, const QString& rawText, float emSizePx, int width,
                         bool centred) {
    OutlineCache& cache = Outlines();
    OutlineKey key{family, rawText, emSizePx, width, centred};
    {
        const std::lock_guard<std::mutex> lock(cache.mutex);
        auto found = cache.paths.find(key);
        if (found != cache.paths.end()) return found->second;
    }

    QFont base(family);
    base.setStyle(QFont::StyleNormal);
    base.setWeight(QFont::Normal);
    base.setHintingPreference(QFont::PreferNoHinting);
    base.setPointSizeF(emSizePx * 72.0 / 96.0);  // emSizePx pixels on the 96-dpi measuring device
    const QFont font(base, draw_detail::MeasureDevice());
    const QFontMetricsF metrics(font, draw_detail::MeasureDevice());

    const QString text = WithLineSeparators(rawText);
    QPainterPath outline;
    qreal lineTop = 0;
    for (const TextLine& line : LayoutLines(text, font, width)) {
        qreal x = 0;
        if (centred) x = (width - line.width) / 2;
        outline.addText(QPointF(x, lineTop + metrics.ascent()), font, text.mid(line.start, line.length));
        lineTop += metrics.lineSpacing();
    }
    const std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.paths.size() >= 512) cache.paths.clear();
    cache.paths.emplace(std::move(key), outline);
    return outline;
}

// Axis-aligned fills on whole pixels come out the same without antialiasing, and much faster.
class AliasedScope {
  public:
    explicit AliasedScope(QPainter& g) : m_g(g), m_bWas(g.testRenderHint(QPainter::Antialiasing)) {
        m_g.setRenderHint(QPainter::Antialiasing, false);
    }
    ~AliasedScope() { m_g.setRenderHint(QPainter::Antialiasing, m_bWas); }
    AliasedScope(const AliasedScope&) = delete;
    AliasedScope& operator=(const AliasedScope&) = delete;

  private:
    QPainter& m_g;
    bool m_bWas;
};

}  // namespace

namespace draw_detail {

const QPaintDevice* MeasureDevice() {
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(kDotsPerMeter96);
        image.setDotsPerMeterY(kDotsPerMeter96);
        return image;
    }();
    return &device;
}

bool FamilyResolves(const QString& family) {
    // Any thread: whoever asks while another answers waits for that answer.
    static std::mutex mutex;
    static std::map<QString, bool> known;
    const std::lock_guard<std::mutex> lock(mutex);
    auto found = known.find(family);
    if (found != known.end()) return found->second;
    bool resolves = QFontDatabase::hasFamily(family);
    if (!resolves) {
        QFont probe(family);
        probe.setStyleStrategy(QFont::NoFontMerging);
        resolves = MetricSubstitutes(family).contains(QFontInfo(probe).family(), Qt::CaseInsensitive);
    }
    known.emplace(family, resolves);
    return resolves;
}

QFont CreateTextFontOfFamily(const QString& family, float sizePt) {
    QFont font;
    if (FamilyResolves(family)) {
        font.setFamily(family);
    } else {
        font.setFamily(QStringLiteral("sans-serif"));
        font.setStyleHint(QFont::SansSerif);
    }
    font.setStyle(QFont::StyleNormal);
    font.setWeight(QFont::Normal);
    // Design metrics: the same widths on every screen and in every saved picture.
    font.setHintingPreference(QFont::PreferNoHinting);
    if (sizePt > 0) font.setPointSizeF(sizePt);
    return font;
}

void AddTextToPathOfFamily(const QString& family, QPainterPath& path, QString text, VRect rect, bool centred,
                           float emSizePx) {
    // Placed for a font of emSizePx points, measured without bounds, while the outline is emSizePx pixels.
    const QFont measureFont = CreateTextFontOfFamily(family, emSizePx);
    const int h = MeasureText(text, VRect{}, &measureFont).height();
    const float y = PathTextTop(rect, h);
    if (!FamilyResolves(family) || text.isEmpty() || !(emSizePx > 0)) return;
    path.addPath(TextOutline(family, text, emSizePx, rect.Width(), centred).translated(rect.left, y));
}

}  // namespace draw_detail

QFont CreateTextFont(float sizePt) { return draw_detail::CreateTextFontOfFamily(kTextFamily, sizePt); }

void PrepareTextOutlines(float emSizePx) {
    if (!draw_detail::FamilyResolves(kTextFamily)) return;
    TextOutline(kTextFamily,
                QStringLiteral("0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz:.-"),
                emSizePx, 0, false);
}

QSize MeasureText(QString text, VRect rect, const QFont* font) {
    if (font == nullptr || text.isEmpty()) return QSize(0, 0);
    // A trailing blank would not count in the width; measure it as the underscore that stands in for it.
    if (text.back() == QLatin1Char(' ')) text.back() = QLatin1Char('_');

    const qreal boundW = rect.Width() > 0 ? rect.Width() : 0;
    const qreal boundH = rect.Height() > 0 ? rect.Height() : 0;
    const QFontMetricsF metrics(*font, draw_detail::MeasureDevice());
    const std::vector<TextLine> lines = LayoutLines(WithLineSeparators(text), *font, boundW);
    qreal width = 0;
    for (const TextLine& line : lines) width = std::max(width, line.width);
    qreal height = metrics.lineSpacing() * static_cast<qreal>(lines.size());
    if (boundW > 0) width = std::min(width, boundW);
    if (boundH > 0) height = std::min(height, boundH);
    return QSize(static_cast<int>(width), static_cast<int>(height));
}

int DrawTextTop(VRect rect, int h) {
    int y = rect.top + 2;
    if (h < rect.Height()) y += (rect.bottom - h - rect.top) / 2;
    return y;
}

float PathTextTop(VRect rect, int h) {
    float y = static_cast<float>(rect.top + 2);
    if (h < rect.Height()) y = y + static_cast<float>(rect.bottom - h - rect.top) * 0.5f;
    return y;
}

void DrawTextInRect(QPainter& g, QRgb argb, QString text, VRect rect, bool centred, float sizePt) {
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setRenderHint(QPainter::TextAntialiasing, true);
    g.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QFont font = CreateTextFont(sizePt);
    const int h = MeasureText(text, rect, &font).height();
    if (text.isEmpty() || h <= 0) return;
    const int y = DrawTextTop(rect, h);

    int flags = Qt::AlignTop | (centred ? Qt::AlignHCenter : Qt::AlignLeft);
    if (rect.Width() > 0)
        flags |= Qt::TextWordWrap;  // at word boundaries, inside a word only when it does not fit
    else
        flags |= Qt::TextDontClip;  // no width bound: one unclipped line from (or centred on) rect.left
    g.setFont(font);
    g.setPen(QColor::fromRgba(argb));
    g.drawText(QRectF(rect.left, y, std::max(rect.Width(), 0), h), flags, WithLineSeparators(text));
}

void AddTextToPath(QPainterPath& path, QString text, VRect rect, bool centred, float emSizePx) {
    draw_detail::AddTextToPathOfFamily(kTextFamily, path, std::move(text), rect, centred, emSizePx);
}

std::vector<SlicePiece> SlicePieces(int iw, int ih, int a, int b, int t, VRect rect) {
    const int W = rect.Width();
    const int H = rect.Height();
    const int l = rect.left;
    const int top = rect.top;
    const int bottomH = H - t;         // height of the bottom row, on the picture and in the image
    const int topSrcH = ih - bottomH;  // image rows left for the stretched top row
    const int rightW = W - b;          // width of the right column, on the picture and in the image
    const int midSrcW = iw - W + b - a;
    std::vector<SlicePiece> pieces;
    if (t < H) pieces.push_back({1, l, top + t, a, bottomH, 0, ih - bottomH, a, bottomH});
    if (t > 0) pieces.push_back({2, l, top, a, t, 0, 0, a, topSrcH});
    if (b < W && t < H)
        pieces.push_back({3, l + b, top + t, rightW, bottomH, iw - rightW, ih - bottomH, rightW, bottomH});
    if (b < W && t > 0) pieces.push_back({4, l + b, top, rightW, t, iw - rightW, 0, rightW, topSrcH});
    if (a < b && t < H)
        pieces.push_back({5, l + a, top + t, b - a, bottomH, a, ih - bottomH, midSrcW, bottomH});
    if (a < b && t > 0) pieces.push_back({6, l + a, top, b - a, t, a, 0, midSrcW, topSrcH});
    return pieces;
}

void DrawImageSliced(QPainter& g, const QImage& image, int a, int b, int t, VRect rect) {
    if (image.isNull()) return;
    for (const SlicePiece& p : SlicePieces(image.width(), image.height(), a, b, t, rect))
        g.drawImage(QRectF(p.dx, p.dy, p.dw, p.dh), image, QRectF(p.sx, p.sy, p.sw, p.sh));
}

std::unique_ptr<QImage> LoadImageFromFile(const QString& path) {
    // canRead() only looks at the header, so a missing or foreign file is turned away before any decoding,
    // and the data is then read once.
    QImageReader reader(path);
    reader.setAutoTransform(false);
    if (!reader.canRead()) return nullptr;
    return std::make_unique<QImage>(reader.read());
}

namespace {

#ifdef __linux__
// A window-sized picture is megabytes, and each of its pages is faulted in on first touch: on a virtual
// machine that costs about as much as composing it. In transparent huge pages (where the system offers
// them on request) a picture is a few faults. Only where rounding up to whole huge pages wastes little.
constexpr size_t kHugePage = size_t(2) << 20;

struct HugeBuffer {
    void* base = nullptr;
    size_t length = 0;
};

void FreeHugeBuffer(void* info) {
    auto* buffer = static_cast<HugeBuffer*>(info);
    munmap(buffer->base, buffer->length);
    delete buffer;
}

// A picture of w x h physical pixels in memory of its own; null when it is small or cannot be had (the
// caller then makes an ordinary one).
QImage HugePagePicture(int w, int h) {
    if (w <= 0 || h <= 0) return QImage();
    const size_t bytesPerLine = size_t(w) * 4;
    const size_t bytes = bytesPerLine * size_t(h);
    const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (bytes < kHugePage || length - bytes > bytes / 8 || bytesPerLine > size_t(INT32_MAX)) return QImage();
    // Mapped one huge page longer, then cut to a huge page's alignment.
    void* mapped =
        mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return QImage();
    auto* start = static_cast<uchar*>(mapped);
    auto* aligned =
        reinterpret_cast<uchar*>((reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
    if (aligned > start) munmap(start, size_t(aligned - start));
    const size_t tail = size_t(start + length + kHugePage - (aligned + length));
    if (tail > 0) munmap(aligned + length, tail);
    madvise(aligned, length, MADV_HUGEPAGE);  // a system without them gives ordinary pages
    auto* buffer = new HugeBuffer{aligned, length};
    QImage picture(aligned, w, h, qsizetype(bytesPerLine), QImage::Format_ARGB32_Premultiplied,
                   FreeHugeBuffer, buffer);
    if (picture.isNull()) FreeHugeBuffer(buffer);
    return picture;
}
#else
QImage HugePagePicture(int, int) { return QImage(); }
#endif

}  // namespace

void PrepareFreshMemory(void* data, size_t bytes) {
#ifdef __linux__
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older systems refuse it
#endif
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t end = start + bytes;
    // Only whole pages inside the memory: the pages at its ends may hold someone else's data too.
    const uintptr_t hugeStart = (start + kHugePage - 1) & ~(kHugePage - 1), hugeEnd = end & ~(kHugePage - 1);
    if (hugeEnd > hugeStart) madvise(reinterpret_cast<void*>(hugeStart), hugeEnd - hugeStart, MADV_HUGEPAGE);
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t pagesStart = (start + page - 1) & ~(page - 1), pagesEnd = end & ~(page - 1);
    if (pagesEnd > pagesStart)
        madvise(reinterpret_cast<void*>(pagesStart), pagesEnd - pagesStart, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

const char* WindowlessPlatform() {
#ifdef _WIN32
    return "minimal:enable_fonts";
#else
    return "offscreen";
#endif
}

QImage NewPicture(int w, int h, qreal devicePixelRatio) {
    if (!(devicePixelRatio > 0)) devicePixelRatio = 1.0;
    const int pw = qRound(w * devicePixelRatio), ph = qRound(h * devicePixelRatio);
    QImage picture = HugePagePicture(pw, ph);
    if (picture.isNull()) picture = QImage(pw, ph, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) return picture;
    picture.setDotsPerMeterX(kDotsPerMeter96);
    picture.setDotsPerMeterY(kDotsPerMeter96);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    return picture;
}

void FillRect(QPainter& g, QRgb argb, VRect rect) {
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    AliasedScope aliased(g);
    g.fillRect(QRectF(rect.left, rect.top, rect.Width(), rect.Height()), QColor::fromRgba(argb));
}

void StrokeRect(QPainter& g, QRgb argb, int x, int y, int w, int h) {
    if (w < 0 || h < 0) return;
    AliasedScope aliased(g);
    const QColor colour = QColor::fromRgba(argb);
    // Four strips that do not overlap, so a translucent colour is blended once at the corners too.
    g.fillRect(QRectF(x, y, w + 1, 1), colour);
    if (h > 0) g.fillRect(QRectF(x, y + h, w + 1, 1), colour);
    if (h > 1) {
        g.fillRect(QRectF(x, y + 1, 1, h - 1), colour);
        if (w > 0) g.fillRect(QRectF(x + w, y + 1, 1, h - 1), colour);
    }
}

void StrokeLine(QPainter& g, QRgb argb, int x1, int y1, int x2, int y2) {
    const QColor colour = QColor::fromRgba(argb);
    if (x1 == x2 || y1 == y2) {
        AliasedScope aliased(g);
        g.fillRect(QRectF(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1),
                   colour);
        return;
    }
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(colour, 1.0);
    pen.setCapStyle(Qt::SquareCap);
    g.setPen(pen);
    g.drawLine(QPointF(x1 + 0.5, y1 + 0.5), QPointF(x2 + 0.5, y2 + 0.5));
    g.restore();
}

namespace {

// The outline's own geometry, to be filled: the raster engine's thin-line shortcut leaves joins
// uncovered, so corners of a one-pixel outline would come out lighter than its sides.
QPainterPath StrokeGeometry(const QPainterPath& path, qreal width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::FlatCap);
    stroker.setJoinStyle(Qt::MiterJoin);
    QPainterPath outline = stroker.createStroke(path.translated(0.5, 0.5));
    outline.setFillRule(Qt::WindingFill);
    return outline;
}

// Stroking glyph outlines costs far more than the rest of a picture, and the same captions and labels
// are stroked at the same places on every redraw. A stroke is therefore rendered once into a layer that
// is blended at whole-pixel offsets, which gives the pixels a direct fill gives.
struct StrokeLayer {
    QPainterPath path;
    QRgb argb;
    qreal width;
    QImage layer;
    QPoint origin;
};

size_t StrokeKey(const QPainterPath& path, QRgb argb, qreal width) {
    size_t h = qHash(argb) ^ (qHash(width) * 31u);
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        h = (h * 1000003u) ^ qHash(e.x) ^ (qHash(e.y) * 7u) ^ static_cast<size_t>(e.type);
    }
    return h;
}

// Fills an outline (winding) as g's antialiased fill of all of it would. Filled as one path, a long line's
// outline costs the raster engine about three times as much as its pieces filled one after the other, and
// a line of text falls apart into pieces (words, glyphs) that share no pixel: a pixel's coverage comes
// from the contours that reach it and, through the winding count, from those on its left in its row,
// where every closed contour adds up to nothing. So the pieces give the very pixels the whole does.
void FillOutline(QPainter& g, const QPainterPath& outline, const QColor& colour) {
    const QTransform t = g.combinedTransform();
    // Pieces apart by more than this many device pixels share none: antialiasing reaches one pixel out.
    constexpr qreal kApartPx = 2.0;
    struct Contour {
        int first, end;  // its elements
        qreal left, right;
    };
    std::vector<Contour> contours;
    if (t.type() <= QTransform::TxScale && t.m11() > 0) {
        for (int i = 0; i < outline.elementCount(); ++i) {
            const QPainterPath::Element e = outline.elementAt(i);
            if (e.isMoveTo() || contours.empty()) contours.push_back({i, i, e.x, e.x});
            Contour& c = contours.back();
            c.end = i + 1;
            c.left = std::min(c.left, e.x);
            c.right = std::max(c.right, e.x);
        }
        std::sort(contours.begin(), contours.end(),
                  [](const Contour& a, const Contour& b) { return a.left < b.left; });
    }
    const qreal apart = kApartPx / (t.m11() > 0 ? t.m11() : 1.0);
    auto pieceEnd = [&](size_t from) {
        qreal right = contours[from].right;
        size_t to = from + 1;
        for (; to < contours.size() && contours[to].left <= right + apart; ++to)
            right = std::max(right, contours[to].right);
        return to;
    };
    if (contours.empty() || pieceEnd(0) == contours.size()) {
        g.fillPath(outline, colour);
        return;
    }
    for (size_t from = 0; from < contours.size();) {
        const size_t to = pieceEnd(from);
        QPainterPath piece;
        piece.setFillRule(outline.fillRule());
        for (size_t c = from; c < to; ++c)
            for (int i = contours[c].first; i < contours[c].end; ++i) {
                const QPainterPath::Element e = outline.elementAt(i);
                if (e.isMoveTo()) {
                    piece.moveTo(e.x, e.y);
                } else if (e.isLineTo()) {
                    piece.lineTo(e.x, e.y);
                } else if (e.isCurveTo() && i + 2 < contours[c].end) {
                    const QPainterPath::Element c2 = outline.elementAt(i + 1), to2 = outline.elementAt(i + 2);
                    piece.cubicTo(e.x, e.y, c2.x, c2.y, to2.x, to2.y);
                    i += 2;
                }
            }
        g.fillPath(piece, colour);
        from = to;
    }
}

void FillStroke(QPainter& g, QRgb argb, const QPainterPath& path, qreal width) {
    const bool wasSmooth = g.testRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::Antialiasing, true);
    FillOutline(g, StrokeGeometry(path, width), QColor::fromRgba(argb));
    g.setRenderHint(QPainter::Antialiasing, wasSmooth);
}

}  // namespace

namespace {

// The stroke's layer, rendered now unless it is kept already; nullopt when it is too large to keep. Any
// thread: the layers are shared under a lock and handed out as copies (QImage shares its pixels), so that
// one dropped from the cache meanwhile stays valid for whoever holds it. A stroke that another thread is
// rendering is waited for, not rendered twice.
struct StrokeCache {
    struct Rendering {
        size_t key;
        QRgb argb;
        qreal width;
        const QPainterPath* path;  // the renderer's own, valid while it is listed
    };
    std::mutex mutex;
    std::condition_variable rendered;
    std::multimap<size_t, StrokeLayer> layers;
    std::vector<Rendering> rendering;
};
StrokeCache& Strokes() {
    static StrokeCache cache;
    return cache;
}

std::optional<StrokeLayer> KeptStroke(QRgb argb, const QPainterPath& path, qreal width) {
    using Rendering = StrokeCache::Rendering;
    StrokeCache& c = Strokes();
    std::mutex& mutex = c.mutex;
    std::condition_variable& rendered = c.rendered;
    std::multimap<size_t, StrokeLayer>& cache = c.layers;
    std::vector<Rendering>& rendering = c.rendering;
    const size_t key = StrokeKey(path, argb, width);
    auto same = [&](size_t k, QRgb a, qreal w, const QPainterPath& p) {
        return k == key && a == argb && w == width && p == path;
    };
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            for (auto [it, end] = cache.equal_range(key); it != end; ++it)
                if (same(key, it->second.argb, it->second.width, it->second.path)) return it->second;
            if (std::none_of(rendering.begin(), rendering.end(),
                             [&](const Rendering& r) { return same(r.key, r.argb, r.width, *r.path); }))
                break;
            rendered.wait(lock);
        }
        rendering.push_back({key, argb, width, &path});
    }
    std::optional<StrokeLayer> made;
    const QPainterPath geometry = StrokeGeometry(path, width);
    const QRect bounds = geometry.boundingRect().toAlignedRect().adjusted(-1, -1, 1, 1);
    if (static_cast<qint64>(bounds.width()) * bounds.height() <= 4'000'000) {
        QImage layer(bounds.size(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            QPainter lp(&layer);
            lp.setRenderHint(QPainter::Antialiasing, true);
            lp.translate(-bounds.topLeft());
            FillOutline(lp, geometry, QColor::fromRgba(argb));
        }
        made = StrokeLayer{path, argb, width, std::move(layer), bounds.topLeft()};
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (made) {
            if (cache.size() >= 128) cache.clear();
            cache.emplace(key, *made);
        }
        rendering.erase(std::find_if(rendering.begin(), rendering.end(),
                                     [&](const Rendering& r) { return r.path == &path; }));
    }
    rendered.notify_all();
    return made;
}

}  // namespace

void StrokePath(QPainter& g, QRgb argb, const QPainterPath& path, qreal width) {
    if (path.isEmpty()) return;
    const QTransform t = g.combinedTransform();
    const bool wholePixelShift =
        t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy());
    if (!wholePixelShift || g.device() == nullptr || g.device()->devicePixelRatio() != 1.0 ||
        g.compositionMode() != QPainter::CompositionMode_SourceOver) {
        FillStroke(g, argb, path, width);
        return;
    }
    const std::optional<StrokeLayer> kept = KeptStroke(argb, path, width);
    if (!kept) {
        FillStroke(g, argb, path, width);
        return;
    }
    g.drawImage(kept->origin, kept->layer);
}

void PrepareStroke(QRgb argb, const QPainterPath& path, qreal width) {
    if (!path.isEmpty()) KeptStroke(argb, path, width);
}

void draw_detail::ClearTextCaches() {
    {
        OutlineCache& outlines = Outlines();
        const std::lock_guard<std::mutex> lock(outlines.mutex);
        outlines.paths.clear();
    }
    StrokeCache& strokes = Strokes();
    const std::lock_guard<std::mutex> lock(strokes.mutex);
    strokes.layers.clear();
}
