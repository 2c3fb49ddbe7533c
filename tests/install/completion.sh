# The bash completion of ternavox-pack offers what the command line takes: each subcommand, each
# subcommand's options (the same set as its --help lists), files for file arguments and folders
# for extract's output folder.
# Arguments: source folder, the built ternavox-pack, scratch folder.
set -u
export LC_ALL=C
COMPLETION="$1/packaging/ternavox-pack.bash-completion"
PACK="$2"
SCRATCH="$3/completion"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# complete LINE: the sorted offers for the last word of LINE (empty after a trailing space).
complete_line() {
  local line="$1"
  read -r -a COMP_WORDS <<<"$line"
  [ "${line: -1}" = " " ] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$line"
  COMP_POINT=${#line}
  COMPREPLY=()
  _ternavox_pack
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

# The options that ternavox-pack's --help (with the given subcommand) lists: -o,--output gives
# both spellings.
help_options() {
  "$PACK" "$@" --help | awk '/^Options:/ { on = 1; next } /^[^ ]/ { on = 0 }
    on && $1 ~ /^-/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }' |
    sort | paste -sd' '
}

# shellcheck source=/dev/null
. "$COMPLETION" || fail "could not source $COMPLETION"
complete -p ternavox-pack >/dev/null 2>&1 || fail "the completion names no ternavox-pack"

rm -rf "$SCRATCH"
mkdir -p "$SCRATCH/folder"
: >"$SCRATCH/manifest.toml"
cd "$SCRATCH" || fail "cd $SCRATCH"

# Cases: LINE|EXPECTED OFFERS.
cases=(
  "ternavox-pack |--help --version -h build extract inspect probe replay try verify"
  "ternavox-pack b|build"
  "ternavox-pack --version t|try"
  "ternavox-pack inspect --|--help --json"
  "ternavox-pack build |folder manifest.toml"
  "ternavox-pack build m.toml --program |folder manifest.toml"
  "ternavox-pack build m.toml -o man|manifest.toml"
  "ternavox-pack extract -o |folder"
  "ternavox-pack extract prog --output f|folder"
  "ternavox-pack try --scenario m|manifest.toml"
  "ternavox-pack try prog -- -|-a -b -f -l -n"
  "ternavox-pack verify prog -|--help -h"
  "ternavox-pack replay run.jsonl --program m|manifest.toml"
  "ternavox-pack replay run.jsonl --program prog -- -|-a -b -f -l -n"
  "ternavox-pack probe /dev/nul|/dev/null"
  "ternavox-pack probe /dev/sg1 -o m|manifest.toml"
  "ternavox-pack probe /dev/sg1 -|--help --output -h -o"
)
for c in "${cases[@]}"; do
  line="${c%%|*}"
  want="${c#*|}"
  got="$(complete_line "$line")"
  [ "$got" = "$want" ] || fail "'$line': offered '$got', expected '$want'"
done

# Against the program itself: the same subcommands and, for each, the same options.
subcommands=$("$PACK" --help | awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 }
  on && NF { print $1 }' | sort | paste -sd' ')
[ -n "$subcommands" ] || fail "ternavox-pack --help lists no subcommand"
offered=$(complete_line "ternavox-pack " | tr ' ' '\n' | grep -v '^-' | paste -sd' ')
[ "$offered" = "$subcommands" ] ||
  fail "subcommands: the completion offers '$offered', ternavox-pack --help lists '$subcommands'"
offered=$(complete_line "ternavox-pack -")
want=$(help_options)
[ "$offered" = "$want" ] || fail "options: the completion offers '$offered', --help lists '$want'"
for sub in $subcommands; do
  # `try`'s and `replay`'s -- (the program's arguments follow) is no option of --help's list.
  offered=$(complete_line "ternavox-pack $sub -" | tr ' ' '\n' | grep -vx -- '--' | paste -sd' ')
  want=$(help_options "$sub")
  [ "$offered" = "$want" ] ||
    fail "$sub: the completion offers '$offered', ternavox-pack $sub --help lists '$want'"
done
rm -rf "$SCRATCH"
echo "ok: ${#cases[@]} cases, $(wc -w <<<"$subcommands") subcommands"
