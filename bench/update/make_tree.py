#!/usr/bin/env python3
"""Writes the benchmark's reference installation: a seeded tree of a few
thousand files, about 630 MB, text and binary mixed, shaped like a CAD
product's folder (executables, libraries, plug-ins, data, help). The same
seed gives the same bytes on every machine.

Usage: make_tree.py FOLDER [--seed N] [--files N] [--megabytes N]
"""
import argparse
import hashlib
import os
import random

FOLDERS = [
    "bin", "bin/platforms", "lib", "lib/codecs", "lib/solvers", "plugins/import", "plugins/export",
    "plugins/cam", "plugins/render", "data/materials", "data/machines", "data/fonts", "data/templates",
    "help/en", "help/de", "help/fr", "help/en/images", "examples/parts", "examples/assemblies",
    "translations", "scripts", "resources/icons", "resources/styles", "licenses",
]
TEXT_EXT = [".txt", ".xml", ".ini", ".html", ".py", ".json", ".csv"]
BINARY_EXT = [".so", ".dat", ".bin", ".db", ".pak", ".png"]


def pools(seed):
    """One block of random bytes and one of word text; files are slices of them.
    Deflate only looks back 32 KiB, so slices of one pool stay as
    (in)compressible as the pool itself."""
    binary = hashlib.shake_128(b"fetchwell-bench-%d" % seed).digest(48 << 20)
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyz"
    words = ["".join(rng.choice(letters) for _ in range(rng.randint(2, 11))) for _ in range(3000)]
    weights = [1.0 / (rank + 1) for rank in range(len(words))]
    lines = []
    size = 0
    while size < (12 << 20):
        line = " ".join(rng.choices(words, weights, k=rng.randint(6, 16)))
        lines.append(line)
        size += len(line) + 1
    return binary, ("\n".join(lines) + "\n").encode()


def slice_of(pool, rng, length):
    start = rng.randrange(0, len(pool) - length) if length < len(pool) else 0
    return pool[start:start + length]


def file_sizes(rng, count, total):
    """Mostly small files, some medium ones, a few large ones, scaled to total bytes."""
    sizes = []
    for i in range(count):
        kind = rng.random()
        if kind < 0.86:
            sizes.append(rng.randint(512, 48 << 10))
        elif kind < 0.985:
            sizes.append(rng.randint(64 << 10, 2 << 20))
        else:
            sizes.append(rng.randint(3 << 20, 12 << 20))
    scale = total / sum(sizes)
    return [max(1, int(s * scale)) for s in sizes]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--seed", type=int, default=20270101)
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--megabytes", type=int, default=630)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    binary, text = pools(args.seed)
    root = args.folder
    os.makedirs(root)
    for folder in FOLDERS:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    with open(os.path.join(root, "Quarrix"), "w") as f:
        f.write("#!/bin/sh\n# Benchmark stand-in for the product's executable.\nexit 0\n")
    os.chmod(os.path.join(root, "Quarrix"), 0o755)

    for i, size in enumerate(file_sizes(rng, args.files - 1, args.megabytes * 1000 * 1000)):
        folder = rng.choice(FOLDERS)
        as_text = rng.random() < 0.5
        ext = rng.choice(TEXT_EXT if as_text else BINARY_EXT)
        path = os.path.join(root, folder, "f%04d%s" % (i, ext))
        data = slice_of(text if as_text else binary, rng, size)
        executable = ext == ".so" or (folder == "bin" and not as_text)
        if executable:
            data = b"\x7fELF" + data[4:]
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o755 if executable else 0o644)


if __name__ == "__main__":
    main()
