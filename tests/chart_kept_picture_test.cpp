#include <gtest/gtest.h>

#include <QImage>
#include <QRegion>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "chart/BaselineOutline.h"
#include "chart/FindingMarks.h"
#include "draw/Present.h"
#include "model/DeviceInfo.h"
#include "model/SignalModel.h"
#include "picture/UiTexts.h"
#include "picture/WindowComposer.h"
#include "picture/WindowPicture.h"
#include "toolbar/VirToolBar.h"

// The window's picture composed in place, a redraw rewriting only what changed, must always be the picture
// composed afresh, and what it reports as changed must hold every pixel that changed: the window paints
// only that.
namespace {

constexpr int kW = 1440, kH = 720;

class KeptPictureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDeviceInfo();
        DeviceInfo.nWindowWidth = kW;
        DeviceInfo.nWindowHeight = kH;
        DeviceInfo.nModelCode = 0x4B;
        DeviceInfo.nSerialNumber = 20240105;
        DeviceInfo.nMaxSignal = 2896;
    }
    void TearDown() override { ResetDeviceInfo(); }
};

std::unique_ptr<CSignalFrame> Scan(int x, int y, int channels, const std::function<int(int)>& level) {
    auto frame = std::make_unique<CSignalFrame>(x, y);
    int n = 0;
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < (side == 0 ? x : y); ++i) {
            auto board = std::make_unique<CPCB>(i, side, channels);
            CPCB* pcb = frame->AddBoard(board, side);
            for (int c = 0; c < channels; ++c) pcb->AddBar(level(n++));
        }
    return frame;
}

// The toolbar as the window has it: the save button, or the engineering mode's five test buttons.
void SetButtons(CVirToolBar& bar, bool chinese, bool engineering, int pressed) {
    bar.RemoveAllButtons();
    if (engineering) {
        const char16_t* texts[] = {u"开灯信号测试", u"关灯信号测试", u"左斜扫", u"右斜扫", u"重启及功率调整"};
        const int ids[] = {1, 7, 2, 3, 8};
        for (int i = 0; i < 5; ++i)
            bar.AddButton(&bar, QString::fromUtf16(texts[i]), ids[i], VRect{i * 90, 0, i * 90 + 90, 30});
    } else {
        bar.AddButton(&bar, TextsFor(chinese).savePicture, 9, VRect{10, 2, 80, 30});
    }
    for (auto& b : bar.m_arrButtons) b->m_nState = b->m_nID == pressed ? VBS_PRESSED : VBS_NORMAL;
}

// The device pixels that differ between two pictures of the same geometry, as logical rectangles.
QRegion Differences(const QImage& a, const QImage& b) {
    QRegion region;
    const int d = int(a.devicePixelRatio());
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (ra[x] != rb[x]) {
                int e = x;
                while (e < a.width() && ra[e] != rb[e]) ++e;
                region += QRect(x / d, y / d, (e - 1) / d - x / d + 1, 1);
                x = e;
            }
    }
    return region;
}

