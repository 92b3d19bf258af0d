/*
 * Supplies the interface's words in English and Chinese. UsesChineseTexts makes the choice from a
 * locale, and the other functions take it as a flag. FindingsLine condenses the diagnosis into one
 * line: it sorts the findings by their place in kFindingTexts, which supplies both the ranking and
 * the words, and lets Where name the spot.
 */
#include "picture/UiTexts.h"

#include <QStringList>
#include <algorithm>
#include <iterator>

#include "packaging/BuildInfo.h"

// Both conditions must hold: Chinese with another territory, such as Taiwan, gets the English
// texts.
bool UsesChineseTexts(const QLocale& locale) {
    return locale.language() == QLocale::Chinese && locale.territory() == QLocale::China;
}

// Both sets are built on the first call and live until the program ends, so the reference stays
// valid. The texts are matched to fields by position alone: a new field needs its text at the same
// place in both lists.
const DialogTexts& TextsFor(bool chinese) {
    static const DialogTexts english{
        QStringLiteral("Save Picture"),
        QStringLiteral("Warning"),
        QStringLiteral("Device not connected, Please connect device first!"),
        QStringLiteral("This device is not J4 series whiteboard. The software dose not support!"),
        QStringLiteral("Waiting for data"),
        QStringLiteral("Frame unplugged"),
        QStringLiteral("Picture not saved"),
        QStringLiteral("A frame is plugged in, but this user may not open it (%1: permission denied).\n"
                       "The udev rule %2 gives access: install it if it is missing, run\n"
                       "sudo udevadm control --reload\n"
                       "and plug the frame in again."),
        QStringLiteral("Findings"),
    };
    static const DialogTexts chineseTexts{
        QStringLiteral("保存图片"),
        QStringLiteral("警告"),
        QStringLiteral("无法识别设备，请先连接设备！"),
        QStringLiteral("此设备不是J4系列白板，软件不支持 !"),
        QStringLiteral("等待信号数据"),
        QStringLiteral("设备已断开"),
        QStringLiteral("图片未保存"),
        QStringLiteral("设备已连接，但当前用户无权打开它（%1：权限不足）。\n"
                       "udev 规则 %2 可授予访问权限：如未安装请先安装，然后运行\n"
                       "sudo udevadm control --reload\n"
                       "并重新插拔设备。"),
        QStringLiteral("故障诊断"),
    };
    return chinese ? chineseTexts : english;
}

// Both values go in with a single arg call, so a percent sign and digit inside the node's name is
// not taken for a placeholder.
QString NoAccessMessage(bool chinese, const QString& node) {
    return TextsFor(chinese).noAccess.arg(node, QString::fromLatin1(buildinfo::kUdevRulePath));
}

namespace {

// Plain pointers let the table be constexpr; the QStrings are made when a line is built.
struct FindingText {
    const char* kind;            // the finding's name in JSON
    const char16_t* english[2];  // words, what to do
    const char16_t* chinese[2];
};
// In the order of importance the line shows them in.
constexpr FindingText kFindingTexts[] = {
    {"missingBoard", {u"missing board", u"reseat its connector"}, {u"接收板缺失", u"重新插接其连接器"}},
    {"deadBoard", {u"dead board", u"reseat or replace the board"}, {u"接收板失效", u"重新插接或更换该板"}},
    {"deadChannel", {u"dead channel", u"replace the board"}, {u"通道失效", u"更换该板"}},
    {"lowRun", {u"lowered run", u"clean the bezel there"}, {u"一段通道偏低", u"清洁该处边框"}},
    {"flickeringChannel", {u"flickering channel", u"reseat the connector"}, {u"通道跳变", u"重新插接连接器"}},
    {"ambientLight",
     {u"ambient light", u"shield the frame from the light"},
     {u"环境光干扰", u"遮挡光源后再检查"}},
    {"lostReports", {u"lost reports", u"check the cable and the hub"}, {u"数据丢失", u"检查线缆和集线器"}},
};
// Findings beyond this number are only counted at the end of the line.
constexpr size_t kShownFindings = 2;

// An unknown kind gets the table's size, 7, which sorts it after the known ones. That value is no
// valid index, so a caller must test for it before reading the table.
size_t RankOf(const ChartFinding& f) {
    for (size_t i = 0; i < std::size(kFindingTexts); ++i)
        if (f.kind == kFindingTexts[i].kind) return i;
    return std::size(kFindingTexts);
}

// A negative side means the whole frame, and a negative first board the whole side. Otherwise the
// finding's own text is used, the same in both languages.
QString Where(bool chinese, const ChartFinding& f) {
    if (f.side < 0) return chinese ? QStringLiteral("整机") : QStringLiteral("frame");
    const QChar side = f.side == 0 ? QLatin1Char('X') : QLatin1Char('Y');
    if (f.firstBoard < 0)
        return chinese ? QStringLiteral("%1 边").arg(side) : QStringLiteral("side %1").arg(side);
    return QString::fromStdString(f.where);
}

}  // namespace

// Until the scans have been looked at, the findings are ignored, so an empty list is not reported
// as "no finding" too early.
QString FindingsLine(bool chinese, const std::vector<ChartFinding>& findings, bool looked) {
    const QString head = chinese ? QStringLiteral("诊断：") : QStringLiteral("Findings: ");
    if (!looked)
        return head + (chinese ? QStringLiteral("正在查看扫描…") : QStringLiteral("looking at the scans..."));
    if (findings.empty())
        return head + (chinese ? QStringLiteral("未发现问题") : QStringLiteral("no finding"));
    // Pointers leave the caller's list in its order and avoid copying the findings; they are used
    // only within this call.
    std::vector<const ChartFinding*> ranked;
    for (const ChartFinding& f : findings) ranked.push_back(&f);
    // Findings of equal rank stay in the order the caller gave them.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const ChartFinding* a, const ChartFinding* b) { return RankOf(*a) < RankOf(*b); });
    QStringList parts;
    for (size_t i = 0; i < std::min(ranked.size(), kShownFindings); ++i) {
        const ChartFinding& f = *ranked[i];
        const size_t rank = RankOf(f);
        // A kind without an entry is shown by its raw name, with no advice. This must come before
        // the table is indexed.
        if (rank == std::size(kFindingTexts)) {
            parts << QString::fromStdString(f.kind) + QLatin1Char(' ') + Where(chinese, f);
            continue;
        }
        const FindingText& t = kFindingTexts[rank];
        // The word order differs: Chinese puts the place first, English the finding. A dead board
        // with side 1 and no board number reads "dead board side Y: reseat or replace the board".
        parts << (chinese ? QStringLiteral("%1 %2（%3）")
                                .arg(Where(true, f), QString::fromUtf16(t.chinese[0]),
                                     QString::fromUtf16(t.chinese[1]))
                          : QStringLiteral("%1 %2: %3")
                                .arg(QString::fromUtf16(t.english[0]), Where(false, f),
                                     QString::fromUtf16(t.english[1])));
    }
    if (ranked.size() > kShownFindings) {
        // With five findings, two are written out and the line ends in "3 more".
        const qsizetype more = qsizetype(ranked.size() - kShownFindings);
        parts << (chinese ? QStringLiteral("另有 %1 项").arg(more) : QStringLiteral("%1 more").arg(more));
    }
    return head + parts.join(chinese ? QStringLiteral("；") : QStringLiteral("; "));
}
