# Every man page of man/ formats without a warning: `groff -man -ww -z` prints nothing.
# Argument: source folder.
set -u
pages=("$1"/man/*.[1-9])
[ -f "${pages[0]}" ] || { echo "FAIL: no man page in $1/man" >&2; exit 1; }
status=0
for page in "${pages[@]}"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  if [ $? -ne 0 ] || [ -n "$warnings" ]; then
    echo "FAIL: groff -man -ww -z $page:"$'\n'"$warnings" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "ok: ${#pages[@]} pages"
exit $status
