#!/usr/bin/env bash
# Runs one GoogleTest case in a process of its own.
#
#   gtest_case_alone.sh PROGRAM SUITE.NAME REPORT
#
# When GTEST_OUTPUT names a report folder (xml:FOLDER/, as the test command
# sets it), the case's report is FOLDER/REPORT.xml: the program's own run
# writes PROGRAM.xml there, and two reports of one name would overwrite each
# other.
set -euo pipefail
program=$1
case=$2
report=$3
output=()
case "${GTEST_OUTPUT:-}" in
  xml:*/) output=("--gtest_output=$GTEST_OUTPUT$report.xml") ;;
esac
exec "$program" "--gtest_filter=$case" "${output[@]}"
