# extract then build gives the package section back byte for byte, for the sealed sample and for a
# plain package; verify finds both clean; extract refuses a folder that is not empty.
. "$(dirname "$0")/common.bash"
dir="$(fresh_dir pack-roundtrip)"
[ -f "$SAMPLE" ] || fail "no sample package at $SAMPLE"

section() {
  objcopy -O binary --only-section="$2" "$1" "$3" || fail "objcopy $1"
}

round_trip() {
  local program="$1" name="$2"
  "$PACK" extract "$program" -o "$dir/$name" || fail "extract $name"
  [ -f "$dir/$name/manifest.toml" ] || fail "extract $name wrote no manifest"
  [ ! -e "$dir/$name/base.bin" ] || fail "extract $name needed a base: a field went missing"
  "$PACK" build "$dir/$name/manifest.toml" --program "$TERNAVOX" -o "$dir/$name.again" ||
    fail "build of the extracted $name"
  for s in .ternavox_package .ternavox_digest .ternavox_profiles; do
    section "$program" "$s" "$dir/$name$s.1"
    section "$dir/$name.again" "$s" "$dir/$name$s.2"
    cmp -s "$dir/$name$s.1" "$dir/$name$s.2" || fail "$name: $s differs after extract and build"
  done
  "$PACK" verify "$dir/$name.again" >/dev/null || fail "verify of the rebuilt $name"
}

# The digest section: 128 bytes of writable data, zero as built, filled in a packed copy.
read -r hex flags <<<"$(objdump -h "$TERNAVOX" | awk '$2 == ".ternavox_digest" { size = $3; getline; print size, $0 }')"
[ -n "${hex:-}" ] && [ "$((16#$hex))" = 128 ] || fail "digest section is ${hex:-missing}, expected 128 bytes"
[[ "$flags" == *DATA* && "$flags" != *READONLY* ]] || fail "digest section flags: $flags"
section "$TERNAVOX" .ternavox_digest "$dir/digest-as-built"
cmp -s "$dir/digest-as-built" <(head -c 128 /dev/zero) || fail "the digests are not zero as built"
section "$SAMPLE" .ternavox_digest "$dir/digest-sample"
cmp -s "$dir/digest-sample" <(head -c 128 /dev/zero) && fail "the sample's digests are zero"

"$PACK" verify "$SAMPLE" >"$dir/verify.out" || fail "the sample does not verify"
[ "$(cat "$dir/verify.out")" = "$SAMPLE: clean" ] || fail "verify said $(cat "$dir/verify.out")"
round_trip "$SAMPLE" sample
grep -qx 'sealed = true' "$dir/sample/manifest.toml" || fail "the sample came out unsealed"

patterned_file "$dir/plain.bin" 70000
"$MAKE_PROFILES" "$dir/profiles.bin" || fail "ternavox_make_profiles"
cat >"$dir/plain.toml" <<'TOML'
title = "plain package"
profiles = "profiles.bin"
[options]
auto_mode = true
[[image]]
file = "plain.bin"
revision = "1.10"
boot_revision = "0B01"
[[image.rule]]
vendor = "BRINDLEX"
lowest = "0A00"
highest = "0A99"
TOML
"$PACK" build "$dir/plain.toml" --program "$TERNAVOX" -o "$dir/plain-program" || fail "plain build"
round_trip "$dir/plain-program" plain
cmp -s "$dir/plain/image1.bin" "$dir/plain.bin" || fail "the extracted image differs"

err="$("$PACK" extract "$SAMPLE" -o "$dir/sample" 2>&1)" && fail "extract into a full folder"
[ "$err" = "$dir/sample: exists and is not an empty folder" ] || fail "extract said: $err"
echo ok
