# What the node test scripts start with, sourced: skip_without_npm WHAT DIR ends the
# script with status 77 (CTest's "skipped") unless node is installed and DIR has its
# npm packages. ./dev installs both, so a bare machine skips rather than fails.
skip_without_npm() {
  if ! command -v node >/dev/null; then
    echo "$1 skipped: node is not installed (./dev build installs it)"
    exit 77
  fi
  if [ ! -f "$2/node_modules/.package-lock.json" ]; then
    echo "$1 skipped: $2/node_modules is missing (./dev build installs it with npm ci)"
    exit 77
  fi
}
