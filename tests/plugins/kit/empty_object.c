/* The smallest shared object: what a plug-in load is measured against. */
int EmptyObjectMarker(void);
int EmptyObjectMarker(void) { return 0; }
