# The README's objcopy recipe: a sealed package written into the built program with objcopy runs
# when the image digests go in beside it. Without them the program refuses the package at start-up
# (status 1, one line on stderr), and no drive receives anything.
. "$(dirname "$0")/common.bash"
dir="$(fresh_dir objcopy-recipe)"
[ -f "$SAMPLE" ] || fail "no sample package at $SAMPLE"
command -v openssl >/dev/null || skip "no openssl command"

expect_in() {
  [[ "$2" == *"$1"* ]] || fail "missing \"$1\" in: $(printf '%s' "$2" | tr '\r' '\n' | tail -20)"
}

# A sealed package section and its plain image, as another packing tool would have them: the
# sample's, with the profile tables its drive needs.
objcopy -O binary --only-section=.ternavox_package "$SAMPLE" "$dir/package.bin" || fail "objcopy"
objcopy -O binary --only-section=.ternavox_profiles "$SAMPLE" "$dir/profiles.bin" || fail "objcopy"
"$PACK" extract "$SAMPLE" -o "$dir/plain" >/dev/null || fail "extract"
[ -f "$dir/plain/image1.bin" ] || fail "no plain image extracted"

# The recipe, for one image: its digest, then zeros for the three slots past it.
{ openssl dgst -sha256 -binary "$dir/plain/image1.bin"; head -c 96 /dev/zero; } >"$dir/digest.bin"
[ "$(stat -c %s "$dir/digest.bin")" = 128 ] || fail "digest.bin is not 128 bytes"
objcopy --update-section .ternavox_package="$dir/package.bin" \
  --update-section .ternavox_digest="$dir/digest.bin" \
  --update-section .ternavox_profiles="$dir/profiles.bin" "$TERNAVOX" "$dir/with-digests" ||
  fail "objcopy with digests"
out="$("$PACK" try "$dir/with-digests" </dev/null 2>"$dir/err")"
status=$?
[ "$status" -eq 0 ] || fail "with digests: status $status: $(cat "$dir/err")"
expect_in "Verify OK" "$out"
expect_in "flash holds image 1 of the package: yes" "$out"

# The same without the digests.
objcopy --update-section .ternavox_package="$dir/package.bin" \
  --update-section .ternavox_profiles="$dir/profiles.bin" "$TERNAVOX" "$dir/without-digests" ||
  fail "objcopy without digests"
out="$("$PACK" try "$dir/without-digests" </dev/null 2>"$dir/err")"
status=$?
[ "$status" -eq 1 ] || fail "without digests: status $status"
[ "$(cat "$dir/err")" = "Broken package: the images are sealed but .ternavox_digest holds no digest of them, so a damaged key would go unnoticed" ] ||
  fail "without digests: stderr $(cat "$dir/err")"
expect_in "commands received: 0" "$out"
[[ "$out" != *"Index Dev_Name"* ]] || fail "without digests: drives were listed"
echo ok
