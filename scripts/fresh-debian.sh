#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Both README commands on a machine that has Debian 12's base system alone,
# as a newcomer's fresh machine has: debootstrap makes a chroot of the base
# system with git and the certificates, a clean clone of this repository's
# HEAD goes into it, and the demo, then the test command, run there as
# root with /proc, /sys and /dev mounted.  Takes about 20 minutes; not
# part of the test command.
#
#   fresh-debian.sh [FOLDER]    the chroot goes into FOLDER (build-fresh/);
#                               the logs are FOLDER/demo.log and FOLDER/test.log
#
# The status is 0 when both passed.  Needs root, and apt's sources reachable.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
dir=$(realpath -m "${1:-build-fresh}")
suite=bookworm

if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-debian.sh: needs root, for debootstrap, chroot and mount" >&2
    exit 2
fi
command -v debootstrap >/dev/null || {
    echo "fresh-debian.sh: installing debootstrap"
    apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y debootstrap >/dev/null
}
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p;s/^deb  *\(http[^ ]*\) .*/\1/p' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null |
    grep -v security | head -n 1) || true
mirror=${mirror:-http://deb.debian.org/debian}

chroot=$dir/root
mounted=()
cleanup() {
    local m
    for m in "${mounted[@]}"; do
        umount -R "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
    done
}
trap cleanup EXIT

if [ -d "$chroot" ]; then
    umount -R "$chroot/proc" "$chroot/sys" "$chroot/dev" 2>/dev/null || true
fi
rm -rf "$dir"
mkdir -p "$dir"
echo "fresh-debian.sh: Debian 12's base system into $chroot (from $mirror; a few minutes)"
if ! debootstrap --variant=minbase --include=git,ca-certificates "$suite" "$chroot" "$mirror" \
    >"$dir/debootstrap.log" 2>&1; then
    tail -n 20 "$dir/debootstrap.log"
    echo "fresh-debian.sh: debootstrap failed; the whole log is $dir/debootstrap.log"
    exit 1
fi
cp /etc/resolv.conf "$chroot/etc/resolv.conf" 2>/dev/null || true
mount -t proc proc "$chroot/proc" && mounted+=("$chroot/proc")
mount -t sysfs sysfs "$chroot/sys" && mounted+=("$chroot/sys")
mount --rbind /dev "$chroot/dev" && mounted+=("$chroot/dev")

git clone --quiet "$repo" "$chroot/root/keltools"
echo "fresh-debian.sh: a clean clone of $(git rev-parse --short HEAD) in $chroot/root/keltools"

# in_chroot LOG COMMAND: runs COMMAND in the clone, as a login of root on
# the fresh machine would, with its output in LOG.
in_chroot() {
    local log=$1 start=$SECONDS status
    shift
    set +e
    chroot "$chroot" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c "cd /root/keltools && $*" </dev/null >"$log" 2>&1
    status=$?
    set -e
    echo "fresh-debian.sh: $* ended with status $status after $((SECONDS - start)) s (log: $log)"
    return $status
}

status=0
in_chroot "$dir/demo.log" scripts/demo.sh || { tail -n 30 "$dir/demo.log"; status=1; }
in_chroot "$dir/test.log" scripts/test.sh || { tail -n 40 "$dir/test.log"; status=1; }
[ $status -ne 0 ] || tail -n 8 "$dir/test.log"
exit $status
