#!/usr/bin/env bash
# The training of the profile-guided build (cmake/pgo.cmake): runs the
# instrumented first stage (the boot from sources, the writing of boot data)
# and the benchmark programs through the instrumented kro_bench, one after
# another (counts merged in a fixed order: the same profile every time), then
# puts each object's profile where the real library's object of the same
# source looks for it.
#
#   pgo-train.sh <instrumented objects> <real objects> <first stage> <trainer> <work dir> <program...>
set -euo pipefail
gen=$1 use=$2 first_stage=$3 trainer=$4 work=$5
shift 5
# the collector's test settings would make it another profile, and a slow one
unset KRO_GC_STRESS KRO_GC_STRESS_SEED KRO_GC_STRESS_STRIDE

# The profile records some addresses (the alignment of the memory an
# operation reaches, OR-ed together): without address randomisation they come
# out the same at every run
fixed=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed=(setarch "$(uname -m)" -R)
fi

find "$gen" -name '*.gcda' -delete
failed=()
"${fixed[@]}" "$first_stage" --write "$work/trained-boot.krobin" "$work/trained-natives.krobin" >/dev/null 2>&1 ||
  failed+=("the first stage")
for program in "$@"; do
  "${fixed[@]}" "$trainer" "$program" >/dev/null 2>&1 || failed+=("$(basename "$program")")
done
rm -f "$work/trained-boot.krobin" "$work/trained-natives.krobin"
if ((${#failed[@]})); then
  # a runtime in the middle of an edit may fail a program: the build goes on,
  # with the counts of what ran, and the tests say what is wrong
  echo "warning: the profile's training failed in: ${failed[*]}" >&2
fi

find "$use" -name '*.gcda' -delete
copied=0
while IFS= read -r -d '' f; do
  mkdir -p "$use/$(dirname "$f")"
  cp "$gen/$f" "$use/$f"
  copied=$((copied + 1))
done < <(cd "$gen" && find . -name '*.gcda' -print0)
# the runtime then builds as without the option, only slower to build
((copied)) || echo "warning: the training left no profile: the runtime is compiled without one" >&2
