#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/BoardName.h"
#include "model/ReportStream.h"
#include "model/SignalClass.h"
#include "protocol/SignalReports.h"

// The one place that decides which scans count and what they say about a frame. Every command that reads
// scans (check, compare, history --snapshot, the window's --baseline, the store) goes through it.
//
//   CJudge judge(maxSignal);                 scans as they come:
//     judge.Take(frame, dropped, reason)       a scan the caller's own stream closed (a frame), or
//     judge.Feed(path, data, length, reason)   report by report (a log, a stored scan); Feed applies the
//                                               report to the judge's own stream and judges each scan end
//     judge.Note(ms, path, data, length)       a report as it arrives, kept when its scan is judged
//   Judgement j = judge.Result();           the figures over the judged scans:
//     j.scansJudged, j.setAside[reason]        which scans counted, and why the others did not
//     j.boards[..].min/median/max/sum[ch]      per channel, channel 1 first (mean = sum / scansJudged)
//     j.Class(board, ch), j.Count(class)       each channel's class (by its minimum)
//     j.Passes(strict)                         the verdict
//   JudgementOfFigures(...)                 a stored result's figures under the same rule
//
// A scan is judged only when every announced board came once, none was refused by the model (a 256th
// board of a side), each board sent exactly the levels its header announced, and no report was lost
// since the previous scan ended. Everything else is set aside under its named reason.

// Why a scan that ended was not judged, in the order the outputs list them.
enum class SetAsideReason { IncompleteBoard, MissingBoard, RefusedBoard, ReportsDropped };
inline constexpr size_t kSetAsideReasons = 4;
// "incompleteBoard": the name in JSON.
const char* SetAsideKey(SetAsideReason reason);
// "incomplete board": the words in a table.
const char* SetAsideWords(SetAsideReason reason);

// One board's figures over the judged scans: one entry per channel, channel 1 first; every vector that
// is filled has the same length.
struct BoardLevels {
    int side = 0;  // 0 = X, 1 = Y
    int index = 0;
    std::vector<int32_t> min, median, max;
    // The sum of the channel's levels over the judged scans, for the mean; empty where not known (a
    // stored result keeps min, median and max only).
    std::vector<int64_t> sum{};
};

// A figure of a channel, by name: the one list the outputs walk, so that a new figure is added here.
enum class Figure { Min, Median, Max, Mean };
inline constexpr Figure kFigures[] = {Figure::Min, Figure::Median, Figure::Max, Figure::Mean};
const char* FigureKey(Figure figure);  // "min", "median", "max", "mean"

// A level as an exact fraction of the maximum signal: compare and classify on it; round for display only.
struct Share {
    int64_t num = 0;
    int64_t den = 1;  // > 0
    double Percent() const { return 100.0 * double(num) / double(den); }
};

struct Judgement {
    int32_t maxSignal = 0;
    int scansJudged = 0;
    std::array<uint64_t, kSetAsideReasons> setAside{};
    std::vector<BoardLevels> boards;  // X boards, then Y boards, each by index

    uint64_t SetAsideFor(SetAsideReason r) const { return setAside[size_t(r)]; }
    uint64_t SetAsideTotal() const;
    // The channel's figure (i from 0) as an exact share of the maximum signal; nothing when it is not
    // known (a mean without sums, no judged scan).
    std::optional<Share> FigureOf(const BoardLevels& board, size_t i, Figure figure) const;
    // A channel's class: that of its lowest level over the judged scans, i.e. the worst it had.
    SignalClass Class(const BoardLevels& board, size_t i) const;
    // The channels (from 1) of the class on the board, and over all boards.
    std::vector<size_t> Channels(const BoardLevels& board, SignalClass c) const;
    size_t Count(SignalClass c) const;
    size_t ChannelCount() const;
    // Judged scans and no weak channel (with strict, no marginal one either). The caller adds what the
    // judge cannot know: whether enough scans were judged.
    bool Passes(bool strict) const;
    const BoardLevels* Find(int side, int index) const;
};

// A stored result's figures judged under the same rule.
Judgement JudgementOfFigures(int32_t maxSignal, int scansJudged, std::vector<BoardLevels> boards);

// One report as it came, kept for the last judged scan (what a stored result draws again).
struct KeptReport {
    double ms = 0.0;
    ReportPath path = ReportPath::Reader;
    std::vector<uint8_t> bytes;
};

class CJudge {
  public:
    enum class Outcome { Judged, SetAside, CannotJudge };

    explicit CJudge(int32_t maxSignal = 0);
    ~CJudge();
    // The frame's maximum signal, where it is known only once the frame is up (before its first scan).
    void SetMaxSignal(int32_t maxSignal) { m_maxSignal = maxSignal; }
    CJudge(const CJudge&) = delete;
    CJudge& operator=(const CJudge&) = delete;

    // One scan that ended. dropped: the count of reports lost so far (any growth since the previous scan
    // sets this one aside). CannotJudge sets reason to a one-line message: the frame's scans cannot be
    // judged at all (no boards announced, a board of 0 channels, a maximum signal of 0).
    Outcome Take(const CSignalFrame& frame, uint64_t dropped, std::string& reason);
    // Whether the frame's facts let any scan be judged (a maximum signal above 0); false with the reason
    // Take would give, so that a caller can refuse before the first scan.
    bool CanJudge(std::string& reason) const;
    // A report as it arrives (before it is applied): kept as the last judged scan's when its scan is judged.
    void Note(double ms, ReportPath path, const uint8_t* data, size_t length);
    // A report applied to the judge's own stream (and noted); a scan that ends is judged. Returns the
    // outcome when the report ended a scan.
    std::optional<Outcome> Feed(double ms, ReportPath path, const uint8_t* data, size_t length,
                                std::string& reason);

    int Judged() const { return m_judged; }
    uint64_t SetAsideTotal() const;
    Judgement Result() const;
    // The reports of the last judged scan, in their order; empty before one.
    const std::vector<KeptReport>& LastJudgedScan() const { return m_last; }
    // The newest scan fed (Feed) when it was judged and no newer one has begun, e.g. to draw; else null.
    const CSignalFrame* LastJudgedFrame() const {
        return m_feedJudged ? m_stream.m_pSignalFrame.get() : nullptr;
    }

  private:
    struct Channel {
        int32_t min = 0, max = 0;
        int64_t sum = 0;
        std::vector<uint16_t> recent;  // for the median; bounded, see the budget in Judge.cpp
    };
    struct Board {
        int side = 0, index = 0;
        std::vector<Channel> channels;
    };
    Outcome SetAside(SetAsideReason r);
    void Add(const CSignalFrame& frame);

    int32_t m_maxSignal = 0;
    int m_judged = 0;
    std::array<uint64_t, kSetAsideReasons> m_setAside{};
    uint64_t m_droppedSeen = 0;
    std::vector<Board> m_boards;
    std::vector<KeptReport> m_pending, m_last;
    CReportStream m_stream;
    bool m_feedJudged = false;
};
