#!/usr/bin/env bash
# One command from a fresh clone to the component's main job: installs what is
# missing, builds, registers the component in this user's registry, makes the
# virtual recorder (with its bundled recorder and microphone profiles) the device
# plug-in, and lists the devices and shows the recorder. Safe to run again.
# It builds only what that needs (target vt_main: the component, the virtual
# recorder, vtsp); scripts/test.sh builds the rest in the same build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
VT_TARGETS=vt_main bash "$root/scripts/build.sh" native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_TESTS=OFF
vtsp="$root/build/cli/vtsp"
"$vtsp" version
"$vtsp" register
"$vtsp" sim setup
echo
echo '$ vtsp list'
"$vtsp" list
echo
echo '$ vtsp info DR7501042'
"$vtsp" info DR7501042
