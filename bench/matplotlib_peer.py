#!/usr/bin/env python3
"""What an engineer would script instead of the tool: the heavy frame's chart (9 X + 9 Y boards of 128
channels, one bar chart a board, bars coloured by their level against the maximum signal) drawn with
matplotlib's Agg renderer into a 1440 x 720 picture, each update with new levels.

Three ways of updating, each the median of its rounds, in milliseconds of the process's CPU time (the
machine is shared: waiting for a core is not drawing):
  full redraw        every bar's height and colour set, then the whole figure drawn;
  blit, bars         the axes drawn once and kept as a background; each update restores it and draws
                     the 2,304 bars (rectangles) over it;
  blit, collections  the same with each board's bars as one collection, matplotlib's cheapest way to draw
                     many bars.
The line for peer_bench is "#peer FULL BLIT_BARS BLIT_COLLECTIONS".

With --layout, also each layout given (X and Y boards of some channels, laid out three to a row as the tool
and the pyqtgraph peer lay them out, the labels of the boards and the thresholds as above), every level new
each update, by both ways of blitting; a line "#layout X Y CHANNELS BLIT_BARS BLIT_COLLECTIONS" each.

  matplotlib_peer.py [ROUNDS] [--layout X Y CHANNELS]...   default 20 rounds (the full redraw a quarter of
                                                           them, blitting bars half)
"""
import statistics
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.collections import PolyCollection  # noqa: E402

import peer_args  # noqa: E402  (beside this script: the peers read their command line alike)

BOARDS, CHANNELS, MAX_SIGNAL = 9, 128, 2896
W, H, DPI = 1440, 720, 96
# Weak, marginal and strong, by the level's share of the maximum signal.
COLOURS = np.array([[0.86, 0.08, 0.08, 1.0], [0.95, 0.75, 0.05, 1.0], [0.10, 0.60, 0.20, 1.0]])


def levels(rng, boards=2 * BOARDS, channels=CHANNELS):
    return rng.integers(0, MAX_SIGNAL + 1, size=(boards, channels))


def colours(board_levels):
    share = board_levels / MAX_SIGNAL
    return COLOURS[np.where(share < 0.3, 0, np.where(share < 0.6, 1, 2))]


def dress(ax, title, channels):
    ax.set_title(title, fontsize=8)
    ax.set_xlim(0, channels)
    ax.set_ylim(0, MAX_SIGNAL)
    ax.tick_params(labelsize=6)
    ax.axhline(0.3 * MAX_SIGNAL, color="k", linewidth=0.5)
    ax.axhline(0.6 * MAX_SIGNAL, color="k", linewidth=0.5)


def figure():
    fig, axes = plt.subplots(2, BOARDS, figsize=(W / DPI, H / DPI), dpi=DPI, sharey=True)
    fig.suptitle("Model 4B  serial 20240105  hardware 52  firmware 118", fontsize=9)
    axes = axes.ravel()
    for i, ax in enumerate(axes):
        dress(ax, ("X PCB %d" if i < BOARDS else "Y PCB %d") % (i % BOARDS), CHANNELS)
    return fig, axes


