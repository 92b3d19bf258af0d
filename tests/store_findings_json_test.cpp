// Findings as check writes them and the store keeps them: what is read back says the same.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "store/FindingsJson.h"

namespace {

std::vector<Finding> Sample() {
    Finding run;
    run.kind = FindingKind::LowRun;
    run.side = 0;
    run.firstBoard = 0;
    run.firstChannel = 63;
    run.lastBoard = 1;
    run.lastChannel = 2;
    run.channels = 4;
    run.level = Share{355, 2896};
    run.neighbours = Share{2300, 2896};
    run.cause = "dirt";
    run.action = "clean";
    Finding board;
    board.kind = FindingKind::BoardFell;
    board.side = 1;
    board.firstBoard = board.lastBoard = 4;
    board.channels = 64;
    board.fall = Share{80, 100};
    Finding lost;
    lost.kind = FindingKind::LostReports;
    lost.setAside = Share{3, 7};
    return {run, board, lost};
}

TEST(StoreFindingsJson, ReadBackSaysTheSame) {
    const std::vector<Finding> before = Sample();
    const QJsonArray json = FindingsToJson(before);
    // Through text, as the store and the spool keep it.
    const QJsonArray reread = QJsonDocument::fromJson(QJsonDocument(json).toJson()).array();
    QString error;
    const auto after = FindingsFromJson(reread, error);
    ASSERT_TRUE(after.has_value()) << error.toStdString();
    ASSERT_EQ(after->size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        const Finding& a = before[i];
        const Finding& b = (*after)[i];
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.Where(), a.Where());
        EXPECT_EQ(b.Evidence(), a.Evidence());
        EXPECT_EQ(b.cause, a.cause);
        EXPECT_EQ(b.action, a.action);
    }
    EXPECT_EQ(json[0].toObject()[QStringLiteral("where")].toString(), QStringLiteral("X0 63 - X1 2"));
    EXPECT_EQ(json[1].toObject()[QStringLiteral("firstChannel")].type(), QJsonValue::Null);
    EXPECT_EQ(json[2].toObject()[QStringLiteral("side")].type(), QJsonValue::Null);
    EXPECT_EQ(json[2].toObject()[QStringLiteral("setAside")].toDouble(), 42.9);  // 3 of 7, to one decimal
}

TEST(StoreFindingsJson, NotAListOfFindingsIsRefused) {
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {R"([1])", QStringLiteral("finding 1: not an object")},
        {R"([{"kind":"deadChannel"},{"kind":"rust"}])", QStringLiteral("finding 2: unknown kind")},
        {R"([{"kind":"deadBoard","side":"X","firstBoard":"Z1"}])",
         QStringLiteral("finding 1: a board that is not named as X0 or Y3")},
    };
    for (const auto& [text, message] : cases) {
        QString error;
        EXPECT_FALSE(FindingsFromJson(QJsonDocument::fromJson(text).array(), error).has_value())
            << text.constData();
        EXPECT_EQ(error.toStdString(), message.toStdString());
    }
}

}  // namespace
