#include <gtest/gtest.h>

#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTemporaryDir>
#include <optional>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "draw/DrawHelpers.h"
#include "draw/Present.h"

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;

QImage WhitePicture(int w, int h) {
    QImage picture = NewPicture(w, h);
    picture.fill(kWhite);
    return picture;
}

// Rows/columns of a picture that hold anything but white.
struct InkBox {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;  // inclusive
    bool Empty() const { return right < 0; }
};

InkBox FindInk(const QImage& picture) {
    InkBox box;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != kWhite) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

QFontInfo ResolvedAt96(const QFont& font) { return QFontInfo(QFont(font, draw_detail::MeasureDevice())); }

// The face the text font's "Times New Roman" resolves to. Linux has no such family: fontconfig puts the
// metric-compatible Liberation Serif in its place, under that face's own name. Windows has the family
// itself (wine is given Liberation Serif as its replacement, which it names "Times New Roman").
#ifdef _WIN32
const char* const kTextFace = "Times New Roman";
#else
const char* const kTextFace = "Liberation Serif";
#endif

// ---- fonts ---------------------------------------------------------------------------------------------

TEST(TextFont, TimesNewRomanResolvesToItsMetricFaceAt96Dpi) {
    const QFont font = CreateTextFont(12.0f);
    const QFontInfo info = ResolvedAt96(font);
    EXPECT_EQ(info.family(), kTextFace);
    EXPECT_EQ(info.pixelSize(), 16);
    EXPECT_FALSE(info.bold());
    EXPECT_FALSE(info.italic());

    // The same size on a composed picture, whatever the screen's resolution.
    QImage picture = NewPicture(10, 10);
    QPainter g(&picture);
    g.setFont(font);
    EXPECT_EQ(QFontInfo(g.font()).pixelSize(), 16);
    EXPECT_NEAR(QFontMetricsF(g.font(), &picture).height(),
                QFontMetricsF(font, draw_detail::MeasureDevice()).height(), 1e-6);
}

TEST(TextFont, MissingFamilyFallsBackToSansSerif) {
    EXPECT_TRUE(draw_detail::FamilyResolves("Times New Roman"));
    EXPECT_FALSE(draw_detail::FamilyResolves("Vireskan Missing Face"));

    const QFontInfo fallback =
        ResolvedAt96(draw_detail::CreateTextFontOfFamily("Vireskan Missing Face", 9.0f));
    QFont sans(QStringLiteral("sans-serif"));
    sans.setStyleHint(QFont::SansSerif);
    EXPECT_EQ(fallback.family(), QFontInfo(sans).family());
    EXPECT_NE(fallback.family(), kTextFace);
    EXPECT_EQ(fallback.pixelSize(), 12);
}

// ---- measuring -----------------------------------------------------------------------------------------

TEST(MeasureText, OneLineIsTheLineSpacingHighAndTruncated) {
    const QFont font = CreateTextFont(12.0f);
    const QFontMetricsF metrics(font, draw_detail::MeasureDevice());
    const QSize size = MeasureText("Save Picture", VRect{}, &font);
    EXPECT_EQ(size.height(), static_cast<int>(metrics.lineSpacing()));
    EXPECT_EQ(size.height(), 18);  // (1825 + 443 + 87) / 2048 of a 16-px em
    EXPECT_EQ(size.width(), static_cast<int>(metrics.horizontalAdvance("Save Picture")));
}

TEST(MeasureText, TrailingBlankCountsAsAnUnderscore) {
    const QFont font = CreateTextFont(12.0f);
    auto width = [&](const QString& text) { return MeasureText(text, VRect{}, &font).width(); };
    EXPECT_EQ(width("Level "), width("Level_"));
    EXPECT_GT(width("Level "), width("Level"));
    // Only the very last character is replaced: of two blanks the first stays a blank.
    EXPECT_EQ(width("Level  "), width("Level _"));
    EXPECT_LT(width("Level  "), width("Level__"));
    // A blank inside the text is left alone.
    EXPECT_LT(width("a b."), width("a_b."));
}