def layout_figure(x_boards, y_boards, channels):
    """A layout's boards three to a row (fewer boards: one row), the X boards' rows above the Y boards'."""
    cols = 3 if max(x_boards, y_boards) >= 3 else max(x_boards, y_boards, 1)
    x_rows = (x_boards + cols - 1) // cols
    rows = max(x_rows + (y_boards + cols - 1) // cols, 1)
    fig = plt.figure(figsize=(W / DPI, H / DPI), dpi=DPI)
    fig.suptitle("Model 4B  serial 20240105  hardware 52  firmware 118", fontsize=9)
    grid = fig.add_gridspec(rows, cols)
    axes = []
    for i in range(x_boards + y_boards):
        side, index = (0, i) if i < x_boards else (1, i - x_boards)
        ax = fig.add_subplot(grid[index // cols + (x_rows if side else 0), index % cols])
        dress(ax, ("Y PCB %d" if side else "X PCB %d") % index, channels)
        axes.append(ax)
    return fig, axes


def median_ms(update, rounds):
    times = []
    for _ in range(rounds):
        t = time.process_time()
        update()
        times.append((time.process_time() - t) * 1000.0)
    return statistics.median(times)


def full_redraw(rounds, rng):
    fig, axes = figure()
    bars = [ax.bar(np.arange(CHANNELS), np.zeros(CHANNELS), width=0.8, align="edge") for ax in axes]

    def update():
        lv = levels(rng)
        for b, container in enumerate(bars):
            c = colours(lv[b])
            for k, rect in enumerate(container.patches):
                rect.set_height(lv[b][k])
                rect.set_facecolor(c[k])
        fig.canvas.draw()
        fig.canvas.buffer_rgba()

    update()  # fonts and layout, as a running script has them
    ms = median_ms(update, rounds)
    plt.close(fig)
    return ms


def blit_bars(rounds, rng, shape=None):
    fig, axes = layout_figure(*shape) if shape else figure()
    channels = shape[2] if shape else CHANNELS
    bars = [ax.bar(np.arange(channels), np.zeros(channels), width=0.8, align="edge", animated=True) for ax in axes]
    fig.canvas.draw()
    background = fig.canvas.copy_from_bbox(fig.bbox)

    def update():
        lv = levels(rng, len(axes), channels)
        fig.canvas.restore_region(background)
        for b, (ax, container) in enumerate(zip(axes, bars)):
            c = colours(lv[b])
            for k, rect in enumerate(container.patches):
                rect.set_height(lv[b][k])
                rect.set_facecolor(c[k])
                ax.draw_artist(rect)
        fig.canvas.blit(fig.bbox)
        fig.canvas.buffer_rgba()

    update()
    ms = median_ms(update, rounds)
    plt.close(fig)
    return ms


def blit_collections(rounds, rng, shape=None):
    fig, axes = layout_figure(*shape) if shape else figure()
    channels = shape[2] if shape else CHANNELS
    x0 = np.arange(channels, dtype=float)
    collections = []
    for ax in axes:
        pc = PolyCollection([], animated=True)
        ax.add_collection(pc)
        collections.append(pc)
    fig.canvas.draw()
    background = fig.canvas.copy_from_bbox(fig.bbox)

    def update():
        lv = levels(rng, len(axes), channels)
        fig.canvas.restore_region(background)
        for b, (ax, pc) in enumerate(zip(axes, collections)):
            h = lv[b].astype(float)
            verts = np.stack(
                [np.stack([x0, np.zeros(channels)], 1), np.stack([x0, h], 1),
                 np.stack([x0 + 0.8, h], 1), np.stack([x0 + 0.8, np.zeros(channels)], 1)], 1)
            pc.set_verts(verts)
            pc.set_facecolors(colours(lv[b]))
            ax.draw_artist(pc)
        fig.canvas.blit(fig.bbox)
        fig.canvas.buffer_rgba()

    update()
    ms = median_ms(update, rounds)
    plt.close(fig)
    return ms


def main():
    rounds, layouts = peer_args.read(sys.argv[1:])
    rng = np.random.default_rng(1)
    full = full_redraw(max(3, rounds // 4), rng)
    bars = blit_bars(max(3, rounds // 2), rng)
    coll = blit_collections(rounds, rng)
    print("matplotlib %s, Agg, %dx%d, 9 + 9 boards of 128 bars:" % (matplotlib.__version__, W, H))
    print("  CPU ms an update: full redraw %.2f; blit over a kept background: bars %.2f, collections %.2f" % (full, bars, coll))
    print("#peer %.4f %.4f %.4f" % (full, bars, coll))
    for x_boards, y_boards, channels in layouts:
        shape = (x_boards, y_boards, channels)
        bars = blit_bars(max(3, rounds // 2), rng, shape)
        coll = blit_collections(rounds, rng, shape)
        print("matplotlib %s, Agg, %dx%d, %d + %d boards of %d bars, every level new:" % (
            matplotlib.__version__, W, H, x_boards, y_boards, channels))
        print("  CPU ms an update, blit over a kept background: bars %.2f, collections %.2f" % (bars, coll))
        print("#layout %d %d %d %.4f %.4f" % (x_boards, y_boards, channels, bars, coll))


if __name__ == "__main__":
    main()
