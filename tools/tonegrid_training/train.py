#!/usr/bin/python3
"""Trains the built-in tone-mapping network on the views tonegrid_views wrote and exports it.

See README.md for the task, the data and the command that produced the committed weights. The run
saves a checkpoint every few minutes (OUT_WEIGHTS.checkpoint by default) and, started again with
the same arguments, resumes from it; the checkpoint is removed once the weights are written.
"""

import argparse
import os
import random
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tonegrid  # noqa: E402
import view_data  # noqa: E402

RATIOS = (2.0, 4.0, 8.0, 16.0)
# Names the recipe of the targets: the fusion's settings and OpenCV's version, whose merge they
# come from. Raise the number whenever mertens_target changes what it makes.
TARGET_RECIPE = 1

# The clipping penalty: its weight against the log-MSE loss, and the linear level above which an
# output channel counts as over the top where the target's is not (a little under CLIP_LEVEL, so
# that the penalty starts before the display clips).
CLIP_WEIGHT = 10.0
CLIP_MARGIN_LEVEL = 0.98


def load_views(directory):
    """Short frames, their targets for every ratio and the digest of both (view_data.load_views),
    the targets cached beside the views."""
    import cv2  # Only the targets need OpenCV; a folder with cached targets still does.

    merge = cv2.createMergeMertens()
    return view_data.load_views(
        directory, RATIOS, lambda frame, r: tonegrid.mertens_target(frame, r, merge),
        f"mertens {TARGET_RECIPE} gamma {tonegrid.DISPLAY_GAMMA} opencv {cv2.__version__}")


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


def loss_terms(out_unclipped, target, clip_weight):
    """The training loss: the mean over the batch of log10 of each view's MSE in display space
    (the mean PSNR the evaluation reports, which weighs the small errors of low ratios as much as
    the large ones of high ratios), plus the clipping penalty: how far each channel goes over the
    top where the target's stays below it, which the MSE alone lets through on bright skies and
    sunlit walls because one display level is a small error there."""
    out = torch.clamp(out_unclipped, 0.0, 1.0)
    mse = torch.mean((display(out) - display(target)) ** 2, dim=(1, 2, 3))
    fit = torch.mean(torch.log10(mse + 1e-6))
    below = (target < tonegrid.CLIP_LEVEL).to(out.dtype)
    over = torch.clamp(out_unclipped - CLIP_MARGIN_LEVEL, min=0.0)
    return fit, clip_weight * torch.mean(below * over)


def parse_args():
    parser = argparse.ArgumentParser(
        description="Trains the built-in tone-mapping network and writes its float32 weights "
        "(lumagrid/models/default_weights.f32 for the built-in model).")
    parser.add_argument("train_dir", help="views written by tonegrid_views for training")
    parser.add_argument("heldout_dir", help="views the training never sees, for the progress lines")
    parser.add_argument("out_weights", help="the weight file to write")
    length = parser.add_mutually_exclusive_group()
    length.add_argument("--minutes", type=float, help="time budget (default 50)")
    # A step count instead of a time budget makes a run repeatable on machines of any speed.
    length.add_argument("--steps", type=int, help="a run of this many steps")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--batch", type=int, default=8)
    parser.add_argument("--lr", type=float, default=1e-3, help="peak learning rate")
    parser.add_argument("--init", help="start from these exported weights instead of random ones")
    parser.add_argument("--clip-weight", type=float, default=CLIP_WEIGHT,
                        help="weight of the clipping penalty (0 turns it off)")
    # On a busy machine one thread per process avoids threads waiting on each other.
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1,
                        help="PyTorch's threads (default: one per core)")
    parser.add_argument("--checkpoint", help="checkpoint file (default OUT_WEIGHTS.checkpoint)")
    parser.add_argument("--checkpoint-minutes", type=float, default=5,
                        help="minutes between checkpoints")
    args = parser.parse_args()
    if args.minutes is None and args.steps is None:
        args.minutes = 50
    if (args.steps is not None and args.steps <= 0) or (args.minutes is not None and
                                                        not args.minutes > 0):
        parser.error("the run needs a positive --steps or --minutes")
    if (args.batch <= 0 or args.threads <= 0 or not args.lr > 0 or args.clip_weight < 0 or
            not args.checkpoint_minutes > 0):
        parser.error("--batch, --threads, --lr and --checkpoint-minutes must be positive, "
                     "--clip-weight not negative")
    if args.init and not os.path.isfile(args.init):
        parser.error(f"--init {args.init}: no such file")
    out_dir = os.path.dirname(os.path.abspath(args.out_weights))
    if not os.path.isdir(out_dir):
        parser.error(f"{args.out_weights}: the folder {out_dir} does not exist")
    args.checkpoint = args.checkpoint or args.out_weights + ".checkpoint"
    return args


