#!/usr/bin/python3
"""Writes the fixtures of the test that the library runs the trained model as PyTorch does.

  make_fixtures.py WEIGHTS HELDOUT_DIR OUT_DIR

For a few held-out views, reduced to 128 x 96 and rounded to half floats (what the pipeline's
input texture holds): the view as "view_N.pfm" and the trained network's output for the whole
pipeline at ratios 4 and 16 as "view_N_ratio_R.pfm" (float32, no half-float rounding anywhere).
"""

import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tonegrid  # noqa: E402
import view_data  # noqa: E402

VIEWS = (5, 7)  # Held-out views: a rendered room and a view of a held-out panorama.
RATIOS = (4, 16)
WIDTH, HEIGHT = 128, 96


def pipeline_output(model, frame, hdr_ratio):
    """The pipeline's output for an H x W x 3 frame at its own size."""
    net_input = tonegrid.box_downsample(frame, tonegrid.NET_WIDTH, tonegrid.NET_HEIGHT)
    ratio = torch.tensor([tonegrid.pipeline_ratio(hdr_ratio)])
    with torch.no_grad():
        grid = model.predict_grid(torch.from_numpy(net_input).permute(2, 0, 1)[None], ratio)
        out = model.render(torch.from_numpy(frame).permute(2, 0, 1)[None], grid)
    return out[0].permute(1, 2, 0).numpy()


def main():
    if len(sys.argv) != 4 or sys.argv[1] in ("-h", "--help"):
        sys.exit(__doc__.strip())
    weights, heldout, out_dir = sys.argv[1:4]
    model = tonegrid.ToneGridNet()
    try:
        model.load_exported(weights)
        paths = view_data.view_paths(heldout)
        if len(paths) <= max(VIEWS):
            raise view_data.ViewError(f"{heldout}: {len(paths)} views; the fixtures take views "
                                      f"{VIEWS} of the held-out set")
        views = [view_data.read_pfm(paths[i]) for i in VIEWS]
    except (OSError, ValueError, view_data.ViewError) as e:
        sys.exit(f"make_fixtures.py: {e}")
    os.makedirs(out_dir, exist_ok=True)
    for n, view in enumerate(views):
        frame = tonegrid.box_downsample(view, WIDTH, HEIGHT).astype(np.float16).astype(np.float32)
        view_data.write_pfm(os.path.join(out_dir, f"view_{n}.pfm"), frame)
        for r in RATIOS:
            view_data.write_pfm(os.path.join(out_dir, f"view_{n}_ratio_{r}.pfm"),
                                pipeline_output(model, frame, r))


if __name__ == "__main__":
    main()
