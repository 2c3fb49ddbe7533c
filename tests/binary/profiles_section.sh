# The profile tables have their own writable data section of the fixed size, zero as built, and a
# tables blob written into a copy with objcopy lands there byte for byte.
. "$(dirname "$0")/common.bash"
[ -n "$MAKE_PROFILES" ] || fail "no profile tool given"
section=.ternavox_profiles
read -r hex flags <<<"$(objdump -h "$TERNAVOX" | awk -v s="$section" '
  $2 == s { size = $3; getline; print size, $0 }')"
size=$([ -n "${hex:-}" ] && printf '%d' "0x$hex")
[ "$size" = "187520" ] || fail "profile section is ${size:-missing}, expected 187520 bytes"
for f in CONTENTS ALLOC LOAD DATA; do
  [[ ",${flags// /}," == *",$f,"* ]] || fail "profile section lacks $f: $flags"
done
[[ "$flags" != *READONLY* ]] || fail "profile section is read-only: $flags"

# As built: zero tables, which pass the table check.
objcopy -O binary --only-section="$section" "$TERNAVOX" "$WORK/profiles-as-built.bin" || fail "objcopy"
cmp -s "$WORK/profiles-as-built.bin" <(head -c 187520 /dev/zero) || fail "built tables are not zero"
"$MAKE_PROFILES" --check "$WORK/profiles-as-built.bin" || fail "built tables fail the check"

# Made-up tables in the delivered shape pass the check and go into a copy unchanged.
blob="$WORK/profiles-test-only.bin"
copy="$WORK/ternavox-profiles-test-only"
"$MAKE_PROFILES" "$blob" || fail "could not build the tables"
"$MAKE_PROFILES" --check "$blob" || fail "made-up tables fail the check"
objcopy --update-section "$section=$blob" "$TERNAVOX" "$copy" || fail "objcopy update"
objcopy -O binary --only-section="$section" "$copy" "$WORK/profiles-extracted.bin" || fail "objcopy"
cmp -s "$blob" "$WORK/profiles-extracted.bin" || fail "section of the copy differs from the tables"
rm -f "$copy"
echo ok
