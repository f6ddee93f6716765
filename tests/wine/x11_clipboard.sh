#!/bin/sh
# The worked example put on the clipboard by the plug-in inside Wine must be
# readable from X11's CLIPBOARD selection on the same display, where Wine
# turns CR LF into LF. The display is scripts/with-wine's own (a user's
# desktop only when asked for with NUBRIK_DISPLAY=host).
#   x11_clipboard.sh TEST_HOST.exe NUBRIK.dll
set -eu
[ -n "${NUBRIK_WITH_WINE:-}" ] || {
    echo "x11_clipboard.sh replaces the clipboard of its display: run it through scripts/with-wine"
    exit 1
}
wine "$1" "--dll=$2" --gtest_filter=X11Put.*
got=$(xclip -selection clipboard -o | od -An -tx1 | tr -d ' \n')
if [ "$got" != "48656c6c6f0a" ]; then
    echo "X11 clipboard holds bytes $got, expected 48656c6c6f0a (Hello LF)"
    exit 1
fi
echo "X11 clipboard holds Hello LF"
