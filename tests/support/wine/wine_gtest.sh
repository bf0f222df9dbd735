#!/usr/bin/env bash
# A test program's window tests under wine, on a private Xvfb server with a wine prefix of its
# own (wine_display.sh). Exit 77 (skipped) when Xvfb or wine is missing.
#   wine_gtest.sh TEST_EXE PREFIX_DIR GTEST_FILTER
set -u
test_exe="$1" prefix="$2" filter="$3"
source "$(dirname "$0")/wine_display.sh"
wine_display_start "$prefix"
wine "$test_exe" --gtest_filter="$filter"
