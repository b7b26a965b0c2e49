// Window icons the applet carries: each of the 20 icon slots ("ic16x16" ..
// "ic1024x1024", then the same sizes again as "ic16x16s" ..) that names an
// image file is loaded at start-up and handed to the window back end, which
// shows the icons of the sizes it knows in place of its own.
#pragma once

namespace qz {

struct VmState;

// Loads the icons of the applet's slots. PNG files are read; other image
// formats are refused with ERR_LOADPICTURE2 (the file as detail). An image
// of another size than its slot's is ERR_ICONDIMS with its "WxH" as
// detail; an unreadable file ERR_READFILE. 0 or the first error.
int LoadDisplayIcons(VmState* state);

}  // namespace qz
