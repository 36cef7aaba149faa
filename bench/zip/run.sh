#!/usr/bin/env bash
# Times Fetchwell's zip extraction and creation against unzip and zip on a
# generated package of a few thousand files and a few hundred MB.
#   bench/zip/run.sh [build folder] [work folder]
# The build folder must hold a configured Fetchwell build; the bench program
# is built there.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$repo/build/default}
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/fw-zipbench-XXXXXX")}
files_small=${FILES_SMALL:-3000}   # 1-64 KiB each
files_large=${FILES_LARGE:-40}     # 4-8 MiB each

mkdir -p "$work"
cmake --build "$build" -j2 --target fetchwell-zipbench >/dev/null
bench="$build/bench/zip/fetchwell-zipbench"

# The package: text-like files that compress, and binary-like ones that do not.
src="$work/src"
if [ ! -d "$src" ]; then
  mkdir -p "$src"
  python3 - "$src" "$files_small" "$files_large" <<'PY'
import os, random, sys
root, small, large = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(42)
words = [bytes(rng.choice(b"abcdefghij klmnop") for _ in range(rng.randint(2, 9))) for _ in range(500)]
for i in range(small):
    folder = os.path.join(root, f"mod{i % 37}", f"part{i % 11}")
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(1024, 64 * 1024)
    if i % 3:
        data = b" ".join(rng.choice(words) for _ in range(size // 5))[:size]
    else:
        data = os.urandom(size)
    with open(os.path.join(folder, f"file{i}.dat"), "wb") as f:
        f.write(data)
for i in range(large):
    folder = os.path.join(root, "bin")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"big{i}.so"), "wb") as f:
        f.write(os.urandom(rng.randint(4, 8) << 20))
    os.chmod(os.path.join(folder, f"big{i}.so"), 0o755)
PY
fi
(cd "$src" && rm -f "$work/package.zip" && zip -r -q -6 "$work/package.zip" .)

echo "package: $(find "$src" -type f | wc -l) files, $(du -sh "$src" | cut -f1) on disk," \
  "zip $(du -h "$work/package.zip" | cut -f1)"

measure() {  # label, command...
  local label=$1
  shift
  sync
  /usr/bin/time -f "$label: %e s elapsed, %U s user, %S s system, %M KB max resident" "$@" >/dev/null
}

for round in 1 2; do
  rm -rf "$work/out-fw" "$work/out-unzip" "$work/fw.zip" "$work/zip.zip"
  measure "round $round extract  fetchwell " "$bench" extract "$work/package.zip" "$work/out-fw"
  measure "round $round extract  unzip -o  " unzip -o -q "$work/package.zip" -d "$work/out-unzip"
  # Extracting over an existing installation, the updater's usual case.
  measure "round $round re-extract fetchwell" "$bench" extract "$work/package.zip" "$work/out-fw"
  measure "round $round re-extract unzip -o " unzip -o -q "$work/package.zip" -d "$work/out-unzip"
  measure "round $round create   fetchwell " "$bench" create "$src" "$work/fw.zip"
  measure "round $round create   zip -r -0 " bash -c "cd '$src' && zip -r -0 -q '$work/zip.zip' ."
done
diff -r "$work/out-fw" "$work/out-unzip" && echo "extracted trees are identical"
unzip -tqq "$work/fw.zip" && echo "fetchwell zip passes unzip -t"
echo "sizes: fetchwell $(stat -c %s "$work/fw.zip") bytes, zip -0 $(stat -c %s "$work/zip.zip") bytes"
echo "work folder: $work (remove it when done)"
