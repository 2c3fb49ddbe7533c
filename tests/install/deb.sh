# `cpack -G DEB` makes a Debian package that lintian, Debian's own checker, passes without an
# error, and that carries: the programs as built but stripped (and the packaging tool still packs
# into the packaged ternavox), every man page of man/ compressed, the copyright file, the changelog
# of this version signed by the configured maintainer, and ternavox-pack's bash completion. Its
# dependencies name libc6 and libssl3 but no sg3_utils library (it is linked in), and are the
# ones the README lists.
# Arguments: build folder, source folder, scratch folder, the built ternavox, cpack, the
# configured maintainer, the project's version.
set -u
BUILD="$1"
SOURCE="$2"
SCRATCH="$3/deb"
TERNAVOX="$4"
CPACK="${5:-cpack}"
MAINTAINER="$6"
VERSION="$7"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps --tests)"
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
  has '^-rw-r--r--' "$dir/$name.gz" ||
    fail "no compressed man page $dir/$name.gz in:"$'\n'"$contents"
done
for file in usr/share/doc/ternavox/copyright usr/share/doc/ternavox/changelog.gz \
  usr/share/bash-completion/completions/ternavox-pack; do
  has '^-rw-r--r--' "$file" || fail "no $file in:"$'\n'"$contents"
done

dpkg-deb -x "$deb" "$SCRATCH/root" || fail "dpkg-deb -x"
root="$SCRATCH/root"
for page in "${pages[@]}"; do
  name=$(basename "$page")
  zcat "$root/usr/share/man/man${name##*.}/$name.gz" | cmp -s - "$page" ||
    fail "the packaged $name.gz is not man/$name"
done
cmp -s "$root/usr/share/doc/ternavox/copyright" "$SOURCE/packaging/copyright" ||
  fail "the packaged copyright file is not packaging/copyright"
cmp -s "$root/usr/share/bash-completion/completions/ternavox-pack" \
  "$SOURCE/packaging/ternavox-pack.bash-completion" ||
  fail "the packaged completion is not packaging/ternavox-pack.bash-completion"
changelog=$(zcat "$root/usr/share/doc/ternavox/changelog.gz") || fail "changelog.gz does not unpack"
[ "$(head -n 1 <<<"$changelog")" = "ternavox ($VERSION) unstable; urgency=medium" ] ||
  fail "the changelog does not begin with version $VERSION:"$'\n'"$changelog"
grep -q "^ -- $MAINTAINER  " <<<"$changelog" || fail "the changelog is not signed by $MAINTAINER"
field=$(dpkg-deb -f "$deb" Maintainer) || fail "dpkg-deb -f Maintainer"
[ "$field" = "$MAINTAINER" ] || fail "Maintainer is '$field', configured '$MAINTAINER'"

# The packaged programs are the ones built, stripped; the packing tool still finds the package
# section of the stripped ternavox, packs the sample into it and finds the result clean.
strip -o "$SCRATCH/ternavox.stripped" "$TERNAVOX" || fail "strip $TERNAVOX"
cmp -s "$root/usr/bin/ternavox" "$SCRATCH/ternavox.stripped" ||
  fail "usr/bin/ternavox is not $TERNAVOX stripped"
sample="$BUILD/tools/pack/sample/sample.toml"
[ -f "$sample" ] || fail "no sample manifest at $sample"
"$root/usr/bin/ternavox-pack" build "$sample" --program "$root/usr/bin/ternavox" \
  -o "$SCRATCH/packed" || fail "ternavox-pack build into the packaged ternavox"
"$root/usr/bin/ternavox-pack" verify "$SCRATCH/packed" >/dev/null ||
  fail "ternavox-pack verify of the sample packed into the packaged ternavox"

depends=$(dpkg-deb -f "$deb" Depends) || fail "dpkg-deb -f Depends"
grep -q '\blibc6\b' <<<"$depends" || fail "Depends lacks libc6: $depends"
grep -q '\blibssl3\b' <<<"$depends" || fail "Depends lacks libssl3: $depends"
! grep -q sgutils <<<"$depends" || fail "Depends names sg3_utils: $depends"
# The README's list: the backquoted dependencies after "`dpkg-shlibdeps` (package `dpkg-dev`):",
# in the order dpkg-shlibdeps gives them. A sanitizer build adds its runtimes, not listed there.
listed=$(awk '/^## Installing and packaging/ { on = 1; next } /^## / { on = 0 } on' \
  "$SOURCE/README.md" | tr '\n' ' ' | grep -oP 'dpkg-shlibdeps`[^:]*: \K(`[^`]*`(, )?)+' |
  tr -d '`' | sed 's/, $//')
packaged=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//' | grep -v -E '^lib(a|ub)san[0-9]' |
  paste -sd, | sed 's/,/, /g')
[ "$listed" = "$packaged" ] ||
  fail "the README lists the dependencies '$listed'; the package has '$packaged'"

# Debian's checker: no error (its warnings are shown, and allowed).
lintian "$deb" >"$SCRATCH/lintian.log" 2>&1
status=$?
grep -E '^[EW]: ' "$SCRATCH/lintian.log"
[ $status -eq 0 ] && ! grep -q '^E: ' "$SCRATCH/lintian.log" ||
  { cat "$SCRATCH/lintian.log" >&2; fail "lintian (status $status)"; }
rm -rf "$SCRATCH"
echo ok
