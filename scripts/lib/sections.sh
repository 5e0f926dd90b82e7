# shellcheck shell=bash
# The sections of a long run (scripts/test) and their times, printed as a
# table at its end.
#
#   ui_sections_begin [NAME...]
#                             starts the run's clock and its list of times;
#                             the table lists the NAMEs first, in this
#                             order, then other sections as they end.
#   ui_section NAME CMD...    runs CMD in this shell (what it exports stays)
#                             and adds its time to section NAME; returns
#                             CMD's status. A section may run several
#                             commands: the table shows their sum.
#   ui_section_background NAME LOG CMD...
#                             the same beside the rest, in a subshell whose
#                             output goes to LOG; its process id in
#                             UI_SECTION_PID. The table marks its time as
#                             spent beside the others.
#   ui_section_skip NAME WHY  lists section NAME as not run, and why.
#   ui_section_table          prints every section's time and status in the
#                             order they began, and the run's total.

ui_sections_begin() {
  UI_SECTION_TIMES=$(mktemp "${TMPDIR:-/tmp}/uniqueinstance-sections.XXXXXX")
  UI_SECTION_MODE=""
  UI_SECTIONS_START=$SECONDS
  local name
  for name in "$@"; do printf '%s\t0\tdeclare\t\n' "$name" >>"$UI_SECTION_TIMES"; done
}

ui_section() {
  local name=$1 start=$SECONDS rc
  shift
  "$@"
  rc=$?
  printf '%s\t%s\t%s\t%s\n' "$name" $((SECONDS - start)) "$rc" "$UI_SECTION_MODE" >>"$UI_SECTION_TIMES"
  return $rc
}

ui_section_skip() {
  printf '%s\t-\tskip\t%s\n' "$1" "$2" >>"$UI_SECTION_TIMES"
}

ui_section_background() {
  local name=$1 log=$2
  shift 2
  (
    UI_SECTION_MODE=beside
    ui_section "$name" "$@"
  ) >"$log" 2>&1 &
  UI_SECTION_PID=$!
}

ui_section_table() {
  echo
  echo "=== times ==="
  awk -F '\t' -v total=$((SECONDS - UI_SECTIONS_START)) '
    function span(s) { return sprintf("%dm%02ds", int(s / 60), s % 60) }
    !($1 in time) { order[++n] = $1; time[$1] = 0; state[$1] = "ok" }
    $3 == "declare" { unrun[$1] = 1; next }
    { delete unrun[$1] }
    $3 == "skip" { skip[$1] = $4; next }
    { time[$1] += $2; if ($3 != 0) state[$1] = "FAILED"; if ($4 != "") mode[$1] = $4 }
    END {
      printf "%-16s %8s  %s\n", "section", "time", "status"
      for (i = 1; i <= n; i++) {
        s = order[i]
        if (s in unrun) { printf "%-16s %8s  not run\n", s, "-"; continue }
        if (s in skip) { printf "%-16s %8s  not run: %s\n", s, "-", skip[s]; continue }
        printf "%-16s %8s  %s%s\n", s, span(time[s]), state[s], (s in mode ? " (beside the others)" : "")
      }
      printf "%-16s %8s\n", "total", span(total)
    }' "$UI_SECTION_TIMES"
}
