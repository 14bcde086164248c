# Sourced by setup.sh and test.sh: installs what a fresh Debian machine lacks.
set -euo pipefail

colvane_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
colvane_jobs="${COLVANE_JOBS:-$(nproc)}"

colvane_sudo() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

colvane_install_packages() {
    # ardour: the DAW the ardour-labelled tests run the bundles in (headless).
    # liblilv-dev, lv2-dev: the small LV2 host some tests load the LV2 bundle in.
    # fluidsynth, fluid-soundfont-gm, sox, guitarix-lv2, lilv-utils (lv2apply): the bass
    # material the outside-labelled tests render with programs that are not ours.
    local wanted=(build-essential cmake pkg-config git juce-modules-source
                  googletest libgtest-dev libgmock-dev libbenchmark-dev locales xvfb xauth
                  ardour liblilv-dev lv2-dev
                  fluidsynth fluid-soundfont-gm sox guitarix-lv2 lilv-utils)
    local missing=()
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "== installing: ${missing[*]}"
        colvane_sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
        colvane_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}

# A comma-decimal locale, so the tests can prove that number texts ignore the C locale.
colvane_install_test_locale() {
    if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
        echo "== generating the de_DE.UTF-8 locale for the locale tests"
        colvane_sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "   (could not generate it; those tests will be skipped)"
    fi
}
