#include "app/VireskanDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QThread>

#include "chart/SignalChart.h"
#include "draw/PictureExport.h"
#include "model/DeviceInfo.h"
#include "picture/UiTexts.h"
#include "picture/WindowPicture.h"

static void InitResources() { Q_INIT_RESOURCE(vireskan); }

namespace {
const QString kCaption = QStringLiteral("Korvelle Maintenance Tool - V2.0i");
constexpr VRect kSaveButtonRect{10, 2, 80, 30};
constexpr int kSaveButtonId = 9;
// The engineering mode's switch for the findings, right of its test buttons.
constexpr int kFindingsButtonId = 10;
constexpr VRect kFindingsButtonRect{460, 0, 540, 30};
// How often the window checks whether the overlay's message has to change.
constexpr int kOverlayPollMs = 250;

struct TestButton {
    const char16_t* text;
    int id;
    VRect rect;
};
// The engineering mode's test buttons carry these captions in both languages.
constexpr TestButton kTestButtons[] = {
    {u"开灯信号测试", 1, {0, 0, 90, 30}},      {u"关灯信号测试", 7, {90, 0, 180, 30}},
    {u"左斜扫", 2, {180, 0, 270, 30}},         {u"右斜扫", 3, {270, 0, 360, 30}},
    {u"重启及功率调整", 8, {360, 0, 460, 30}},
};
}  // namespace

CVireskanDlg::CVireskanDlg(std::unique_ptr<IHidTransport> transport, bool simulated)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      m_transport(std::move(transport)),
      m_bSimulated(simulated),
      m_saver(this),
      m_watch(
          *m_transport, [this] { return m_link->Unplugged() || m_link->RawInputFrameGone(); },
          [this] { return TakeUpFrame(); }) {
    // The first chart's dearest figure is the information line; on another processor it is made while
    // this thread brings the frame up and composes the window's first picture.
    m_infoLine = std::thread([facts = m_infoFacts.get_future()]() mutable {
        PrepareInfoLineFont();
        if (const std::optional<DeviceFacts> told = facts.get()) PrepareInfoLine(*told);
    });
    InitResources();
    // Read as the PNG it is: a reader left to guess the format asks every image plugin whether it reads
    // the file, loading each of them, a few milliseconds before the frame is even asked for.
    QImageReader iconReader(QStringLiteral(":/vireskan.png"), "png");
    iconReader.setAutoDetectImageFormat(false);
    m_hIcon = QIcon(QPixmap::fromImage(iconReader.read()));
    m_link = std::make_unique<CDeviceLink>(*m_transport, *this);
    // The sequences go through this window's own command, so that every call passes SetDeviceMode.
    m_sequences =
        std::make_unique<CFrameSequences>(*m_link, [this](int mode) { return SetDeviceMode(mode); });
    // The simulated frame must never be mistaken for a real one.
    setWindowTitle(simulated ? kCaption + QStringLiteral("  [simulated frame]") : kCaption);
    setWindowIcon(m_hIcon);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    m_bChinese = UsesChineseTexts(QLocale::system());
    m_clock.start();

    m_startupTimer.setSingleShot(true);
    connect(&m_startupTimer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_overlayTimer.setInterval(kOverlayPollMs);
    connect(&m_overlayTimer, &QTimer::timeout, this, [this] { UpdateOverlayState(); });
    m_scanTimer.setSingleShot(true);
    m_scanTimer.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire early, before the compose is due
    connect(&m_scanTimer, &QTimer::timeout, this, [this] {
        if (m_bScanWaiting) ComposeScan();
    });
}

CVireskanDlg::~CVireskanDlg() {
    // No thread may reach this object once it starts going away.
    m_link->Shutdown();
    TellInfoLine(std::nullopt);
    m_infoLine.join();
}

void CVireskanDlg::TellInfoLine(std::optional<DeviceFacts> facts) {
    if (m_infoFactsTold) return;
    m_infoFactsTold = true;
    m_infoFacts.set_value(std::move(facts));
}

void CVireskanDlg::DoModal() {
    if (!OnInitDialog()) {
        DestroyWindow();
        return;
    }
    show();
    QEventLoop loop;
    m_loop = &loop;
    if (!m_bDestroyed) loop.exec();
    m_loop = nullptr;
    // The end of the modal run goes through the close sequence once more, as every ending does.
    DestroyWindow();
}

QSize CVireskanDlg::ScreenSize() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize(1024, 768);
}

