// A stand-in for a station's check processes, for the store's tests: stores N small checks of one serial
// number one after another, each through its own connection as a check process would (spool first, then
// the result, the spool when the store cannot take it), and prints "stored S spooled P lost L".
// With "shared" as MODE, one connection stores them all (many checks at once, without a connection's
// start-up each time, which on a loaded machine is most of the time a run takes).
//   store_writer STORE N SERIAL [PAUSE_MS [shared]]

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

#include "store/ResultStore.h"
#include "store/Spool.h"
#include "store/StoreLocation.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: store_writer STORE N SERIAL [PAUSE_MS [shared]]\n");
        return 2;
    }
    StoreLocation location;
    QString error;
    if (!ParseStoreLocation(QString::fromLocal8Bit(argv[1]), location, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    const int n = std::atoi(argv[2]);
    const int serial = std::atoi(argv[3]);
    const int pauseMs = argc > 4 ? std::atoi(argv[4]) : 0;
    const bool shared = argc > 5 && QByteArray(argv[5]) == "shared";
    CSpool spool;
    CResultStore store(location);
    if (shared && !store.Open(error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    int stored = 0, spooled = 0, lost = 0;
    for (int i = 0; i < n; ++i) {
        CheckRecord r;
        r.id = NewCheckId();
        r.timeUtc = CurrentTimeUtc();
        r.station = QStringLiteral("writer-%1").arg(serial);
        r.toolVersion = QStringLiteral("test");
        r.source = QStringLiteral("frame");
        r.facts.nSerialNumber = serial;
        r.facts.nMaxSignal = 2896;
        r.pass = i % 2 == 0;
        r.scansJudged = 10;
        r.boards.push_back(BoardLevels{0, 0, {100, 200}, {150, 250}, {180, 290}});
        QString note;
        if (shared) {
            bool inserted = false;
            if (store.Put(r, inserted, note) && inserted)
                ++stored;
            else
                ++lost;
            if (!note.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(note));
            continue;
        }
        switch (KeepResult(r, location, spool, note)) {
            case KeepOutcome::Stored:
                ++stored;
                break;
            case KeepOutcome::Spooled:
                ++spooled;
                break;
            case KeepOutcome::SetAside:  // nothing the writer stores is refused: counted as lost
            case KeepOutcome::Lost:
                ++lost;
                break;
        }
        if (!note.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(note));
        if (pauseMs > 0) QThread::msleep(pauseMs);
    }
    std::printf("stored %d spooled %d lost %d\n", stored, spooled, lost);
    return 0;
}