TEST_F(KeptPictureTest, ComposedInPlaceEqualsComposedAfresh) {
    enum Layout { Heavy, Typical, Narrow, Tiny, Dense };
    struct Step {
        const char* what;
        Layout layout;
        int seed;              // levels; -1: above full scale, so the bars leave their slots
        bool prepare = false;  // the window's idle moment after the compose
        bool expectKept = false;
        bool chinese = false;
        bool engineering = false;
        int pressed = 0;
        const char* overlay = "";
        bool baseline = false;
        qreal dpr = 1.0;
        int nudge = 0;  // added to every nth bar's level (n: every), so that only those bars change
        int every = 1;
        int findings = 0;  // 0: none; else the findings of that number below
    };
    const Step steps[] = {
        {"first chart of a layout: drawn directly", Heavy, 1, true},
        {"second scan: the base and every bar", Heavy, 2},
        {"third scan: only the bars that changed", Heavy, 3, false, true},
        {"the same levels again: nothing changes", Heavy, 3, false, true},
        {"levels above full scale: drawn directly", Heavy, -1},
        {"back within the slots", Heavy, 4},
        {"and kept again", Heavy, 5, false, true},
        // A board is rewritten bar by bar when few of its bars change, row after row across the board when
        // most do; both beside bars left as they were.
        {"a few bars a little higher", Heavy, 5, false, true, false, false, 0, "", false, 1.0, 200, 16},
        {"a few bars in another colour", Heavy, 5, false, true, false, false, 0, "", false, 1.0, 1500, 16},
        {"every other bar new", Heavy, 5, false, true, false, false, 0, "", false, 1.0, 700, 2},
        {"every other bar back", Heavy, 5, false, true},
        {"a button pressed: the toolbar's look changes", Heavy, 6, true, false, false, false, 9},
        {"pressed, the new base", Heavy, 7, false, false, false, false, 9},
        {"pressed, kept", Heavy, 8, false, true, false, false, 9},
        {"Chinese texts", Heavy, 9, true, false, true},
        {"Chinese, the new base", Heavy, 10, false, false, true},
        {"Chinese, kept", Heavy, 11, false, true, true},
        {"engineering mode on", Heavy, 12, true, false, true, true},
        {"engineering mode, the new base", Heavy, 13, false, false, true, true},
        {"engineering mode, kept", Heavy, 14, false, true, true, true},
        {"engineering mode off", Heavy, 15, true},
        {"engineering mode off, the new base", Heavy, 16},
        {"the overlay's message over the chart", Heavy, 17, false, false, false, false, 0, "Frame unplugged"},
        {"the message gone", Heavy, 18},
        {"kept after the message", Heavy, 19, false, true},
        {"a baseline outline", Heavy, 20, false, false, false, false, 0, "", true},
        {"the outline gone", Heavy, 21},
        {"kept after the outline", Heavy, 22, false, true},
        // The findings lie beside the bars: a layer of their own over the kept picture.
        {"findings: their line and marks", Heavy, 23, false, true, false, false, 0, "", false, 1.0, 0, 1, 1},
        {"the same findings, other levels", Heavy, 24, false, true, false, false, 0, "", false, 1.0, 0, 1, 1},
        {"other findings, in Chinese", Heavy, 25, false, true, false, false, 0, "", false, 1.0, 0, 1, 2},
        {"findings off", Heavy, 26, false, true},
        {"findings with the outline", Heavy, 27, false, false, false, false, 0, "", true, 1.0, 0, 1, 1},
        {"the outline gone, the findings stay", Heavy, 28, false, false, false, false, 0, "", false, 1.0, 0,
         1, 1},
        {"and kept", Heavy, 29, false, true, false, false, 0, "", false, 1.0, 0, 1, 1},
        {"findings off, kept", Heavy, 30, false, true},
        {"another layout", Typical, 1, true},
        {"another layout, base", Typical, 2},
        {"another layout, kept", Typical, 3, false, true},
        {"the first layout again", Heavy, 18, true},
        {"the first layout again, kept", Heavy, 19},
        {"kept", Heavy, 20, false, true},
        {"255 channels a board: slots of no width", Narrow, 1, true},
        {"narrow, kept", Narrow, 2},
        {"narrow, kept", Narrow, 3, false, true},
        {"at a device pixel ratio of 2", Typical, 4, true, false, false, false, 0, "", false, 2.0},
        {"at 2, base", Typical, 5, false, false, false, false, 0, "", false, 2.0},
        {"at 2, kept", Typical, 6, false, true, false, false, 0, "", false, 2.0},
        {"at 2, findings", Typical, 7, false, true, false, false, 0, "", false, 2.0, 0, 1, 1},
        {"at 2, other findings", Typical, 8, false, true, false, false, 0, "", false, 2.0, 0, 1, 2},
        {"at 2, findings off", Typical, 9, false, true, false, false, 0, "", false, 2.0},
        // Slots wide enough for sides, rewritten bar by bar: a bar from weak to marginal (outline and fill
        // change), one from marginal to strong (the fill alone), others only higher.
        {"one board of 8 channels", Tiny, 6, true},
        {"8 channels, base", Tiny, 7},
        {"8 channels, kept", Tiny, 8, false, true},
        {"8 channels, back", Tiny, 7, false, true},
        {"8 channels, every third bar strong", Tiny, 7, false, true, false, false, 0, "", false, 1.0, 1500,
         3},
        // 145 channels: the "100" of each board reaches into the last bar of the board on its left. That
        // label is drawn again over the bar, or its pixels copied from a scan that left the bar alike.
        {"145 channels a board", Dense, 1, true},
        {"145 channels, base", Dense, 2},
        {"145 channels, kept", Dense, 3, false, true},
        {"145 channels, the levels of two scans ago", Dense, 2, false, true},
        {"145 channels, a few bars new", Dense, 2, false, true, false, false, 0, "", false, 1.0, 300, 16},
        {"145 channels, those bars back", Dense, 2, false, true},
        {"145 channels, another scan again", Dense, 3, false, true},
    };

    CVirToolBar bar;
    bar.m_rcHost = VRect{320, 180, 320 + kW, 180 + kH};
    CWindowComposer composer;
    ChartBaseline baseline;
    baseline.shares[{0, 0}] = std::vector<double>(128, 0.9);
    baseline.shares[{1, 2}] = std::vector<double>(128, 0.5);
    // A dead channel and a run across two boards (beyond the last channel of a board of 64: on X1 only);
    // a dead board and a side in ambient light.
    const std::vector<ChartFinding> first{{"deadChannel", 0, 0, 1, 0, 1, "X0 1"},
                                          {"lowRun", 0, 0, 127, 1, 3, "X0 127 - X1 3"}};
    const std::vector<ChartFinding> second{{"deadBoard", 1, 2, 0, 2, 0, "Y2"},
                                           {"ambientLight", 0, -1, 0, -1, 0, "side X"}};
    const ChartFindings findings[] = {
        {}, {first, FindingsLine(false, first, true)}, {second, FindingsLine(true, second, true)}};
    QImage before;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        SetButtons(bar, s.chinese, s.engineering, s.pressed);
        const auto level = [&s](int i) {
            if (s.seed < 0) return 2896 + i;
            const int own = (i * 37 + s.seed * 101) % 2897;
            return i % s.every == 0 ? (own + s.nudge + 2897) % 2897 : own;
        };
        struct Boards {
            int x, y, channels;
        };
        constexpr Boards kBoards[] = {{9, 9, 128}, {4, 3, 64}, {9, 9, 255}, {1, 0, 8}, {9, 9, 145}};
        const Boards& b = kBoards[s.layout];
        std::unique_ptr<CSignalFrame> frame = Scan(b.x, b.y, b.channels, level);
        WindowPictureContent content;
        content.chart = frame.get();
        content.overlay = true;
        content.overlayText = QString::fromUtf8(s.overlay);
        content.baseline = s.baseline ? &baseline : nullptr;
        content.findings = s.findings ? &findings[s.findings] : nullptr;

        const std::vector<VRect> changed = composer.Compose(bar, content, s.dpr);
        const QImage& picture = composer.Picture();
        ASSERT_EQ(picture, ComposeWindowPicture(bar, content, s.dpr));

        const bool whole = changed.size() == 1 && changed[0] == (VRect{0, 0, kW, kH});
        EXPECT_EQ(!whole, s.expectKept);
        if (!before.isNull() && before.size() == picture.size()) {
            const QRegion missed = Differences(before, picture) - ChangedRegion(changed, VRect{0, 0, kW, kH});
            EXPECT_TRUE(missed.isEmpty()) << "changed pixels left out, e.g. at " << missed.boundingRect().x()
                                          << "," << missed.boundingRect().y();
        }
        before = picture.copy();
        if (s.prepare) {
            composer.Prepare(bar, frame.get());
            EXPECT_EQ(composer.Picture(), before) << "making the base changes nothing shown";
        }
    }
}

