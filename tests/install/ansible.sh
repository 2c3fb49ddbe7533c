# The Ansible play of deploy/: its syntax, and a run against this machine (a local connection)
# with the sample package, an automatic one. On a machine without drives the package ends in
# "NO DEVICE FOUND !" (status 2), which the play counts as ok and unchanged: the first run copies
# the program (changed) and fails nothing; a second run is ok with nothing changed.
# With readme, the README's quote of the play is checked against the file instead.
# Arguments: syntax|run|readme, source folder, scratch folder, the sample package.
set -u
MODE="$1"
PLAY="$2/deploy/ternavox.yml"
SCRATCH="$3/ansible-$MODE"
SAMPLE="$4"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit 77
}

if [ "$MODE" = readme ]; then
  # The README quotes the play as it is: the yaml block of "Updating many machines".
  quoted=$(awk '/^## Updating many machines/ { on = 1; next } /^## / { on = 0 }
    on && /^```/ { inside = !inside; next } on && inside' "$2/README.md")
  [ "$quoted" = "$(cat "$PLAY")" ] ||
    fail "the README's play is not deploy/ternavox.yml:"$'\n'"$(diff <(echo "$quoted") "$PLAY")"
  echo ok
  exit 0
fi

command -v ansible-playbook >/dev/null ||
  skip "ansible-playbook is not installed (scripts/install-deps --tests installs ansible-core)"

rm -rf "$SCRATCH"
mkdir -p "$SCRATCH/tmp"
# Ansible's settings here and nowhere else: no ansible.cfg of the folder or the user.
: >"$SCRATCH/ansible.cfg"
export ANSIBLE_CONFIG="$SCRATCH/ansible.cfg" ANSIBLE_HOME="$SCRATCH/home"
export ANSIBLE_LOCAL_TEMP="$SCRATCH/tmp" ANSIBLE_REMOTE_TEMP="$SCRATCH/tmp"
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
# This machine as the one workstation. The tests run as root already: no sudo in between.
cat >"$SCRATCH/inventory" <<INVENTORY
[workstations]
localhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3 ansible_become=false
INVENTORY

if [ "$MODE" = syntax ]; then
  ansible-playbook --syntax-check -i "$SCRATCH/inventory" "$PLAY" </dev/null ||
    fail "ansible-playbook --syntax-check $PLAY"
  rm -rf "$SCRATCH"
  echo ok
  exit 0
fi
[ "$MODE" = run ] || fail "unknown mode $MODE"

[ "$(id -u)" -eq 0 ] || skip "the packaged program runs as root only"
for n in /dev/hd[a-d] /dev/sg* /dev/scd*; do
  [ -e "$n" ] && skip "this machine has device node $n"
done
[ -f "$SAMPLE" ] || fail "no sample package at $SAMPLE"
mkdir -p "$SCRATCH/sbin"
target="$SCRATCH/sbin/ternavox-mydrive"

# play RUN CHANGED: runs the play (its output, with each task's result, in RUN.log) and checks
# it: no failure, the update task ran once with status 2 and "NO DEVICE FOUND !" and changed
# nothing, and CHANGED tasks changed in all.
play() {
  local run="$1" changed="$2"
  ansible-playbook -v -i "$SCRATCH/inventory" "$PLAY" -e "ternavox_package=$SAMPLE" \
    -e "ternavox_path=$target" </dev/null >"$SCRATCH/$run.log" 2>&1
  local status=$?
  [ $status -eq 0 ] ||
    { cat "$SCRATCH/$run.log" >&2; fail "run $run: ansible-playbook status $status"; }
  # The checks of the log; on a problem, the log follows.
  python3 - "$SCRATCH/$run.log" "$changed" <<'PY' || { cat "$SCRATCH/$run.log" >&2; fail "$run"; }
import json, re, sys
lines = open(sys.argv[1]).read().splitlines()
problems = []
# Each task's result follows its header as "STATE: [localhost] => {json}".
results = {}
task = None
for line in lines:
    m = re.match(r"TASK \[(.*)\] \**$", line)
    if m:
        task = m.group(1)
        continue
    m = re.match(r"(\w+): \[localhost\] => (\{.*\})$", line)
    if m and task:
        results.setdefault(task, []).append((m.group(1), json.loads(m.group(2))))
update = [r for name, rs in results.items() if name.startswith("Update the drives") for r in rs]
if len(update) != 1:
    problems.append("the update task has %d results" % len(update))
else:
    state, u = update[0]
    if state != "ok" or u.get("changed") or u.get("failed"):
        problems.append("update: %s, changed %s, failed %s"
                        % (state, u.get("changed"), u.get("failed")))
    if u.get("rc") != 2 or not u.get("stdout", "").endswith("NO DEVICE FOUND !"):
        problems.append("update: status %s, output %r" % (u.get("rc"), u.get("stdout")))
recap = [l for l in lines if re.match(r"localhost\s+: ok=", l)]
counts = dict(re.findall(r"(\w+)=(\d+)", recap[0])) if len(recap) == 1 else {}
if not counts:
    problems.append("no recap line for localhost")
elif counts["failed"] != "0" or counts["unreachable"] != "0" or counts["changed"] != sys.argv[2]:
    problems.append("recap %s, expected changed=%s and no failure"
                    % (recap[0].split(":", 1)[1].split(), sys.argv[2]))
for p in problems:
    print("run: " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
}

play first 1
cmp -s "$SAMPLE" "$target" || fail "the play did not copy the package to $target"
play second 0
rm -rf "$SCRATCH"
echo ok
