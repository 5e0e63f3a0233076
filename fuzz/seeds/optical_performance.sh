#!/usr/bin/env bash
# Seeds of fuzz/optical_performance.cpp
exec "$(dirname "$0")/optical_common.sh" performance "$1"
