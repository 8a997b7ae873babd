# SPDX-License-Identifier: BSD-3-Clause
"""Draws bench/video's quality-versus-speed plot from uvdenoise_video's CSV.

    python3 plot.py VIDEO.csv VIDEO.png

One column per noise kind; the top row against frames per second on one
thread, the bottom row on all cores (log scale), each point a method's mean
chroma PSNR gain over the clips; of a peer with several settings, the best
setting for that noise kind. The markers, labels and peer choice are
bench/quality/plot.py's.
"""
import csv
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "quality"))
import plot as still_plot  # noqa: E402

SPEEDS = [("fps_1_thread", "frames/s, one thread, 1920x1080 (log scale)"),
          ("fps_all_cores", "frames/s, all cores, 1920x1080 (log scale)")]


def read_rows(path):
    with open(path, newline="") as f:
        return [r for r in csv.DictReader(f) if r["clip"] == "all" and r["fps_1_thread"]]


def draw_panel(ax, rows, speed, xlabel, title):
    points = still_plot.best_per_peer(rows)
    xs = [float(r[speed]) for r in points]
    ys = [float(r["psnr_gain_db"]) for r in points]
    for r, x, y in zip(points, xs, ys):
        ax.scatter(x, y, s=40, zorder=3,
                   **still_plot.STYLE.get(r["family"], dict(marker="x", color="k")))
    ax.set_xscale("log")
    ax.set_title(title)
    ax.set_xlabel(xlabel)
    ax.set_ylabel("mean chroma PSNR gain over the noisy clip (dB)")
    ax.grid(True, which="both", alpha=0.3)
    ax.set_xlim(min(xs) / 3, max(xs) * 5)
    span = max(ys) - min(ys) or 1
    ax.set_ylim(min(ys) - 0.08 * span, max(ys) + 0.12 * span)
    order = sorted(range(len(points)), key=lambda i: -ys[i])
    return [(xs[i], ys[i], points[i]["method"]) for i in order]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: plot.py VIDEO.csv VIDEO.png")
    rows = read_rows(sys.argv[1])
    labels = list(dict.fromkeys(r["label"] for r in rows))
    fig, axes = plt.subplots(len(SPEEDS), len(labels), figsize=(7.5 * len(labels), 12),
                             squeeze=False)
    placed = []
    for row_axes, (speed, xlabel) in zip(axes, SPEEDS):
        for ax, label in zip(row_axes, labels):
            placed.append((ax, draw_panel(ax, [r for r in rows if r["label"] == label], speed,
                                          xlabel, "Video, noise " + label)))
    styles = {k: v for k, v in still_plot.STYLE.items() if k != "OpenCV"}
    handles = [plt.Line2D([], [], linestyle="", markersize=7, **s) for s in styles.values()]
    fig.legend(handles, list(styles), loc="lower center", ncol=len(styles), frameon=False)
    fig.suptitle("uvdenoise video chroma denoising: quality against speed (mean over the clips; "
                 "each FFmpeg peer told the true sigma at its best setting)")
    fig.tight_layout(rect=(0, 0.04, 1, 1))
    fig.canvas.draw()  # labels are placed against the final layout
    for ax, points in placed:
        still_plot.place_labels(ax, points)
    fig.savefig(sys.argv[2], dpi=100)


if __name__ == "__main__":
    main()
