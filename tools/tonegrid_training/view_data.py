"""The views tonegrid_views writes and the fusion targets made from them, cached beside the views.

Needs only NumPy: the training, the evaluation and the fixtures share it, and its test runs in the
project's test command. The targets of a folder are cached in "targets.npy" with the digest of
everything they derive from (every view's name and bytes, the ratios, the target function's
version) in "targets.digest"; a folder whose views or target recipe changed gets new targets, even
when it holds as many views as before.
"""

import glob
import hashlib
import os
import tempfile

import numpy as np

VIEW_LIST = "views.txt"  # Written by tonegrid_views: one line per view, its file name first.
TARGET_CACHE = "targets.npy"
TARGET_DIGEST = "targets.digest"


class ViewError(Exception):
    """A folder of views that cannot be used, with the reason."""


def read_pfm(path):
    """An H x W x channels float32 image from a PFM file, top row first."""
    try:
        with open(path, "rb") as f:
            kind = f.readline().strip()
            width, height = map(int, f.readline().split())
            scale = float(f.readline())
            data = np.frombuffer(f.read(), "<f4" if scale < 0 else ">f4")
    except (OSError, ValueError) as e:
        raise ViewError(f"{path}: not a readable PFM image ({e})") from None
    channels = {b"PF": 3, b"Pf": 1}.get(kind)
    if channels is None or width <= 0 or height <= 0 or data.size != width * height * channels:
        raise ViewError(f"{path}: not a PFM image of the size its header gives")
    return np.flipud(data.reshape(height, width, channels)).astype(np.float32)


def write_pfm(path, image):
    h, w = image.shape[:2]
    with open(path, "wb") as f:
        f.write(b"PF\n%d %d\n-1\n" % (w, h))
        f.write(np.ascontiguousarray(np.flipud(image), "<f4").tobytes())


def view_paths(directory):
    """The views of `directory`: those its view list names when it has one (a folder rewritten
    with fewer views may still hold older files), otherwise every PFM file, in name order."""
    if not os.path.isdir(directory):
        raise ViewError(f"{directory}: no such folder")
    listing = os.path.join(directory, VIEW_LIST)
    if os.path.exists(listing):
        with open(listing) as f:
            names = [line.split()[0] for line in f if line.strip() and not line.startswith("#")]
        paths = [os.path.join(directory, n) for n in names]
    else:
        paths = sorted(glob.glob(os.path.join(directory, "*.pfm")))
    if not paths:
        raise ViewError(f"{directory}: no views (no {VIEW_LIST} entries or *.pfm files)")
    return paths


def read_views(directory):
    """The views as N x H x W x 3 and the digest of their names and bytes; all views must be
    RGB of one size."""
    digest = hashlib.sha256()
    frames = []
    for path in view_paths(directory):
        frame = read_pfm(path)
        if frame.shape[2] != 3:
            raise ViewError(f"{path}: a one-channel image; views are RGB")
        if frames and frame.shape != frames[0].shape:
            raise ViewError(f"{path}: {frame.shape[1]} x {frame.shape[0]}, but the folder's first "
                            f"view is {frames[0].shape[1]} x {frames[0].shape[0]}; views of one "
                            f"folder must share a size")
        digest.update(os.path.basename(path).encode() + b"\0")
        digest.update(frame.tobytes())
        frames.append(frame)
    return np.stack(frames), digest


def load_views(directory, ratios, make_target, target_version):
    """Short frames (N x H x W x 3), targets (N x ratios x H x W x 3, float16) and the digest
    they are cached under (hexadecimal), the targets taken from the folder's cache when its
    digest matches, otherwise made with make_target(frame, ratio) and cached. `target_version`
    names the recipe of make_target: change it whenever the targets it makes change."""
    frames, digest = read_views(directory)
    digest.update(repr((tuple(float(r) for r in ratios), target_version)).encode())
    key = digest.hexdigest()
    cache = os.path.join(directory, TARGET_CACHE)
    key_file = os.path.join(directory, TARGET_DIGEST)
    if os.path.exists(cache) and os.path.exists(key_file):
        with open(key_file) as f:
            if f.read().strip() == key:
                return frames, np.load(cache), key
    targets = np.stack([np.stack([make_target(f, r) for r in ratios])
                        for f in frames]).astype(np.float16)
    # The digest goes last and each file is replaced whole, so that an interrupted write leaves
    # no cache that looks valid.
    if os.path.exists(key_file):
        os.remove(key_file)
    replace_with(cache, lambda f: np.save(f, targets))
    replace_with(key_file, lambda f: f.write((key + "\n").encode()))
    return frames, targets, key


def replace_with(path, write):
    """Writes a file of its own beside `path` with write(binary file) and puts it in its place, so
    that a run stopped while writing leaves the previous file whole. Two runs may fill one folder's
    cache at once (a training beside an evaluation, say): with a shared temporary name one would
    move the other's half-written file into place."""
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(path) or ".",
                                     prefix=os.path.basename(path) + ".")
    try:
        with os.fdopen(fd, "wb") as f:
            write(f)
        umask = os.umask(0)  # Read it back: the cache gets the mode any new file would.
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException:
        os.remove(temporary)
        raise
