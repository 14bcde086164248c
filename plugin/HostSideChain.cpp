/*
 * Decides from a host program's path whether that host delays the side-chain, by looking for one
 * fixed name, ignoring case, in the file name, then in its parent folder, then, when that folder
 * is lib, in the folder above it. The helper lowercases a copy and searches for a substring, so
 * version numbers or other text around the name still match.
 */
#include "HostSideChain.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace
{
bool containsArdour (std::string_view name)
{
    std::string lower (name);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127 where char is
    // signed.
    std::transform (lower.begin(), lower.end(), lower.begin(), [] (unsigned char c) { return char (std::tolower (c)); });
    return lower.find ("ardour") != std::string::npos;
}
} // namespace

bool hostDelaysSideChain (std::string_view hostPath)
{
    // The program's own name (ardour-8.12, hardour-7.3.0, ardour7-export) or the folder it
    // is installed in (/usr/lib/ardour7/luasession, /opt/Ardour-8.12.0/lib/...).
    const auto slash = hostPath.find_last_of ('/');
    const auto file = slash == std::string_view::npos ? hostPath : hostPath.substr (slash + 1);
    if (containsArdour (file))
        return true;
    // With no slash there is no folder, and a slash at 0 leaves only the root, which has no name
    // to test.
    if (slash == std::string_view::npos || slash == 0)
        return false;
    const auto folderPath = hostPath.substr (0, slash);
    const auto folderSlash = folderPath.find_last_of ('/');
    const auto folder = folderSlash == std::string_view::npos ? folderPath : folderPath.substr (folderSlash + 1);
    if (containsArdour (folder))
        return true;
    // Official bundles keep their programs one level further down, in lib/.
    if (folder == "lib" && folderSlash != std::string_view::npos && folderSlash > 0)
    {
        // For /opt/X-8/lib/prog the folder is lib, bundlePath is /opt/X-8 and only its last part,
        // X-8, is tested.
        const auto bundlePath = folderPath.substr (0, folderSlash);
        const auto bundleSlash = bundlePath.find_last_of ('/');
        return containsArdour (bundleSlash == std::string_view::npos ? bundlePath : bundlePath.substr (bundleSlash + 1));
    }
    return false;
}
