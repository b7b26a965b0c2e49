# Reference tools of the shell tests, the counterpart of ref_tools.h:
# scripts/setup installs them all and scripts/test sets CI=true, where a
# missing tool fails the test; elsewhere the test skips (exit 77, the skip
# code of the process tests) and says which tool it lacks.
# usage: . ref_tools.sh; require_tools NAME...
require_tools() {
  local missing=() tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "${CI:-}" = true ]; then
    echo "FAIL: missing under CI: ${missing[*]}"
    exit 1
  fi
  echo "SKIP: not installed: ${missing[*]}"
  exit 77
}
