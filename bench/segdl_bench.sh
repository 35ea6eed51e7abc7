#!/usr/bin/env bash
# Benchmark of the segmented downloader (tools/segdl) against curl and aria2c on loopback. It is
# not part of CI's pass or fail: it prints figures and the ratios the targets speak of.
#
#   bench/segdl_bench.sh [build-folder]          (default: build/bench, a Release build)
#
# 1. Capped: a SIZE_MIB file from bench/segdl_bench_server, each answer capped at CAP_MIB MiB/s
#    (as a per-connection limit of a web server): segdl with 8 threads (its own 10 MiB slices, and
#    8 equal slices), aria2c -x8 -s8 -k10M and curl -o, one after another. Throughput against
#    8 x the cap and against aria2c (targets: within 5 %).
# 2. Uncapped: CPU seconds (user + system) per GiB of segdl with 8 threads against curl -o, the
#    median of RUNS runs each (target: at most 1.2 x curl's).
#
# Environment: SIZE_MIB (default 512), CAP_MIB (default 8), RUNS (default 5).
# Installs aria2 with apt-get when it is missing (for this benchmark only).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/bench}
size_mib=${SIZE_MIB:-512}
cap_mib=${CAP_MIB:-8}
runs=${RUNS:-5}
threads=8

if ! command -v aria2c >/dev/null || ! command -v curl >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq aria2 curl >/dev/null
fi

echo "building in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target segdl segdl_bench_server >/dev/null
segdl=$build/tools/segdl/segdl
server=$build/bench/segdl_bench_server

work=$(mktemp -d "${TMPDIR:-/tmp}/segdl-bench.XXXXXX")
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    exec {server_in}>&-
    wait "$server_pid" || true
    server_pid=""
  fi
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

echo "making a ${size_mib} MiB file"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/source.bin"
source_md5=$(md5sum <"$work/source.bin" | cut -d' ' -f1)

# Starts the server with a cap of $1 bytes per second per answer (0: none); sets $url.
start_server() {
  mkfifo "$work/server.in" "$work/server.out"
  "$server" "$work/source.bin" "$1" <"$work/server.in" >"$work/server.out" &
  server_pid=$!
  exec {server_in}>"$work/server.in"
  local port
  read -r port <"$work/server.out"
  rm -f "$work/server.in" "$work/server.out"
  url="http://127.0.0.1:$port/file"
}

# Runs one download into $work/out.bin, sets $wall, $user and $system (seconds) and checks the
# file.
measure() {
  rm -f "$work"/out.bin*
  local TIMEFORMAT='%R %U %S'
  local times
  times=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  read -r wall user system <<<"$times"
  local md5
  md5=$(md5sum <"$work/out.bin" | cut -d' ' -f1)
  if [ "$md5" != "$source_md5" ]; then
    echo "wrong content from: $*" >&2
    exit 1
  fi
}

run_segdl() { measure "$segdl" --threads "$threads" "$@" "$url" "$work/out.bin"; }
run_segdl_equal() { run_segdl --slices "$threads"; }
run_aria2c() {
  measure aria2c -x"$threads" -s"$threads" -k10M --file-allocation=falloc --allow-overwrite=true \
    --auto-file-renaming=false --summary-interval=0 --console-log-level=error -d "$work" -o out.bin "$url"
}
run_curl() { measure curl -s -o "$work/out.bin" "$url"; }

mib_per_s() { awk -v size="$size_mib" -v wall="$1" 'BEGIN { printf "%.1f", size / wall }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo
echo "== capped at ${cap_mib} MiB/s per connection =="
start_server $((cap_mib * 1024 * 1024))
ideal=$((cap_mib * threads))
declare -A speed
for tool in segdl segdl_equal aria2c curl; do
  run_"$tool"
  speed[$tool]=$(mib_per_s "$wall")
  printf "%-12s %7.2f s  %7s MiB/s\n" "$tool" "$wall" "${speed[$tool]}"
done
stop_server
echo "8 x cap = $ideal MiB/s, curl's single connection: $cap_mib MiB/s"
echo "segdl (10 MiB slices) / (8 x cap): $(ratio "${speed[segdl]}" "$ideal")   / aria2c: $(ratio "${speed[segdl]}" "${speed[aria2c]}")"
echo "segdl (8 slices)      / (8 x cap): $(ratio "${speed[segdl_equal]}" "$ideal")   / aria2c: $(ratio "${speed[segdl_equal]}" "${speed[aria2c]}")"
echo "aria2c                / (8 x cap): $(ratio "${speed[aria2c]}" "$ideal")"
echo "curl                  / cap:       $(ratio "${speed[curl]}" "$cap_mib")"

echo
echo "== uncapped: CPU seconds per GiB (median of $runs) =="
start_server 0
declare -A cpu
for tool in segdl curl aria2c; do
  samples=()
  walls=()
  for _ in $(seq "$runs"); do
    run_"$tool"
    samples+=("$(awk -v u="$user" -v s="$system" -v size="$size_mib" 'BEGIN { printf "%.3f", (u + s) * 1024 / size }')")
    walls+=("$wall")
  done
  cpu[$tool]=$(printf "%s\n" "${samples[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  wall=$(printf "%s\n" "${walls[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  printf "%-12s %6s CPU s/GiB   (runs: %s; median wall %s s, %s MiB/s)\n" "$tool" "${cpu[$tool]}" "${samples[*]}" \
    "$wall" "$(mib_per_s "$wall")"
done
stop_server
echo "segdl / curl CPU per GiB: $(ratio "${cpu[segdl]}" "${cpu[curl]}")   (aria2c / curl: $(ratio "${cpu[aria2c]}" "${cpu[curl]}"))"
