#!/usr/bin/env bash
# Runs one VM case: builds the programs the case asks for, boots the VM with the case's drives
# (scripts/vm/run-in-vm), runs the case's guest script and compares what it printed, byte for byte,
# with NAME.out beside the case (and its error output with NAME.err, empty when there is none).
#
# Usage: run-case.sh CASE TERNAVOX PACK SG_COMMAND DRIVE_SERVER MAKE_IMAGE TRANSCRIPT_LINES
#                    WORK_DIR CACHE_DIR
#
# A case file (NAME.case) is bash. It sets
#   drives=(...)   run-in-vm drive options (--scsi-cd ..., --ide-cd ...); standard_drives fills in
#                  the usual three: two on virtio-scsi (one with a disc), one ATAPI drive on IDE
#   guest='...'    the shell script the guest runs; it prints "[status N]" after each program run
# and calls, as it needs them:
#   package NAME PRODUCT [OPTION...]
#                          a copy of ternavox named NAME in the guest, packed by ternavox-pack:
#                          one 64 KiB image of revision 0A11 for BRINDLEX drives of revision 0A00
#                          to 0A99 and of product PRODUCT ("" for any; "-" for an image without a
#                          rule, written with any_drive = true, which fits every drive and which
#                          no model guard looks at), with the named package options (auto_mode,
#                          check_disc, ...) turned on
#   image FILE FORM [SIZE] an image FILE in the work folder, made by ternavox_make_image: plain
#                          (SIZE patterned bytes), legacy (a legacy image around a payload of SIZE
#                          such bytes) or micro (a microcontroller main form); beside it FILE.held,
#                          what a drive holds once the image is flashed
#   packed NAME <<EOF      a copy of ternavox named NAME in the guest, packed by ternavox-pack build
#                          from the manifest on standard input (it names files of the work folder)
#   unfilled NAME          the program as built (no image), named NAME in the guest
#   served_drives <<EOF    emulated drives of sim/ behind real SCSI devices (TCMU and tcm_loop,
#                          after the QEMU drives): the scenario, one [[drive]] table each, in the
#                          packing tool's scenario format; each drive's report (every command it
#                          answered, in the transcript language with runs of alike commands
#                          folded and the data they moved, and its final state) becomes part of
#                          NAME.drive
#   pack_in_guest          ternavox-pack in the guest too (as ternavox-pack), to replay there a
#                          recording made through the kernel
#   show_image FILE        NAME.drive also shows the size and SHA-256 of what a drive holds once
#                          image FILE is flashed, to set beside the digests in the drives' reports
#   drive_view=1   also record what the emulated drives received (QEMU's trace) and compare the
#                  vendor commands among it (opcodes 3B, 3C, DF, F3, CB, CC, FA, FD: the download,
#                  read-back and service commands, which the kernel itself never sends), each with
#                  the drive's answer, with NAME.drive, in the transcript language
#                  (ternavox_transcript_lines)
# ternavox_sg_command is in the guest as sg-command.
set -euo pipefail

case_file="$1"
TERNAVOX="$2"
PACK="$3"
SG_COMMAND="$4"
DRIVE_SERVER="$5"
MAKE_IMAGE="$6"
TRANSCRIPT_LINES="$7"
WORK="$8"
CACHE="$9"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
run_in_vm="$repo/scripts/vm/run-in-vm"
name="$(basename "$case_file" .case)"
dir="$(dirname "$case_file")"

fail() { echo "FAIL: $*" >&2; exit 1; }

if ! "$run_in_vm" --check; then
  echo "SKIP: QEMU cannot start a machine here (qemu-system-x86_64 missing or refusing to run)"
  exit 77
fi

WORK="$WORK/$name"
rm -rf "$WORK"
mkdir -p "$WORK"
adds=(--add "$SG_COMMAND=sg-command")

packed() {
  local guest_name="$1"
  local manifest="$WORK/$guest_name.toml"
  cat >"$manifest"
  "$PACK" build "$manifest" --program "$TERNAVOX" -o "$WORK/$guest_name" ||
    fail "ternavox-pack build for $guest_name"
  adds+=(--add "$WORK/$guest_name=$guest_name")
}

