#!/usr/bin/python3
"""Measures the trained tone-mapping network on the held-out views.

Prints PSNR in display space (gamma 1/2.2) against the fusion target, per ratio and overall
(the mean over views of each view's PSNR), for: the input as it is; the global gain r clipped at
1 (the long exposure); the best single global tone curve per ratio, fitted by least squares on the
training views (256 bins of display value, applied to each channel); and the network. Then the
network's clipping beside the target's: per ratio, the share of cases (view and ratio) in which
some channel of the output clips on more than 2 % more of the pixels than the target's does, and
the largest such excess, and for the cases over that share which channel clips, how saturated its
pixels are and what gain the network and the target give them. Writes a contact sheet of held-out
views at ratio 8: input, target, network output, one view per row.
"""

import argparse
import os
import sys

import cv2
import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tonegrid  # noqa: E402
import view_data  # noqa: E402
from train import RATIOS, load_views  # noqa: E402

CURVE_BINS = 256
SHEET_ROWS = 6
SHEET_RATIO = 8.0
CLIP_TOLERANCE = 0.02  # 2 % of the pixels.


def fit_curve(frames, targets):
    """The per-bin mean of the target's display value over the input's display value."""
    x = np.minimum((tonegrid.to_display(frames) * CURVE_BINS).astype(np.int64), CURVE_BINS - 1)
    y = tonegrid.to_display(targets.astype(np.float32))
    total = np.bincount(x.ravel(), weights=y.ravel(), minlength=CURVE_BINS)
    count = np.bincount(x.ravel(), minlength=CURVE_BINS)
    centres = (np.arange(CURVE_BINS) + 0.5) / CURVE_BINS
    return np.where(count > 0, total / np.maximum(count, 1), centres)


def apply_curve(curve, frame):
    x = np.minimum((tonegrid.to_display(frame) * CURVE_BINS).astype(np.int64), CURVE_BINS - 1)
    return curve[x] ** tonegrid.DISPLAY_GAMMA


def excess_pixels(frame, out, target):
    """Where `out` clips beyond `target`: the channel with the largest excess and, over the pixels
    on which that channel clips in `out` and not in `target`, the medians of the channel over the
    input's luma, of the network's gain on it and of the target's."""
    c = int(np.argmax(tonegrid.clip_shares(out, target)))
    mask = (out[..., c] >= tonegrid.CLIP_LEVEL) & (target[..., c] < tonegrid.CLIP_LEVEL)
    x = frame[mask]
    channel = np.maximum(x[:, c], 1e-6)
    luma = np.maximum(x @ np.array(tonegrid.LUMA_WEIGHTS, np.float32), 1e-6)
    return c, (float(np.median(channel / luma)), float(np.median(out[mask][:, c] / channel)),
               float(np.median(target[mask][:, c] / channel)))


def median_of(cases, k):
    """The median over `cases` (from excess_pixels) of their k-th median, or "-" for none."""
    return f"{np.median([m[k] for _, m in cases]):.2f}" if cases else "-"


def network(model, frame, ratio):
    rgb = torch.from_numpy(frame).permute(2, 0, 1)[None]
    with torch.no_grad():
        out = model(rgb, rgb, torch.tensor([ratio]))
    return out[0].permute(1, 2, 0).numpy()


def sheet_views(count):
    """Up to SHEET_ROWS views spread evenly over the `count` held-out ones."""
    return sorted(set(np.linspace(0, count - 1, min(SHEET_ROWS, count)).round().astype(int)))


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0].strip(),
                                     epilog="See README.md for the views and the results.")
    parser.add_argument("weights", help="exported float32 weights (default_weights.f32)")
    parser.add_argument("train_dir", help="the training views (the global curves are fitted on "
                        "them)")
    parser.add_argument("heldout_dir", help="the held-out views that are measured")
    parser.add_argument("sheet", help="the contact sheet to write (PNG)")
    args = parser.parse_args()
    if not os.path.isfile(args.weights):
        parser.error(f"{args.weights}: no such file")
    sheet_dir = os.path.dirname(os.path.abspath(args.sheet))
    if not os.path.isdir(sheet_dir):
        parser.error(f"{args.sheet}: the folder {sheet_dir} does not exist")
    if not args.sheet.lower().endswith(".png"):
        parser.error(f"{args.sheet}: the contact sheet is written as PNG (name ending in .png)")
    return args


