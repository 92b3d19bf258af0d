#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "judge/Judge.h"
#include "store/CheckRecord.h"

class CSignalFrame;

// The commands on the results store: `store --push`, `history SERIAL` and `compare A B`
// (cli/StoreCommands.cpp). args[0] is the program; the command word is already taken out.
int RunStoreCommand(QStringList args, char* program);
int RunHistory(QStringList args, char* program);
int RunCompare(QStringList args, char* program);

// The check's last scan as the window showed it: its reports judged with its facts, for a window of the
// given size; the scan lives in judge. Null when the check holds no scan the judge takes.
const CSignalFrame* RebuildLastScan(const CheckRecord& check, int width, int height, CJudge& judge);
