# Shared by the stand-in build scripts (sourced, not run): the progress counters the launcher reads.

# Counter lines "==> [i/n] <what> part i" (TOR_STANDIN_COUNTERS of them, default 3).
counters() {
  n=${TOR_STANDIN_COUNTERS:-3}
  i=1
  while [ "$i" -le "$n" ]; do
    echo "==> [$i/$n] $1 part $i"
    i=$((i + 1))
  done
}

