#!/bin/sh
# Run by ctest after the tests (CTestCustom.cmake): ctest says only
# "Skipped", so this names each skipped test with the reason it printed,
# taken from the log of the run in progress.
log=$1/Testing/Temporary/LastTest.log.tmp
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $3; out = 0; skipped = 0; reason = ""; after_skip = 0; next }
  /^Output:$/ { out = 1; getline; next }
  /^<end of output>$/ {
    if (out && skipped) print "  " name ": " (reason == "" ? "(no reason printed)" : reason)
    out = 0; next
  }
  out && /^SKIPPED: / && reason == "" { skipped = 1; reason = substr($0, 10) }
  # GoogleTest: "file:line: Skipped", then the message.
  out && after_skip && reason == "" { reason = $0 }
  out { after_skip = ($0 ~ /: Skipped$/) }
  out && /^\[  SKIPPED \] / { skipped = 1 }
' "$log" | sort > "$log.skipped"
if [ -s "$log.skipped" ]; then
  echo "Skipped tests and why:"
  cat "$log.skipped"
fi
rm -f "$log.skipped"
