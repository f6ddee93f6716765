#!/bin/sh
# The worked example put on the clipboard by the plug-in inside Wine must be
# readable from X11's CLIPBOARD selection on the same display, where Wine
# turns CR LF into LF.
#   x11_clipboard.sh TEST_HOST.exe NUBRIK.dll
set -eu
wine "$1" "--dll=$2" --gtest_filter=X11Put.*
got=$(xclip -selection clipboard -o | od -An -tx1 | tr -d ' \n')
if [ "$got" != "48656c6c6f0a" ]; then
    echo "X11 clipboard holds bytes $got, expected 48656c6c6f0a (Hello LF)"
    exit 1
fi
echo "X11 clipboard holds Hello LF"