TEST(MeasureText, EmptyTextNullFontAndBounds) {
    const QFont font = CreateTextFont(12.0f);
    EXPECT_EQ(MeasureText("", VRect{}, &font), QSize(0, 0));
    EXPECT_EQ(MeasureText("Save Picture", VRect{}, nullptr), QSize(0, 0));

    struct Case {
        const char* name;
        VRect bounds;
        int lines;
        int maxHeight;
    } cases[] = {
        {"unbounded", {0, 0, 0, 0}, 1, 1000},
        {"wide enough", {0, 0, 500, 0}, 1, 1000},
        {"wraps at the width", {0, 0, 50, 0}, 2, 1000},
        {"height limited to the bound", {0, 0, 50, 20}, 2, 20},
        {"a bound in another place is the same bound", {300, 400, 350, 420}, 2, 20},
    };
    const qreal line = QFontMetricsF(font, draw_detail::MeasureDevice()).lineSpacing();
    for (const Case& c : cases) {
        const QSize size = MeasureText("Save Picture", c.bounds, &font);
        EXPECT_EQ(size.height(), std::min(static_cast<int>(line * c.lines), c.maxHeight)) << c.name;
        if (c.bounds.Width() > 0) {
            EXPECT_LE(size.width(), c.bounds.Width()) << c.name;
        }
    }
}

// ---- placement -----------------------------------------------------------------------------------------

TEST(TextPlacement, TopForMeasuredHeights) {
    struct Case {
        VRect rect;
        int h;
        int drawTop;
        float pathTop;
    } cases[] = {
        {{10, 100, 200, 120}, 15, 104, 104.5f},  // 5 px to spare: halved to 2 drawn, 2.5 outlined
        {{10, 100, 200, 120}, 14, 105, 105.0f}, {{10, 100, 200, 120}, 19, 102, 102.5f},
        {{10, 100, 200, 120}, 20, 102, 102.0f},  // as tall as the rect: top + 2
        {{10, 100, 200, 120}, 36, 102, 102.0f},  // taller: top + 2, reaching below
        {{10, 100, 200, 120}, 0, 112, 112.0f},  {{0, -30, 10, -10}, 15, -26, -25.5f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DrawTextTop(c.rect, c.h), c.drawTop) << c.h;
        EXPECT_FLOAT_EQ(PathTextTop(c.rect, c.h), c.pathTop) << c.h;
    }
}

TEST(TextPlacement, DrawnTextSitsWhereItsBoxIsPlaced) {
    const VRect rect{20, 10, 220, 50};  // 40 high; one line measures 18: top = 10 + 2 + 11
    QImage picture = WhitePicture(240, 80);
    {
        QPainter g(&picture);
        DrawTextInRect(g, 0xFF000000, "HHH", rect, false, 12.0f);
    }
    const QFontMetricsF m(CreateTextFont(12.0f), draw_detail::MeasureDevice());
    const double baseline = 23 + m.ascent();
    const InkBox ink = FindInk(picture);
    ASSERT_FALSE(ink.Empty());
    EXPECT_NEAR(ink.bottom + 1, baseline, 1.0);
    EXPECT_NEAR(ink.top, baseline - m.capHeight(), 1.0);
    EXPECT_NEAR(ink.left, rect.left, 2);  // left-aligned

    // Centred: the ink is centred in the rect's width.
    QImage centred = WhitePicture(240, 80);
    {
        QPainter g(&centred);
        DrawTextInRect(g, 0xFF000000, "HHH", rect, true, 12.0f);
    }
    const InkBox c = FindInk(centred);
    EXPECT_NEAR((c.left + c.right + 1) / 2.0, (rect.left + rect.right) / 2.0, 1.0);
    EXPECT_EQ(c.top, ink.top);
}

TEST(TextPlacement, DrawTextInRectLeavesSmoothingOnAndEmptyTextDrawsNothing) {
    QImage picture = WhitePicture(100, 40);
    QPainter g(&picture);
    g.setRenderHint(QPainter::Antialiasing, false);
    g.setCompositionMode(QPainter::CompositionMode_Source);
    DrawTextInRect(g, 0xFF000000, "", VRect{0, 0, 100, 40}, true, 12.0f);
    EXPECT_TRUE(g.testRenderHint(QPainter::Antialiasing));
    EXPECT_EQ(g.compositionMode(), QPainter::CompositionMode_SourceOver);
    g.end();
    EXPECT_TRUE(FindInk(picture).Empty());
}

