#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "app/FrameWatch.h"
#include "app/PictureSave.h"
#include "app/Startup.h"
#include "app/WidgetSurface.h"
#include "chart/BaselineOutline.h"
#include "chart/BoardView.h"
#include "device/DeviceHost.h"
#include "device/DeviceLink.h"
#include "device/FrameSequences.h"
#include "device/HidTransport.h"
#include "picture/UiTexts.h"
#include "picture/WindowComposer.h"
#include "source/WindowFindings.h"
#include "toolbar/VirToolBar.h"

class QEventLoop;

// The tool's only window: a top-level widget without child widgets whose whole surface is the picture
// the tool composes. It is its own toolbar, hosts the device link, and carries out the toolbar's commands.
class CVireskanDlg : public QWidget, public CVirToolBar, public IDeviceHost {
    Q_OBJECT

  public:
    static constexpr int kStartupPeriodMs = 4000;
    static constexpr int kCloseWaitMs = 200;

    // The dialog owns the transport (hidapi for a real frame, or the simulated frame).
    explicit CVireskanDlg(std::unique_ptr<IHidTransport> transport, bool simulated = false);
    ~CVireskanDlg() override;

    // Runs the dialog: initialisation, then the window until it ends, then the close sequence once more.
    void DoModal();
    // Placement, stored size, toolbar host, start-up check, first redraw. Returns false when the start-up
    // check ended the dialog.
    bool OnInitDialog();
    void CheckDeviceAtStartup();
    // The one device command; 0 failed, 1 done, 2 unsupported frame.
    virtual int SetDeviceMode(int mode);
    // The close sequence; every way of ending the dialog goes through it.
    bool DestroyWindow();
    // Ends the modal run (Enter, Esc).
    void EndDialog();
    // A stop signal (SIGINT, SIGTERM, SIGHUP): whatever modal window is open is given up, then the close
    // sequence runs as for the close box. Later signals change nothing.
    void CloseOnSignal(int signal);
    // The signal that closed the window; 0 when none did.
    int StopSignal() const { return m_stopSignal; }

    // Toolbar
    void Redraw() override;
    void OnButtonCommand(int nID) override;
    void OnMButtonDblClk();

    // Device host
    void PostToUiThread(std::function<void()> fn) override;
    void RequestRedraw() override;
    void BatchBegins() override;
    void BatchApplied(bool moreQueued) override;
    // One report of the reader-thread path, applied as the link applies what the reader posts.
    void OnDeviceReport(const uint8_t* report, size_t length);

    CDeviceLink& Link() { return *m_link; }
    IHidTransport& Transport() { return *m_transport; }
    bool LookingForTheFrame() const { return m_watch.Missing(); }
    // The picture shown now; a complete scan still waiting for the display's next refresh is composed
    // first, so what is saved or looked at is the latest complete scan. Valid until the next call.
    const QImage& Picture();
    // Where the picture is kept now: the window's backing store (true), or an image of its own, copied into
    // the store to be shown.
    bool KeepsPictureInStore() { return m_composer.KeptIn(m_surface.Store()); }
    bool IsChinese() const { return m_bChinese; }
    // An earlier check's levels drawn as an outline over the chart (--baseline); none by default.
    void SetBaseline(std::optional<ChartBaseline> baseline) {
        m_baseline = std::move(baseline);
        ++m_baselineVersion;
    }
    bool IsSimulated() const { return m_bSimulated; }
    // The findings of the recent scans shown under the information line and the channels (--findings, or
    // the engineering mode's switch); off by default, and then the picture is as without them.
    void SetFindings(bool on);
    bool FindingsOn() const { return m_findings.has_value(); }
    // What the picture shows of them now; null while off.
    const ChartFindings* ShownFindings() const { return m_findings ? &*m_findings : nullptr; }
    // The board seen alone (a left double-click on its chart); nullopt: all boards.
    std::optional<BoardChoice> BoardView() const { return m_boardView; }
    bool IsDestroyed() const { return m_bDestroyed; }
    // The text the start-up overlay shows now (empty: nothing).
    QString OverlayText() const;
    // The overlay's text in the picture shown now.
    const QString& ShownOverlay() const { return m_shownOverlay; }
    bool StartupTimerActive() const { return m_startupTimer.isActive(); }
    int StartupTimerInterval() const { return m_startupTimer.interval(); }

    int m_bStartupDone = 0;
    bool m_bEngineeringMode = false;
    QIcon m_hIcon;

