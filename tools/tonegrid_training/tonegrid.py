"""The tone-mapping network and its full-resolution render, in PyTorch, as the library runs them.

Shared by the training, the evaluation and the export. The arithmetic follows the library: the
network of the built-in bundle (HDR-ratio luma model, 12 layers, TensorFlow weight layout), the
fixed guide curve read through its 1024-texel table, texel-centre trilinear slicing of the grid
with clamp to edge, and the gain limits of the render pass.
"""

import math

import numpy as np
import torch
import torch.nn.functional as F

LUMA_WEIGHTS = (0.298828, 0.586914, 0.114258)
MAX_INPUT_VALUE = 12.0  # The clamp of the long exposure's luma in the fourth input channel.
MIN_GAIN, MAX_GAIN = 0.03, 30.0
MIN_HDR_RATIO, MAX_HDR_RATIO = 0.03, 30.0
NET_HEIGHT, NET_WIDTH = 192, 256
GRID_WIDTH, GRID_HEIGHT, GRID_DEPTH = 16, 12, 8
GUIDE_MIN, GUIDE_RANGE, GUIDE_SAMPLES = -4.0, 8.0, 1024
DISPLAY_GAMMA = 2.2

# The guide's knots (shift, slope); fixed, not learned.
GUIDE_SHIFTS = (-0.0162316, 0.0876452, 0.0468936, 0.0469087, 0.16494, 0.169144, 0.164914,
                0.334212, 0.360981, 0.405427, 0.502623, 0.575053, 0.885823, 0.671998, 0.769934,
                0.999969)
GUIDE_SLOPES = (2.25449, -0.186903, -0.379064, -0.2704, -0.319922, -0.316523, -0.369912,
                -0.101489, -0.0773433, -0.0764348, 0.00916764, -0.0714771, -0.0203038, 0.119247,
                0.00883032, 0.0515244)

# (family, kernel, stride, inputs, outputs, relu, has biases) in execution order; fully-connected
# layers have kernel and stride 0. The fusion layer (last "local") takes the last fc output as its
# bias.
LAYERS = (
    ("splat", 3, 2, 4, 8, True, True),
    ("splat", 3, 2, 8, 16, True, True),
    ("splat", 3, 2, 16, 32, True, True),
    ("splat", 3, 2, 32, 64, True, True),
    ("global", 3, 2, 64, 64, True, True),
    ("global", 3, 2, 64, 64, True, True),
    ("fc", 0, 0, 768, 256, True, True),
    ("fc", 0, 0, 256, 128, True, True),
    ("fc", 0, 0, 128, 64, False, True),
    ("local", 3, 1, 64, 64, True, True),
    ("local", 3, 1, 64, 64, True, False),
    ("prediction", 1, 1, 64, 2 * GRID_DEPTH, False, True),
)


def guide_table():
    """The guide-curve texture's 1024 values: the curve at the texel centres, summed in knot
    order in single precision."""
    table = np.zeros(GUIDE_SAMPLES, np.float32)
    bin_size = np.float32(GUIDE_RANGE) / np.float32(GUIDE_SAMPLES)
    first = bin_size * np.float32(0.5) + np.float32(GUIDE_MIN)
    for i in range(GUIDE_SAMPLES):
        x = first + bin_size * np.float32(i)
        total = np.float32(0)
        for shift, slope in zip(GUIDE_SHIFTS, GUIDE_SLOPES):
            total = np.float32(total + np.float32(slope) * max(x - np.float32(shift), np.float32(0)))
        table[i] = total
    return table


def luma(rgb):
    """Luma of N x 3 x H x W linear RGB."""
    w = LUMA_WEIGHTS
    return w[0] * rgb[:, 0] + w[1] * rgb[:, 1] + w[2] * rgb[:, 2]


def pipeline_ratio(hdr_ratio):
    """The ratio the network and the permute see for a ratio the host passes."""
    return max(1.0, min(max(hdr_ratio, MIN_HDR_RATIO), MAX_HDR_RATIO))


def linear_taps(u, size):
    """Indices and weight of linear filtering at normalised coordinate u over `size` texels,
    clamped to the edge."""
    x = u * size - 0.5
    fl = torch.floor(x)
    f = x - fl
    i0 = fl.long().clamp(0, size - 1)
    i1 = (fl.long() + 1).clamp(0, size - 1)
    return i0, i1, f


