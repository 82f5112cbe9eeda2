#!/bin/sh
# A stand-in for the installer service that the launcher runs. It answers
# state and product questions from the environment, and for an install or a
# patch records its request, its arguments and the property assignments in
# the file $STANDIN_RECORD, writes a line into the verbose log it is given,
# and answers the result $STANDIN_RESULT (0 when unset).
request="$1"
shift
case "$request" in
  query-state)
    echo "${STANDIN_STATE:--1}"
    exit 0 ;;
  product-info)
    if [ -n "$STANDIN_LOCATION" ]; then echo 0; echo "$STANDIN_LOCATION"; else echo 1605; fi
    exit 0 ;;
esac
echo "$request" >> "$STANDIN_RECORD"
for arg in "$@"; do echo "[$arg]" >> "$STANDIN_RECORD"; done
while [ $# -gt 0 ]; do
  case "$1" in
    --command-line-file) echo "COMMAND LINE $(cat "$2")" >> "$STANDIN_RECORD"; shift 2 ;;
    --log-file) echo "Property(S): SECRET_PASSWORD = hunter2" >> "$2"; shift 2 ;;
    *) shift ;;
  esac
done
echo "${STANDIN_RESULT:-0}"