TEST(TextOutline, PlacedCentredWithBaselineFromAscent) {
    // Measured with a 12-pt font (18 px line), so in a 30-px rect the box top is 2 + 12 * 0.5 = 8.
    QPainterPath path;
    AddTextToPath(path, "H", VRect{0, 0, 80, 30}, true, 12.0f);
    ASSERT_FALSE(path.isEmpty());
    QFont em12 = QFont(CreateTextFont(9.0f), draw_detail::MeasureDevice());  // 9 pt = a 12-px em
    const QFontMetricsF m(em12, draw_detail::MeasureDevice());
    const QRectF box = path.boundingRect();
    EXPECT_NEAR(box.bottom(), 8 + m.ascent(), 0.05);
    EXPECT_NEAR(box.height(), m.capHeight(), 0.3);
    EXPECT_NEAR(box.center().x(), 40, 0.75);

    // Odd spare height: the half pixel is kept (rect 29 high: 2 + 11 * 0.5 = 7.5).
    QPainterPath odd;
    AddTextToPath(odd, "H", VRect{0, 0, 80, 29}, true, 12.0f);
    EXPECT_NEAR(odd.boundingRect().bottom() - box.bottom(), -0.5, 1e-3);

    // Left-aligned starts at the rect's left.
    QPainterPath left;
    AddTextToPath(left, "H", VRect{100, 0, 180, 30}, false, 12.0f);
    EXPECT_NEAR(left.boundingRect().left(), 100, 1.0);
    EXPECT_GT(left.boundingRect().left(), 99.9);
}

TEST(TextOutline, ChineseCaptionGetsOutlinesFromFallbackFonts) {
    QPainterPath path;
    AddTextToPath(path, QString::fromUtf8("保存图片"), VRect{10, 2, 80, 30}, true, 12.0f);
    ASSERT_FALSE(path.isEmpty());
    const QRectF box = path.boundingRect();
    EXPECT_GT(box.width(), 40);  // four ideographs of about one em each
    EXPECT_LT(box.width(), 50);
    EXPECT_NEAR(box.center().x(), 45, 1.5);
    EXPECT_GT(path.elementCount(), 100);
}

TEST(TextOutline, EmptyTextAndMissingFamilyAddNothing) {
    QPainterPath path;
    path.addRect(0, 0, 10, 10);
    const int before = path.elementCount();
    AddTextToPath(path, "", VRect{0, 0, 80, 30}, true, 12.0f);
    EXPECT_EQ(path.elementCount(), before);
    // No fallback family for outlines, unlike CreateTextFont.
    draw_detail::AddTextToPathOfFamily("Vireskan Missing Face", path, "Save", VRect{0, 0, 80, 30}, true,
                                       12.0f);
    EXPECT_EQ(path.elementCount(), before);
    // The outline is appended to what the path holds.
    AddTextToPath(path, "Save", VRect{0, 0, 80, 30}, true, 12.0f);
    EXPECT_GT(path.elementCount(), before);
}

// ---- sliced images -------------------------------------------------------------------------------------

