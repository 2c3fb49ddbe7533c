# ternavox-pack's command line: --help of every command says how to use it and writes nothing; bad
# arguments end with status 2 and one line on stderr; a refused manifest ends with status 1 and
# one line naming its line; no refusal leaves a file behind, and the input program never changes.
. "$(dirname "$0")/common.bash"
dir="$(fresh_dir pack-cli)"
cd "$dir" || fail "cd"
patterned_file image.bin 4096
printf '[[image]]\nfile = "image.bin"\nrevision = "1.10"\nboot_revision = "0B01"\n[[image.rule]]\nvendor = "qz"\n' >good.toml
printf '[[image]]\nfile = "image.bin"\nrevision = "1.10"\nboot_revision = "0B01"\n[[image.rule]]\nlowest = "2.00"\nhighest = "1.00"\n' >refused.toml
before="$(ls -A | sort)"
sum="$(sha256sum "$TERNAVOX")"

# No file appeared in the folder (the outputs named below included).
nothing_written() {
  [ "$(ls -A | sort)" = "$before" ] || fail "$* left files behind: $(ls -A | tr '\n' ' ')"
}

for cmd in "" build inspect extract verify try; do
  out="$("$PACK" $cmd --help 2>&1)"
  status=$?
  [ "$status" -eq 0 ] || fail "ternavox-pack $cmd --help: status $status"
  [[ "$out" == *Usage:* ]] || fail "ternavox-pack $cmd --help says no usage: $out"
  nothing_written "ternavox-pack $cmd --help"
done

bad=(
  ""
  "frobnicate"
  "build"
  "build good.toml"
  "build good.toml --program $TERNAVOX"
  "build good.toml --program $TERNAVOX -o out1 --bogus"
  "inspect"
  "inspect $TERNAVOX extra"
  "inspect $TERNAVOX --jsonx"
  "extract $TERNAVOX"
  "extract -o out2"
  "verify"
  "verify $TERNAVOX extra"
  "try"
  "try $TERNAVOX --scenario"
  "try $TERNAVOX -b"
)
# A word that names no command is named.
err="$("$PACK" frobnicate good.toml 2>&1 >/dev/null)"
[[ "$err" == 'ternavox-pack: unknown command "frobnicate"; the commands are build, inspect, '* ]] ||
  fail "an unknown command is not named: $err"

for args in "${bad[@]}"; do
  err="$("$PACK" $args 2>&1 >/dev/null)"
  status=$?
  [ "$status" -eq 2 ] || fail "ternavox-pack $args: status $status, expected 2"
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "ternavox-pack $args: not one line: $err"
  nothing_written "ternavox-pack $args"
done

refusals=(
  "build refused.toml --program $TERNAVOX -o out3|refused.toml:6: image 1 rule 1: lowest \"2.00\" lies above highest \"1.00\""
  "build missing.toml --program $TERNAVOX -o out4|missing.toml: No such file or directory"
  "build good.toml --program ./no-program -o out5|./no-program: No such file or directory"
  "build good.toml --program image.bin -o out6|image.bin: not an ELF file"
  "build good.toml --program $TERNAVOX -o $TERNAVOX|$TERNAVOX: is the input program; the input is never changed"
  "build . --program $TERNAVOX -o out7|.: is a directory; give the manifest file (TOML) itself"
  "build good.toml --program $SAMPLE -o out8|$SAMPLE: already holds a package; give --replace"
  "build good.toml --program $SAMPLE -o out9 --replace|$SAMPLE: carries profile tables and good.toml names none"
)
for c in "${refusals[@]}"; do
  args="${c%%|*}"
  want="${c#*|}"
  err="$("$PACK" $args 2>&1 >/dev/null)"
  status=$?
  [ "$status" -eq 1 ] || fail "ternavox-pack $args: status $status, expected 1"
  [[ "$err" == "$want"* ]] || fail "ternavox-pack $args: said \"$err\", expected \"$want...\""
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "ternavox-pack $args: not one line: $err"
  nothing_written "ternavox-pack $args"
done
[ "$(sha256sum "$TERNAVOX")" = "$sum" ] || fail "the input program changed"

# The good manifest builds; the copy keeps the program's permissions.
"$PACK" build good.toml --program "$TERNAVOX" -o built || fail "good manifest refused"
[ -x built ] || fail "the packaged copy is not executable"
[ "$(sha256sum "$TERNAVOX")" = "$sum" ] || fail "the input program changed"

# inspect --json writes valid UTF-8 for any path: UTF-8 as it is, other bytes as \uFFFD.
odd="$WORK/pack-cli-"$'\xc3\xa9'"-"$'\xff'
rm -rf "$odd"
mkdir -p "$odd"
cp built "$odd/prog"
json="$("$PACK" inspect --json "$odd/prog")" || fail "inspect --json of $odd/prog"
rm -rf "$odd"
printf '%s' "$json" | iconv -f UTF-8 -t UTF-8 >/dev/null || fail "inspect --json wrote invalid UTF-8"
want="  \"program\": \"$WORK/pack-cli-"$'\xc3\xa9'"-\\uFFFD/prog\","
got="$(printf '%s\n' "$json" | sed -n 2p)"
[ "$got" = "$want" ] || fail "inspect --json named the program: $got"
echo ok