// Rows of a board that a figure under the bars crosses (here a button placed over the first board) keep
// that figure between the bars when the board is rewritten row after row.
TEST_F(KeptPictureTest, AFigureUnderTheBarsStaysBetweenThem) {
    CVirToolBar bar;
    bar.m_rcHost = VRect{0, 0, kW, kH};
    bar.AddButton(&bar, QStringLiteral("Save Picture"), 9, VRect{10, 90, 300, 112});
    CWindowComposer composer;
    WindowPictureContent content;
    for (int seed = 0; seed < 3; ++seed) {
        SCOPED_TRACE(seed);
        const auto scan = Scan(9, 9, 128, [seed](int i) { return (i * 53 + seed * 997) % 2897; });
        content.chart = scan.get();
        composer.Compose(bar, content);
        EXPECT_EQ(composer.Picture(), ComposeWindowPicture(bar, content));
        composer.Prepare(bar, scan.get());
    }
}

// Levels at random, scan after scan, as a live frame sends them: most bars new (boards rewritten row after
// row), a few new (bar by bar), some at the ends of the scale or at the class boundaries (a bar empty,
// full, or changing colour at the same height). Each kept picture must be the one composed afresh.
TEST_F(KeptPictureTest, RandomLevelsComposeAsAfresh) {
    struct Case {
        const char* what;
        int x, y, channels;
        qreal dpr;
    };
    const Case cases[] = {{"one board of 8", 1, 0, 8, 1.0},
                          {"one board of 8 at 2", 1, 0, 8, 2.0},
                          {"one board of 64", 1, 0, 64, 1.0},
                          {"9 + 9 boards of 145", 9, 9, 145, 1.0},
                          {"a board of 255", 1, 0, 255, 1.0}};
    CVirToolBar bar;
    bar.m_rcHost = VRect{0, 0, kW, kH};
    SetButtons(bar, false, false, 0);
    const int maxSignal = DeviceInfo.nMaxSignal;
    const int special[] = {
        0, maxSignal, maxSignal / 4 - 1, maxSignal / 4, 3 * maxSignal / 10, 3 * maxSignal / 10 + 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(20261218);
        std::vector<int> levels(size_t((c.x + c.y) * c.channels), maxSignal / 2);
        CWindowComposer composer;
        QImage before;
        for (int scan = 0; scan < 12; ++scan) {
            SCOPED_TRACE(scan);
            const double changing = scan % 3 == 2 ? 0.05 : 1.0;
            for (int& level : levels) {
                if (std::uniform_real_distribution<double>(0, 1)(random) >= changing) continue;
                const unsigned pick = random() % 8;
                level = pick < 6 ? int(random() % unsigned(maxSignal + 1)) : special[random() % 6];
            }
            const auto frame = Scan(c.x, c.y, c.channels, [&](int i) { return levels[size_t(i)]; });
            WindowPictureContent content;
            content.chart = frame.get();
            const std::vector<VRect> changed = composer.Compose(bar, content, c.dpr);
            ASSERT_EQ(composer.Picture(), ComposeWindowPicture(bar, content, c.dpr));
            const bool whole = changed.size() == 1 && changed[0] == (VRect{0, 0, kW, kH});
            EXPECT_EQ(whole, scan < 2) << "kept from the third scan on";
            if (!before.isNull()) {
                const QRegion missed =
                    Differences(before, composer.Picture()) - ChangedRegion(changed, VRect{0, 0, kW, kH});
                EXPECT_TRUE(missed.isEmpty()) << "changed pixels left out";
            }
            before = composer.Picture().copy();
            if (scan == 0) composer.Prepare(bar, frame.get());
        }
    }
}