def run_settings(args, train_digest):
    """What a checkpoint must share with the run that resumes it."""
    return {"steps": args.steps, "minutes": args.minutes, "seed": args.seed, "batch": args.batch,
            "lr": args.lr, "init": args.init, "clip_weight": args.clip_weight,
            "views": train_digest}


def save_checkpoint(path, model, optimiser, state, settings):
    checkpoint = {"model": model.state_dict(), "optimiser": optimiser.state_dict(),
                  "settings": settings, "state": state,
                  "rng": (random.getstate(), np.random.get_state(), torch.get_rng_state())}
    view_data.replace_with(path, lambda f: torch.save(checkpoint, f))


def main():
    args = parse_args()
    random.seed(args.seed)
    np.random.seed(args.seed)
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)

    start = time.time()
    try:
        frames, targets, train_digest = load_views(args.train_dir)
        held_frames, held_targets, _ = load_views(args.heldout_dir)
    except view_data.ViewError as e:
        sys.exit(f"train.py: {e}")
    print(f"{len(frames)} training and {len(held_frames)} held-out views, "
          f"targets ready after {time.time() - start:.0f} s", flush=True)

    model = tonegrid.ToneGridNet()
    if args.init:
        try:
            model.load_exported(args.init)
        except ValueError as e:
            sys.exit(f"train.py: --init {e}")
    else:
        with torch.no_grad():
            # Start from the identity: the last layer predicts gain 1 and offset 0 everywhere.
            model.weights[-1].mul_(0.01)
    optimiser = torch.optim.Adam([p for p in model.parameters() if p.requires_grad], lr=args.lr)
    settings = run_settings(args, train_digest)
    state = {"step": 0, "running": None, "seconds": 0.0}
    if os.path.exists(args.checkpoint):
        saved = torch.load(args.checkpoint)
        if saved["settings"] != settings:
            sys.exit(f"train.py: {args.checkpoint} is from another run (settings "
                     f"{saved['settings']}, this run {settings}); remove it to start afresh")
        model.load_state_dict(saved["model"])
        optimiser.load_state_dict(saved["optimiser"])
        state = saved["state"]
        python_rng, numpy_rng, torch_rng = saved["rng"]
        random.setstate(python_rng)
        np.random.set_state(numpy_rng)
        torch.set_rng_state(torch_rng)
        print(f"resuming from {args.checkpoint} at step {state['step']}", flush=True)

    session_start = time.time()
    last_checkpoint = session_start

    def seconds():
        return state["seconds"] + time.time() - session_start

    def progress():
        if args.steps:
            return state["step"] / args.steps
        return seconds() / (args.minutes * 60)

    while progress() < 1:
        for group in optimiser.param_groups:
            group["lr"] = args.lr * 0.5 * (1 + np.cos(np.pi * progress())) + 1e-5
        pick = np.random.randint(0, len(frames), args.batch)
        which = np.random.randint(0, len(RATIOS), args.batch)
        rgb = torch.from_numpy(frames[pick]).permute(0, 3, 1, 2)
        target = torch.from_numpy(targets[pick, which].astype(np.float32)).permute(0, 3, 1, 2)
        flip = torch.from_numpy(np.random.rand(args.batch) < 0.5)
        rgb = torch.where(flip[:, None, None, None], rgb.flip(3), rgb)
        target = torch.where(flip[:, None, None, None], target.flip(3), target)
        ratio = torch.tensor([RATIOS[w] for w in which])

        fit, clip_penalty = loss_terms(model(rgb, rgb, ratio, clip=False), target,
                                       args.clip_weight)
        loss = fit + clip_penalty
        optimiser.zero_grad()
        loss.backward()
        optimiser.step()
        state["step"] += 1
        step, running = state["step"], state["running"]
        state["running"] = fit.item() if running is None else 0.98 * running + 0.02 * fit.item()
        if step % 50 == 0:
            line = (f"step {step}  {seconds():5.0f} s  train {-10 * state['running']:.2f} dB  "
                    f"clip penalty {clip_penalty.item():.4f}")
            if step % 500 == 0:
                line += f"  held-out {evaluate(model, held_frames[:48], held_targets[:48]):.2f} dB"
            print(line, flush=True)
        if time.time() - last_checkpoint > args.checkpoint_minutes * 60:
            state["seconds"] = seconds()
            session_start = last_checkpoint = time.time()
            save_checkpoint(args.checkpoint, model, optimiser, state, settings)
    model.export(args.out_weights)
    if os.path.exists(args.checkpoint):
        os.remove(args.checkpoint)
    print(f"{state['step']} steps in {seconds():.0f} s; held-out "
          f"{evaluate(model, held_frames, held_targets):.2f} dB; wrote {args.out_weights}",
          flush=True)


if __name__ == "__main__":
    main()