bool CVireskanDlg::OnInitDialog() {
    const QSize screen = ScreenSize();
    const VRect place = WindowPlacement(screen.width(), screen.height());
    setGeometry(place.left, place.top, place.Width(), place.Height());
    setFixedSize(place.Width(), place.Height());
    setWindowIcon(m_hIcon);
    m_link->StoreWindowSize(place.Width(), place.Height());
    // Reports reach this thread once a refresh of the display it shows them on, not more often.
    m_link->SetHandoverInterval(std::chrono::microseconds(RefreshIntervalNs() / 1000));
    m_surface.SetPictureSize(FixedSize());

    m_pHostWnd = &m_surface;
    winId();  // the native window exists from here on, so the title tip can be tied to it
    m_titleTip.Create(windowHandle());

    CheckDeviceAtStartup();
    Redraw();
    if (!m_bDestroyed) m_watch.Start();
    return !m_bDestroyed;
}

bool CVireskanDlg::InterfaceInChinese() const { return UsesChineseTexts(QLocale::system()); }

void CVireskanDlg::CheckDeviceAtStartup() {
    m_bChinese = InterfaceInChinese();
    const DialogTexts& texts = TextsFor(m_bChinese);
    AddButton(this, texts.savePicture, kSaveButtonId, kSaveButtonRect);

    const int r = RunStartupSequence();
    TellInfoLine(r == 1 ? std::optional<DeviceFacts>(DeviceInfo) : std::nullopt);
    m_bStartupDone = 0;
    m_pace.Restart(m_clock.elapsed());
    if (r == 0) m_watch.SetMissing();

    if (r == 0 || r == 2) {
        QString message = r == 0 ? texts.noFrame : texts.unsupportedFrame;
        // A frame the user may not open is no frame to the search, but the cure is a rule, not a cable.
        if (r == 0 && !m_link->AccessDeniedPath().empty())
            message = NoAccessMessage(m_bChinese, QString::fromStdString(m_link->AccessDeniedPath()));
        if (ShowStartupMessage(texts.warningCaption, message) == QMessageBox::Yes) {
            DestroyWindow();
        }
        return;
    }
    m_startupTimer.start(kStartupPeriodMs);
}

int CVireskanDlg::RunStartupSequence() { return m_sequences->Start(); }

bool CVireskanDlg::TakeUpFrame() {
    // Quietly: the overlay tells the state, a message box would stop the engineer at every replug.
    // The engineering mode keeps its own command.
    const int r = m_bEngineeringMode ? SetDeviceModeRetryOnce(1) : RunStartupSequence();
    m_pace.Restart(m_clock.elapsed());
    if (r == 1) m_watch.FrameAnswered();  // before the redraw, so it no longer says "Frame unplugged"
    // Found only now, after a start-up without a frame: the start-up period begins as it would have then.
    if (r == 1 && m_bStartupDone == 0 && !m_startupTimer.isActive()) m_startupTimer.start(kStartupPeriodMs);
    Redraw();
    return r == 1;
}

namespace {
// A question only Yes or No answers. QMessageBox takes Esc and the close box as No; here they leave the
// question open, since the box offers no Cancel.
class CYesNoBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};
}  // namespace

int CVireskanDlg::ShowStartupMessage(const QString& caption, const QString& text) {
    CYesNoBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec();
}

void CVireskanDlg::OnTimer() {
    m_bStartupDone = 1;
    m_startupTimer.stop();
    m_overlayTimer.start();
}

int CVireskanDlg::SetDeviceMode(int mode) { return m_link->SetDeviceMode(mode); }

int CVireskanDlg::SetDeviceModeRetryOnce(int mode) {
    const int r = m_sequences->SetModeRetryOnce(mode);
    if (r == 1) {
        m_watch.FrameAnswered();
    } else if (r == kModeFailed && !m_link->Device().m_bOpen) {
        // The search found no frame: it went. On the raw-input path nothing else would tell the watch
        // (its look asks only about a frame still held open), so the frame would never be found again.
        m_watch.SetMissing();
    }
    return r;
}

