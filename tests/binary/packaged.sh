# A copy with a one-image package written into its section finds no drive on a machine without any.
. "$(dirname "$0")/common.bash"
[ "$(id -u)" -eq 0 ] || skip "needs root"
for n in /dev/hd[a-d] /dev/sg* /dev/scd*; do
  [ -e "$n" ] && skip "this machine has device node $n"
done
blob="$WORK/packaged-one-image.bin"
copy="$WORK/ternavox-packaged"
"$MAKE_PACKAGE" "$blob" --images 1 --image-size 65536 || fail "could not build the package"
objcopy --update-section .ternavox_package="$blob" "$TERNAVOX" "$copy" || fail "objcopy"
expect_run 2 "${TITLE}NO DEVICE FOUND !"$'\n' "$copy"
# The section of the copy holds the package byte for byte.
objcopy -O binary --only-section=.ternavox_package "$copy" "$WORK/packaged-extracted.bin"
cmp -s "$blob" "$WORK/packaged-extracted.bin" || fail "section of the copy differs from the package"
echo ok