TEST(SlicedImage, PieceRectangles) {
    struct Case {
        const char* name;
        int iw, ih, a, b, t;
        VRect rect;
        std::vector<SlicePiece> expected;
    } cases[] = {
        {"all six",
         120,
         80,
         10,
         90,
         20,
         {5, 7, 105, 57},
         {{1, 5, 27, 10, 30, 0, 50, 10, 30},
          {2, 5, 7, 10, 20, 0, 0, 10, 50},
          {3, 95, 27, 10, 30, 110, 50, 10, 30},
          {4, 95, 7, 10, 20, 110, 0, 10, 50},
          {5, 15, 27, 80, 30, 10, 50, 100, 30},
          {6, 15, 7, 80, 20, 10, 0, 100, 50}}},
        {"a = b and t = H: the two top pieces, stretched from the image height",
         1500,
         100,
         343,
         343,
         720,
         {0, 0, 1440, 720},
         {{2, 0, 0, 343, 720, 0, 0, 343, 100}, {4, 343, 0, 1097, 720, 403, 0, 1097, 100}}},
        {"t = 0: bottom pieces only, at the image's pixel height",
         120,
         50,
         10,
         90,
         0,
         {0, 0, 100, 50},
         {{1, 0, 0, 10, 50, 0, 0, 10, 50},
          {3, 90, 0, 10, 50, 110, 0, 10, 50},
          {5, 10, 0, 80, 50, 10, 0, 100, 50}}},
        {"b = W: no right column",
         60,
         40,
         10,
         50,
         10,
         {0, 0, 50, 40},
         {{1, 0, 10, 10, 30, 0, 10, 10, 30},
          {2, 0, 0, 10, 10, 0, 0, 10, 10},
          {5, 10, 10, 40, 30, 10, 10, 50, 30},
          {6, 10, 0, 40, 10, 10, 0, 50, 10}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SlicePieces(c.iw, c.ih, c.a, c.b, c.t, c.rect), c.expected) << c.name;
}

TEST(SlicedImage, PixelsComeFromTheirColumns) {
    // Image 120 x 80: columns 0..9 red, 110..119 blue, the rest green; rows 50.. darker.
    QImage image(120, 80, QImage::Format_ARGB32);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            const int v = y >= 50 ? 128 : 255;
            image.setPixel(x, y, x < 10 ? qRgb(v, 0, 0) : x >= 110 ? qRgb(0, 0, v) : qRgb(0, v, 0));
        }
    QImage picture = WhitePicture(120, 70);
    {
        QPainter g(&picture);
        DrawImageSliced(g, image, 10, 90, 20, VRect{5, 7, 105, 57});
    }
    struct Probe {
        int x, y;
        QRgb colour;
    } probes[] = {
        {7, 12, qRgb(255, 0, 0)},
        {7, 45, qRgb(128, 0, 0)},
        {100, 12, qRgb(0, 0, 255)},
        {100, 45, qRgb(0, 0, 128)},
        {55, 12, qRgb(0, 255, 0)},
        {55, 45, qRgb(0, 128, 0)},
        {4, 30, kWhite},
        {105, 30, kWhite},
        {55, 6, kWhite},
        {55, 57, kWhite},
    };
    for (const Probe& p : probes) EXPECT_EQ(picture.pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
}

// ---- image files ---------------------------------------------------------------------------------------

TEST(ImageFile, MissingForeignBrokenAndRealFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath("swatch.png");
    QImage swatch(7, 5, QImage::Format_ARGB32);
    swatch.fill(qRgb(10, 200, 30));
    ASSERT_TRUE(swatch.save(png));

    const QString text = dir.filePath("notes.png");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("This is not a picture.\n");
    }
    const QString broken = dir.filePath("broken.png");
    {
        QFile in(png);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QFile out(broken);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(in.read(40));  // the header survives, the pixel data does not
    }

    EXPECT_EQ(LoadImageFromFile(dir.filePath("absent.png")), nullptr);
    EXPECT_EQ(LoadImageFromFile(text), nullptr);
    EXPECT_EQ(LoadImageFromFile(""), nullptr);

    const std::unique_ptr<QImage> loaded = LoadImageFromFile(png);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->size(), QSize(7, 5));
    EXPECT_EQ(loaded->pixel(3, 2), qRgb(10, 200, 30));

    // Recognised but undecodable: an image object that draws nothing.
    const std::unique_ptr<QImage> undecoded = LoadImageFromFile(broken);
    ASSERT_NE(undecoded, nullptr);
    EXPECT_TRUE(undecoded->isNull());
}

// ---- pictures and the pixel grid -----------------------------------------------------------------------