void CVireskanDlg::Sleep(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

bool CVireskanDlg::DestroyWindow() {
    m_watch.Stop();
    m_sequences->Close();
    Sleep(kCloseWaitMs);
    if (m_bDestroyed) return false;
    m_bDestroyed = true;
    m_startupTimer.stop();
    m_overlayTimer.stop();
    hide();
    if (m_loop) m_loop->quit();
    return true;
}

void CVireskanDlg::CloseOnSignal(int signal) {
    if (m_stopSignal != 0 || m_bDestroyed) return;
    m_stopSignal = signal;
    m_saver.Cancel();
    // A question or the save dialog may be open in a loop of its own: each ends unanswered (a start-up
    // question as No, which leaves the ending to the close sequence below), so nothing waits on a user
    // who is gone.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* modal = qobject_cast<QDialog*>(w); modal && modal->isVisible())
            modal->done(QDialog::Rejected);
    DestroyWindow();
}

void CVireskanDlg::EndDialog() {
    hide();
    if (m_loop) m_loop->quit();
}

void CVireskanDlg::closeEvent(QCloseEvent* event) {
    DestroyWindow();
    Sleep(kCloseWaitMs);
    event->accept();
}

QSize CVireskanDlg::FixedSize() const { return QSize(DeviceInfo.nWindowWidth, DeviceInfo.nWindowHeight); }

void CVireskanDlg::RestoreFixedSize() {
    const QSize fixed = FixedSize();
    if (m_bDestroyed || fixed.isEmpty()) return;
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    if (size() != fixed) resize(fixed);
}

void CVireskanDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The size hints say min = max, but some window managers (twm) resize on request all the same. The
    // picture has one size, so the window asks for it back once the resize is through.
    const QSize fixed = FixedSize();
    if (!fixed.isEmpty() && event->size() != fixed)
        QTimer::singleShot(0, this, [this] { RestoreFixedSize(); });
}

void CVireskanDlg::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange &&
        (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        QTimer::singleShot(0, this, [this] { RestoreFixedSize(); });
}

void CVireskanDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            EndDialog();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void CVireskanDlg::OnButtonCommand(int nID) {
    if (nID == kSaveButtonId) {
        SavePictureCommand();
    } else if (nID == 1) {
        SetDeviceModeRetryOnce(1);
    } else if (nID == kFindingsButtonId) {
        SetFindings(!FindingsOn());
    }
}

void CVireskanDlg::SetFindings(bool on) {
    if (on == FindingsOn()) return;
    m_findingsLooks.Restart();
    if (on) {
        m_findings = ChartFindings{{}, FindingsLine(m_bChinese, {}, false)};
        m_link->SetScanEndHook([this] { OnScanEndForFindings(); });
    } else {
        m_link->SetScanEndHook({});
        m_findings.reset();
    }
    ++m_findingsVersion;
    if (m_composedFrom) Redraw();  // before the window's first picture there is nothing to change
}

void CVireskanDlg::OnScanEndForFindings() {
    const CSignalFrame* scan = m_link->SignalFrame();
    if (!m_findings || !scan) return;
    if (m_findingsLooks.TakeScan(*scan, m_link->LostReports(), DeviceInfo.nMaxSignal, m_clock.elapsed()))
        ShowLook();
}

void CVireskanDlg::ShowLook() {
    ChartFindings now{m_findingsLooks.Findings(), FindingsLine(m_bChinese, m_findingsLooks.Findings(), true)};
    if (now == *m_findings) return;
    m_findings = std::move(now);
    ++m_findingsVersion;
    // Shown at once, over the last whole scan: a frame whose scans are all set aside composes none.
    Redraw();
}

void CVireskanDlg::SavePictureCommand() { m_saver.Run(Picture(), m_bChinese); }

