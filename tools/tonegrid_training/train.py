#!/usr/bin/python3
"""Trains the built-in tone-mapping network on the views tonegrid_views wrote and exports it.

  train.py TRAIN_DIR HELDOUT_DIR OUT_WEIGHTS [--minutes M | --steps N] [--seed S]

OUT_WEIGHTS is the float32 weight file the build turns into the embedded bundle
(lumagrid/models/default_weights.f32). See README.md for the task and the data.
"""

import argparse
import glob
import os
import random
import sys
import time

import cv2
import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tonegrid  # noqa: E402

RATIOS = (2.0, 4.0, 8.0, 16.0)


def load_views(directory):
    """Short frames (N x H x W x 3) and their targets for every ratio (N x ratios x H x W x 3),
    the targets cached beside the views."""
    paths = sorted(glob.glob(os.path.join(directory, "*.pfm")))
    frames = np.stack([tonegrid.read_pfm(p) for p in paths])
    cache = os.path.join(directory, "targets.npy")
    if os.path.exists(cache) and np.load(cache, mmap_mode="r").shape[0] == len(paths):
        return frames, np.load(cache)
    merge = cv2.createMergeMertens()
    targets = np.stack([np.stack([tonegrid.mertens_target(f, r, merge) for r in RATIOS])
                        for f in frames]).astype(np.float16)
    np.save(cache, targets)
    return frames, targets


def display(linear):
    # The display transform with a floor that keeps the gradient of the power finite at black.
    return torch.clamp(linear, min=1e-4) ** (1 / tonegrid.DISPLAY_GAMMA)


def evaluate(model, frames, targets):
    with torch.no_grad():
        scores = []
        for start in range(0, len(frames), 16):
            rgb = torch.from_numpy(frames[start:start + 16]).permute(0, 3, 1, 2)
            for j, r in enumerate(RATIOS):
                ratio = torch.full((rgb.shape[0],), r)
                out = model(rgb, rgb, ratio).permute(0, 2, 3, 1).numpy()
                for k in range(out.shape[0]):
                    scores.append(tonegrid.psnr(out[k], targets[start + k, j].astype(np.float32)))
    return float(np.mean(scores))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("train_dir")
    parser.add_argument("heldout_dir")
    parser.add_argument("out_weights")
    parser.add_argument("--minutes", type=float, default=50)
    # A step count instead of a time budget makes a run repeatable on machines of any speed.
    parser.add_argument("--steps", type=int, default=0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--batch", type=int, default=8)
    args = parser.parse_args()

    random.seed(args.seed)
    np.random.seed(args.seed)
    torch.manual_seed(args.seed)
    torch.set_num_threads(os.cpu_count() or 1)

    start = time.time()
    frames, targets = load_views(args.train_dir)
    held_frames, held_targets = load_views(args.heldout_dir)
    print(f"{len(frames)} training and {len(held_frames)} held-out views, "
          f"targets ready after {time.time() - start:.0f} s", flush=True)

    model = tonegrid.ToneGridNet()
    with torch.no_grad():
        # Start from the identity: the last layer predicts gain 1 and offset 0 everywhere.
        model.weights[-1].mul_(0.01)
    optimiser = torch.optim.Adam([p for p in model.parameters() if p.requires_grad], lr=1e-3)
    budget = args.minutes * 60
    train_start = time.time()
    step, running = 0, None
    def progress():
        if args.steps:
            return step / args.steps
        return (time.time() - train_start) / budget

    while progress() < 1:
        for group in optimiser.param_groups:
            group["lr"] = 1e-3 * 0.5 * (1 + np.cos(np.pi * progress())) + 1e-5
        pick = np.random.randint(0, len(frames), args.batch)
        which = np.random.randint(0, len(RATIOS), args.batch)
        rgb = torch.from_numpy(frames[pick]).permute(0, 3, 1, 2)
        target = torch.from_numpy(targets[pick, which].astype(np.float32)).permute(0, 3, 1, 2)
        flip = torch.from_numpy(np.random.rand(args.batch) < 0.5)
        rgb = torch.where(flip[:, None, None, None], rgb.flip(3), rgb)
        target = torch.where(flip[:, None, None, None], target.flip(3), target)
        ratio = torch.tensor([RATIOS[w] for w in which])

        out = model(rgb, rgb, ratio)
        # The mean of each view's log squared error: the mean PSNR that the evaluation reports,
        # which weighs the small errors of low ratios as much as the large ones of high ratios.
        mse = torch.mean((display(out) - display(target)) ** 2, dim=(1, 2, 3))
        loss = torch.mean(torch.log10(mse + 1e-6))
        optimiser.zero_grad()
        loss.backward()
        optimiser.step()
        step += 1
        running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
        if step % 50 == 0:
            line = f"step {step}  {time.time() - train_start:5.0f} s  train {-10 * running:.2f} dB"
            if step % 500 == 0:
                line += f"  held-out {evaluate(model, held_frames[:48], held_targets[:48]):.2f} dB"
            print(line, flush=True)
    model.export(args.out_weights)
    print(f"{step} steps in {time.time() - train_start:.0f} s; held-out "
          f"{evaluate(model, held_frames, held_targets):.2f} dB; wrote {args.out_weights}",
          flush=True)


if __name__ == "__main__":
    main()