// Window-sized pictures live in memory of their own (in huge pages where the system offers them); they must
// behave as any QImage: cleared, 96 dpi, and shared until written, so that a copy kept by someone (the
// picture shown before, a saved picture) never changes when the original is drawn on, nor the other way.
TEST(Picture, AWindowSizedPictureIsClearAndKeepsItsCopiesApart) {
    struct Case {
        int w, h;
        qreal dpr;
    };
    for (const Case c :
         {Case{1440, 720, 1.0}, Case{1920, 1080, 1.0}, Case{1440, 720, 2.0}, Case{700, 400, 1.0}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.dpr);
        QImage picture = NewPicture(c.w, c.h, c.dpr);
        ASSERT_EQ(picture.size(), QSize(qRound(c.w * c.dpr), qRound(c.h * c.dpr)));
        EXPECT_EQ(picture.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(picture.logicalDpiX(), 96);
        EXPECT_EQ(picture.devicePixelRatio(), c.dpr);
        QImage clear(picture.size(), QImage::Format_ARGB32_Premultiplied);
        clear.fill(Qt::transparent);
        clear.setDevicePixelRatio(c.dpr);
        EXPECT_TRUE(picture == clear);

        const QImage kept = picture;  // shared, as the window's last picture is
        picture.bits()[0] = 0xFF;     // written in place: the copy must not see it
        EXPECT_EQ(kept.constBits()[0], 0);
        QPainter g(&picture);
        FillRect(g, 0xFF00FF00, VRect{0, 0, c.w, c.h});
        g.end();
        EXPECT_EQ(picture.pixel(picture.width() - 1, picture.height() - 1), 0xFF00FF00u);
        EXPECT_EQ(kept.pixel(kept.width() - 1, kept.height() - 1), 0u);

        QImage copy = kept;  // and the other way round: the original unchanged when a copy is written
        copy.fill(Qt::red);
        EXPECT_EQ(kept.pixel(1, 1), 0u);
    }
}

TEST(Picture, NewPictureIsClearAt96DpiWithItsPixelRatio) {
    const QImage one = NewPicture(30, 20);
    EXPECT_EQ(one.size(), QSize(30, 20));
    EXPECT_EQ(one.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(one.logicalDpiX(), 96);
    EXPECT_EQ(one.logicalDpiY(), 96);
    EXPECT_EQ(one.pixel(0, 0), 0u);
    EXPECT_EQ(one.pixel(29, 19), 0u);

    QImage two = NewPicture(30, 20, 2.0);
    EXPECT_EQ(two.size(), QSize(60, 40));
    EXPECT_EQ(two.deviceIndependentSize(), QSizeF(30, 20));
    QPainter g(&two);
    g.setFont(CreateTextFont(12.0f));
    EXPECT_EQ(QFontInfo(g.font()).pixelSize(), 16);  // logical pixels
    FillRect(g, 0xFFFF0000, VRect{1, 1, 2, 2});      // one logical pixel = 2 x 2 physical
    g.end();
    EXPECT_EQ(two.pixel(2, 2), 0xFFFF0000);
    EXPECT_EQ(two.pixel(3, 3), 0xFFFF0000);
    EXPECT_EQ(two.pixel(4, 4), 0u);
    EXPECT_EQ(two.pixel(1, 1), 0u);
}

// Expected colour of each pixel for a set of covered pixels, everything else white.
void ExpectOnly(const QImage& picture, const std::function<bool(int, int)>& covered, QRgb colour,
                const char* what) {
    int wrong = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb want = covered(x, y) ? colour : kWhite;
            if (picture.pixel(x, y) != want && wrong++ < 5)
                ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex
                              << picture.pixel(x, y) << " not " << want;
        }
}

#ifdef __linux__
// A backing store made ready for its first paint: whatever it holds stays, the ends that share a page with
// other memory included, and where the system maps pages on request every page wholly inside it is there.
TEST(Picture, FreshMemoryKeepsWhatItHoldsAndIsMappedAfterwards) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t length = size_t(6) << 20;
    auto* mapped = static_cast<uint8_t*>(
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mapped, MAP_FAILED);
    // Not on page boundaries, as a store inside memory the allocator shares out is not.
    uint8_t* data = mapped + 1000;
    const size_t bytes = length - 3000;

    // What it holds: a pattern over the first half, the second half never touched (reads as zero).
    for (size_t i = 0; i < length / 2; ++i) mapped[i] = uint8_t(i * 7 + 3);
    PrepareFreshMemory(data, bytes);
    size_t changed = 0;
    for (size_t i = 0; i < length; ++i) changed += mapped[i] != (i < length / 2 ? uint8_t(i * 7 + 3) : 0);
    EXPECT_EQ(changed, 0u);

    // Mapped: judged on memory no one touched, and only where the system maps pages on request.
    munmap(mapped, length);
    mapped = static_cast<uint8_t*>(
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mapped, MAP_FAILED);
    data = mapped + 1000;
    constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE, Linux 5.14
    if (madvise(mapped + length - page, page, kPopulateWrite) != 0) {
        munmap(mapped, length);
        GTEST_SKIP() << "this system does not map pages on request: cannot judge";
    }
    PrepareFreshMemory(data, bytes);
    std::vector<unsigned char> resident(length / page);
    ASSERT_EQ(mincore(mapped, length, resident.data()), 0);
    size_t missing = 0;
    for (size_t p = 1; p + 1 < resident.size(); ++p) missing += (resident[p] & 1) == 0;  // wholly inside
    EXPECT_EQ(missing, 0u);
    munmap(mapped, length);
}
#endif

