#!/usr/bin/env bash
# Lists every tracked C and C++ file that clang-format would change, with
# the first lines of the change, and fails when there is one. The fix:
#   git ls-files '*.h' '*.cpp' '*.c' | xargs clang-format -i
set -u
root=$1
command -v clang-format >/dev/null || { echo "clang-format is not installed"; exit 77; }
git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "$root is not a git work tree"; exit 77; }
cd "$root" || exit 1
bad=0
checked=0
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    bad=$((bad + 1))
    echo "not formatted: $file"
    clang-format "$file" | diff -u "$file" - | sed -n '3,12p'
  fi
done < <(git ls-files -z -- '*.h' '*.cpp' '*.c')
echo "$checked files checked, $bad not formatted"
[ "$checked" -gt 0 ] || { echo "no files found"; exit 1; }
[ "$bad" -eq 0 ]
