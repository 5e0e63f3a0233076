#!/usr/bin/env bash
# Seeds of fuzz/optical_format_capacities.cpp
exec "$(dirname "$0")/optical_common.sh" format_capacities "$1"
