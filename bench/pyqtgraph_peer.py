#!/usr/bin/env python3
"""A second peer of what an engineer would script instead of the tool: a frame's chart (X and Y boards of
some channels, one bar chart a board, laid out three to a row as the tool lays them out, bars coloured by
their level against the maximum signal) drawn with pyqtgraph into a 1440 x 720 picture, each update with
every level new.

pyqtgraph's fastest bar update: each board one BarGraphItem whose heights and brushes are set anew
(setOpts), then the whole layout rendered into a picture (what a live window paints), the median of its
rounds in milliseconds of the process's CPU time. For each layout the last line, for peer_bench, is
"#peer X Y CHANNELS FASTEST".

  pyqtgraph_peer.py [ROUNDS] [--layout X Y CHANNELS]...   default 20 rounds, the heavy frame (9 9 128);
                                                          run with QT_QPA_PLATFORM=offscreen without a display
"""
import statistics
import sys
import time

import numpy as np
import pyqtgraph as pg
from pyqtgraph.Qt import QtGui, QtWidgets

MAX_SIGNAL = 2896
W, H = 1440, 720


def brushes(board_levels, palette):
    share = board_levels / MAX_SIGNAL
    return [palette[i] for i in np.where(share < 0.3, 0, np.where(share < 0.6, 1, 2))]


def fastest_update(app, x_boards, y_boards, channels, rounds, rng):
    # Weak, marginal and strong, by the level's share of the maximum signal, as the matplotlib peer has them.
    palette = [pg.mkBrush(220, 20, 20), pg.mkBrush(242, 191, 13), pg.mkBrush(26, 153, 51)]
    boards = x_boards + y_boards
    cols = 3 if max(x_boards, y_boards) >= 3 else max(x_boards, y_boards, 1)
    x_rows = (x_boards + cols - 1) // cols
    win = pg.GraphicsLayoutWidget()
    win.resize(W, H)
    win.setBackground("w")
    x = np.arange(channels)
    items = []
    for i in range(boards):
        side, index = (0, i) if i < x_boards else (1, i - x_boards)
        plot = win.addPlot(row=index // cols + (x_rows if side else 0), col=index % cols,
                           title=("Y PCB %d" if side else "X PCB %d") % index)
        plot.setXRange(0, channels, padding=0)
        plot.setYRange(0, MAX_SIGNAL, padding=0)
        plot.setMouseEnabled(False, False)
        plot.addLine(y=0.3 * MAX_SIGNAL, pen="k")
        plot.addLine(y=0.6 * MAX_SIGNAL, pen="k")
        item = pg.BarGraphItem(x0=x, width=0.8, height=np.zeros(channels),
                               brushes=brushes(np.zeros(channels), palette))
        plot.addItem(item)
        items.append(item)
    win.show()
    picture = QtGui.QImage(W, H, QtGui.QImage.Format.Format_ARGB32_Premultiplied)

    def update():
        lv = rng.integers(0, MAX_SIGNAL + 1, size=(boards, channels))
        for b, item in enumerate(items):
            item.setOpts(height=lv[b], brushes=brushes(lv[b], palette))
        painter = QtGui.QPainter(picture)
        win.render(painter)
        painter.end()

    for _ in range(3):  # fonts and layout, as a running window has them
        update()
        app.processEvents()
    times = []
    for _ in range(rounds):
        t = time.process_time()
        update()
        times.append((time.process_time() - t) * 1000.0)
    win.close()
    win.deleteLater()
    app.processEvents()
    return statistics.median(times)


def main():
    args = sys.argv[1:]
    layouts = []
    while "--layout" in args:
        at = args.index("--layout")
        layouts.append(tuple(int(v) for v in args[at + 1:at + 4]))
        del args[at:at + 4]
    rounds = max(4, int(args[0])) if args else 20
    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication(sys.argv[:1])
    rng = np.random.default_rng(1)
    for x_boards, y_boards, channels in layouts or [(9, 9, 128)]:
        ms = fastest_update(app, x_boards, y_boards, channels, rounds, rng)
        print("pyqtgraph %s, %dx%d, %d + %d boards of %d bars:" % (pg.__version__, W, H, x_boards, y_boards,
                                                                   channels))
        print("  CPU ms an update (every board's BarGraphItem set anew, the layout rendered): %.2f" % ms)
        print("#peer %d %d %d %.4f" % (x_boards, y_boards, channels, ms))


if __name__ == "__main__":
    main()
