#!/usr/bin/env bash
# Benchmark of a whole install: the installer against the naive sequence of command-line tools
# on the same local services (zvservices). It is not part of CI's pass or fail: it prints
# figures and the ratio the target speaks of, and the installer's shut-down: from its last status
# record (the last write of install_states.db) to the end of its process.
#
#   bench/install_bench.sh [build-folder]        (default: build/bench, a Release build)
#
# The services list the product, the virtualisation engine and the Android subsystem with a
# PAYLOAD_MIB MiB image (about 300 MB in all); the installer runs silently with engine type 1,
# so it installs all three. The naive sequence does per archive what a shell script would:
# curl --cacert, md5sum, 7z x, then the component's Setup.exe with the installer's options and
# the same registry stand-in. Every run starts from a fresh ZERIVIVO_ROOT. Both are measured with
# each download connection capped at CAP (as a web server's per-connection limit) and uncapped;
# the figures are the median of RUNS runs. Targets: installer at most 0.6 x naive, capped;
# shut-down within 0.15 s.
#
# Environment: RUNS (default 5), PAYLOAD_MIB (default 280), CAP (default 8M, zvservices'
# --rate-limit syntax).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/bench}
runs=${RUNS:-5}
payload_mib=${PAYLOAD_MIB:-280}
cap=${CAP:-8M}

for tool in curl jq 7z md5sum; do
  if ! command -v "$tool" >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq curl jq p7zip-full coreutils >/dev/null
    break
  fi
done

if [ ! -x "$build/src/boot/zerivivo-installer" ] || [ "$build" = "$repo/build/bench" ]; then
  echo "building in $build"
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
  cmake --build "$build" --target zerivivo-installer zvservices zvdemo zvstamp zvreg >/dev/null
fi
installer=$build/src/boot/zerivivo-installer
zvservices=$build/tools/zvservices/zvservices
zvreg=$build/tools/zvreg/zvreg

work=$(mktemp -d "${TMPDIR:-/tmp}/install-bench.XXXXXX")
services_pid=""
stop_services() {
  if [ -n "$services_pid" ]; then
    kill -TERM "$services_pid" 2>/dev/null || true
    wait "$services_pid" 2>/dev/null || true
    services_pid=""
  fi
}
cleanup() {
  stop_services
  rm -rf "$work"
}
trap cleanup EXIT

# The installer copy with its configuration, beside the device-id library.
mkdir "$work/installer"
cp "$installer" "$build/src/boot/libpelto.so" "$work/installer/"
echo '{"channel_id": 2000, "source_trace": "bench", "pullup_type": 0}' >"$work/installer/config.json"
"$build/tools/zvstamp/zvstamp" "$work/installer/zerivivo-installer" "$work/installer/config.json"

now() { echo "$EPOCHREALTIME"; }
elapsed() { echo "$1 $2" | awk '{printf "%.2f", $2 - $1}'; }
add() { echo "$1 $2" | awk '{printf "%.3f", $1 + $2}'; }
# Seconds of the day of the installer log's line that ends with $2 (last match).
log_time() {
  sed -n "s/^\[[0-9-]* \([0-9:.]*\)\].*\]: $2\$/\1/p" "$1" | tail -1 |
    awk -F: '{printf "%.3f", $1 * 3600 + $2 * 60 + $3}'
}

# Starts the services with the options given; sets $env_file.
start_services() {
  local state=$work/services-$1
  shift
  "$zvservices" --state-dir "$state" --zvdemo "$build/tools/zvdemo/zvdemo" --payload-mib "$payload_mib" "$@" >"$state.out" 2>"$state.log" &
  services_pid=$!
  env_file=""
  for _ in $(seq 1200); do
    env_file=$(sed -n 's/^ready //p' "$state.out")
    if [ -n "$env_file" ] || ! kill -0 "$services_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  [ -n "$env_file" ] || { cat "$state.log" >&2; exit 1; }
}

# One installer run in a fresh root; prints "total list download install finish shutdown" (the
# phases from its log: start-up and the component list, the downloads, unpacking and setup
# programs, and the rest up to the log's end banner: registry, store start, shut-down; then from
# the last status record to the process's end).
installer_run() {
  local root=$work/root-$1
  mkdir "$root"
  local start end
  start=$(now)
  (
    set -a
    . "$env_file"
    set +a
    export ZERIVIVO_ROOT=$root
    "$work/installer/zerivivo-installer" --mode=2 --engine-type=1 --disable-self-update=1 >/dev/null 2>&1
  ) || { echo "installer run $1 failed ($?)" >&2; exit 1; }
  end=$EPOCHREALTIME
  local log states
  log=$(find "$root" -name zerivivo_install.log -print -quit)
  states=$(find "$root" -name install_states.db -print -quit)
  local t_cmd t_list t_download t_install t_end
  t_cmd=$(sed -n 's/^\[[0-9-]* \([0-9:.]*\)\].*\]: \[cmd\]: .*/\1/p' "$log" | head -1 |
    awk -F: '{printf "%.3f", $1 * 3600 + $2 * 60 + $3}')
  t_list=$(log_time "$log" "request compinfo success")
  t_download=$(log_time "$log" "download success")
  t_install=$(log_time "$log" "install comps success")
  t_end=$(sed -n 's/^\[[0-9-]* \([0-9:.]*\)\]  log end$/\1/p' "$log" | tail -1 |
    awk -F: '{printf "%.3f", $1 * 3600 + $2 * 60 + $3}')
  echo "$(elapsed "$start" "$end") $(elapsed "$t_cmd" "$t_list") $(elapsed "$t_list" "$t_download")" \
    "$(elapsed "$t_download" "$t_install") $(elapsed "$t_install" "$t_end")" \
    "$(echo "$(stat -c %.9Y "$states") $end" | awk '{printf "%.3f", $2 - $1}')"
  rm -rf "$root"
}

