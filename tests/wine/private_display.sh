#!/bin/sh
# scripts/with-wine starts a display of its own even when DISPLAY names one
# (here: the display this test runs on, standing for a user's desktop).
#   private_display.sh SCRIPTS/with-wine
set -eu
with_wine=$1
given=${DISPLAY:?private_display.sh runs on a display: run it through scripts/with-wine}

private=$(env -u NUBRIK_DISPLAY "$with_wine" sh -c 'echo "$NUBRIK_WITH_WINE $DISPLAY"')
case $private in
"private $given" | *" $given")
    echo "with-wine ran its command on the given display $given: $private"
    exit 1
    ;;
"private :"[0-9]*) ;;
*)
    echo "with-wine gave its command no private display: $private"
    exit 1
    ;;
esac

echo "with-wine: a private display ($private) although DISPLAY was $given"