def main():
    args = parse_args()
    torch.set_num_threads(os.cpu_count() or 1)
    model = tonegrid.ToneGridNet()
    try:
        model.load_exported(args.weights)
        frames, targets, _ = load_views(args.train_dir)
        held_frames, held_targets, _ = load_views(args.heldout_dir)
    except (ValueError, view_data.ViewError) as e:
        sys.exit(f"evaluate.py: {e}")
    curves = [fit_curve(frames, targets[:, j]) for j in range(len(RATIOS))]

    methods = ("input", "gain r, clipped", "global curve per ratio", "network")
    scores = {m: {r: [] for r in RATIOS} for m in methods}
    clip_excess = {r: [] for r in RATIOS}
    # The cases over the tolerance: their clipping channel and the medians of excess_pixels.
    excess_cases = {r: [] for r in RATIOS}
    for i, frame in enumerate(held_frames):
        for j, r in enumerate(RATIOS):
            target = held_targets[i, j].astype(np.float32)
            outputs = (frame, np.minimum(frame * r, 1), apply_curve(curves[j], frame),
                       network(model, frame, r))
            for m, out in zip(methods, outputs):
                scores[m][r].append(tonegrid.psnr(out, target))
            clip_excess[r].append(tonegrid.clip_excess(outputs[-1], target))
            if clip_excess[r][-1] > CLIP_TOLERANCE:
                excess_cases[r].append(excess_pixels(frame, outputs[-1], target))

    print(f"{len(held_frames)} held-out views; PSNR in dB (display space)\n")
    print("| method | " + " | ".join(f"r = {r:g}" for r in RATIOS) + " | overall |")
    print("|---|" + "---|" * (len(RATIOS) + 1))
    for m in methods:
        per_ratio = [np.mean(scores[m][r]) for r in RATIOS]
        overall = np.mean([s for r in RATIOS for s in scores[m][r]])
        print(f"| {m} | " + " | ".join(f"{v:.2f}" for v in per_ratio) + f" | {overall:.2f} |")

    every = [e for r in RATIOS for e in clip_excess[r]]
    print(f"\nThe network's clipping beyond the target's (a channel clips at display level 255)\n")
    print("| figure | " + " | ".join(f"r = {r:g}" for r in RATIOS) + " | overall |")
    print("|---|" + "---|" * (len(RATIOS) + 1))
    for name, figure in (
            (f"cases over {CLIP_TOLERANCE:.0%} more pixels",
             lambda e: f"{np.mean(np.array(e) > CLIP_TOLERANCE):.1%}"),
            ("largest excess", lambda e: f"{max(e):.1%}")):
        print(f"| {name} | " + " | ".join(figure(clip_excess[r]) for r in RATIOS) +
              f" | {figure(every)} |")

    # The gain scales the three channels alike, chosen by luma: a saturated colour clips first.
    print(f"\nThe cases over {CLIP_TOLERANCE:.0%}: medians over them of, on the pixels that clip "
          "beyond the target's, the clipping channel over the input's luma and the gain the "
          "network and the target give that channel\n")
    print("| figure | " + " | ".join(f"r = {r:g}" for r in RATIOS) + " |")
    print("|---|" + "---|" * len(RATIOS))
    diagnosis = (("cases", lambda cases: f"{len(cases)}"),
                 ("of them in red or blue", lambda cases: f"{sum(c != 1 for c, _ in cases)}"),
                 ("channel / luma", lambda cases: median_of(cases, 0)),
                 ("network's gain", lambda cases: median_of(cases, 1)),
                 ("target's gain", lambda cases: median_of(cases, 2)))
    for name, figure in diagnosis:
        print(f"| {name} | " + " | ".join(figure(excess_cases[r]) for r in RATIOS) + " |")

    j = RATIOS.index(SHEET_RATIO)
    rows = []
    for i in sheet_views(len(held_frames)):
        frame = held_frames[i]
        tiles = (frame, held_targets[i, j].astype(np.float32), network(model, frame, SHEET_RATIO))
        rows.append(np.concatenate([tonegrid.to_display(t) for t in tiles], 1))
    image = (np.concatenate(rows, 0) * 255 + 0.5).astype(np.uint8)
    if not cv2.imwrite(args.sheet, cv2.cvtColor(image, cv2.COLOR_RGB2BGR)):
        sys.exit(f"evaluate.py: cannot write {args.sheet}")
    print(f"\nContact sheet (input, target, network at ratio {SHEET_RATIO:g}): {args.sheet}")


if __name__ == "__main__":
    main()
