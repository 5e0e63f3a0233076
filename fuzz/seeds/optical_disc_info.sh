#!/usr/bin/env bash
# Seeds of fuzz/optical_disc_info.cpp
exec "$(dirname "$0")/optical_common.sh" disc_info "$1"
