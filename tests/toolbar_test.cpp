/*
 * Drives CVirToolBar with made-up mouse events and checks what it draws and what it asks of its
 * owner. RecordingToolBar overrides the owner's callbacks and logs redraws, commands and hovers in
 * one list, so a test can check their order as well as their presence. The picture tests skip the
 * events: they set a button's state directly and read pixels from Compose. Their expected blends
 * come from Over, which works without the painter, and Near allows for rounding. The last tests
 * use a plain CVirToolBar, first painting to a FakeHost and then creating its title tip window.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QWindow>
#include <functional>
#include <string>
#include <vector>

#include "draw/DrawHelpers.h"
#include "toolbar/VirToolBar.h"

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlue = 0xFF0000FF;
// Left, top, right, bottom. The border is drawn on column 80 and row 30 as well, but the mouse
// hits the button only up to column 79 and row 29.
constexpr VRect kSaveRect{10, 2, 80, 30};

// Source-over of a non-premultiplied ARGB colour on an opaque colour, in plain arithmetic.
QRgb Over(QRgb dst, QRgb src) {
    // Adding 127 rounds to the nearest value. The normal fill 0x780AE1E1 has alpha 120, so over
    // white its red becomes (10 * 120 + 255 * 135 + 127) / 255 = 140, and its green and blue
    // become 241. The result is opaque, since qRgb sets alpha to 255.
    const int a = qAlpha(src);
    auto mix = [a](int s, int d) { return (s * a + d * (255 - a) + 127) / 255; };
    return qRgb(mix(qRed(src), qRed(dst)), mix(qGreen(src), qGreen(dst)), mix(qBlue(src), qBlue(dst)));
}

// Alpha must match exactly. Each colour channel may be off by the tolerance, because the painter
// may round a blend differently from Over.
bool Near(QRgb a, QRgb b, int tolerance = 1) {
    return qAlpha(a) == qAlpha(b) && std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

std::string Hex(QRgb c) { return QString::number(c, 16).toStdString(); }

// A host that records what the toolbar asks of it and composes its picture at every redraw.
class RecordingToolBar : public CVirToolBar {
  public:
    std::vector<std::string> log;
    QImage picture;                         // composed at the last Redraw
    std::vector<QImage> picturesAtCommand;  // what was on screen when each command ran
    std::optional<QImage> normalImage, pressedImage;

    // Only the size of this rectangle matters to the picture, 200 by 60 by default. Button
    // rectangles and mouse points count from the bar's own top left corner, not from 100,50.
    explicit RecordingToolBar(VRect host = VRect{100, 50, 300, 110}) { m_rcHost = host; }

    void Redraw() override {
        log.push_back("redraw");
        picture = Compose();
    }
    void OnButtonCommand(int nID) override {
        log.push_back("command " + std::to_string(nID));
        // Keeps the picture of the last redraw before the command, so a test can tell whether the
        // new look was drawn in time. Later redraws replace picture but not this entry.
        picturesAtCommand.push_back(picture);
    }
    void OnButtonHover(int nID, QString text, int cx, int cy, VRect r) override {
        log.push_back("hover " + std::to_string(nID) + " " + text.toStdString() + " " + std::to_string(cx) +
                      "," + std::to_string(cy) + " " + std::to_string(r.left) + "," + std::to_string(r.top) +
                      "," + std::to_string(r.right) + "," + std::to_string(r.bottom));
    }
    // The id is ignored, so one image serves every button. The pointer leads into the optional
    // member and holds only while that keeps its value; an unset optional gives null, meaning no
    // image is provided.
    const QImage* GetNormalImage(int) override { return normalImage ? &*normalImage : nullptr; }
    const QImage* GetPressedImage(int) override { return pressedImage ? &*pressedImage : nullptr; }

    QImage Compose() {
        QImage image = NewPicture(m_rcHost.Width(), m_rcHost.Height());
        QPainter g(&image);
        DrawButtons(g);
        return image;
    }
    CVirButton* Add(int id, VRect r, const QString& text = QString()) { return AddButton(this, text, id, r); }
    // One number for each button of the main list, in the order added: the state times ten, plus
    // one while a press is on record. One comparison thus checks looks and flags together. Extra
    // buttons are not included.
    std::vector<int> States() const {
        std::vector<int> s;
        for (auto& b : m_arrButtons) s.push_back(b->m_nState * 10 + (b->m_bPressed ? 1 : 0));
        return s;
    }
};

QImage Solid(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// ---- pictures ------------------------------------------------------------------------------------------

TEST(ToolBarPicture, WhiteBackgroundWithBlueFrameOnTheEdges) {
    // The host lies away from the screen's origin, so a bar that drew in screen coordinates would
    // put its frame in the wrong place.
    RecordingToolBar bar(VRect{320, 180, 520, 280});
    const QImage picture = bar.Compose();
    ASSERT_EQ(picture.size(), QSize(200, 100));
    // Counts the wrong pixels so that only the first five are reported; a wholly wrong picture
    // would otherwise print 20000 failures.
    int wrong = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const QRgb want = (x == 0 || y == 0 || x == 199 || y == 99) ? kBlue : kWhite;
            if (picture.pixel(x, y) != want && wrong++ < 5)
                ADD_FAILURE() << x << "," << y << " is " << Hex(picture.pixel(x, y));
        }
}

TEST(ToolBarPicture, ButtonFillPerStateAndCrispBorder) {
    struct Case {
        int state;
        QRgb fill;
    } cases[] = {
        {VBS_NORMAL, 0x780AE1E1},
        {VBS_PRESSED, 0x967D7D7D},
        {VBS_SELECTED, 0xC87D7D7D},
        {VBS_DIMMED, 0x7D000000},
    };
    // Over white the four fills come to 140,241,241 for normal and to equal channels of 179 for
    // pressed, 153 for selected and 130 for dimmed, far enough apart that Near cannot take one for
    // another.
    for (const Case& c : cases) {
        RecordingToolBar bar;
        // The state is set directly, without a mouse event, so each look is tested apart from the
        // rules that lead to it.
        bar.Add(9, kSaveRect, "Save Picture")->m_nState = c.state;
        const QImage p = bar.Compose();
        const QRgb fill = Over(kWhite, c.fill);
        SCOPED_TRACE("state " + std::to_string(c.state));
        EXPECT_TRUE(Near(p.pixel(11, 3), fill)) << Hex(p.pixel(11, 3)) << " want " << Hex(fill);
        EXPECT_TRUE(Near(p.pixel(78, 28), fill)) << Hex(p.pixel(78, 28));
        // Border: the columns left and right, the rows top and bottom, one pixel wide, opaque blue.
        for (int x = 10; x <= 80; ++x) {
            EXPECT_EQ(p.pixel(x, 2), kBlue) << x;
            EXPECT_EQ(p.pixel(x, 30), kBlue) << x;
            EXPECT_EQ(p.pixel(x, 1), kWhite) << x;
            EXPECT_EQ(p.pixel(x, 31), kWhite) << x;
        }
        for (int y = 2; y <= 30; ++y) {
            EXPECT_EQ(p.pixel(10, y), kBlue) << y;
            EXPECT_EQ(p.pixel(80, y), kBlue) << y;
            EXPECT_EQ(p.pixel(9, y), kWhite) << y;
            EXPECT_EQ(p.pixel(81, y), kWhite) << y;
        }
        // The fill has to reach the border on both sides, with no gap and no second blend, so
        // columns 11 and 79 are checked on each inner row.
        for (int y = 3; y < 30; ++y) {
            EXPECT_TRUE(Near(p.pixel(11, y), fill)) << y;
            EXPECT_TRUE(Near(p.pixel(79, y), fill)) << y;
        }
        // Caption outlines are drawn over the fill; the fill covers the glyphs too.
        int outlined = 0;
        for (int y = 3; y < 30; ++y)
            for (int x = 11; x < 80; ++x) {
                const QRgb px = p.pixel(x, y);
                // Blue outlines only darken red and green; a glyph left unfilled would let white through.
                EXPECT_LE(qRed(px), qRed(fill) + 1) << x << "," << y;
                EXPECT_LE(qGreen(px), qGreen(fill) + 1) << x << "," << y;
                // The wider tolerance keeps rounding from counting as an outline. Asking for more
                // than 60 differing pixels proves that a caption was drawn without tying the test
                // to one font's shapes.
                if (!Near(px, fill, 2)) ++outlined;
            }
        EXPECT_GT(outlined, 60);
    }
}

TEST(ToolBarPicture, NoLookStateEmptyCaptionAndHiddenButtons) {
    RecordingToolBar bar;
    bar.Add(1, VRect{10, 10, 50, 40})->m_nState = 1;  // not a look state: nothing at all
    bar.Add(2, VRect{60, 10, 100, 40}, "");           // filled and bordered, no glyphs
    bar.Add(3, VRect{110, 10, 150, 40}, "Hide")->m_bVisible = false;
    const QImage p = bar.Compose();
    const QRgb fill = Over(kWhite, 0x780AE1E1);
    for (int y = 10; y <= 40; ++y)
        for (int x = 10; x <= 50; ++x) ASSERT_EQ(p.pixel(x, y), kWhite) << x << "," << y;
    // Without a caption each inner pixel must equal the plain fill, which the button with text
    // above could not show.
    for (int y = 11; y < 40; ++y)
        for (int x = 61; x < 100; ++x) ASSERT_TRUE(Near(p.pixel(x, y), fill)) << x << "," << y;
    EXPECT_EQ(p.pixel(60, 10), kBlue);
    EXPECT_EQ(p.pixel(100, 40), kBlue);
    for (int y = 10; y <= 40; ++y)
        for (int x = 110; x <= 150; ++x) ASSERT_EQ(p.pixel(x, y), kWhite) << x << "," << y;
}

TEST(ToolBarPicture, OverlappingButtonsLaterDrawnOver) {
    // Buttons are drawn in the order added, so the second one lies on top. Both captions are empty
    // to keep glyphs away from the sampled points.
    RecordingToolBar bar;
    bar.Add(9, kSaveRect, "");
    bar.Add(1, VRect{0, 0, 90, 30}, "")->m_nState = VBS_PRESSED;
    const QImage p = bar.Compose();
    // Both translucent fills, the later one on top; the earlier border shows through the later fill.
    EXPECT_TRUE(Near(p.pixel(40, 15), Over(Over(kWhite, 0x780AE1E1), 0x967D7D7D)));
    // Traced through Over: on the first button's border the red is (125 * 150 + 0 * 105 + 127) /
    // 255 = 74 and the blue 179. At 5,15 only the second button covers white, which gives 179 in
    // each channel.
    EXPECT_TRUE(Near(p.pixel(10, 15), Over(kBlue, 0x967D7D7D)));
    EXPECT_TRUE(Near(p.pixel(5, 15), Over(kWhite, 0x967D7D7D)));
}

TEST(ToolBarPicture, ImageModeLooks) {
    struct Case {
        const char* name;
        int state;
        bool ownPressed;
        bool providedPressed;
        QRgb inside;
        QRgb extraColumn;  // at x = right: drawn only by a provided image, one pixel wider
    } cases[] = {
        {"pressed, nothing for it: base image only", VBS_PRESSED, false, false, 0xFF00FF00, kWhite},
        {"pressed, provided image one pixel wider, base over it", VBS_PRESSED, false, true, 0xFF00FF00,
         0xFFFF0000},
        {"pressed, own image alone", VBS_PRESSED, true, true, 0xFF0000FF, kWhite},
        {"normal: base over the provided normal image", VBS_NORMAL, true, true, 0xFF00FF00, kWhite},
        {"not a look state: nothing", 1, true, true, kWhite, kWhite},
    };
    for (const Case& c : cases) {
        RecordingToolBar bar;
        CVirButton* b = bar.Add(4, VRect{20, 10, 60, 40}, "Image");
        // A base image replaces the translucent fill, border and caption. The 4 by 4 picture is
        // stretched over columns 20 to 59, so column 60 stays white where a plain button would
        // have its border.
        b->m_pImage = std::make_unique<QImage>(Solid(4, 4, 0xFF00FF00));
        // The button's own pressed image wins over the provided one: with both set, neither the
        // red image nor its extra column may show.
        if (c.ownPressed) b->m_pImagePressed = std::make_unique<QImage>(Solid(4, 4, 0xFF0000FF));
        if (c.providedPressed) bar.pressedImage = Solid(4, 4, 0xFFFF0000);
        // Set in every case, though its colour is never expected: in the normal look the base
        // image covers it, and in the other states it must not appear.
        bar.normalImage = Solid(4, 4, 0xFFFF00FF);
        b->m_nState = c.state;
        const QImage p = bar.Compose();
        for (int y = 10; y < 40; ++y) {
            for (int x = 20; x < 60; ++x)
                ASSERT_EQ(p.pixel(x, y), c.inside) << c.name << " " << x << "," << y;
            ASSERT_EQ(p.pixel(60, y), c.extraColumn) << c.name << " " << y;
            ASSERT_EQ(p.pixel(19, y), kWhite) << c.name;
        }
    }
}

TEST(ToolBarPicture, BackgroundImageIsSlicedAtTheColumnForTheButtonLists) {
    // Image 100 columns narrower than the bar, each column its own colour: the right piece then shows
    // the image from column a - 100 on, right after the left piece's column a - 1.
    const int W = 800, H = 40;
    QImage bk(W - 100, H, QImage::Format_ARGB32);
    // Red holds the low eight bits of the column and green the rest, so no two columns share a
    // colour: column 342 gives 86,1 and column 243 gives 243,0.
    for (int x = 0; x < bk.width(); ++x)
        for (int y = 0; y < H; ++y) bk.setPixel(x, y, qRgb(x & 255, x >> 8, 77));
    auto column = [](int x) { return qRgb(x & 255, x >> 8, 77); };
    for (bool extra : {false, true}) {
        RecordingToolBar bar(VRect{0, 0, W, H});
        bar.m_pBkImage = std::make_unique<QImage>(bk);
        if (extra) {
            bar.m_arrExtraButtons.push_back(std::make_unique<CVirButton>());
            // The extra button is hidden, yet the seam still moves: a filled extra list is enough,
            // whether or not its buttons are visible.
            bar.m_arrExtraButtons.back()->m_bVisible = false;
        }
        // With the seam at 343 the right piece is 800 - 343 = 457 pixels wide and shows the last
        // 457 of the image's 700 columns, so it starts at column 243. Columns 243 to 342 therefore
        // appear twice.
        const int a = extra ? 371 : 343;
        const QImage p = bar.Compose();
        EXPECT_EQ(p.pixel(0, 0), column(0)) << "no white fill or frame";
        EXPECT_EQ(p.pixel(a - 1, 20), column(a - 1)) << a;
        EXPECT_EQ(p.pixel(a, 20), column(a - 100)) << a;
        EXPECT_EQ(p.pixel(W - 1, H - 1), column(W - 101)) << a;
    }
}

// ---- behaviour -----------------------------------------------------------------------------------------

TEST(ToolBarEvents, EdgesOfTheRectangle) {
    struct Case {
        int x, y;
        bool hit;
    } cases[] = {
        {10, 2, true},   {79, 29, true}, {10, 29, true}, {79, 2, true},   {80, 15, false},
        {40, 30, false}, {9, 15, false}, {40, 1, false}, {80, 30, false},
    };
    // Left and top edges belong to the button, right and bottom edges do not: 79,29 hits, while
    // 80,15 and 40,30 miss although the border is drawn there. HitTest, the move and the press
    // must agree at every point.
    for (const Case& c : cases) {
        RecordingToolBar bar;
        CVirButton* b = bar.Add(9, kSaveRect, "Save Picture");
        EXPECT_EQ(b->HitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
        EXPECT_EQ(bar.OnMouseMove(c.x, c.y), c.hit) << c.x << "," << c.y;
        EXPECT_EQ(bar.OnLButtonDown(c.x, c.y), c.hit) << c.x << "," << c.y;
        EXPECT_EQ(b->m_nState, c.hit ? VBS_PRESSED : VBS_NORMAL);
    }
}

TEST(ToolBarEvents, PressThenClickRedrawsBeforeTheCommand) {
    RecordingToolBar bar;
    CVirButton* save = bar.Add(9, kSaveRect, "Save Picture");
    CVirButton* other = bar.Add(7, VRect{100, 0, 190, 30});
    other->m_nState = VBS_SELECTED;  // the button clicked last

    EXPECT_TRUE(bar.OnLButtonDown(40, 15));
    // The press also puts the other button back to normal, so at most one button of the bar stands
    // out. Both changes are covered by the single redraw checked next.
    EXPECT_EQ(bar.States(), (std::vector<int>{VBS_PRESSED * 10 + 1, VBS_NORMAL * 10}));
    EXPECT_EQ(bar.log, (std::vector<std::string>{"redraw"}));
    EXPECT_TRUE(Near(bar.picture.pixel(11, 3), Over(kWhite, 0x967D7D7D)));

    EXPECT_TRUE(bar.OnLButtonUp(41, 16));
    EXPECT_EQ(bar.States(), (std::vector<int>{VBS_SELECTED * 10, VBS_NORMAL * 10}));
    // The release redraws first and runs the command second. In the other order a slow command
    // would leave the pressed look on screen until it ended.
    EXPECT_EQ(bar.log, (std::vector<std::string>{"redraw", "redraw", "command 9"}));
    ASSERT_EQ(bar.picturesAtCommand.size(), 1u);
    // The picture on screen when the command ran already shows the selected fill, 153 in each
    // channel, and not the pressed 179.
    EXPECT_TRUE(Near(bar.picturesAtCommand[0].pixel(11, 3), Over(kWhite, 0xC87D7D7D)));

    // A second release on it: no press recorded any more, nothing happens.
    EXPECT_FALSE(bar.OnLButtonUp(41, 16));
    EXPECT_EQ(bar.log.size(), 3u);
    EXPECT_EQ(save->m_nState, VBS_SELECTED);
}

TEST(ToolBarEvents, PressedFlagSurvivesAReleaseElsewhere) {
    RecordingToolBar bar;
    CVirButton* save = bar.Add(9, kSaveRect);
    bar.Add(7, VRect{100, 0, 190, 30});

    ASSERT_TRUE(bar.OnLButtonDown(40, 15));
    EXPECT_FALSE(bar.OnLButtonUp(300, 50));  // released on the background
    // The release found no button, so nothing is reset or redrawn: the button keeps both its
    // pressed look and its flag.
    EXPECT_EQ(save->m_nState, VBS_PRESSED);
    EXPECT_TRUE(save->m_bPressed);
    EXPECT_FALSE(bar.OnLButtonDown(300, 50));  // a press on the background resets nothing
    EXPECT_TRUE(save->m_bPressed);
    EXPECT_EQ(bar.log, (std::vector<std::string>{"redraw"}));

    // A later release on it, without a new press, completes the click.
    EXPECT_TRUE(bar.OnLButtonUp(12, 4));
    // A release asks only for the flag and a hit, not for a press just before it, so the click
    // ends here although the mouse went up elsewhere in between.
    EXPECT_EQ(bar.log.back(), "command 9");

    // A press on another button in between clears the flag.
    ASSERT_TRUE(bar.OnLButtonDown(40, 15));
    ASSERT_TRUE(bar.OnLButtonDown(150, 15));
    EXPECT_FALSE(save->m_bPressed);
    EXPECT_EQ(save->m_nState, VBS_NORMAL);
    EXPECT_FALSE(bar.OnLButtonUp(40, 15));
    // The last entry is the redraw of the second press, which shows that the release on the first
    // button ran no command.
    EXPECT_EQ(bar.log.back(), "redraw");
}

TEST(ToolBarEvents, OverlapsGoToTheLaterButtonAndUnpressedReleasesFallThrough) {
    RecordingToolBar bar;
    // The two share columns 40 to 49. Events are offered to the later button first, which matches
    // the drawing order: the button seen on top is the one that reacts.
    CVirButton* lower = bar.Add(1, VRect{0, 0, 50, 30});
    CVirButton* upper = bar.Add(2, VRect{40, 0, 100, 30});

    ASSERT_TRUE(bar.OnLButtonDown(45, 10));  // in both: the later one takes it
    EXPECT_EQ(upper->m_nState, VBS_PRESSED);
    EXPECT_EQ(lower->m_nState, VBS_NORMAL);
    ASSERT_TRUE(bar.OnLButtonUp(45, 10));
    EXPECT_EQ(bar.log.back(), "command 2");

    // Pressed on the lower one, released where the upper one (not pressed) lies over it.
    ASSERT_TRUE(bar.OnLButtonDown(20, 10));
    ASSERT_TRUE(bar.OnLButtonUp(45, 10));
    EXPECT_EQ(bar.log.back(), "command 1");
    EXPECT_EQ(lower->m_nState, VBS_SELECTED);
    // The upper button was offered the release first but had no press on record, so it declined
    // and stayed as it was, and the release passed on to the one below.
    EXPECT_EQ(upper->m_nState, VBS_NORMAL);
}

TEST(ToolBarEvents, HiddenAndDisabledButtons) {
    RecordingToolBar bar;
    CVirButton* hidden = bar.Add(5, VRect{0, 0, 40, 30}, "Hidden");
    hidden->m_bVisible = false;
    CVirButton* disabled = bar.Add(6, VRect{50, 0, 90, 30}, "Off");
    disabled->m_bEnabled = false;
    disabled->m_bPressed = true;  // even with a press on record a disabled button ignores the release

    EXPECT_FALSE(bar.OnLButtonDown(10, 10));
    EXPECT_FALSE(bar.OnMouseMove(10, 10));
    // As with the disabled button, a press on record must not let a hidden one complete a click.
    hidden->m_bPressed = true;
    EXPECT_FALSE(bar.OnLButtonUp(10, 10));
    EXPECT_TRUE(bar.log.empty());

    EXPECT_FALSE(bar.OnLButtonDown(60, 10));
    EXPECT_FALSE(bar.OnLButtonUp(60, 10));
    EXPECT_TRUE(bar.log.empty());
    // A disabled button refuses presses and releases but still claims the move and reports the
    // hover. The centre is (50 + 90) / 2 = 70 and (0 + 30) / 2 = 15, in the bar's coordinates.
    EXPECT_TRUE(bar.OnMouseMove(60, 10));
    EXPECT_EQ(bar.log, (std::vector<std::string>{"hover 6 Off 70,15 50,0,90,30"}));
    EXPECT_EQ(disabled->m_nState, VBS_NORMAL);
}

TEST(ToolBarEvents, HoverReportsTheCentreTruncatedTowardZero) {
    struct Case {
        VRect rect;
        int x, y;
        const char* expected;
    } cases[] = {
        {kSaveRect, 10, 2, "hover 3 cap 45,16 10,2,80,30"},
        {{-11, -7, 0, 0}, -1, -1, "hover 3 cap -5,-3 -11,-7,0,0"},
        {{1, 1, 4, 4}, 3, 3, "hover 3 cap 2,2 1,1,4,4"},
    };
    // The centre is the sum of both edges halved by integer division: (-11 + 0) / 2 = -5 and (-7 +
    // 0) / 2 = -3. Adding half the width to the left edge would give -11 + 5 = -6 instead, so the
    // two forms must not be swapped.
    for (const Case& c : cases) {
        RecordingToolBar bar;
        CVirButton* b = bar.Add(3, c.rect, "cap");
        b->m_nState = VBS_SELECTED;
        EXPECT_TRUE(bar.OnMouseMove(c.x, c.y));
        EXPECT_EQ(bar.log, (std::vector<std::string>{c.expected}));
        EXPECT_EQ(b->m_nState, VBS_SELECTED);  // a move neither changes the look nor redraws
    }
}

TEST(ToolBarEvents, ButtonWithoutAnOwner) {
    RecordingToolBar bar;
    CVirButton* b = bar.AddButton(nullptr, "Lonely", 4, kSaveRect);
    // Without an owner the button still claims presses and moves that hit it, but changes nothing
    // and notifies nobody. As no press was recorded, the release is then refused.
    EXPECT_TRUE(bar.OnLButtonDown(20, 10));
    EXPECT_EQ(b->m_nState, VBS_NORMAL);
    EXPECT_FALSE(b->m_bPressed);
    EXPECT_FALSE(bar.OnLButtonUp(20, 10));
    EXPECT_TRUE(bar.OnMouseMove(20, 10));
    EXPECT_TRUE(bar.log.empty());
}

TEST(ToolBarEvents, AddButtonAndRemoveAllButtons) {
    RecordingToolBar bar;
    CVirButton* b = bar.AddButton(&bar, QString(), 9, kSaveRect);
    EXPECT_EQ(b->m_strText, "");
    // The comparison above also holds for a null string, so this check is needed to show that
    // AddButton turned the null text into an empty one.
    EXPECT_FALSE(b->m_strText.isNull());
    EXPECT_EQ(b->m_rect, kSaveRect);
    EXPECT_EQ(b->m_nID, 9);
    EXPECT_EQ(b->m_pOwner, &bar);
    bar.Add(9, VRect{100, 0, 150, 30}, "Twin");  // ids need not be unique
    EXPECT_EQ(bar.m_arrButtons.size(), 2u);
    EXPECT_EQ(CVirButton().m_strText, "button");

    auto extra = std::make_unique<CVirButton>();
    extra->m_pOwner = &bar;
    extra->m_rect = VRect{160, 0, 200, 30};
    extra->m_nID = 11;
    // Put straight into the list, since AddButton fills only the main one; owner, rectangle and id
    // therefore have to be set by hand.
    bar.m_arrExtraButtons.push_back(std::move(extra));

    bar.RemoveAllButtons();
    EXPECT_TRUE(bar.m_arrButtons.empty());
    // Only the main list is emptied. Whoever fills the extra list also has to clear it.
    EXPECT_EQ(bar.m_arrExtraButtons.size(), 1u);
    EXPECT_TRUE(bar.log.empty());  // nothing redrawn
    // The two points lie inside the removed buttons; neither may react any more.
    for (auto [x, y] : {std::pair{20, 10}, std::pair{120, 10}}) {
        EXPECT_FALSE(bar.OnLButtonDown(x, y));
        EXPECT_FALSE(bar.OnMouseMove(x, y));
        EXPECT_FALSE(bar.OnLButtonUp(x, y));
    }
    // Extra buttons are offered events after the main list, and take part in resets.
    EXPECT_TRUE(bar.OnLButtonDown(170, 10));
    EXPECT_TRUE(bar.OnLButtonUp(170, 10));
    EXPECT_EQ(bar.log.back(), "command 11");
    // The click left the extra button selected, and the reset must bring it back to normal just
    // like one of the main list.
    bar.ResetButtonStates(0);
    EXPECT_EQ(bar.m_arrExtraButtons[0]->m_nState, VBS_NORMAL);

    bar.m_arrExtraButtons.clear();
    const QImage p = bar.Compose();
    EXPECT_EQ(p.pixel(20, 10), kWhite);
    EXPECT_EQ(p.pixel(0, 10), kBlue);
}

TEST(ToolBarEvents, CommandThatRemovesTheButtonsIsSafe) {
    struct Remover : RecordingToolBar {
        void OnButtonCommand(int nID) override {
            // Logs the command first, then empties the list while OnLButtonUp is still running.
            // After the command returns, that call must not touch the button or go on walking the
            // list.
            RecordingToolBar::OnButtonCommand(nID);
            RemoveAllButtons();
        }
    } bar;
    bar.Add(1, VRect{0, 0, 90, 30});
    // Overlaps the first button and was added later, so it takes the click at 40,15 and is itself
    // among the buttons removed.
    bar.Add(9, kSaveRect);
    ASSERT_TRUE(bar.OnLButtonDown(40, 15));
    EXPECT_TRUE(bar.OnLButtonUp(40, 15));
    EXPECT_EQ(bar.log.back(), "command 9");
    EXPECT_TRUE(bar.m_arrButtons.empty());
}

TEST(ToolBarEvents, LoadImagesReplacesAllFourAndLeavesUnreadableOnesNull) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath("face.png");
    ASSERT_TRUE(Solid(3, 2, 0xFF336699).save(png));
    const QString text = dir.filePath("face.txt");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("no picture here");
    }
    CVirButton b;
    b.m_pImageDimmed = std::make_unique<QImage>(Solid(1, 1, 0xFF000000));
    // The paths stand for the normal, pressed, selected and dimmed image, in that order. A missing
    // file and one that is no picture both leave null, and the old 1 by 1 dimmed image gives way
    // to the 3 by 2 one.
    b.LoadImages(png, dir.filePath("missing.png"), text, png);
    ASSERT_NE(b.m_pImage, nullptr);
    EXPECT_EQ(b.m_pImage->size(), QSize(3, 2));
    EXPECT_EQ(b.m_pImagePressed, nullptr);
    EXPECT_EQ(b.m_pImageSelected, nullptr);
    ASSERT_NE(b.m_pImageDimmed, nullptr);
    EXPECT_EQ(b.m_pImageDimmed->size(), QSize(3, 2));
    // A second load keeps nothing from the first: where no picture is read, the earlier image is
    // dropped.
    b.LoadImages("", "", "", "");
    EXPECT_EQ(b.m_pImage, nullptr);
    EXPECT_EQ(b.m_pImageDimmed, nullptr);
}

// ---- default redraw and the title tip ------------------------------------------------------------------

class FakeHost : public CPresentTarget {
  public:
    VRect rect{40, 30, 240, 90};
    int updates = 0;
    QImage shown;
    VRect shownAt;
    VRect GetWindowRect() const override { return rect; }
    bool IsLayered() const override { return false; }  // not consulted by the toolbar's own redraw
    void UpdateLayered(const QImage& picture, VRect windowRect) override {
        ++updates;
        shown = picture;
        shownAt = windowRect;
    }
    // The toolbar's own redraw must hand over a whole layered picture, so a call to this method
    // fails the test.
    void CopyToClient(const QImage&, int, int) override { ADD_FAILURE() << "copied instead of layered"; }
};

TEST(ToolBarRedraw, DefaultComposesTheBarAloneOnALayeredHost) {
    CVirToolBar bar;
    bar.Redraw();  // no host: nothing
    EXPECT_EQ(bar.m_rcHost, VRect{});

    FakeHost host;
    bar.m_pHostWnd = &host;
    bar.AddButton(&bar, "Save Picture", 9, kSaveRect);
    ASSERT_TRUE(bar.OnLButtonDown(40, 15));  // the button asks its owner to redraw
    EXPECT_EQ(host.updates, 1);
    // Each redraw takes the host's rectangle anew, so the bar follows a host that moved or changed
    // size. Here it gives 240 - 40 = 200 by 90 - 30 = 60.
    EXPECT_EQ(bar.m_rcHost, host.rect);
    EXPECT_EQ(host.shownAt, host.rect);
    ASSERT_EQ(host.shown.size(), QSize(200, 60));
    EXPECT_EQ(host.shown.pixel(0, 0), kBlue);
    EXPECT_EQ(host.shown.pixel(100, 40), kWhite);
    EXPECT_TRUE(Near(host.shown.pixel(11, 3), Over(kWhite, 0x967D7D7D)));
    EXPECT_TRUE(bar.OnLButtonUp(40, 15));  // the default command does nothing
    EXPECT_EQ(host.updates, 2);
    EXPECT_EQ(bar.m_arrButtons[0]->m_nState, VBS_SELECTED);
}

TEST(ToolBarTitleTip, CreatedHiddenOnceAndGoneWithTheToolBar) {
    // Declared before the bar, so the host outlives the tip window that names it as transient
    // parent.
    QWindow host;
    auto bar = std::make_unique<CVirToolBar>();
    EXPECT_EQ(bar->m_titleTip.GetWindow(), nullptr);
    ASSERT_TRUE(bar->m_titleTip.Create(&host));
    QWindow* tip = bar->m_titleTip.GetWindow();
    ASSERT_NE(tip, nullptr);
    EXPECT_FALSE(tip->isVisible());
    EXPECT_TRUE(tip->flags().testFlag(Qt::ToolTip));
    EXPECT_EQ(tip->transientParent(), &host);
    EXPECT_EQ(tip->objectName(), "ZTitleTip");
    // A second call is refused and keeps the existing window, so pointers to it stay valid.
    EXPECT_FALSE(bar->m_titleTip.Create(&host));
    EXPECT_EQ(bar->m_titleTip.GetWindow(), tip);
    // From here on tip dangles and must not be used; only the host may still be asked.
    bar.reset();  // destroys the window with it; no crash on the host's side
    EXPECT_FALSE(host.isVisible());
}

}  // namespace
