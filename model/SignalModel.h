#pragma once

#include <memory>
#include <vector>

#include "model/Rect.h"

class QPainter;

// The model of one scan of the frame: the signal frame holds the X and Y receiver boards, each board a
// row of bars, one bar per LED channel. All layout is done here, when a board is added or a bar appended;
// drawing only reads the stored rectangles. Window size and maximum signal level come from DeviceInfo at
// the moment of the step that uses them, so a later change never moves what is already laid out.
//
// Values the device may send that give no sensible layout are handled without dividing by zero:
// - maximum signal level M <= 0: every bar has height 0 (its top is the slot's bottom), so only the slot
//   outlines are drawn;
// - a board announcing 0 (or fewer) channels: the pitch is 0, so every bar gets the slot rule with pitch 0,
//   x1 = left + 1 and x2 = x1 - 2: a slot narrower than nothing (as on any board with a pitch below 2
//   pixels, e.g. 255 channels on a narrow board), which the chart still draws as a bar one column wide;
// - a frame announcing 0 boards on both sides: the grid counts as one column and one row for the cell
//   size, so boards that arrive anyway fill the whole area and lie on top of each other.
//
// Memory stays bounded whatever the device streams without a new scan: a side keeps at most
// kMaxBoardsPerSide boards and a board at most kMaxBarsPerBoard bars; beyond that boards are refused and
// bars ignored. The board bound is the most a scan header can announce (one byte), so it never stops a
// scan that a frame announced from completing; a board refused for it is still counted, so that a scan
// with more boards than it announced is never taken for complete. Real frames have about nine boards per side
// and at most 255 channels per board.

inline constexpr int kMaxBoardsPerSide = 255;
inline constexpr int kMaxBarsPerBoard = 1024;

// One signal bar: the level of one LED channel.
struct CAD {
    CAD(int level, int side, VRect slot);  // reads DeviceInfo.nMaxSignal to scale the bar
    // With the filled part's top already worked out for the slot and level (a board's bars in one pass).
    CAD(int level, int side, VRect slot, int barTop)
        : m_nLevel(level),
          m_rcSlot(slot),
          m_rcBar{slot.left, barTop, slot.right, slot.bottom},
          m_nSide(side) {}
    void Draw(QPainter& g) const;

    int m_nLevel = 0;
    VRect m_rcSlot;   // the channel's full-scale column
    VRect m_rcBar;    // the filled part: left, right and bottom of the slot, top set by the level
    int m_nSide = 0;  // 0 = X, 1 = Y
};

// One receiver board. Bars are held by value: a scan streams hundreds of thousands of them a second.
class CPCB {
  public:
    CPCB(int index, int side, int barCount);
    // As if made anew with these values, keeping the memory its bars had (a stream reuses the boards of
    // a scan gone by rather than allocating a scan's boards again, 70 scans a second).
    void Renew(int index, int side, int barCount);

    // Appends the bar of the next channel; ignored once the board holds kMaxBarsPerBoard bars.
    void AddBar(int level);
    // Appends the bars of the next count channels, as AddBar does one by one (what lies beyond
    // kMaxBarsPerBoard ignored), with the layout and the full scale worked out once for all of them.
    void AddBars(const int* levels, int count);
    // The slot (full-scale column) of channel n (from 0) by the board's layout, whether or not it came.
    VRect SlotOf(int n) const;
    void Draw(QPainter& g) const;

    VRect m_rect;  // all 0 until the signal frame places the board
    int m_nIndex = 0;
    int m_nSide = 0;  // 0 = X, 1 = Y
    int m_nBarCount = 0;
    std::vector<CAD> m_arrBars;

  private:
    float Pitch() const;
    VRect SlotAt(int n, float pitch) const;
};

// One scan: owns its boards, laid out in a grid inside the chart area.
class CSignalFrame {
  public:
    CSignalFrame(int xBoards, int yBoards);  // reads the window size from DeviceInfo for the chart area
    // As if made anew with these values (its boards are gone, the memory of their lists kept).
    void Renew(int xBoards, int yBoards);

    // Places the board in its cell and takes ownership (board becomes empty); returns the stored board.
    // Returns null and leaves the board with the caller for a null board, a side other than 0 or 1, or a
    // side that already holds kMaxBoardsPerSide boards.
    CPCB* AddBoard(std::unique_ptr<CPCB>& board, int side);
    // The cell a board of the side and index is placed in, by the announced board counts; whether or not
    // it came.
    VRect CellOf(int side, int index) const;

    // True when exactly the announced number of boards came on each side (none refused for the bound).
    bool IsComplete() const;
    void Draw(QPainter& g) const;

    std::vector<std::unique_ptr<CPCB>> m_arrXBoards, m_arrYBoards;
    int m_nXBoards = 0;
    int m_nYBoards = 0;
    VRect m_rcArea;
    bool m_bBoardsRefused = false;  // a board came for a side already holding kMaxBoardsPerSide
};
