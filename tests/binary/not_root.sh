# Run without root, the program prints its title and the permission message and exits 8.
. "$(dirname "$0")/common.bash"
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null || skip "setpriv is missing"
  run=(setpriv --reuid=65534 --regid=65534 --clear-groups "$TERNAVOX")
else
  run=("$TERNAVOX")
fi
expect_run 8 "${TITLE}Permission denied, require root privilege ! "$'\n' "${run[@]}"
expect_run 8 "${TITLE}Permission denied, require root privilege ! "$'\n' "${run[@]}" -x /dev/sg0
echo ok