package() {
  local guest_name="$1" product="$2"
  shift 2
  [ -f "$WORK/image.bin" ] || head -c 65536 < <(yes "ternavox vm image") >"$WORK/image.bin"
  # Not through a pipe: packed must run in this shell to add the program to the guest.
  packed "$guest_name" < <(
    echo "[options]"
    for option in "$@"; do echo "$option = true"; done
    echo "[[image]]"
    echo 'file = "image.bin"'
    echo 'revision = "0A11"'
    echo 'boot_revision = "N/A    "'
    if [ "$product" = "-" ]; then
      echo 'any_drive = true'
    else
      echo "[[image.rule]]"
      echo 'vendor = "BRINDLEX"'
      [ -n "$product" ] && echo "product = \"$product\""
      echo 'lowest = "0A00"'
      echo 'highest = "0A99"'
    fi
  )
}

image() {
  local file="$1" form="$2"
  shift 2
  "$MAKE_IMAGE" "$form" "$@" "$WORK/$file" "$WORK/$file.held" ||
    fail "ternavox_make_image $form $* for $file"
}

served=()
served_drives() {
  cat >"$WORK/drives.toml"
  served=(--serve "$WORK/drives.toml" --drive-server "$DRIVE_SERVER"
          --drive-report "$WORK/drives.report")
}

images=()
show_image() {
  images+=("$1")
}

unfilled() {
  adds+=(--add "$TERNAVOX=$1")
}

pack_in_guest() {
  adds+=(--add "$PACK=ternavox-pack")
}

# A small ISO 9660 disc.
disc() {
  if [ ! -f "$WORK/disc.iso" ]; then
    mkdir -p "$WORK/disc"
    echo "ternavox test disc" >"$WORK/disc/readme.txt"
    genisoimage -quiet -V TERNAVOX -o "$WORK/disc.iso" "$WORK/disc" || fail "genisoimage"
  fi
  echo "$WORK/disc.iso"
}

# sg0: virtio-scsi target 0 LUN 0, a disc in it; sg1: virtio-scsi target 2 LUN 1, empty;
# sg2: ATAPI drive, secondary IDE channel master, empty.
standard_drives() {
  drives=(
    --scsi-cd "vendor=BRINDLEX,product=DVDRW BX-20A,ver=0A10,scsi-id=0,lun=0,iso=$(disc)"
    --scsi-cd "vendor=BRINDLEX,product=DVD-ROM BD-8,ver=0A20,scsi-id=2,lun=1"
    --ide-cd "bus=ide.1,unit=0,ver=0C30"
  )
}

# The vendor commands in a QEMU trace, in the order the drives received them, one line each:
#   scsi TARGET:LUN CDB-BYTES -> KEY/ASC/ASCQ | GOOD   (a drive on virtio-scsi)
#   scsi TARGET:LUN OPCODE -> KEY/ASC/ASCQ             (a command QEMU could not even parse)
#   ide CDB-BYTES -> KEY/ASC | GOOD                     (the ATAPI drive)
drive_view_of() {
  local line event opcode i bytes
  local -a where=() cdb=() answer=()
  local -A by_tag=()
  local last_ide=-1
  while IFS= read -r line; do
    event="${line%% *}"
    case "$event" in
      scsi_req_parsed | scsi_req_parse_bad)
        # "... target T lun L tag N command C ..."
        read -r -a f <<<"$line"
        i=${#where[@]}
        where+=("scsi ${f[2]}:${f[4]}")
        cdb+=("$(printf '%02x' "${f[8]}")")
        answer+=("GOOD")
        by_tag[${f[6]}]=$i
        ;;
      scsi_disk_new_request)
        # "scsi_disk_new_request Command: lun=L tag=0xHEX data= 0xAA 0xBB ..."
        local tag="${line#*tag=}"
        tag="${tag%% *}"
        i="${by_tag[$((tag))]:-}"
        [ -n "$i" ] || continue
        bytes="${line#*data= }"
        cdb[$i]="$(echo "$bytes" | sed 's/0x//g; s/ *$//')"
        ;;
      scsi_req_build_sense)
        read -r -a f <<<"$line"
        i="${by_tag[${f[6]}]:-}"
        [ -n "$i" ] || continue
        answer[$i]="$(printf '%02X/%02X/%02X' "${f[8]}" "${f[10]}" "${f[12]}")"
        ;;
      ide_atapi_cmd_packet)
        i=${#where[@]}
        where+=("ide")
        cdb+=("$(echo "${line#*packet: }" | sed 's/ *$//')")
        answer+=("GOOD")
        last_ide=$i
        ;;
      ide_atapi_cmd_error)
        # "ide_atapi_cmd_error IDEState: P; sense=0xK asc=0xA"
        local k="${line#*sense=}" a="${line#*asc=}"
        [ "$last_ide" -ge 0 ] && answer[$last_ide]="$(printf '%02X/%02X' "${k%% *}" "$a")"
        ;;
    esac
  done <"$1"
  for i in "${!where[@]}"; do
    opcode="${cdb[$i]%% *}"
    case "$opcode" in
      3b | 3c | df | f3 | cb | cc | fa | fd) echo "${where[$i]} ${cdb[$i]} -> ${answer[$i]}" ;;
    esac
  done
}

