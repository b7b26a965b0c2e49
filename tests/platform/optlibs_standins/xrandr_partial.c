/* Stand-in Xrandr library that lacks XRRGetScreenResourcesCurrent. */
void XRRGetOutputInfo(void) {}
/* Lookup by name needs just the symbol, so the bodies are empty and the signatures are not
   Xrandr's. */
void XRRGetCrtcInfo(void) {}
void XRRFreeScreenResources(void) {}
void XRRFreeOutputInfo(void) {}
void XRRFreeCrtcInfo(void) {}
void XRRGetScreenResources(void) {}
void XRRSetCrtcConfig(void) {}
void XRRQueryExtension(void) {}
void XRRQueryVersion(void) {}
