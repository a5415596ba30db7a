#!/usr/bin/env bash
# Checks the Debian package in a clean Debian 12 root made with mmdebstrap from Debian's packages:
# it installs with apt (which brings its dependencies), the companion prints its version, the
# application starts on the offscreen platform and keeps running, and the removal leaves none of
# its files behind.
#   scripts/check-package.sh [PACKAGE.deb]     (default: the one scripts/package.sh built)
# Needs root and the network (Debian's archive); not part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

deb=${1:-$(ls build-package/quillbox_*.deb 2>/dev/null | tail -n 1)}
[ -f "$deb" ] || { echo "check-package.sh: no package; run scripts/package.sh first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "check-package.sh: needs root (mmdebstrap, chroot)" >&2; exit 1; }
command -v mmdebstrap >/dev/null || apt-get install -y --no-install-recommends mmdebstrap >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/quillbox-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$deb" "$work/quillbox.deb"

# Runs in the new root, after the base system is in place; mmdebstrap mounts /proc, /sys and /dev
# for it and unmounts them afterwards. Its output is the check's report.
cat > "$work/check-in-root.sh" <<'SCRIPT'
set -eu
export DEBIAN_FRONTEND=noninteractive
step() { printf '\n== %s\n' "$*"; }

step "apt install ./quillbox.deb"
cd /root
apt-get install -y --no-install-recommends ./quillbox.deb >/root/install.log 2>&1 ||
  { cat /root/install.log; exit 1; }
tail -n 3 /root/install.log
dpkg-query -W -f='${Package} ${Version} ${Status}\n' quillbox
dpkg-query -W -f='${Depends}\n' quillbox
dpkg -L quillbox | sort > /root/paths
while read -r path; do [ -d "$path" ] || echo "$path"; done < /root/paths > /root/files
while read -r path; do [ -d "$path" ] && echo "$path"; done < /root/paths > /root/folders
echo "$(wc -l < /root/files) files"

step "quillbox --version"
quillbox --version
quillbox --help >/dev/null

step "quillbox-app on the offscreen platform"
export QT_QPA_PLATFORM=offscreen TMPDIR=/root/tmp XDG_RUNTIME_DIR=/root/runtime
mkdir -p "$TMPDIR" && mkdir -m 700 -p "$XDG_RUNTIME_DIR"
quillbox-app >/root/app.out 2>&1 &
app=$!
sleep 4
if ! kill -0 "$app" 2>/dev/null; then
  wait "$app" || true
  echo "the application ended by itself:"; cat /root/app.out; exit 1
fi
kill -TERM "$app"; wait "$app" || true
log=$(ls "$TMPDIR"/quillbox-app2.*.log)
grep -q 'main window shown' "$log" || { echo "no window in the log:"; cat "$log"; exit 1; }
echo "ran for 4 s; its log says: $(grep -o 'main window shown' "$log")"
cat /root/app.out

step "apt remove --purge quillbox"
apt-get remove --purge -y quillbox >/root/remove.log 2>&1 || { cat /root/remove.log; exit 1; }
tail -n 1 /root/remove.log
left=0
while read -r file; do
  if [ -e "$file" ]; then echo "left behind: $file"; left=1; fi
done < /root/files
# Folders that other packages share stay; an empty one that nobody owns is the package's leftover.
while read -r folder; do
  if [ -d "$folder" ] && [ -z "$(ls -A "$folder")" ] && ! dpkg -S "$folder" >/dev/null 2>&1; then
    echo "left behind: empty folder $folder"; left=1
  fi
done < /root/folders
[ "$left" -eq 0 ] && echo "no file or folder of the package is left"
dpkg-query -W quillbox 2>/dev/null && { echo "still known to dpkg"; exit 1; }
exit "$left"
SCRIPT

mmdebstrap --variant=apt --include=ca-certificates \
  --customize-hook="copy-in $work/quillbox.deb $work/check-in-root.sh /root" \
  --customize-hook='chroot "$1" sh /root/check-in-root.sh' \
  bookworm "$work/root"
echo
echo "check-package.sh: $(basename "$deb") passed in a clean Debian 12 root"