drives=()
guest=""
drive_view=0
# shellcheck disable=SC1090
. "$case_file"
[ -n "$guest" ] || fail "$case_file sets no guest script"

trace=()
if [ "$drive_view" -eq 1 ]; then
  trace=(--trace-file "$WORK/trace.log")
  for event in scsi_req_parsed scsi_req_parse_bad scsi_disk_new_request scsi_req_build_sense \
    ide_atapi_cmd_packet ide_atapi_cmd_error; do
    trace+=(--trace "$event")
  done
fi

set +e
"$run_in_vm" --cache "$CACHE" "${adds[@]}" "${drives[@]}" "${served[@]}" "${trace[@]}" \
  -c "$guest" >"$WORK/got.out" 2>"$WORK/got.err"
status=$?
set -e

show() {  # prints a file with its line ends and blanks visible
  sed -n 'l 0' "$1"
}
ok=1
if [ "$status" -ne 0 ]; then
  echo "the guest script ended with status $status (125: the VM gave no status)" >&2
  ok=0
fi
if ! cmp -s "$dir/$name.out" "$WORK/got.out"; then
  echo "standard output differs from $name.out (expected, then got; \$ ends a line):" >&2
  diff <(show "$dir/$name.out") <(show "$WORK/got.out") >&2 || true
  ok=0
fi
want_err="$WORK/want.err"
if [ -f "$dir/$name.err" ]; then cp "$dir/$name.err" "$want_err"; else : >"$want_err"; fi
if ! cmp -s "$want_err" "$WORK/got.err"; then
  echo "error output differs (expected, then got):" >&2
  diff <(show "$want_err") <(show "$WORK/got.err") >&2 || true
  ok=0
fi
if [ "$drive_view" -eq 1 ] || [ ${#served[@]} -gt 0 ]; then
  {
    if [ ${#served[@]} -gt 0 ]; then cat "$WORK/drives.report"; fi
    for image in "${images[@]}"; do
      echo "image $image, as a drive holds it: $(stat -c %s "$WORK/$image.held") bytes sha256 $(sha256sum <"$WORK/$image.held" | cut -d' ' -f1)"
    done
    if [ "$drive_view" -eq 1 ]; then drive_view_of "$WORK/trace.log" | "$TRANSCRIPT_LINES"; fi
  } >"$WORK/got.drive"
  if ! cmp -s "$dir/$name.drive" "$WORK/got.drive"; then
    echo "the drives received other vendor commands than $name.drive says (expected, then got):" >&2
    diff "$dir/$name.drive" "$WORK/got.drive" >&2 || true
    ok=0
  fi
fi
[ "$ok" -eq 1 ] || fail "case $name"
echo "ok: $name"