// A picture someone still holds (a save in progress, a test's copy) is not written by the next compose.
TEST_F(KeptPictureTest, APictureHeldElsewhereIsLeftAlone) {
    CVirToolBar bar;
    bar.m_rcHost = VRect{0, 0, kW, kH};
    SetButtons(bar, false, false, 0);
    CWindowComposer composer;
    std::vector<std::unique_ptr<CSignalFrame>> scans;
    for (int seed = 0; seed < 4; ++seed)
        scans.push_back(Scan(9, 9, 128, [seed](int i) { return (i * 53 + seed * 997) % 2897; }));
    WindowPictureContent content;
    content.chart = scans[0].get();
    composer.Compose(bar, content);
    composer.Prepare(bar, scans[0].get());
    QImage held;
    for (const auto& scan : scans) {
        content.chart = scan.get();
        const QImage reference = held.copy();
        composer.Compose(bar, content);
        if (!held.isNull()) {
            EXPECT_EQ(held, reference);
        }
        held = composer.Picture();  // shares the composer's pixels until they are written again
    }
}

// A store's rows read as the picture's pixels (opaque premultiplied pixels have RGB32's bits).
QImage AsPicture(const QImage& store) {
    return QImage(store.constBits(), kW, kH, store.bytesPerLine(), QImage::Format_ARGB32_Premultiplied)
        .copy();
}

