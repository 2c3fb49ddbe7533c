# `cpack -G DEB` makes a Debian package that carries the program as built and every man page of
# man/, and whose dependencies name libc6 and libssl3 but no sg3_utils library (it is linked in).
# Arguments: build folder, source folder, scratch folder, the built ternavox, cpack.
set -u
BUILD="$1"
SOURCE="$2"
SCRATCH="$3/deb"
TERNAVOX="$4"
CPACK="${5:-cpack}"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"
"$CPACK" -G DEB --config "$BUILD/CPackConfig.cmake" -B "$SCRATCH" >"$SCRATCH/cpack.log" 2>&1 ||
  { cat "$SCRATCH/cpack.log" >&2; fail "cpack -G DEB"; }
debs=("$SCRATCH"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made ${#debs[@]} packages: ${debs[*]}"
deb="${debs[0]}"

contents=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c $deb"
# has MODE PATH: the listing shows PATH (as ./usr/...) with a mode matching MODE.
has() {
  awk -v mode="$1" -v path="./$2" '$6 == path && $1 ~ mode { found = 1 } END { exit !found }' \
    <<<"$contents"
}
for program in ternavox ternavox-pack; do
  has '^-rwxr-xr-x' "usr/bin/$program" || fail "no executable usr/bin/$program in:"$'\n'"$contents"
done
pages=("$SOURCE"/man/*.[1-9])
[ -f "${pages[0]}" ] || fail "no man page in $SOURCE/man"
for page in "${pages[@]}"; do
  name=$(basename "$page")
  dir="usr/share/man/man${name##*.}"
  has '^-rw-r--r--' "$dir/$name.gz" || has '^-rw-r--r--' "$dir/$name" ||
    fail "man page $name is not in $dir:"$'\n'"$contents"
done

# The packaged program is the one built, byte for byte.
dpkg-deb -x "$deb" "$SCRATCH/root" || fail "dpkg-deb -x"
cmp -s "$SCRATCH/root/usr/bin/ternavox" "$TERNAVOX" || fail "usr/bin/ternavox differs from $TERNAVOX"

depends=$(dpkg-deb -f "$deb" Depends) || fail "dpkg-deb -f Depends"
grep -q '\blibc6\b' <<<"$depends" || fail "Depends lacks libc6: $depends"
grep -q '\blibssl3\b' <<<"$depends" || fail "Depends lacks libssl3: $depends"
! grep -q sgutils <<<"$depends" || fail "Depends names sg3_utils: $depends"
rm -rf "$SCRATCH"
echo ok