TEST(PixelGrid, FillsAndStrokesLandOnWholePixels) {
    const QRgb red = 0xFFFF0000;
    const QRgb halfRed = 0x80FF0000;
    const QRgb halfRedOnWhite = QImage([] {
                                    QImage i = WhitePicture(1, 1);
                                    QPainter g(&i);
                                    g.fillRect(0, 0, 1, 1, QColor::fromRgba(0x80FF0000));
                                    return i;
                                }())
                                    .pixel(0, 0);
    struct Case {
        const char* name;
        QRgb colour;
        std::function<void(QPainter&)> draw;
        std::function<bool(int, int)> covered;
        QRgb expected;
    } cases[] = {
        {"FillRect: left..right-1, top..bottom-1", red,
         [&](QPainter& g) {
             FillRect(g, red, VRect{2, 3, 7, 5});
         },
         [](int x, int y) { return x >= 2 && x < 7 && y >= 3 && y < 5; }, red},
        {"StrokeRect: columns x and x+w, rows y and y+h", red,
         [&](QPainter& g) { StrokeRect(g, red, 2, 3, 5, 4); },
         [](int x, int y) {
             const bool inX = x >= 2 && x <= 7, inY = y >= 3 && y <= 7;
             return (inX && (y == 3 || y == 7)) || (inY && (x == 2 || x == 7));
         },
         red},
        {"StrokeRect translucent: corners blended once", halfRed,
         [&](QPainter& g) { StrokeRect(g, halfRed, 2, 3, 5, 4); },
         [](int x, int y) {
             const bool inX = x >= 2 && x <= 7, inY = y >= 3 && y <= 7;
             return (inX && (y == 3 || y == 7)) || (inY && (x == 2 || x == 7));
         },
         halfRedOnWhite},
        {"StrokeLine horizontal: both ends", red, [&](QPainter& g) { StrokeLine(g, red, 8, 4, 1, 4); },
         [](int x, int y) { return y == 4 && x >= 1 && x <= 8; }, red},
        {"StrokeLine vertical: both ends", red, [&](QPainter& g) { StrokeLine(g, red, 5, 1, 5, 9); },
         [](int x, int y) { return x == 5 && y >= 1 && y <= 9; }, red},
        {"StrokePath of a rectangle at integer coordinates", red,
         [&](QPainter& g) {
             QPainterPath p;
             p.addRect(2, 3, 5, 4);
             StrokePath(g, red, p);
         },
         [](int x, int y) {
             const bool inX = x >= 2 && x <= 7, inY = y >= 3 && y <= 7;
             return (inX && (y == 3 || y == 7)) || (inY && (x == 2 || x == 7));
         },
         red},
    };
    for (const Case& c : cases) {
        QImage picture = WhitePicture(12, 12);
        {
            QPainter g(&picture);
            g.setRenderHint(QPainter::Antialiasing, true);
            c.draw(g);
            EXPECT_TRUE(g.testRenderHint(QPainter::Antialiasing)) << c.name << ": smoothing restored";
        }
        ExpectOnly(picture, c.covered, c.expected, c.name);
    }
}

