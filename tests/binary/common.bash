# Shared by the checks of the built binary. Arguments: ternavox, ternavox-pack, work dir,
# ternavox_make_profiles, ternavox-sample, the source tree.
set -u
TERNAVOX="$1"
PACK="$2"
WORK="$3"
MAKE_PROFILES="${4:-}"
SAMPLE="${5:-}"
SOURCE="${6:-}"
TITLE=$'\nKOVA Flash Utility For ODD \nLinux Version --- TERNAVOX Ver 1.78 Date 04/19/2013. \n\n'

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit 77
}

# expect_run STATUS EXPECTED_STDOUT command...: runs the command and compares status and output.
expect_run() {
  local want_status="$1" want_out="$2"
  shift 2
  local got_out got_status
  got_out="$("$@" </dev/null; printf x)"
  got_status=$?
  got_out="${got_out%x}"
  # The status of the command substitution is that of printf; run again for the status.
  "$@" </dev/null >/dev/null 2>&1
  got_status=$?
  if [ "$got_out" != "$want_out" ]; then
    printf 'expected output:\n%q\ngot:\n%q\n' "$want_out" "$got_out" >&2
    fail "output of $*"
  fi
  [ "$got_status" -eq "$want_status" ] || fail "status of $*: $got_status, expected $want_status"
}

# A fresh folder for one check, under the work dir.
fresh_dir() {
  local d="$WORK/$1"
  rm -rf "$d"
  mkdir -p "$d"
  echo "$d"
}

# patterned_file PATH SIZE: SIZE repeatable bytes.
patterned_file() {
  yes "ternavox test image" | head -c "$2" >"$1"
}