// The picture composed in a window's backing store, which the window then only flushes, must be the own
// picture's pixels scan after scan; a store that is not the one written last (remade by the platform, even
// at the same address, or with longer rows) holds nothing of the picture and gets it afresh, all of it
// reported as changed. A store that cannot keep the picture leaves it in the own image.
TEST_F(KeptPictureTest, ComposedInAStoreEqualsTheOwnPicture) {
    CVirToolBar bar;
    bar.m_rcHost = VRect{0, 0, kW, kH};
    SetButtons(bar, false, false, 0);
    enum class Store { Same, RemadeInPlace, Remade, Wider, OtherKind, None, OwnMovedIn };
    struct Step {
        const char* what;
        Store store;
        bool tiny;
        bool prepare;
        bool inStore;
        bool whole;
    };
    const Step steps[] = {
        {"the first picture, in the store", Store::Same, false, true, true, true},
        {"every level new: the base and every bar", Store::Same, false, false, true, true},
        {"every level new, kept in the store", Store::Same, false, false, true, false},
        {"the store remade at the same address, garbage in it", Store::RemadeInPlace, false, false, true,
         true},
        {"kept in the remade store", Store::Same, false, false, true, false},
        {"a wider store: its rows longer than the picture's", Store::Wider, false, false, true, true},
        {"kept in the wider store", Store::Same, false, false, true, false},
        {"a store of 16-bit pixels: the own picture", Store::OtherKind, false, false, false, true},
        {"no store: kept in the own picture", Store::None, false, false, false, false},
        {"the own picture moved into a new store as it is", Store::OwnMovedIn, false, false, true, false},
        {"another store", Store::Remade, false, false, true, true},
        {"the tiny layout's first picture", Store::Same, true, true, true, true},
        {"tiny, every level new: the base and every bar", Store::Same, true, false, true, true},
        {"tiny, kept in the store", Store::Same, true, false, true, false},
    };
    constexpr QRgb kGarbage = 0xff13579b;
    std::vector<uchar> memory(size_t(kW) * kH * 4);
    auto garbage = [&](QImage& image) { image.fill(kGarbage); };
    QImage store(memory.data(), kW, kH, kW * 4, QImage::Format_RGB32);
    garbage(store);
    CWindowComposer composer;
    int seed = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        QImage* at = &store;
        switch (s.store) {
            case Store::Same:
            case Store::OwnMovedIn:
                break;
            case Store::RemadeInPlace:
                store = QImage(memory.data(), kW, kH, kW * 4, QImage::Format_RGB32);
                garbage(store);
                break;
            case Store::Remade:
                store = QImage(kW, kH, QImage::Format_RGB32);
                garbage(store);
                break;
            case Store::Wider:
                store = QImage(kW + 40, kH + 8, QImage::Format_RGB32);
                garbage(store);
                break;
            case Store::OtherKind:
                store = QImage(kW, kH, QImage::Format_RGB16);
                store.fill(Qt::black);
                break;
            case Store::None:
                at = nullptr;
                break;
        }
        if (s.store == Store::OwnMovedIn) {
            store = QImage(kW, kH, QImage::Format_RGB32);
            garbage(store);
            const QImage own = composer.Picture().copy();
            ASSERT_TRUE(composer.MoveInto(&store));
            EXPECT_EQ(AsPicture(store), own);
        }
        const QImage before = s.inStore ? AsPicture(store) : composer.Picture().copy();
        ++seed;
        const auto scan = s.tiny ? Scan(1, 0, 8, [seed](int i) { return (i * 53 + seed * 997) % 2897; })
                                 : Scan(9, 9, 128, [seed](int i) { return (i * 53 + seed * 997) % 2897; });
        WindowPictureContent content;
        content.chart = scan.get();
        const std::vector<VRect> changed = composer.Compose(bar, content, 1.0, at);
        const QImage reference = ComposeWindowPicture(bar, content);
        ASSERT_EQ(composer.KeptIn(at), s.inStore);
        const QImage after = s.inStore ? AsPicture(store) : composer.Picture();
        ASSERT_EQ(after, reference);
        EXPECT_EQ(composer.CopyOfPicture(at), reference);
        EXPECT_TRUE(composer.Holds(at));
        EXPECT_EQ(changed.size() == 1 && changed[0] == (VRect{0, 0, kW, kH}), s.whole);
        if (before.size() == after.size()) {
            const QRegion missed = Differences(before, after) - ChangedRegion(changed, VRect{0, 0, kW, kH});
            EXPECT_TRUE(missed.isEmpty()) << "changed pixels left out, e.g. at " << missed.boundingRect().x()
                                          << "," << missed.boundingRect().y();
        }
        if (s.store == Store::Wider) {
            bool outsideUntouched = true;
            for (int y = 0; y < store.height(); ++y)
                for (int x = y < kH ? kW : 0; x < store.width(); ++x)
                    outsideUntouched = outsideUntouched && store.pixel(x, y) == kGarbage;
            EXPECT_TRUE(outsideUntouched) << "written beyond the picture's rectangle";
        }
        if (s.prepare) composer.Prepare(bar, scan.get());
    }
}

