#pragma once

#include <QImage>
#include <QString>

class CVirToolBar;
class CSignalFrame;
struct ChartBaseline;
struct ChartFindings;

// Composes the whole window picture the way every redraw does: the toolbar's background and buttons, then
// the chart when a device mode is set and a scan is held, then the start-up overlay once the start-up
// period is over. The toolbar's m_rcHost gives the size (logical pixels); dpr > 1 composes at the
// screen's density in the same logical coordinates.
struct WindowPictureContent {
    const CSignalFrame* chart = nullptr;      // null: no chart step
    bool overlay = false;                     // the overlay step runs
    QString overlayText;                      // empty: the overlay draws nothing
    const ChartBaseline* baseline = nullptr;  // an earlier check's outline over the chart; null: none
    // The findings of the recent scans (--findings): their line, and marks under the chart's channels;
    // null: none.
    const ChartFindings* findings = nullptr;
    // The chart is a board seen alone (chart/BoardView.h): its marks are drawn over it, with the level of
    // the channel the pointer is over (-1: none).
    bool boardView = false;
    int boardViewHover = -1;
};

QImage ComposeWindowPicture(CVirToolBar& toolbar, const WindowPictureContent& content, qreal dpr = 1.0);
void ComposeWindowPictureInto(QImage& picture, CVirToolBar& toolbar, const WindowPictureContent& content,
                              qreal dpr = 1.0);

// The picture `vireskan replay --snapshot` writes: background and the save button in the interface's
// language, the chart of the given frame, no overlay, at the stored window size.
QImage ComposeSnapshot(const CSignalFrame* frame, int width, int height, bool chinese,
                       const ChartBaseline* baseline = nullptr);
