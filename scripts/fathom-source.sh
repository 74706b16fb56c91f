#!/usr/bin/env bash
# Prints the folder of the tablebase probing library's source, for builds
# whose target has no such library installed (the cross and web builds):
#   scripts/fathom-source.sh BUILD
# Debian's fathom source package is fetched (apt-get source) and unpacked
# once into BUILD/apt/source. A private source list and private state and
# cache directories keep this away from the system's apt configuration.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 BUILD" >&2; exit 2; }
apt="$1/apt"
dir="$(find "$apt/source" -maxdepth 3 -name tbprobe.c -path '*/src/*' 2>/dev/null | head -n 1 || true)"
if [[ -n "$dir" ]]; then dirname "$(dirname "$dir")"; exit 0; fi
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$apt/preferences" "$apt/source"
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" \
    > "$apt/sources.list"
options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
         -o "Dir::Etc::PreferencesParts=$apt/preferences" -o "Dir::State::Lists=$apt/lists"
         -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
[[ $(id -u) -eq 0 ]] || options[-1]="APT::Sandbox::User=$(id -un)"
apt-get "${options[@]}" -qq update >&2
(cd "$apt/source" && apt-get "${options[@]}" -qq source fathom >&2)
dir="$(find "$apt/source" -maxdepth 3 -name tbprobe.c -path '*/src/*' | head -n 1)"
[[ -n "$dir" ]] || { echo "the fathom source package has no src/tbprobe.c" >&2; exit 1; }
dirname "$(dirname "$dir")"
