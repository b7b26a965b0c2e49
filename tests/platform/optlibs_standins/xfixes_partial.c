/* Stand-in Xfixes library that lacks XFixesSelectSelectionInput. */
void XFixesQueryVersion(void) {}
void XFixesQueryExtension(void) {}
void XFixesCreateRegion(void) {}
void XFixesDestroyRegion(void) {}
void XFixesUnionRegion(void) {}
void XFixesSetWindowShapeRegion(void) {}
