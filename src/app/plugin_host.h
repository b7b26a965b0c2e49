// The plug-in host on top of the libraries: installs the host tables in the
// plug-in loader and hands the tables what they take from the text library
// (its built-in faces, its font list and FreeType library). The player's
// start-up calls it once; a test that loads plug-ins calls it in its set-up.
#pragma once

namespace qz {

void InstallPluginHost();

}  // namespace qz
