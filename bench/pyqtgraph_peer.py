#!/usr/bin/env python3
"""A second peer of what an engineer would script instead of the tool: the heavy frame's chart (9 X + 9 Y
boards of 128 channels, one bar chart a board, bars coloured by their level against the maximum signal)
drawn with pyqtgraph into a 1440 x 720 picture, each update with new levels.

pyqtgraph's fastest bar update: each board one BarGraphItem whose heights and brushes are set anew
(setOpts), then the whole layout rendered into a picture (what a live window paints), the median of its
rounds in milliseconds of the process's CPU time. The last line, for peer_bench, is "#peer FASTEST".

  pyqtgraph_peer.py [ROUNDS]   default 20; run with QT_QPA_PLATFORM=offscreen where there is no display
"""
import statistics
import sys
import time

import numpy as np
import pyqtgraph as pg
from pyqtgraph.Qt import QtGui, QtWidgets

BOARDS, CHANNELS, MAX_SIGNAL = 9, 128, 2896
W, H = 1440, 720
# Weak, marginal and strong, by the level's share of the maximum signal, as the matplotlib peer has them.
BRUSHES = [pg.mkBrush(220, 20, 20), pg.mkBrush(242, 191, 13), pg.mkBrush(26, 153, 51)]


def levels(rng):
    return rng.integers(0, MAX_SIGNAL + 1, size=(2 * BOARDS, CHANNELS))


def brushes(board_levels):
    share = board_levels / MAX_SIGNAL
    return [BRUSHES[i] for i in np.where(share < 0.3, 0, np.where(share < 0.6, 1, 2))]


def main():
    rounds = max(4, int(sys.argv[1])) if len(sys.argv) > 1 else 20
    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication(sys.argv)
    rng = np.random.default_rng(1)
    win = pg.GraphicsLayoutWidget()
    win.resize(W, H)
    win.setBackground("w")
    x = np.arange(CHANNELS)
    items = []
    for i in range(2 * BOARDS):
        plot = win.addPlot(row=i // BOARDS, col=i % BOARDS,
                           title=("X PCB %d" if i < BOARDS else "Y PCB %d") % (i % BOARDS))
        plot.setXRange(0, CHANNELS, padding=0)
        plot.setYRange(0, MAX_SIGNAL, padding=0)
        plot.setMouseEnabled(False, False)
        plot.addLine(y=0.3 * MAX_SIGNAL, pen="k")
        plot.addLine(y=0.6 * MAX_SIGNAL, pen="k")
        item = pg.BarGraphItem(x0=x, width=0.8, height=np.zeros(CHANNELS), brushes=brushes(np.zeros(CHANNELS)))
        plot.addItem(item)
        items.append(item)
    win.show()
    picture = QtGui.QImage(W, H, QtGui.QImage.Format.Format_ARGB32_Premultiplied)

    def update():
        lv = levels(rng)
        for b, item in enumerate(items):
            item.setOpts(height=lv[b], brushes=brushes(lv[b]))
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
    ms = statistics.median(times)
    print("pyqtgraph %s, %dx%d, 9 + 9 boards of 128 bars:" % (pg.__version__, W, H))
    print("  CPU ms an update (every board's BarGraphItem set anew, the layout rendered): %.2f" % ms)
    print("#peer %.4f" % ms)


if __name__ == "__main__":
    main()