void CVireskanDlg::OnMButtonDblClk() {
    if (!m_bEngineeringMode) {
        for (const TestButton& b : kTestButtons) AddButton(this, QString::fromUtf16(b.text), b.id, b.rect);
        AddButton(this, TextsFor(m_bChinese).findingsButton, kFindingsButtonId, kFindingsButtonRect);
        SetDeviceModeRetryOnce(4);
        SetDeviceModeRetryOnce(1);
    } else {
        RemoveAllButtons();
        // Leaving the engineering mode gives the engineer the normal toolbar back, save button included.
        AddButton(this, TextsFor(m_bChinese).savePicture, kSaveButtonId, kSaveButtonRect);
        SetDeviceModeRetryOnce(4);
        SetDeviceModeRetryOnce(6);
    }
    m_bEngineeringMode = !m_bEngineeringMode;
    // The buttons show at once: without a frame no scan would redraw the window for them.
    Redraw();
}

void CVireskanDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        const bool button = CVirToolBar::OnLButtonDown(p.x(), p.y());
        const CSignalFrame* view = m_boardView ? ShownChart() : nullptr;
        m_closeMarkPressed =
            !button && view && view != WholeChart() && CloseMarkOf(*view).Contains(p.x(), p.y());
    }
}

void CVireskanDlg::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        const bool button = CVirToolBar::OnLButtonUp(p.x(), p.y());
        // The board view's close mark: a click that began and ended on it.
        const CSignalFrame* view = m_closeMarkPressed ? ShownChart() : nullptr;
        if (!button && view && view != WholeChart() && CloseMarkOf(*view).Contains(p.x(), p.y()))
            LeaveBoardView();
        m_closeMarkPressed = false;
    }
}

void CVireskanDlg::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    CVirToolBar::OnMouseMove(p.x(), p.y());
    if (!m_boardView) return;
    const CSignalFrame* view = ShownChart();
    const int hover = view && view != WholeChart() ? ChannelAt(*view, p.x(), p.y()) : -1;
    if (hover != m_viewHover) {
        m_viewHover = hover;
        Redraw();
    }
}

void CVireskanDlg::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double-click is not a second press: the middle button's switches the engineering mode, the left
    // button's a board seen alone.
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::MiddleButton) OnMButtonDblClk();
    if (event->button() == Qt::LeftButton) ToggleBoardView(p.x(), p.y());
}

void CVireskanDlg::ToggleBoardView(int x, int y) {
    if (m_boardView) {
        LeaveBoardView();
        return;
    }
    const CSignalFrame* whole = WholeChart();
    if (!whole) return;
    const std::optional<BoardChoice> board = BoardAt(*whole, x, y);
    if (!board) return;
    m_boardView = board;
    m_viewHover = -1;
    Redraw();
}

void CVireskanDlg::LeaveBoardView() {
    m_boardView.reset();
    m_viewHover = -1;
    m_viewFrame.reset();
    m_viewKey = ViewKey();
    Redraw();
}

QString CVireskanDlg::OverlayText() const {
    if (!m_bStartupDone) return QString();
    const DialogTexts& texts = TextsFor(m_bChinese);
    if (m_link->Unplugged() || m_watch.Missing()) return texts.frameUnplugged;
    if (m_link->Mode() != 0 && m_pace.Overdue(m_clock.elapsed())) return texts.waitingForData;
    return QString();
}

void CVireskanDlg::UpdateOverlayState() {
    if (OverlayText() != m_shownOverlay) Redraw();
}

const CSignalFrame* CVireskanDlg::WholeChart() const {
    // Whatever asks for the picture (a scan, the overlay's timer, an unplug, a save, an expose), it shows
    // the last whole scan: a scan still arriving would show only its first boards.
    return m_link->Mode() != 0 ? m_link->LastCompleteScan() : nullptr;
}

const CSignalFrame* CVireskanDlg::ShownChart() const {
    const CSignalFrame* whole = WholeChart();
    if (!whole || !m_boardView) return whole;
    const ViewKey key{whole,
                      m_link->CompleteScans(),
                      *m_boardView,
                      DeviceInfo.nWindowWidth,
                      DeviceInfo.nWindowHeight,
                      DeviceInfo.nMaxSignal};
    if (!m_viewFrame || !(key == m_viewKey)) {
        m_viewFrame = BoardViewFrame(*whole, *m_boardView);
        m_viewKey = key;
    }
    // A scan without the board (another frame's layout): all boards.
    return m_viewFrame ? m_viewFrame.get() : whole;
}

