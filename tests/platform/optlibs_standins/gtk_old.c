/* Stand-in GTK+ 2 that has every required function but none of the three
   optional ones (an older release). */
#include "platform/optlibs/optional_library_list.h"
#define STANDIN_0(name) \
  void name(void) {}
#define STANDIN_1(name)
#define STANDIN(lib, name, optional) STANDIN_##optional(name)
QZ_OPTLIB_GTK_FUNCTIONS(STANDIN)