// Outlines of text as the window strokes them: a caption, a long information line (many words, each filled
// apart), Chinese from the fallback fonts, and glyphs that touch (filled together). Kept strokes blend a
// layer, so they may differ from filling the outline directly by one level; a stroke drawn directly (not at
// a whole pixel, or scaled) must be the direct fill exactly.
TEST(PixelGrid, StrokedOutlinesLookTheSameEveryTimeAndWherever) {
    struct Case {
        const char* name;
        QString text;
        float emPx;
        int w, h;
    };
    const Case cases[] = {
        {"caption", QStringLiteral("Save Picture"), 12.0f, 100, 40},
        {"information line",
         QStringLiteral("Model Name: VQ4b-J4  Serial Number: 12345  Hardware Version: 50  Firmware Ver: 3  "
                        "Bottom LED: 40  Right LED: 30  CH: 25"),
         16.0f, 900, 40},
        {"Chinese caption", QStringLiteral(u"重启及功率调整 开灯信号测试"), 12.0f, 200, 40},
        {"touching glyphs", QStringLiteral("rmmwWAVAffi"), 20.0f, 160, 40},
    };
    for (const Case& c : cases) {
        QPainterPath glyphs;
        AddTextToPath(glyphs, c.text, VRect{10, 2, c.w - 10, c.h - 4}, false, c.emPx);
        ASSERT_FALSE(glyphs.isEmpty()) << c.name;

        // Reference: the one-pixel outline's own geometry filled directly as one path, shifted half a pixel.
        auto reference = [&](const QTransform& t) {
            QImage picture = WhitePicture(c.w * 2, c.h * 2);
            QPainterPathStroker stroker;
            stroker.setWidth(1.0);
            stroker.setCapStyle(Qt::FlatCap);
            stroker.setJoinStyle(Qt::MiterJoin);
            QPainterPath geometry = stroker.createStroke(glyphs.translated(0.5, 0.5));
            geometry.setFillRule(Qt::WindingFill);
            QPainter g(&picture);
            g.setTransform(t);
            g.setRenderHint(QPainter::Antialiasing, true);
            g.fillPath(geometry, QColor::fromRgba(0xFF0000FF));
            return picture;
        };
        auto stroked = [&](const QTransform& t) {
            QImage picture = WhitePicture(c.w * 2, c.h * 2);
            QPainter g(&picture);
            g.setTransform(t);
            StrokePath(g, 0xFF0000FF, glyphs);
            return picture;
        };
        const QImage first = stroked({});
        const QImage again = stroked({});
        const QImage moved = stroked(QTransform::fromTranslate(7, 5));
        const QImage direct = reference({});
        EXPECT_EQ(first, again) << c.name;
        int differing = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const QRgb a = first.pixel(x, y), r = direct.pixel(x, y);
                const bool off = std::abs(qRed(a) - qRed(r)) > 1 || std::abs(qGreen(a) - qGreen(r)) > 1 ||
                                 std::abs(qBlue(a) - qBlue(r)) > 1;
                differing += off ? 1 : 0;
                ASSERT_EQ(moved.pixel(x + 7, y + 5), a) << c.name << " " << x << "," << y;
            }
        EXPECT_EQ(differing, 0) << c.name;
        EXPECT_NE(first, WhitePicture(c.w * 2, c.h * 2)) << c.name;
        for (const QTransform& t : {QTransform::fromTranslate(0.25, 0.5), QTransform::fromScale(2, 2),
                                    QTransform::fromScale(0.5, 0.5)})
            EXPECT_TRUE(stroked(t) == reference(t))
                << c.name << ", drawn directly at " << t.dx() << "," << t.dy() << " scaled " << t.m11();
    }
}

// ---- presenting ----------------------------------------------------------------------------------------

class RecordingTarget : public CPresentTarget {
  public:
    VRect rect{300, 200, 340, 230};
    bool layered = false;
    std::optional<VRect> layeredAt;
    std::optional<QSize> copied;
    const QImage* shown = nullptr;
    VRect GetWindowRect() const override { return rect; }
    bool IsLayered() const override { return layered; }
    void UpdateLayered(const QImage& picture, VRect windowRect) override {
        layeredAt = windowRect;
        shown = &picture;
    }
    void CopyToClient(const QImage& picture, int w, int h) override {
        copied = QSize(w, h);
        shown = &picture;
    }
};

TEST(Present, LayeredWindowsTakeTheWholePictureOthersTheOuterSize) {
    const QImage picture = NewPicture(40, 30);
    RecordingTarget plain;
    PresentToWindow(&plain, &picture);
    EXPECT_EQ(plain.copied, QSize(40, 30));
    EXPECT_FALSE(plain.layeredAt);
    EXPECT_EQ(plain.shown, &picture);

    RecordingTarget layered;
    layered.layered = true;
    PresentToWindow(&layered, &picture);
    EXPECT_EQ(layered.layeredAt, (VRect{300, 200, 340, 230}));
    EXPECT_FALSE(layered.copied);

    RecordingTarget untouched;
    PresentToWindow(&untouched, nullptr);
    PresentToWindow(nullptr, &picture);
    EXPECT_FALSE(untouched.copied);
    EXPECT_FALSE(untouched.layeredAt);
}

