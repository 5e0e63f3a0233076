# Sourced by run_fuzz.sh and campaign.sh: what every fuzz run shares.
#   fuzz_flags NAME  prints the libFuzzer flags of target NAME (its dictionary, limits).
# AddressSanitizer keeps 16 MB of freed memory in quarantine rather than 256 MB: freed blocks come
# back while still cached, which more than doubles the inputs a second of the image targets,
# and a use after free is still caught for everything freed during the input in hand.
# -entropic=0: the entropic power schedule spent over a third of each input's time updating
# its feature counts on these targets.
# -timeout=25: libFuzzer's limit is wall-clock time; on a shared, loaded machine a 0.2 s input
# was once starved past 10 s and reported as a hang.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
fuzz_flags() {
  local name=$1 here dict
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  dict=$(sed -n '2s|^// fuzz-dict:[ ]*||p' "$here/$name.cpp")
  printf '%s\n' -rss_limit_mb=2048 -timeout=25 -entropic=0
  if [ -n "$dict" ]; then printf '%s\n' "-dict=$here/dict/$dict.dict"; fi
}