// Whether a store can keep the picture: only one whose pixels are the picture's, at its density and as
// large at least.
TEST(StoreFitsTest, OnlyAStoreOfThePicturesPixelsDensityAndSize) {
    const QSize size(200, 100);
    QImage scaled(400, 200, QImage::Format_RGB32);
    scaled.setDevicePixelRatio(2.0);
    struct Case {
        const char* what;
        QImage store;
        qreal dpr;
        bool fits;
    };
    const Case cases[] = {
        {"RGB32 of the picture's size", QImage(size, QImage::Format_RGB32), 1.0, true},
        {"larger", QImage(240, 120, QImage::Format_RGB32), 1.0, true},
        {"narrower", QImage(199, 100, QImage::Format_RGB32), 1.0, false},
        {"lower", QImage(200, 99, QImage::Format_RGB32), 1.0, false},
        {"premultiplied ARGB, the picture's own kind", QImage(size, QImage::Format_ARGB32_Premultiplied), 1.0,
         true},
        {"ARGB, not premultiplied", QImage(size, QImage::Format_ARGB32), 1.0, false},
        {"16-bit", QImage(size, QImage::Format_RGB16), 1.0, false},
        {"a scaled screen's", scaled, 2.0, false},
        {"none", QImage(), 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CWindowComposer::StoreFits(&c.store, size * c.dpr, c.dpr), c.fits);
    }
    EXPECT_FALSE(CWindowComposer::StoreFits(nullptr, size, 1.0));
}

}  // namespace
