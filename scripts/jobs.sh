# Sourced by run.sh and test.sh: $jobs, how many jobs the builds (and ctest) run at once, from
# KESTRUP_JOBS (default: one per core), so that a machine shared with others can be spared.
jobs="${KESTRUP_JOBS:-$(nproc)}"
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "KESTRUP_JOBS must be a whole number of jobs, 1 or more (it is \"$jobs\")" >&2
  exit 2
fi
