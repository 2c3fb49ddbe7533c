# ternavox-pack try runs the packaged program against emulated drives without a terminal: the
# sample package updates and verifies the sample drive; a copy whose key material or image was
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
expect_in "Verify OK" "$out"
expect_in $'* Please reboot your computer *\n' "$out"
expect_in $'banks committed: 1\n    whole image: 81920 bytes at flash offset 0x000000\n' "$out"
expect_in "flash holds image 1 of the package: yes" "$out"

out="$("$PACK" try "$SAMPLE" --scenario "$SOURCE/tools/pack/scenarios/sample.toml" </dev/null)"
status=$?
[ "$status" -eq 0 ] || fail "try with the sample scenario: status $status"
expect_in ", protected bank deciphered, with its MAC" "$out"
expect_in "MAC checks: 2 matched, 0 refused" "$out"
expect_in $'/dev/sg1: BRINDLEX DVDRW BX-20A     0A10\n  commands received: 2\n' "$out"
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
