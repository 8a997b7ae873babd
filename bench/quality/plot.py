# SPDX-License-Identifier: BSD-3-Clause
"""Draws bench/quality's quality-versus-speed plot from uvdenoise_quality's CSV.

    python3 plot.py QUALITY.csv QUALITY.png

Three panels: chroma noise of sigma 6, blotchy (3x3-blurred) and white, and
camera noise at the indoor level with a Bayer mosaic. Each method is a point: x its single-thread MB/s on a 12 MP chroma plane (log
scale), y its mean chroma PSNR gain in dB over the noisy input; of a peer
with several settings, the best setting in that panel.
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.text  # noqa: E402
import matplotlib.transforms  # noqa: E402

# (noise, sigma or None for any, title): camera noise has the sigma measured
# on it, so it is picked by its name alone.
PANELS = [("blotchy", 6.0, "Blotchy chroma noise, sigma 6"),
          ("white", 6.0, "White chroma noise, sigma 6"),
          ("camera indoor mosaic", None, "Camera noise, indoor, Bayer mosaic")]
STYLE = {"frame helper": dict(marker="o", color="tab:blue"),
         "OpenCV": dict(marker="s", color="tab:orange"),
         "FFmpeg": dict(marker="^", color="tab:green")}


def read_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


# Label offsets in points from the marker (a thin line joins the two), tried
# in turn until the label overlaps no other label or marker and stays inside
# the axes.
OFFSETS = [(8, 6), (8, -6), (-8, 6), (-8, -6), (10, 16), (10, -16), (-10, 16), (-10, -16),
           (12, 26), (12, -26), (-12, 26), (-12, -26), (14, 36), (14, -36)]


def text_box(label, renderer):
    """The label's text alone (an annotation's own extent takes in its line)."""
    label.update_positions(renderer)
    return matplotlib.text.Text.get_window_extent(label, renderer)


def place_labels(ax, points):
    renderer = ax.figure.canvas.get_renderer()
    inside = ax.get_window_extent(renderer)
    markers = []
    for x, y, _ in points:
        cx, cy = ax.transData.transform((x, y))
        markers.append(matplotlib.transforms.Bbox.from_bounds(cx - 5, cy - 5, 10, 10))
    labels = []
    for x, y, name in points:
        for dx, dy in OFFSETS:
            label = ax.annotate(name, (x, y), textcoords="offset points", xytext=(dx, dy),
                                ha="left" if dx > 0 else "right", va="center", fontsize=7.5,
                                arrowprops=dict(arrowstyle="-", lw=0.5, color="0.4",
                                                shrinkA=0, shrinkB=4))
            box = text_box(label, renderer).expanded(1.04, 1.2)
            if (inside.contains(box.x0, box.y0) and inside.contains(box.x1, box.y1)
                    and not any(box.overlaps(b) for b in markers + labels)):
                break
            if (dx, dy) != OFFSETS[-1]:
                label.remove()
        labels.append(text_box(label, renderer))


def best_per_peer(rows):
    """Each peer's best setting (the largest gain) alone; the library's rows all."""
    best = {}
    kept = []
    for r in rows:
        peer = r.get("peer", "")
        if not peer:
            kept.append(r)
        elif peer not in best or float(r["psnr_gain_db"]) > float(best[peer]["psnr_gain_db"]):
            best[peer] = r
    return kept + list(best.values())


def draw_panel(ax, rows, noise, sigma, title):
    points = best_per_peer([r for r in rows if r["noise"] == noise
                            and (sigma is None or float(r["sigma"]) == sigma)])
    xs = [float(r["mb_per_s"]) for r in points]
    ys = [float(r["psnr_gain_db"]) for r in points]
    for r, x, y in zip(points, xs, ys):
        ax.scatter(x, y, s=40, zorder=3, **STYLE.get(r["family"], dict(marker="x", color="k")))
    ax.set_xscale("log")
    ax.set_title(title)
    ax.set_xlabel("MB/s of chroma plane, one thread, 12 MP (log scale)")
    ax.set_ylabel("mean chroma PSNR gain over the noisy input (dB)")
    ax.grid(True, which="both", alpha=0.3)
    ax.set_xlim(min(xs) / 3, max(xs) * 5)  # room for labels beside the slowest and fastest
    span = max(ys) - min(ys)
    ax.set_ylim(min(ys) - 0.08 * span, max(ys) + 0.12 * span)
    # Highest points first: the crowded top of the plot gets the first choice.
    order = sorted(range(len(points)), key=lambda i: -ys[i])
    return [(xs[i], ys[i], points[i]["method"]) for i in order]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: plot.py QUALITY.csv QUALITY.png")
    rows = read_rows(sys.argv[1])
    fig, axes = plt.subplots(1, len(PANELS), figsize=(22, 6.5))
    labels = [draw_panel(ax, rows, noise, sigma, title)
              for ax, (noise, sigma, title) in zip(axes, PANELS)]
    handles = [plt.Line2D([], [], linestyle="", markersize=7, **style) for style in STYLE.values()]
    fig.legend(handles, list(STYLE), loc="lower center", ncol=3, frameon=False)
    fig.suptitle("uvdenoise chroma denoising: quality against speed "
                 "(mean over the photos; the library's filters at their defaults or told the true sigma, "
                 "each peer told the true sigma at its best setting)")
    fig.tight_layout(rect=(0, 0.05, 1, 1))
    fig.canvas.draw()  # labels are placed against the final layout
    for ax, points in zip(axes, labels):
        place_labels(ax, points)
    fig.savefig(sys.argv[2], dpi=110)


if __name__ == "__main__":
    main()
