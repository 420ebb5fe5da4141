#!/usr/bin/python3
"""Tests of the views' target cache: new views at an equal count get new targets, and folders
that cannot be used are refused with the reason."""

import os
import sys
import tempfile
import threading
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import view_data  # noqa: E402

RATIOS = (2.0, 8.0)


def write_views(directory, seed, count, size=(12, 16)):
    """`count` random views and a view list, as tonegrid_views writes them."""
    rng = np.random.default_rng(seed)
    with open(os.path.join(directory, view_data.VIEW_LIST), "w") as listing:
        for i in range(count):
            name = f"{i:04d}.pfm"
            view_data.write_pfm(os.path.join(directory, name),
                                rng.random((*size, 3), dtype=np.float32))
            listing.write(f"{name} seed {seed}\n")


class Recipe:
    """A cheap stand-in for the fusion that counts its calls."""

    def __init__(self, gamma):
        self.gamma, self.calls = gamma, 0

    def __call__(self, frame, ratio):
        self.calls += 1
        return np.minimum(frame * ratio, 1) ** self.gamma


def expected(frames, recipe):
    return np.stack([[recipe(f, r) for r in RATIOS] for f in frames]).astype(np.float16)


class TargetCacheTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def test_targets_follow_the_views_and_the_recipe(self):
        recipe = Recipe(0.5)
        write_views(self.path, seed=1, count=3)
        frames, first, _ = view_data.load_views(self.path, RATIOS, recipe, "v1")
        self.assertEqual(first.shape, (3, len(RATIOS), 12, 16, 3))
        np.testing.assert_array_equal(first, expected(frames, Recipe(0.5)))

        calls = recipe.calls
        _, cached, _ = view_data.load_views(self.path, RATIOS, recipe, "v1")
        self.assertEqual(recipe.calls, calls, "unchanged views must come from the cache")
        np.testing.assert_array_equal(cached, first)

        # Another seed, the same count: the cache must not be reused.
        write_views(self.path, seed=2, count=3)
        frames, second, _ = view_data.load_views(self.path, RATIOS, recipe, "v1")
        np.testing.assert_array_equal(second, expected(frames, Recipe(0.5)))
        self.assertFalse(np.array_equal(second, first))

        # A new recipe for the same views, and other ratios.
        _, third, _ = view_data.load_views(self.path, RATIOS, Recipe(0.7), "v2")
        np.testing.assert_array_equal(third, expected(frames, Recipe(0.7)))
        _, fourth, _ = view_data.load_views(self.path, (4.0, 16.0), recipe, "v1")
        self.assertFalse(np.array_equal(fourth[:, 0], second[:, 0]))

    def test_two_runs_may_fill_one_cache_at_once(self):
        # Both runs make their targets, then both put their cache in place before either goes on.
        write_views(self.path, seed=1, count=3)
        meet = threading.Barrier(2, timeout=10)
        replace = os.replace

        def replace_together(source, destination):
            if destination.endswith(view_data.TARGET_CACHE):
                meet.wait()
            replace(source, destination)

        results, errors = [], []

        def run():
            try:
                results.append(view_data.load_views(self.path, RATIOS, Recipe(0.5), "v1")[1])
            except Exception as e:  # Reported below, from the test's own thread.
                errors.append(e)

        os.replace = replace_together
        try:
            runs = [threading.Thread(target=run) for _ in range(2)]
            for r in runs:
                r.start()
            for r in runs:
                r.join()
        finally:
            os.replace = replace
        self.assertEqual(errors, [])
        recipe = Recipe(0.5)
        frames, cached, _ = view_data.load_views(self.path, RATIOS, recipe, "v1")
        self.assertEqual(recipe.calls, 0, "the cache both runs wrote must be valid")
        for targets in results + [cached]:
            np.testing.assert_array_equal(targets, expected(frames, Recipe(0.5)))
        self.assertEqual(sorted(os.listdir(self.path)),
                         sorted(["0000.pfm", "0001.pfm", "0002.pfm", view_data.VIEW_LIST,
                                 view_data.TARGET_CACHE, view_data.TARGET_DIGEST]))

    def test_the_view_list_names_the_views(self):
        # A folder rewritten with fewer views keeps the older files; only the listed ones count.
        write_views(self.path, seed=1, count=5)
        write_views(self.path, seed=2, count=2)
        frames, targets, _ = view_data.load_views(self.path, RATIOS, Recipe(0.5), "v1")
        self.assertEqual(len(frames), 2)
        self.assertEqual(len(targets), 2)

    def test_unusable_folders_are_refused_with_the_reason(self):
        os.mkdir(os.path.join(self.path, "empty"))
        mixed = os.path.join(self.path, "mixed")
        os.mkdir(mixed)
        write_views(mixed, seed=1, count=2)
        view_data.write_pfm(os.path.join(mixed, "0001.pfm"), np.zeros((8, 8, 3), np.float32))
        broken = os.path.join(self.path, "broken")
        os.mkdir(broken)
        with open(os.path.join(broken, "0000.pfm"), "wb") as f:
            f.write(b"PF\n16 12\n-1\n" + bytes(100))
        cases = (("missing", "no such folder"), ("empty", "no views"),
                 ("mixed", "must share a size"), ("broken", "not a PFM image"))
        for folder, reason in cases:
            with self.subTest(folder=folder):
                with self.assertRaisesRegex(view_data.ViewError, reason):
                    view_data.load_views(os.path.join(self.path, folder), RATIOS, Recipe(0.5),
                                         "v1")


if __name__ == "__main__":
    unittest.main()