CVireskanDlg::PictureInputs CVireskanDlg::CurrentPictureInputs() {
    PictureInputs in;
    in.host = m_surface.GetWindowRect();
    in.dpr = devicePixelRatioF();
    in.look = CurrentLook();  // from m_rcHost: when the host moved, in.host differs already
    in.chart = ShownChart();
    in.completeScans = m_link->CompleteScans();
    in.overlay = m_bStartupDone == 1;
    in.overlayText = in.overlay ? OverlayText() : QString();
    in.baselineVersion = m_baseline ? m_baselineVersion : 0;
    in.findingsVersion = m_findings ? m_findingsVersion : 0;
    if (in.chart && in.chart != WholeChart()) {
        in.boardView = m_boardView;
        in.viewHover = m_viewHover;
    }
    in.facts = DeviceInfo;
    return in;
}

bool CVireskanDlg::PictureCurrent() {
    if (!m_composedFrom) return false;
    PictureInputs now = CurrentPictureInputs();
    // A newer complete scan that came before its compose was due is composed when the pace allows, as it
    // would be without this paint; until then the picture shows the complete scan before it.
    if (m_bScanWaiting && now.chart != nullptr && m_composedFrom->chart != nullptr) {
        now.chart = m_composedFrom->chart;
        now.completeScans = m_composedFrom->completeScans;
    }
    return now == *m_composedFrom;
}

std::vector<VRect> CVireskanDlg::Compose() {
    m_rcHost = m_surface.GetWindowRect();
    PictureInputs in = CurrentPictureInputs();
    WindowPictureContent content;
    content.chart = in.chart;
    content.overlay = in.overlay;
    content.overlayText = in.overlayText;
    content.baseline = m_baseline ? &*m_baseline : nullptr;
    content.findings = m_findings ? &*m_findings : nullptr;
    content.boardView = in.boardView.has_value();
    content.boardViewHover = in.viewHover;
    m_shownOverlay = content.overlayText;
    std::vector<VRect> changed;
    {
        const CWidgetSurface::Writing store(m_surface);
        changed = m_composer.Compose(*this, content, in.dpr, store.Image());
    }
    m_composedFrom = std::move(in);
    PrepareWhenIdle();
    return changed;
}

void CVireskanDlg::PrepareWhenIdle() {
    if (!m_composer.NeedsPreparing() || m_bPrepareQueued) return;
    m_bPrepareQueued = true;
    // The first chart of a layout is on screen before the layout's base is made.
    QTimer::singleShot(0, this, [this] {
        m_bPrepareQueued = false;
        if (!m_bDestroyed && m_composer.NeedsPreparing()) m_composer.Prepare(*this, ShownChart());
    });
}

void CVireskanDlg::Redraw() {
    if (m_bDestroyed) return;
    const std::vector<VRect> changed = Compose();
    m_surface.Present(m_composer, changed);
}

bool CVireskanDlg::PictureLost() {
    if (m_composer.Holds(m_surface.Store())) return false;
    const CWidgetSurface::Writing store(m_surface);
    return !m_composer.MoveInto(store.Image());
}

void CVireskanDlg::RequestRedraw() {
    m_pace.OnScan(m_clock.elapsed());
    // A frame can complete scans faster than any display shows them, and a heavy chart may take longer
    // to compose than a refresh: composing each would only cost the user-interface thread, which must
    // keep applying reports. Within a batch only the newest complete scan is shown, at the batch's end
    // (the batches come a refresh apart, so a scan's end is followed by a picture of it, or of a newer
    // scan, within a refresh). A scan that comes before the next compose is due waits for it; the picture
    // shows the newest whole scan, never one half applied.
    m_bScanWaiting = true;
    if (m_bInBatch) return;
    if (ComposeDue())
        ComposeScan();
    else if (!m_scanTimer.isActive())
        StartScanTimer();
}

void CVireskanDlg::BatchBegins() { m_bInBatch = true; }

