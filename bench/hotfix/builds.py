"""The three builds of the hotfix benchmark, made from bench/update's seeded tree:

  base        the installed build: make_tree.py's tree (same generator, same seed)
  hotfix      the base with a share of its files changed (3 %) and a few added
  everything  the hotfix with every file's content changed, names kept

Changed files get fresh slices of make_tree.py's pools, of about the same size
and kind, so they compress as the originals do. The same seed gives the same
bytes on every machine.
"""
import os
import random
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_TREE = os.path.join(os.path.dirname(HERE), "update", "make_tree.py")

# Not changed by the hotfix: the product's executable and the version text,
# which every build rewrites on its own.
KEPT = ("Quarrix", "version.txt")


def make_tree_module():
    """bench/update's generator, for its pools and folder names."""
    folder = os.path.dirname(MAKE_TREE)
    if folder not in sys.path:
        sys.path.insert(0, folder)
    import make_tree
    return make_tree


def files_below(root):
    """Relative paths of the regular files below root, sorted (the order seeds depend on)."""
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def fresh_content(tree_module, pools, rng, path, size):
    """New bytes of the same kind as path: text for text names, random bytes otherwise."""
    binary, text = pools
    as_text = os.path.splitext(path)[1] in tree_module.TEXT_EXT
    return tree_module.slice_of(text if as_text else binary, rng, max(1, size))


def rewrite(tree_module, pools, rng, root, relative, size):
    path = os.path.join(root, relative)
    mode = os.stat(path).st_mode & 0o777
    with open(path, "rb") as f:
        head = f.read(4)
    data = fresh_content(tree_module, pools, rng, relative, size)
    # Executables and libraries stay what they were.
    if head == b"\x7fELF":
        data = b"\x7fELF" + data[4:]
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def write_version(root, line):
    with open(os.path.join(root, "version.txt"), "w") as f:
        f.write(line + "\n")


def make_base(folder, seed, files, megabytes):
    subprocess.run([sys.executable, MAKE_TREE, folder, "--seed", str(seed), "--files", str(files),
                    "--megabytes", str(megabytes)], check=True)
    write_version(folder, "Quarrix Designer V12 build 2027-01-01")


def make_hotfix(base, folder, seed, changed_share, added):
    """Copies base and changes round(share x files) of them, then adds `added` new files.
    Returns (changed, added) relative paths."""
    tree = make_tree_module()
    pools = tree.pools(seed)
    rng = random.Random(seed + 1)
    shutil.copytree(base, folder, symlinks=True)
    candidates = [p for p in files_below(folder) if p not in KEPT]
    count = max(1, round(changed_share * len(candidates)))
    changed = sorted(rng.sample(candidates, count))
    for relative in changed:
        size = os.path.getsize(os.path.join(folder, relative))
        rewrite(tree, pools, rng, folder, relative, int(size * rng.uniform(0.9, 1.1)))
    new_files = []
    for i in range(added):
        relative = os.path.join(rng.choice(tree.FOLDERS), "hotfix%02d%s" % (i, rng.choice(tree.BINARY_EXT)))
        path = os.path.join(folder, relative)
        with open(path, "wb") as f:
            f.write(fresh_content(tree, pools, rng, relative, rng.randint(4 << 10, 256 << 10)))
        os.chmod(path, 0o644)
        new_files.append(relative)
    write_version(folder, "Quarrix Designer V12 build 2027-01-15 hotfix 1")
    return changed, new_files


def make_everything(source, folder, seed):
    """Copies source and gives every file new content of about its size."""
    tree = make_tree_module()
    pools = tree.pools(seed)
    rng = random.Random(seed + 2)
    shutil.copytree(source, folder, symlinks=True)
    for relative in files_below(folder):
        if relative in KEPT:
            continue
        size = os.path.getsize(os.path.join(folder, relative))
        rewrite(tree, pools, rng, folder, relative, int(size * rng.uniform(0.9, 1.1)))
    with open(os.path.join(folder, "Quarrix"), "a") as f:
        f.write("# build 2027-02-01\n")
    write_version(folder, "Quarrix Designer V12 build 2027-02-01")


def zip_tree(tree, package):
    """Deflated package of a tree, as bench/update makes its own (written under a temporary name)."""
    os.makedirs(os.path.dirname(package), exist_ok=True)
    temporary = package + ".tmp"
    if os.path.exists(temporary):
        os.unlink(temporary)
    subprocess.run(["zip", "-q", "-r", "-6", "-X", temporary, "."], cwd=tree, check=True)
    os.rename(temporary, package)


def changed_entries(old_package, new_package):
    """The entries of new_package that old_package lacks or holds with other content,
    as (their count, the package's entry count, their compressed bytes)."""
    with zipfile.ZipFile(old_package) as old, zipfile.ZipFile(new_package) as new:
        before = {i.filename: (i.CRC, i.file_size) for i in old.infolist()}
        entries = new.infolist()
        differing = [i for i in entries if before.get(i.filename) != (i.CRC, i.file_size)]
    return len(differing), len(entries), sum(i.compress_size for i in differing)
