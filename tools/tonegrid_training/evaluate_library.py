#!/usr/bin/python3
"""Scores what a build of the library renders on the held-out views (from `library_views`).

  evaluate_library.py HELDOUT_DIR OUT_DIR [OTHER_OUT_DIR]

Prints PSNR in display space against the fusion targets, per ratio and overall (the mean over
views), as evaluate.py does for the PyTorch model. With a second output directory, from another
build on the same views and weights, also prints that build's figures and the largest difference
between the two builds' outputs.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tonegrid  # noqa: E402
from train import RATIOS, load_views  # noqa: E402
from view_data import view_paths  # noqa: E402


def outputs(directory, names, shape):
    return [[np.fromfile(os.path.join(directory, f"{n}_r{r:g}.f32"), "<f4").reshape(shape)
             for r in RATIOS] for n in names]


def report(label, frames, targets, rendered):
    scores = {r: [] for r in RATIOS}
    for i in range(len(frames)):
        for j, r in enumerate(RATIOS):
            scores[r].append(tonegrid.psnr(rendered[i][j], targets[i, j].astype(np.float32)))
    per_ratio = [np.mean(scores[r]) for r in RATIOS]
    overall = np.mean([s for r in RATIOS for s in scores[r]])
    print(f"| {label} | " + " | ".join(f"{v:.3f}" for v in per_ratio) + f" | {overall:.3f} |")


def main():
    heldout_dir, out_dirs = sys.argv[1], sys.argv[2:]
    # The first two of what load_views returns: the views and their targets.
    frames, targets = load_views(heldout_dir)[:2]
    names = [os.path.splitext(os.path.basename(p))[0] for p in view_paths(heldout_dir)]
    print(f"{len(frames)} held-out views; PSNR in dB (display space)\n")
    print("| build | " + " | ".join(f"r = {r:g}" for r in RATIOS) + " | overall |")
    print("|---|" + "---|" * (len(RATIOS) + 1))
    rendered = [outputs(d, names, frames.shape[1:]) for d in out_dirs]
    for d, r in zip(out_dirs, rendered):
        report(d, frames, targets, r)
    if len(rendered) == 2:
        worst = max(float(np.abs(a - b).max()) for va, vb in zip(*rendered) for a, b in zip(va, vb))
        print(f"\nLargest difference between the two builds' outputs: {worst:.6f}")


if __name__ == "__main__":
    main()
