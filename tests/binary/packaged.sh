# A copy packed by ternavox-pack with a one-image package finds no drive on a machine without any.
. "$(dirname "$0")/common.bash"
[ "$(id -u)" -eq 0 ] || skip "needs root"
for n in /dev/hd[a-d] /dev/sg* /dev/scd*; do
  [ -e "$n" ] && skip "this machine has device node $n"
done
dir="$(fresh_dir packaged)"
patterned_file "$dir/image.bin" 65536
cat >"$dir/manifest.toml" <<'TOML'
[[image]]
file = "image.bin"
revision = "1.10"
boot_revision = "0B01"
[[image.rule]]
vendor = "qz"
product = "SAMPLE DRIVE"
TOML
copy="$dir/ternavox-packaged"
"$PACK" build "$dir/manifest.toml" --program "$TERNAVOX" -o "$copy" || fail "could not build"
expect_run 2 "${TITLE}NO DEVICE FOUND !"$'\n' "$copy"
# The section of the copy holds the image where the manifest put it.
objcopy -O binary --only-section=.ternavox_package "$copy" "$dir/section.bin" || fail "objcopy"
cmp -s -i 1676:0 -n 65536 "$dir/section.bin" "$dir/image.bin" || fail "image not in the section"
echo ok
