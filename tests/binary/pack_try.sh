# ternavox-pack try runs the packaged program against emulated drives without a terminal: the
# sample package updates and verifies the sample drive, which then reports 1.01, and the report
# fits one screen unless --commands asks for every command; a copy whose key material or image was
# damaged is refused at start-up (status 1, one line on stderr) and no drive receives anything.
. "$(dirname "$0")/common.bash"
dir="$(fresh_dir pack-try)"
[ -f "$SAMPLE" ] || fail "no sample package at $SAMPLE"

expect_in() {
  [[ "$2" == *"$1"* ]] || fail "missing \"$1\" in: $(printf '%s' "$2" | tr '\r' '\n' | tail -20)"
}

out="$("$PACK" try "$SAMPLE" </dev/null 2>"$dir/err")"
status=$?
[ "$status" -eq 0 ] || fail "try of the sample: status $status: $(cat "$dir/err")"
expect_in "   1. /dev/sg0  0       0       0   qz      SAMPLE DRIVE     1.00" "$out"
expect_in $'Current F/W Revision : 1.01 \n' "$out"
expect_in "Verify OK" "$out"
expect_in $'* Please reboot your computer *\n' "$out"
# One screen: the program's output and the summary, no command log.
lines=$(printf '%s\n' "$out" | wc -l)
[ "$lines" -le 60 ] || fail "try of the sample prints $lines lines, more than a screen"
[[ "$out" != *" s  write "* ]] || fail "try of the sample lists commands without --commands"
expect_in $'/dev/sg0: qz       SAMPLE DRIVE     1.01 (1.00 before the run)\n' "$out"
expect_in $'banks committed: 1\n    whole image: 81920 bytes at flash offset 0x000000\n' "$out"
expect_in "flash holds image 1 of the package: yes" "$out"
expect_in "  virtual time: first command at 0.000000 s, last at " "$out"

# --commands adds the full log; the summary's counts are those of the log, and the 81920-byte
# image went as 5 chunks of at most 16 KiB, each read back, and one commit.
full="$("$PACK" try "$SAMPLE" --commands </dev/null 2>"$dir/err")"
status=$?
[ "$status" -eq 0 ] || fail "try --commands: status $status: $(cat "$dir/err")"
# Lines of the log (time, then the command's transcript line) of the commands named $1; all
# without one.
log_lines() { printf '%s\n' "$full" | grep -cE "^ *[0-9.]+ s  $1( |\$)"; }
total=$(printf '%s\n' "$full" | grep -cE '^ *[0-9.]+ s  ')
[ "$total" -gt 700 ] || fail "try --commands lists $total commands"
expect_in "  commands received: $total, " "$out"
# The count of a kind in the summary's lines of kinds (indented by four).
count_in_summary() {
  printf '%s\n' "$out" | grep '^    [a-z]' | grep -oE "(^| )$1 [0-9]+(,|\$)" | grep -oE '[0-9]+' |
    head -1
}
for pair in "write|5" "read back|5" "commit|1" "capability|" "read flash|"; do
  IFS='|' read -r kind expected <<<"$pair"
  n=$(log_lines "$kind")
  [ -z "$expected" ] || [ "$n" -eq "$expected" ] || fail "$kind: $n in the log, not $expected"
  [ "$(count_in_summary "$kind")" -eq "$n" ] || fail "$kind: the summary says $(count_in_summary "$kind"), the log $n"
done

out="$("$PACK" try "$SAMPLE" --scenario "$SOURCE/tools/pack/scenarios/sample.toml" </dev/null)"
status=$?
[ "$status" -eq 0 ] || fail "try with the sample scenario: status $status"
expect_in $'Current F/W Revision : 1.01 \n' "$out"
expect_in ", protected bank deciphered, with its MAC" "$out"
expect_in "MAC checks: 2 matched, 0 refused" "$out"
expect_in $'/dev/sg1: BRINDLEX DVDRW BX-20A     0A10\n  commands received: 2, all answered good\n    inquiry 2\n' "$out"
[[ "${out#*/dev/sg1:}" == *$'  banks committed: 0\n'* ]] || fail "the drive the package does not fit got a bank"

# Byte offset in the file of the sample's package section.
hex=$(objdump -h "$SAMPLE" | awk '$2 == ".ternavox_package" { print $6 }')
[ -n "$hex" ] || fail "no package section in the sample"
offset=$((16#$hex))
byte_at() { od -An -tu1 -j "$1" -N1 "$2" | tr -d ' '; }
flip() {
  local at="$1" file="$2" old
  old=$(byte_at "$at" "$file")
  printf "$(printf '\\%03o' $((old ^ 1)))" | dd of="$file" bs=1 seek="$at" conv=notrunc 2>/dev/null
}
aes=$((offset + 4196396))
index=$(byte_at $((aes + 0x5C)) "$SAMPLE")
for damage in key image; do
  copy="$dir/damaged-$damage"
  cp "$SAMPLE" "$copy"
  case $damage in
    key) flip $((aes + (index + 11 * 5) % 256)) "$copy" ;;  # key byte 5
    image) flip $((offset + 1676 + 1000)) "$copy" ;;
  esac
  err="$("$PACK" verify "$copy" 2>&1)" && fail "verify took the damaged $damage"
  expect_in "refused at start-up: image 1 does not match its digest" "$err"
  out="$("$PACK" try "$copy" </dev/null 2>"$dir/err")"
  status=$?
  [ "$status" -eq 1 ] || fail "damaged $damage: status $status"
  [ "$(cat "$dir/err")" = "Broken package: image 1 does not match its digest (damaged image or key material)" ] ||
    fail "damaged $damage: stderr $(cat "$dir/err")"
  expect_in "commands received: 0" "$out"
  [[ "$out" != *"Index Dev_Name"* ]] || fail "damaged $damage: drives were listed"
done
echo ok
