#!/usr/bin/env bash
# Seeds of fuzz/optical_configuration.cpp
exec "$(dirname "$0")/optical_common.sh" configuration "$1"
