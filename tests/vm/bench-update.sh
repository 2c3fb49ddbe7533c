#!/usr/bin/env bash
# Wall time and commands per second of a whole update through the kernel: the built program in the
# test VM, in automatic mode, against an emulated drive behind a real SCSI device (TCMU backstore,
# tcm_loop; see scripts/vm), an image of SIZE bytes (4 MiB by default) flashed bank by bank, every
# chunk written and read back. The time is the guest's (its uptime around the program run), the
# count the SCSI mid-layer's own (the sg device's iorequest_cnt before and after). Beside it the
# same update against the in-process emulated drive (ternavox_update_bench). Prints figures; never
# fails on them. Runs outside CTest: a benchmark, not a test.
#
# Usage: tests/vm/bench-update.sh [BUILD_DIR] [SIZE]   (BUILD_DIR default build/test, built)
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$repo/build/test}" && pwd)"
size="${2:-4194304}"
work="$(mktemp -d "${TMPDIR:-/tmp}/ternavox-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

"$build/tests/vm/ternavox_make_image" plain "$size" "$work/fw.bin" "$work/image"
cat >"$work/manifest.toml" <<'TOML'
[options]
auto_mode = true

[[image]]
file = "fw.bin"
revision = "7Q2S"
boot_revision = "N/A    "

[[image.rule]]
vendor = "TERNA"
product = "DVD-RW TV8A4S"
lowest = "7Q2R"
highest = "7Q2R"
TOML
"$build/ternavox-pack" build "$work/manifest.toml" --program "$build/ternavox" -o "$work/ternavox" \
  >/dev/null
cat >"$work/drives.toml" <<'TOML'
[[drive]]
node = "/dev/sg0"

[drive.identification]
vendor = "TERNA"
product = "DVD-RW TV8A4S"
revision = "7Q2R"

[drive.capability]
update_flags = 0x05  # bank-wise, no profile
TOML

guest='
count=/sys/class/scsi_generic/sg0/device/iorequest_cnt
n0=$(cat $count); t0=$(cut -d" " -f1 /proc/uptime)
ternavox </dev/null >/dev/null 2>&1; status=$?
t1=$(cut -d" " -f1 /proc/uptime); n1=$(cat $count)
echo "$status $((n1 - n0)) $t0 $t1"
'
figures="$("$repo/scripts/vm/run-in-vm" --cache "$build/vm" --add "$work/ternavox=ternavox" \
  --serve "$work/drives.toml" --drive-server "$build/tests/vm/ternavox_drive_server" \
  --drive-report "$work/report" -c "$guest")"
read -r status commands t0 t1 <<<"$figures"
in_process="$("$build/tests/ternavox_update_bench" --size "$size" --runs 3)"
# The program's own sleeps (the readiness waits) are the same on both sides; the in-process run
# counts them on its emulated clock.
slept="$(sed -n 's/.*sleeps, \([0-9.]*\) s.*/\1/p' <<<"$in_process" | head -n 1)"
held="does not hold the image"
if grep -q "flash: $size bytes sha256 $(sha256sum <"$work/image" | cut -d' ' -f1)" "$work/report"; then
  held="holds the image"
fi
awk -v n="$commands" -v a="$t0" -v b="$t1" -v z="${slept:-0}" -v st="$status" -v h="$held" \
    -v size="$size" 'BEGIN {
  s = b - a; w = s - z
  printf "through the kernel (VM: sg, mid-layer, tcm_loop, TCMU, drive server), %d-byte image, bank by bank:\n", size
  printf "  status %d, flash %s, %d commands in %.2f s, %.0f commands/s\n", st, h, n, s, (s > 0 ? n / s : 0)
  printf "  less the %.2f s the program sleeps: %.2f s, %.0f commands/s, %.1f ms a command\n", z, w, (w > 0 ? n / w : 0), (w > 0 ? 1000 * w / n : 0)
}'
echo "$in_process"
