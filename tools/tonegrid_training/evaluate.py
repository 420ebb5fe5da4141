#!/usr/bin/python3
"""Measures the trained tone-mapping network on the held-out views.

  evaluate.py WEIGHTS TRAIN_DIR HELDOUT_DIR SHEET.png

Prints PSNR in display space (gamma 1/2.2) against the fusion target, per ratio and overall
(the mean over views of each view's PSNR), for: the input as it is; the global gain r clipped at
1 (the long exposure); the best single global tone curve per ratio, fitted by least squares on the
training views (256 bins of display value, applied to each channel); and the network. Writes a
contact sheet of held-out views at ratio 8: input, target, network output, one view per row.
"""

import os
import sys

import cv2
import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tonegrid  # noqa: E402
from train import RATIOS, load_views  # noqa: E402

CURVE_BINS = 256
SHEET_VIEWS = (0, 4, 5, 7, 12, 19)
SHEET_RATIO = 8.0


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


def network(model, frame, ratio):
    rgb = torch.from_numpy(frame).permute(2, 0, 1)[None]
    with torch.no_grad():
        out = model(rgb, rgb, torch.tensor([ratio]))
    return out[0].permute(1, 2, 0).numpy()


def main():
    weights, train_dir, heldout_dir, sheet = sys.argv[1:5]
    torch.set_num_threads(os.cpu_count() or 1)
    model = tonegrid.ToneGridNet()
    model.load_exported(weights)
    frames, targets = load_views(train_dir)
    held_frames, held_targets = load_views(heldout_dir)
    curves = [fit_curve(frames, targets[:, j]) for j in range(len(RATIOS))]

    methods = ("input", "gain r, clipped", "global curve per ratio", "network")
    scores = {m: {r: [] for r in RATIOS} for m in methods}
    for i, frame in enumerate(held_frames):
        for j, r in enumerate(RATIOS):
            target = held_targets[i, j].astype(np.float32)
            outputs = (frame, np.minimum(frame * r, 1), apply_curve(curves[j], frame),
                       network(model, frame, r))
            for m, out in zip(methods, outputs):
                scores[m][r].append(tonegrid.psnr(out, target))

    print(f"{len(held_frames)} held-out views; PSNR in dB (display space)\n")
    print("| method | " + " | ".join(f"r = {r:g}" for r in RATIOS) + " | overall |")
    print("|---|" + "---|" * (len(RATIOS) + 1))
    for m in methods:
        per_ratio = [np.mean(scores[m][r]) for r in RATIOS]
        overall = np.mean([s for r in RATIOS for s in scores[m][r]])
        print(f"| {m} | " + " | ".join(f"{v:.2f}" for v in per_ratio) + f" | {overall:.2f} |")

    j = RATIOS.index(SHEET_RATIO)
    rows = []
    for i in SHEET_VIEWS:
        frame = held_frames[i]
        tiles = (frame, held_targets[i, j].astype(np.float32), network(model, frame, SHEET_RATIO))
        rows.append(np.concatenate([tonegrid.to_display(t) for t in tiles], 1))
    image = (np.concatenate(rows, 0) * 255 + 0.5).astype(np.uint8)
    cv2.imwrite(sheet, cv2.cvtColor(image, cv2.COLOR_RGB2BGR))
    print(f"\nContact sheet (input, target, network at ratio {SHEET_RATIO:g}): {sheet}")


if __name__ == "__main__":
    main()
