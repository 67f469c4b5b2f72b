#!/usr/bin/env bash
# Lists every tracked C and C++ file that clang-format would change, with
# the first lines of the change, and fails when there is one. The fix:
#   git ls-files '*.h' '*.cpp' '*.c' | xargs clang-format -i
set -u
root=$1
command -v clang-format >/dev/null || { echo "clang-format is not installed"; exit 77; }
git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "$root is not a git work tree"; exit 77; }
cd "$root" || exit 1
mapfile -d '' files < <(git ls-files -z -- '*.h' '*.cpp' '*.c')
[ "${#files[@]}" -gt 0 ] || { echo "no files found"; exit 1; }
# One clang-format per batch of files; it names each file it would change.
report=$(printf '%s\0' "${files[@]}" | xargs -0 -n 100 clang-format --dry-run -Werror 2>&1 >/dev/null)
mapfile -t bad < <(printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*clang-format.*/\1/p' | sort -u)
for file in "${bad[@]}"; do
  echo "not formatted: $file"
  clang-format "$file" | diff -u "$file" - | sed -n '3,12p'
done
echo "${#files[@]} files checked, ${#bad[@]} not formatted"
[ "${#bad[@]}" -eq 0 ] && [ -z "$(printf '%s\n' "$report" | grep -v 'clang-format' | grep 'error')" ]
