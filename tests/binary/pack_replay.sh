# A recording of the sample's dry run (TERNAVOX_RECORD set for ternavox-pack try, which runs the
# program's own Main) replays with the sample to the same output and status; --show prints the
# recorded exchanges in the folded transcript language; a copy of the sample whose image differs in one byte
# stops at the chunk that carries it (status 124); an unreadable recording is refused (125).
. "$(dirname "$0")/common.bash"
dir="$(fresh_dir pack-replay)"
[ -f "$SAMPLE" ] || fail "no sample package at $SAMPLE"
rec="$dir/run.jsonl"

expect_in() {
  [[ "$2" == *"$1"* ]] || fail "missing \"$1\" in: $(printf '%s' "$2" | tail -5)"
}

plain="$("$PACK" try "$SAMPLE" </dev/null 2>/dev/null)"
[ $? -eq 0 ] || fail "try of the sample"
recorded="$(TERNAVOX_RECORD="$rec" "$PACK" try "$SAMPLE" </dev/null 2>/dev/null)"
[ $? -eq 0 ] || fail "recorded try of the sample"
[ "$recorded" = "$plain" ] || fail "the recording changed try's output"
[ "$(stat -c %a "$rec")" = 600 ] || fail "the recording is mode $(stat -c %a "$rec")"
program_out="${plain%%$'\n\n--- ternavox-pack try'*}"

out="$("$PACK" replay "$rec" --program "$SAMPLE" </dev/null 2>"$dir/err")"
status=$?
[ "$status" -eq 0 ] || fail "replay: status $status: $(cat "$dir/err")"
[ "$out" = "$program_out" ] || fail "replay printed: $(printf '%s' "$out" | tail -5)"

show="$("$PACK" replay "$rec" --show)" || fail "replay --show"
exchanges=$(grep -c '"type":"sg_io"' "$rec")
[ "$exchanges" -gt 100 ] || fail "only $exchanges exchanges recorded"
[ "$(printf '%s\n' "$show" | grep -c '^  ')" -lt 40 ] || fail "--show: runs of alike commands not folded"
expect_in $'/dev/sg0:\n  inquiry 56 [in 56 fnv ' "$show"
expect_in $'\n  capability [in 240 fnv ' "$show"
expect_in $'\n  write 0+16384 b0; read back 0+16384 .. write 65536+16384 b0; read back 65536+16384 (5 times) [in 81920 out 81920 fnv ' "$show"
expect_in $'\n  read flash 0x0+128 .. read flash 0x13F80+128 (640 times) [in 81920 fnv ' "$show"
expect_in $'\n[end, status 0]' "$show"

# The image of the copy differs at byte 20000: the second chunk, at its byte 3616.
"$PACK" extract "$SAMPLE" -o "$dir/x" || fail "extract"
image="$dir/x/$(sed -n 's/^file = "\(.*\)"/\1/p' "$dir/x/manifest.toml" | head -1)"
old=$(od -An -tu1 -j 20000 -N1 "$image" | tr -d ' ')
printf "$(printf '\\%03o' $((old ^ 1)))" | dd of="$image" bs=1 seek=20000 conv=notrunc 2>/dev/null
"$PACK" build "$dir/x/manifest.toml" --program "$TERNAVOX" -o "$dir/changed" || fail "build"
"$PACK" replay "$rec" --program "$dir/changed" </dev/null >/dev/null 2>"$dir/err"
status=$?
[ "$status" -eq 124 ] || fail "replay of the changed copy: status $status: $(cat "$dir/err")"
[ "$(wc -l <"$dir/err")" -eq 1 ] || fail "more than one line: $(cat "$dir/err")"
expect_in "ternavox-pack replay: exchange " "$(cat "$dir/err")"
expect_in "\"write 16384+16384 " "$(cat "$dir/err")"
expect_in "\": the data sent differs from byte 3616: recorded $(printf %02X "$old"), sent $(printf %02X $((old ^ 1)))" "$(cat "$dir/err")"

head -c 300 "$rec" >"$dir/cut.jsonl"
echo '{"type":"open"' >>"$dir/cut.jsonl"
"$PACK" replay "$dir/cut.jsonl" --program "$SAMPLE" </dev/null >/dev/null 2>"$dir/err"
status=$?
[ "$status" -eq 125 ] || fail "replay of a broken recording: status $status"
expect_in "cut.jsonl: line " "$(cat "$dir/err")"
"$PACK" replay "$dir/none.jsonl" --show >/dev/null 2>&1
[ $? -eq 125 ] || fail "replay --show of a missing recording"
echo ok
