#!/usr/bin/env bash
# Seeds of fuzz/optical_capabilities.cpp
exec "$(dirname "$0")/optical_common.sh" capabilities "$1"
