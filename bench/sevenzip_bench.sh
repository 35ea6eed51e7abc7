#!/usr/bin/env bash
# Benchmark of extraction with the embedded 7-Zip library (tools/zv7z) against the 7z tool of
# p7zip-full. Not part of CI's pass or fail: it prints figures and the ratio the target speaks of
# (zv7z at least 0.9 x the tool's speed).
#
#   bench/sevenzip_bench.sh [build-folder]          (default: build/bench, a Release build)
#
# A tree of large random files, large compressible files and thousands of small files is packed
# by `7z a` (7z, LZMA2, default level) into an archive of about 200 MB. Then `zv7z x` and
# `7z x` run alternately, RUNS times each, into fresh folders; the median wall time of each gives
# the unpacked MB/s.
#
# Environment: RUNS (default 5), SMALL_FILES (default 4000).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/bench}
runs=${RUNS:-5}
small_files=${SMALL_FILES:-4000}

echo "building in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target zv7z >/dev/null
zv7z=$build/tools/zv7z/zv7z

work=$(mktemp -d "${TMPDIR:-/tmp}/sevenzip-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "making the tree"
python3 - "$work/tree" "$small_files" <<'PY'
import os, random, sys
root, small = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
os.makedirs(f"{root}/random")
for i in range(2):  # incompressible: stored nearly as they are
    with open(f"{root}/random/blob{i}.bin", "wb") as f:
        f.write(os.urandom(64 << 20))
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
os.makedirs(f"{root}/text")
for i in range(4):  # compressible text of made-up words
    with open(f"{root}/text/log{i}.txt", "wb") as f:
        for _ in range(40 << 10):
            f.write(b" ".join(rng.choice(words) for _ in range(150)) + b"\n")
for i in range(small):  # small files in a hundred folders, half text, half random
    folder = f"{root}/small/d{i % 100:02d}"
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(200, 12000)
    data = os.urandom(size) if i % 2 else b" ".join(rng.choice(words) for _ in range(size // 6))
    with open(f"{folder}/f{i}.dat", "wb") as f:
        f.write(data)
PY
(cd "$work/tree" && 7z a -bd -y "$work/bench.7z" . >/dev/null)
unpacked=$(du -sb --apparent-size "$work/tree" | cut -f1)
packed=$(stat -c %s "$work/bench.7z")
echo "archive: $((packed / 1000000)) MB packed, $((unpacked / 1000000)) MB unpacked, $(find "$work/tree" -type f | wc -l) files"

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

zv_times=()
cli_times=()
for run in $(seq "$runs"); do
  rm -rf "$work/out"
  zv_times+=("$(seconds "$zv7z" x "$work/bench.7z" "$work/out")")
  rm -rf "$work/out"
  cli_times+=("$(seconds 7z x -bd -y "-o$work/out" "$work/bench.7z")")
  echo "run $run: zv7z ${zv_times[-1]} s, 7z ${cli_times[-1]} s"
done
diff -r "$work/tree" "$work/out" >/dev/null && echo "output identical to the tree"

zv=$(median "${zv_times[@]}")
cli=$(median "${cli_times[@]}")
zv_rate=$(echo "$unpacked / 1000000 / $zv" | bc -l)
cli_rate=$(echo "$unpacked / 1000000 / $cli" | bc -l)
printf 'median of %d: zv7z %.2f s (%.0f MB/s), 7z x %.2f s (%.0f MB/s), ratio %.2f (target >= 0.90)\n' \
  "$runs" "$zv" "$zv_rate" "$cli" "$cli_rate" "$(echo "$zv_rate / $cli_rate" | bc -l)"
