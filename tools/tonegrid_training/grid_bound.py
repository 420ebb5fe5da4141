#!/usr/bin/python3
"""Measures what the render itself allows: for each held-out case (view and ratio), the grid is
fitted to the target directly, starting from the network's prediction, and the fitted grid is
rendered and scored as evaluate.py scores the network.

No network predicts a better grid than one fitted to the very case it is scored on, so the
figures bound what training can reach with this render: the PSNR the slicing and its per-pixel
gain allow, and how far the clipping beyond the target's can be brought down (--clip-weight, the
training's penalty) and at what PSNR.
"""

import argparse
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tonegrid  # noqa: E402
import view_data  # noqa: E402
from evaluate import CLIP_TOLERANCE  # noqa: E402
from train import RATIOS, load_views, loss_terms  # noqa: E402

# Cases fitted together; each has a grid of its own, so the batch changes only the speed.
BATCH = 8


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0].strip(),
                                     epilog="See README.md for the results.")
    parser.add_argument("weights", help="exported float32 weights whose grids start the fit")
    parser.add_argument("heldout_dir", help="the held-out views that are measured")
    parser.add_argument("--clip-weight", type=float, default=0.0,
                        help="the clipping penalty's weight in the fit (default 0: PSNR alone)")
    parser.add_argument("--steps", type=int, default=150, help="Adam steps per case (default 150)")
    parser.add_argument("--lr", type=float, default=0.005, help="Adam's learning rate (default "
                        "0.005)")
    parser.add_argument("--views", type=int, help="measure only the first N views")
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1,
                        help="PyTorch threads (default: every core)")
    args = parser.parse_args()
    if not os.path.isfile(args.weights):
        parser.error(f"{args.weights}: no such file")
    for name in ("steps", "views", "threads"):
        value = getattr(args, name)
        if value is not None and value < 1:
            parser.error(f"--{name} must be at least 1")
    if args.clip_weight < 0 or not args.lr > 0:
        parser.error("--clip-weight must not be negative and --lr must be positive")
    return args


def fit_grid(model, rgb, target, ratio, args):
    """The grids of a batch fitted to its targets; returns them and the network's own."""
    with torch.no_grad():
        predicted = model.predict_grid(rgb, ratio)
    grid = predicted.clone().requires_grad_(True)
    optimiser = torch.optim.Adam([grid], lr=args.lr)
    for _ in range(args.steps):
        fit, penalty = loss_terms(model.render(rgb, grid, clip=False), target, args.clip_weight)
        optimiser.zero_grad()
        (fit + penalty).backward()
        optimiser.step()
    return grid.detach(), predicted


def main():
    args = parse_args()
    torch.set_num_threads(args.threads)
    model = tonegrid.ToneGridNet()
    try:
        model.load_exported(args.weights)
        frames, targets, _ = load_views(args.heldout_dir)
    except (ValueError, view_data.ViewError) as e:
        sys.exit(f"grid_bound.py: {e}")
    if args.views is not None:
        frames, targets = frames[:args.views], targets[:args.views]

    network = {r: [] for r in RATIOS}
    fitted = {r: [] for r in RATIOS}
    excess = {r: [] for r in RATIOS}
    for start in range(0, len(frames), BATCH):
        rgb = torch.from_numpy(frames[start:start + BATCH]).permute(0, 3, 1, 2)
        for j, r in enumerate(RATIOS):
            target = targets[start:start + BATCH, j].astype(np.float32)
            grid, predicted = fit_grid(model, rgb, torch.from_numpy(target).permute(0, 3, 1, 2),
                                       torch.full((rgb.shape[0],), r), args)
            with torch.no_grad():
                outputs = [model.render(rgb, g).permute(0, 2, 3, 1).numpy()
                           for g in (grid, predicted)]
            for k in range(rgb.shape[0]):
                out, own = outputs[0][k], outputs[1][k]
                # Fitting for PSNR alone, the network's own grid is a candidate too.
                if args.clip_weight == 0 and tonegrid.psnr(own, target[k]) > tonegrid.psnr(
                        out, target[k]):
                    out = own
                network[r].append(tonegrid.psnr(own, target[k]))
                fitted[r].append(tonegrid.psnr(out, target[k]))
                excess[r].append(tonegrid.clip_excess(out, target[k]))
        print(f"\r{min(start + BATCH, len(frames))}/{len(frames)} views", end="", file=sys.stderr)
    print(file=sys.stderr)

    print(f"{len(frames)} held-out views; grids fitted with --clip-weight {args.clip_weight:g}, "
          f"{args.steps} steps at lr {args.lr:g}\n")
    print("| figure | " + " | ".join(f"r = {r:g}" for r in RATIOS) + " | overall |")
    print("|---|" + "---|" * (len(RATIOS) + 1))

    def row(name, per_ratio, overall):
        print(f"| {name} | " + " | ".join(per_ratio(r) for r in RATIOS) + f" | {overall} |")

    every = np.array([e for r in RATIOS for e in excess[r]])
    row("network, PSNR", lambda r: f"{np.mean(network[r]):.2f}",
        f"{np.mean([s for r in RATIOS for s in network[r]]):.2f}")
    row("fitted grid, PSNR", lambda r: f"{np.mean(fitted[r]):.2f}",
        f"{np.mean([s for r in RATIOS for s in fitted[r]]):.2f}")
    row(f"fitted grid, cases over {CLIP_TOLERANCE:.0%} more pixels clipped",
        lambda r: f"{np.mean(np.array(excess[r]) > CLIP_TOLERANCE):.1%}",
        f"{np.mean(every > CLIP_TOLERANCE):.1%}")
    row("fitted grid, largest excess", lambda r: f"{max(excess[r]):.1%}", f"{every.max():.1%}")


if __name__ == "__main__":
    main()
