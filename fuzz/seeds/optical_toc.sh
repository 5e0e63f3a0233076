#!/usr/bin/env bash
# Seeds of fuzz/optical_toc.cpp
exec "$(dirname "$0")/optical_common.sh" toc "$1"