# One naive run in a fresh root; prints "total list download verify unpack setup".
naive_run() {
  local root=$work/root-$1
  mkdir -p "$root"
  (
    set -a
    . "$env_file"
    set +a
    export ZERIVIVO_ROOT=$root
    local install=$root/opt/Corvane/Zerivivo data=$root/ZerivivoData
    local start t0 t1 download=0 verify=0 unpack=0 setup=0
    start=$(now)
    "$zvreg" set HKLM 'SOFTWARE\Corvane\Zerivivo' InstallPath sz "$install" >/dev/null
    curl -sS --fail --cacert "$ZERIVIVO_CA_FILE" -H 'Ual-Access-Businessid: se_drm' -H 'Content-Type:' \
      -d '{"env_info":{},"guid":"bench","oem_type":0,"scene":0,"supply_channel":2000}' \
      "$ZERIVIVO_SERVICE_BASE/v3/pczuq_client_update" >"$root/list.json"
    t0=$(now)
    local list
    list=$(elapsed "$start" "$t0")
    mkdir -p "$root/download"
    while read -r name url md5; do
      t0=$(now)
      curl -sS --fail --cacert "$ZERIVIVO_CA_FILE" -o "$root/download/$name.7z" "$url"
      t1=$(now); download=$(add "$download" "$(elapsed "$t0" "$t1")"); t0=$t1
      [ "$(md5sum <"$root/download/$name.7z" | cut -d' ' -f1)" = "${md5,,}" ] || { echo "md5 of $name" >&2; exit 1; }
      t1=$(now); verify=$(add "$verify" "$(elapsed "$t0" "$t1")"); t0=$t1
      7z x -y -bd "-o$data/Component/$name" "$root/download/$name.7z" >/dev/null
      t1=$(now); unpack=$(add "$unpack" "$(elapsed "$t0" "$t1")"); t0=$t1
      "$data/Component/$name/Setup.exe" --install 1 --no-create-desktop-link 1 --no-create-start-menu-link 1 >/dev/null
      t1=$(now); setup=$(add "$setup" "$(elapsed "$t0" "$t1")")
    done < <(jq -r '.data.components[] | select(.type <= 3) | "\(.name) \(.url) \(.md5)"' "$root/list.json")
    echo "$(elapsed "$start" "$(now)") $list $download $verify $unpack $setup"
  ) || { echo "naive run $1 failed" >&2; exit 1; }
  rm -rf "$root"
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# Median of column $2 of the lines in file $1.
column_median() { awk -v c="$2" '{print $c}' "$1" | median; }

for mode in capped uncapped; do
  if [ "$mode" = capped ]; then start_services "$mode" --rate-limit "$cap"; else start_services "$mode"; fi
  : >"$work/$mode-installer.txt"
  : >"$work/$mode-naive.txt"
  for run in $(seq "$runs"); do
    installer_run "$mode-i$run" >>"$work/$mode-installer.txt"
    naive_run "$mode-n$run" >>"$work/$mode-naive.txt"
  done
  stop_services
  size=$(du -cb "$work/services-$mode/archives/"*.7z | tail -1 | cut -f1)
  installer_total=$(column_median "$work/$mode-installer.txt" 1)
  naive_total=$(column_median "$work/$mode-naive.txt" 1)
  echo
  label="uncapped"
  if [ "$mode" = capped ]; then label="each connection capped at $cap/s"; fi
  echo "$label, archives $((size / 1048576)) MiB (payload $payload_mib MiB unpacked), median of $runs runs, seconds:"
  printf '  installer  total %6s  list %5s  download %6s  unpack+setup %5s  finish %5s\n' "$installer_total" \
    "$(column_median "$work/$mode-installer.txt" 2)" "$(column_median "$work/$mode-installer.txt" 3)" \
    "$(column_median "$work/$mode-installer.txt" 4)" "$(column_median "$work/$mode-installer.txt" 5)"
  printf '  installer  from the last status record to process exit %5s (runs: %s)\n' \
    "$(column_median "$work/$mode-installer.txt" 6)" "$(awk '{printf "%s ", $6}' "$work/$mode-installer.txt")"
  printf '  naive      total %6s  list %5s  download %6s  md5 %5s  7z x %5s  setup %5s\n' "$naive_total" \
    "$(column_median "$work/$mode-naive.txt" 2)" "$(column_median "$work/$mode-naive.txt" 3)" \
    "$(column_median "$work/$mode-naive.txt" 4)" "$(column_median "$work/$mode-naive.txt" 5)" \
    "$(column_median "$work/$mode-naive.txt" 6)"
  echo "  ratio installer / naive: $(echo "$installer_total $naive_total" | awk '{printf "%.2f", $1 / $2}')"
done