void CVireskanDlg::BatchApplied(bool moreQueued) {
    m_bInBatch = false;
    // Reports that end no scan are looked at too: without the board that opens every scan, none ends.
    if (m_findings && m_findingsLooks.TakeBatch(DeviceInfo.nMaxSignal, m_clock.elapsed())) ShowLook();
    if (!m_bScanWaiting) return;
    if (ComposeDue()) {
        ComposeScan();
    } else if (moreQueued) {
        // The next batch comes within a refresh and composes the waiting scan, or a newer one, then:
        // one wake-up a refresh instead of one more for a timer.
        m_scanTimer.stop();
    } else if (!m_scanTimer.isActive()) {
        StartScanTimer();  // nothing else may bring the thread back in time
    }
}

bool CVireskanDlg::ComposeDue() const {
    return m_nextScanComposeNs < 0 || m_clock.nsecsElapsed() >= m_nextScanComposeNs;
}

void CVireskanDlg::StartScanTimer() {
    // Rounded up: never before it is due.
    const qint64 wait = std::max(qint64(0), m_nextScanComposeNs - m_clock.nsecsElapsed());
    m_scanTimer.start(int((wait + 999999) / 1000000));
}

void CVireskanDlg::ComposeScan() {
    m_scanTimer.stop();
    m_bScanWaiting = false;
    const qint64 start = m_clock.nsecsElapsed();
    Redraw();
    const qint64 end = m_clock.nsecsElapsed();
    // Paced from the start of the compose: at least as long again as it took after its end, so however
    // slow a compose is, composing takes at most about half of the thread's time. The batches that bring
    // the scans are announced a refresh apart and compose at most once each; half a refresh of slack lets
    // a batch that the busy thread took late still compose at its end instead of waking the thread again.
    m_nextScanComposeNs = start + std::max(RefreshIntervalNs() / 2, 2 * (end - start));
}

qint64 CVireskanDlg::RefreshIntervalNs() const {
    const QScreen* s = screen();
    const double hz = s ? s->refreshRate() : 0.0;
    return hz >= 1.0 && hz <= 1000.0 ? std::max(qint64(1000000), qint64(1e9 / hz)) : 16666667;
}

const QImage& CVireskanDlg::Picture() {
    if (m_bScanWaiting) ComposeScan();
    // The store that kept the picture may have been remade since (a resize, a hide not painted yet).
    if (!m_bDestroyed && PictureLost()) Redraw();
    // Held apart from where the picture is kept: a paint while the caller still looks at it (the save
    // dialog's) may move the picture or remake the store. A copy of the store's pixels, as its memory may
    // be gone by then; the own picture is shared, and copied only if it is written while still held.
    QImage* store = m_surface.Store();
    m_pictureCopy = m_composer.KeptIn(store) ? m_composer.CopyOfPicture(store) : m_surface.Picture();
    return m_pictureCopy;
}

void CVireskanDlg::PostToUiThread(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void CVireskanDlg::OnDeviceReport(const uint8_t* report, size_t length) {
    m_link->ApplyReport(ReportPath::Reader, report, length);
}

void CVireskanDlg::paintEvent(QPaintEvent* event) {
    if (!m_bDestroyed) {
        // Qt remakes the store before this paint when the window's size changed: a picture kept in the
        // store before is gone, and is composed afresh in the new one (one kept in the own image is only
        // copied there).
        const bool lost = PictureLost();
        // A paint the system asked for shows the state of this moment: composed afresh when anything the
        // picture is made from changed since it was composed (what that changed outside the region asked
        // for is painted next). An unchanged picture is only painted: the first expose often comes just
        // after the first chart was composed, and composing that layout again would make its base now,
        // before the chart is on the screen, instead of when the window is idle.
        const bool system = !m_surface.Presenting();
        if (lost || (system && !PictureCurrent())) {
            const std::vector<VRect> changed = Compose();
            const QRegion outside = ChangedRegion(changed, VRect{0, 0, width(), height()}) - event->region();
            if (!outside.isEmpty()) update(outside);
        }
        if (m_composer.KeptIn(m_surface.Store()))
            m_surface.ShowStore();
        else if (lost || system)
            m_surface.Show(m_composer.Picture());
    }
    m_surface.Paint(event->region());
}