// The region a window repaints after a redraw: every changed rectangle inside the bounds, small ones in a
// row joined (thousands of bars' rows), large ones kept apart (the rows of a few wide bars: their gaps
// would be copied for nothing).
TEST(ChangedRegion, HoldsEveryRectangleJoiningOnlySmallOnes) {
    const VRect bounds{0, 0, 1440, 720};
    struct Case {
        const char* what;
        std::vector<VRect> changed;
        int64_t area;  // of the region
    };
    const Case cases[] = {
        {"nothing", {}, 0},
        {"small ones in a row: their bounding box", {{10, 100, 12, 102}, {20, 110, 22, 111}}, 12 * 11},
        {"large ones in a row: each alone",
         {{100, 100, 260, 500}, {300, 300, 460, 400}},
         160 * 400 + 160 * 100},
        {"a large one after small ones: apart",
         {{10, 100, 12, 102}, {20, 110, 22, 111}, {300, 300, 460, 400}},
         12 * 11 + 160 * 100},
        {"clipped to the bounds", {{1400, 700, 1500, 800}}, 40 * 20},
        {"empty ones left out", {{10, 10, 10, 20}, {5, 5, 9, 5}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRegion region = ChangedRegion(c.changed, bounds);
        int64_t area = 0;
        for (const QRect& r : region) area += int64_t(r.width()) * r.height();
        EXPECT_EQ(area, c.area);
        for (const VRect& r : c.changed) {
            const QRect inside =
                QRect(r.left, r.top, r.Width(), r.Height()) & QRect(0, 0, bounds.Width(), bounds.Height());
            EXPECT_TRUE(inside.isEmpty() || region.contains(inside));
        }
    }
}

// Rectangles that stand alone (large ones) in every arrangement: the region is exactly Qt's own union of
// them, band for band, so that what Qt does with it later (uniting it with the window's dirty region,
// flushing its rectangles) sees a well-formed region.
TEST(ChangedRegion, IsQtsUnionOfTheRectanglesThatStandAlone) {
    const VRect bounds{0, 0, 1440, 720};
    auto expected = [&](const std::vector<VRect>& changed) {
        QRegion region;
        for (const VRect& r : changed)
            region +=
                QRect(r.left, r.top, r.Width(), r.Height()) & QRect(0, 0, bounds.Width(), bounds.Height());
        return region;
    };
    struct Case {
        const char* what;
        std::vector<VRect> changed;
    };
    std::vector<Case> cases = {
        {"overlapping", {{100, 100, 300, 300}, {200, 200, 400, 400}}},
        {"side by side, touching", {{100, 100, 200, 300}, {200, 100, 300, 300}}},
        {"one above the other, touching", {{100, 100, 300, 200}, {100, 200, 300, 300}}},
        {"the same one twice", {{100, 100, 300, 300}, {100, 100, 300, 300}}},
        {"one inside the other", {{100, 100, 400, 400}, {150, 150, 250, 250}}},
        {"apart in both directions", {{0, 0, 100, 100}, {500, 500, 600, 600}}},
        {"a staircase", {{0, 0, 100, 100}, {50, 50, 150, 150}, {100, 100, 200, 200}, {150, 150, 250, 250}}},
        {"a gap between two that share their columns",
         {{0, 0, 100, 100}, {0, 150, 100, 250}, {0, 90, 100, 160}}},
        {"partly outside the bounds", {{1400, 600, 1500, 800}, {1300, 650, 1420, 700}}},
    };
    // And arrangements no one thought of: large rectangles at random, from a fixed seed.
    uint32_t seed = 12345;
    auto next = [&](int below) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(below));
    };
    for (int i = 0; i < 200; ++i) {
        Case c{"at random", {}};
        const int n = 2 + next(12);
        for (int k = 0; k < n; ++k) {
            const int left = next(1400), top = next(700);
            c.changed.push_back({left, top, left + 64 + next(300), top + 64 + next(200)});
        }
        cases.push_back(c);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.what) + " (case " + std::to_string(i) + ")");
        const QRegion region = ChangedRegion(c.changed, bounds);
        const QRegion qts = expected(c.changed);
        EXPECT_TRUE(region.xored(qts).isEmpty()) << "not the same pixels";
        EXPECT_EQ(region.rectCount(), qts.rectCount()) << "not Qt's bands";
        EXPECT_EQ(region.boundingRect(), qts.boundingRect());
        EXPECT_EQ(region, qts);
    }
}

}  // namespace
