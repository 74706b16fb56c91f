# Sourced by the scripts that need Debian packages: install_missing PKG...
# installs those of PKG that are not installed yet (as root, or through
# sudo). Installed packages are left as they are (--no-upgrade, and only the
# missing ones are named); a new package may still pull in a newer version
# of a package it depends on.
install_missing() {
    local p missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    local sudo=""
    [[ $(id -u) -eq 0 ]] || sudo=sudo
    echo "installing ${missing[*]}"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends --no-upgrade \
        -o DPkg::Lock::Timeout=600 "${missing[@]}"
}