class ToneGridNet(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.weights = torch.nn.ParameterList()
        self.biases = torch.nn.ParameterList()
        for family, k, _, cin, cout, _, has_bias in LAYERS:
            shape = (cin, cout) if family == "fc" else (cout, cin, k, k)
            fan_in = cin if family == "fc" else cin * k * k
            self.weights.append(torch.nn.Parameter(torch.randn(shape) * math.sqrt(2.0 / fan_in)))
            self.biases.append(torch.nn.Parameter(torch.zeros(cout), requires_grad=has_bias))
        self.register_buffer("guide", torch.from_numpy(guide_table()))

    @staticmethod
    def conv(x, w, b, stride):
        k = w.shape[-1]
        if stride == 2:
            # A stride-2 layer pads nothing before the first row and column; reads past the end
            # see zeros.
            x = F.pad(x, (0, 1, 0, 1))
            return F.conv2d(x, w, b, stride=2)
        return F.conv2d(x, w, b, stride=1, padding=(k - 1) // 2)

    def predict_grid(self, net_input, ratio):
        """`net_input` N x 3 x 192 x 256 RGB, `ratio` N pipeline ratios (>= 1). Returns the grid
        as N x depth x 2 x 12 x 16 (gain, offset) with the ratio mapping applied."""
        long_luma = torch.clamp(luma(net_input) * ratio[:, None, None], max=MAX_INPUT_VALUE)
        x = torch.cat([net_input, long_luma[:, None]], 1)
        splat = global_out = local = None
        for i, (family, k, stride, _, _, relu, _) in enumerate(LAYERS):
            w, b = self.weights[i], self.biases[i]
            if family == "splat":
                x = self.conv(x, w, b, stride)
                x = F.relu(x) if relu or i == 0 else x
                splat = x
            elif family == "global":
                x = self.conv(x, w, b, stride)
                x = F.relu(x) if relu else x
            elif family == "fc":
                if x.dim() == 4:
                    x = x.permute(0, 2, 3, 1).reshape(x.shape[0], -1)  # HWC order.
                x = x @ w + b
                x = F.relu(x) if relu else x
                global_out = x
            elif family == "local":
                source = splat if local is None else local
                if i == len(LAYERS) - 2:  # The fusion.
                    x = F.relu(self.conv(source, w, None, stride) + global_out[:, :, None, None])
                else:
                    x = self.conv(source, w, b, stride)
                    x = F.relu(x) if relu else x
                local = x
            else:
                x = self.conv(x, w, b, stride)
        n = x.shape[0]
        grid = x.reshape(n, GRID_DEPTH, 2, GRID_HEIGHT, GRID_WIDTH)
        scale = grid[:, :, 0] * (ratio[:, None, None, None] - 1) + 1
        return torch.stack([scale, grid[:, :, 1]], 2)

    def guide_value(self, l):
        i0, i1, f = linear_taps((l - GUIDE_MIN) / GUIDE_RANGE, GUIDE_SAMPLES)
        return (1 - f) * self.guide[i0] + f * self.guide[i1]

    def render(self, rgb, grid, clip=True):
        """Slices `grid` at every pixel of `rgb` (N x 3 x H x W) and applies the gain; without
        `clip` the output is left unclipped (the training penalises what would clip)."""
        n, _, h, w = rgb.shape
        l = luma(rgb)
        g = self.guide_value(l)
        u = (torch.arange(w, dtype=rgb.dtype) + 0.5) / w
        v = (torch.arange(h, dtype=rgb.dtype) + 0.5) / h
        x0, x1, fx = linear_taps(u, GRID_WIDTH)
        y0, y1, fy = linear_taps(v, GRID_HEIGHT)
        z0, z1, fz = linear_taps(g, GRID_DEPTH)
        # grid: N x D x 2 x GH x GW -> N x (D * GH * GW) x 2 for gathers by flat cell index.
        cells = grid.permute(0, 1, 3, 4, 2).reshape(n, -1, 2)
        affine = 0
        for zi, wz in ((z0, 1 - fz), (z1, fz)):
            for yi, wy in ((y0, 1 - fy), (y1, fy)):
                for xi, wx in ((x0, 1 - fx), (x1, fx)):
                    index = (zi * GRID_HEIGHT + yi[None, :, None]) * GRID_WIDTH + xi[None, None, :]
                    texel = torch.gather(cells, 1, index.reshape(n, -1, 1).expand(-1, -1, 2))
                    weight = wz * (wy[None, :, None] * wx[None, None, :])
                    affine = affine + weight.reshape(n, -1, 1) * texel
        affine = affine.reshape(n, h, w, 2)
        luma_out = affine[..., 0] * l + affine[..., 1]
        gain = torch.clamp(luma_out / (l + 1e-6), MIN_GAIN, MAX_GAIN)
        out = rgb * gain[:, None]
        return torch.clamp(out, 0.0, 1.0) if clip else out

    def forward(self, rgb, net_input, ratio, clip=True):
        return self.render(rgb, self.predict_grid(net_input, ratio), clip)

    def export(self, path):
        """Writes every layer's weights (HWIO, or [in, out]) and then its biases when it has
        them, little-endian float32, in execution order."""
        with open(path, "wb") as out:
            for i, (family, *_, has_bias) in enumerate(LAYERS):
                w = self.weights[i].detach()
                if family != "fc":
                    w = w.permute(2, 3, 1, 0)  # OIHW -> HWIO.
                out.write(w.contiguous().numpy().astype("<f4").tobytes())
                if has_bias:
                    out.write(self.biases[i].detach().numpy().astype("<f4").tobytes())

    def load_exported(self, path):
        """Reads weights written by export; ValueError when the file holds another number of
        values than the network takes."""
        data = np.fromfile(path, "<f4")
        needed = sum((cin * cout if family == "fc" else k * k * cin * cout) +
                     (cout if has_bias else 0)
                     for family, k, _, cin, cout, _, has_bias in LAYERS)
        if data.size != needed:
            raise ValueError(f"{path}: {data.size} values, the network takes {needed}")
        at = 0

        def take(count):
            nonlocal at
            block = torch.from_numpy(data[at:at + count].copy())
            at += count
            return block

        for i, (family, k, _, cin, cout, _, has_bias) in enumerate(LAYERS):
            if family == "fc":
                self.weights[i].data = take(cin * cout).reshape(cin, cout)
            else:
                hwio = take(k * k * cin * cout).reshape(k, k, cin, cout)
                self.weights[i].data = hwio.permute(3, 2, 0, 1).contiguous()
            if has_bias:
                self.biases[i].data = take(cout)


def box_downsample(rgb, width, height):
    """The image processor's separable box reduction with its nearest taps (ceil(in / out) per
    output pixel, centred), horizontally then vertically, clamped to [0, 1]. `rgb` is H x W x 3."""

    def taps(n_in, n_out):
        n = math.ceil(n_in / n_out)
        step = 1.0 / n_in
        index = np.zeros((n_out, n), np.int64)
        for o in range(n_out):
            u = (o + 0.5) / n_out + (0.5 - 0.5 * n) * step
            for k in range(n):
                index[o, k] = min(max(math.floor(u * n_in), 0), n_in - 1)
                u += step
        return index

    h_index = taps(rgb.shape[1], width)
    horizontal = rgb[:, h_index].astype(np.float32).sum(2) / np.float32(h_index.shape[1])
    v_index = taps(rgb.shape[0], height)
    out = horizontal[v_index].sum(1) / np.float32(v_index.shape[1])
    return np.clip(out, 0, 1).astype(np.float32)


def to_display(linear):
    return np.clip(linear, 0, 1) ** (1 / DISPLAY_GAMMA)


def mertens_target(short, ratio, merge):
    """Exposure fusion of the short frame and the long one (r x short, clipped), both shown with
    gamma 1/2.2, taken back to linear and clipped to [0, 1]. Float input scaled to 0..255 keeps
    the fusion free of 8-bit quantisation."""
    frames = [np.ascontiguousarray(to_display(short) * 255, np.float32),
              np.ascontiguousarray(to_display(np.minimum(short * ratio, 1)) * 255, np.float32)]
    fused = merge.process(frames)
    return (np.clip(fused, 0, 1) ** DISPLAY_GAMMA).astype(np.float32)


# A channel clips where it would show at the top 8-bit display level.
CLIP_LEVEL = (254.5 / 255) ** DISPLAY_GAMMA


def clip_shares(out, target):
    """Per channel, how much more of the image `out` clips on than `target` does: the difference
    of the shares of pixels at CLIP_LEVEL or above (0.05 is 5 % of the pixels)."""
    return [float(np.mean(out[..., c] >= CLIP_LEVEL) - np.mean(target[..., c] >= CLIP_LEVEL))
            for c in range(3)]


def clip_excess(out, target):
    """How much more of the image any one channel of `out` clips on than the same channel of
    `target` does (the largest of clip_shares)."""
    return max(clip_shares(out, target))


def psnr(a, b):
    mse = float(np.mean((to_display(a) - to_display(b)) ** 2))
    return 10 * math.log10(1 / max(mse, 1e-12))