  protected:
    // Seams for tests: the start-up messages (QMessageBox::Yes or No), the picture export, the waits.
    virtual int ShowStartupMessage(const QString& caption, const QString& text);
    virtual void SavePictureCommand();
    virtual void Sleep(int ms);
    // Timer 1: the end of the start-up period.
    virtual void OnTimer();
    // The screen size the window is placed from.
    virtual QSize ScreenSize() const;
    // Whether the interface speaks Chinese: the system's language, asked at the start-up check.
    virtual bool InterfaceInChinese() const;

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The command once more when it failed; the last result.
    int SetDeviceModeRetryOnce(int mode);
    // Mode 6, then mode 1 if 6 failed: 0 failed, 1 done, 2 unsupported frame.
    int RunStartupSequence();
    // A frame listed again while it was lost: the start-up sequence (the engineering mode's command
    // while that is on), without messages. True when the frame answered.
    bool TakeUpFrame();
    // Everything a composed picture is made from: the window's place and density, the toolbar's look, the
    // chart shown (the newest complete scan, counted), the overlay, the baseline and the frame's facts.
    struct PictureInputs {
        VRect host;
        qreal dpr = 1.0;
        CVirToolBar::Look look;
        const CSignalFrame* chart = nullptr;
        uint64_t completeScans = 0;
        bool overlay = false;
        QString overlayText;
        uint64_t baselineVersion = 0;
        uint64_t findingsVersion = 0;
        std::optional<BoardChoice> boardView;
        int viewHover = -1;
        DeviceFacts facts;
        friend bool operator==(const PictureInputs&, const PictureInputs&) = default;
    };
    PictureInputs CurrentPictureInputs();
    // The composer's picture shows what the window would compose now (but for a newer complete scan
    // whose paced compose is due later).
    bool PictureCurrent();
    // Composes the picture in place (in the window's backing store when it can keep it); the rectangles
    // that changed.
    std::vector<VRect> Compose();
    // The picture composed last is neither where a compose would put it now nor could be moved there as
    // it is: Qt remade the store that kept it, or the window was hidden or shown since.
    bool PictureLost();
    // The chart a compose shows now: the last whole scan while a device mode is set, or its board seen
    // alone.
    const CSignalFrame* ShownChart() const;
    // The last whole scan while a device mode is set (all boards).
    const CSignalFrame* WholeChart() const;
    // A left double-click: the board under (x, y) seen alone, or all boards again.
    void ToggleBoardView(int x, int y);
    void LeaveBoardView();
    // Gives the information line's maker the facts once (nullopt: it ends without a stroke).
    void TellInfoLine(std::optional<DeviceFacts> facts);
    // After a first picture of a layout, its base is made once the thread is idle.
    void PrepareWhenIdle();
    void UpdateOverlayState();
    // Composes the newest complete scan and notes when the next may be composed.
    void ComposeScan();
    // The pace allows the next complete scan to be composed now.
    bool ComposeDue() const;
    // Wakes the thread when the waiting scan's compose is due.
    void StartScanTimer();
    // A display refresh, in ns: complete scans are composed about this often at most, and reports handed
    // to this thread at most this often.
    qint64 RefreshIntervalNs() const;
    // The size placed at start-up (nWindowWidth × nWindowHeight); empty before the placement.
    QSize FixedSize() const;
    // A scan ended (the link's hook, while the findings are on): taken into the look under way.
    void OnScanEndForFindings();
    // The findings of the look that just ended, shown when they changed.
    void ShowLook();
    // Takes the fixed size back after a window manager resized or maximized the window anyway.
    void RestoreFixedSize();

    std::unique_ptr<IHidTransport> m_transport;
    std::unique_ptr<CDeviceLink> m_link;
    std::unique_ptr<CFrameSequences> m_sequences;
    CWindowComposer m_composer;  // before the surface, which shows its picture
    CWidgetSurface m_surface{*this};
    QImage m_pictureCopy;  // Picture()'s answer
    bool m_bPrepareQueued = false;
    bool m_bChinese = false;
    bool m_bSimulated = false;
    bool m_bDestroyed = false;
    int m_stopSignal = 0;
    QTimer m_startupTimer;
    QTimer m_overlayTimer;  // notices when the overlay's text must change
    QString m_shownOverlay;
    std::optional<ChartBaseline> m_baseline;
    std::optional<BoardChoice> m_boardView;
    int m_viewHover = -1;  // the channel the pointer is over in the board view
    bool m_closeMarkPressed = false;
    // The board view's frame, made again for every whole scan (and window size or full scale) it shows.
    struct ViewKey {
        const CSignalFrame* scan = nullptr;
        uint64_t scans = 0;
        BoardChoice board;
        int width = 0, height = 0, maxSignal = 0;
        friend bool operator==(const ViewKey&, const ViewKey&) = default;
    };
    mutable ViewKey m_viewKey;
    mutable std::unique_ptr<CSignalFrame> m_viewFrame;
    uint64_t m_baselineVersion = 0;  // counts SetBaseline's calls: the outline may change in place
    CWindowFindings m_findingsLooks;
    std::optional<ChartFindings> m_findings;  // none: the findings are off
    uint64_t m_findingsVersion = 0;           // counts the changes of m_findings
    // What the composer's picture was composed from; none before the first compose.
    std::optional<PictureInputs> m_composedFrom;
    QElapsedTimer m_clock;            // the time of the scan pace
    CScanPace m_pace;                 // when the overlay says it is waiting for data
    qint64 m_nextScanComposeNs = -1;  // on m_clock: the next complete scan is composed from here on
    bool m_bInBatch = false;          // the pump is applying a batch of reports
    bool m_bScanWaiting = false;      // a complete scan that is not composed yet
    QTimer m_scanTimer;               // wakes the thread for it when no hand-over will
    QEventLoop* m_loop = nullptr;
    CPictureSaver m_saver;  // remembers the folder of the last picture saved
    CFrameWatch m_watch;    // finds the frame again after an unplug or a start-up without it
    // Makes the information line's stroke while the start sequence and the frame's first scan go on: its
    // font from the start, its stroke once the start sequence has told the facts (none: nothing to make).
    std::promise<std::optional<DeviceFacts>> m_infoFacts;
    bool m_infoFactsTold = false;
    std::thread m_infoLine;
};
