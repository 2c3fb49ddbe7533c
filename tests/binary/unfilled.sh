# The program as built carries no image and refuses to run.
. "$(dirname "$0")/common.bash"
[ "$(id -u)" -eq 0 ] || skip "needs root"
hex=$(objdump -h "$TERNAVOX" | awk '$2 == ".ternavox_package" { print $3 }')
size=$([ -n "$hex" ] && printf '%d' "0x$hex")
[ "$size" = "4196676" ] || fail "package section is ${size:-missing}, expected 4196676 bytes"
expect_run 1 "${TITLE}No BIN file specified !"$'\n' "$TERNAVOX"
echo ok
