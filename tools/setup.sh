#!/usr/bin/env bash
# From a fresh Debian machine to installed, checked plug-ins: installs what is missing,
# builds Release, installs Colvane.vst3 into ~/.vst3 and Colvane.lv2 into ~/.lv2, then
# loads both installed bundles in the project's headless host.
#
# It shares build/release with tools/test.sh, so it configures that folder exactly as the
# test run does (tests included) and only chooses which targets to build: the plug-in's
# formats and the user-facing tools. A later test run then builds the rest and runs it.
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
colvane_install_packages

build="$colvane_root/build/release"
cmake -S "$colvane_root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCOLVANE_TESTS=ON
cmake --build "$build" -j "$colvane_jobs" --target \
    Colvane_VST3 Colvane_LV2 Colvane_Standalone colvane_host colvane-analyse colvane_snapshot

artefacts="$build/plugin/Colvane_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Colvane.vst3" "$HOME/.lv2/Colvane.lv2"
cp -R "$artefacts/VST3/Colvane.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/Colvane.lv2" "$HOME/.lv2/"
echo "== installed $HOME/.vst3/Colvane.vst3 and $HOME/.lv2/Colvane.lv2"

host="$build/tools/colvane_host_artefacts/Release/colvane_host"
echo "== loading the installed VST3"
"$host" check "$HOME/.vst3/Colvane.vst3"
echo "== loading the installed LV2"
"$host" check "$HOME/.lv2/Colvane.lv2"

echo "== programs"
echo "   standalone:       $artefacts/Standalone/Colvane"
echo "   colvane_host:     $host"
echo "   colvane-analyse:  $build/tools/analyse/colvane-analyse"
echo "   colvane_snapshot: $build/tools/snapshot/colvane_snapshot"
