// GetAttribute's row for text objects: their size, the font they were
// rendered with and their text.
#include "base/error_codes.h"
#include "display/graphics.h"
#include "engine/vm.h"
#include "text/text_internal.h"
#include "text/text_objects.h"

namespace qz {

int TextObjectAttribute(VmState* vm, ObjectID id, int attribute, int) {
  TextNode* o = nullptr;
  // An object freed while a layer still shows it is answered too.
  if (int err = FindTextObject(vm, id, FTO_LAYER_HELD, &o)) return err;
  switch (attribute) {
    case ATTRWIDTH: VmPushNumber(vm, o->width); return 1;
    case ATTRHEIGHT: VmPushNumber(vm, o->height); return 1;
    case ATTRTEXT: VmPushLString(vm, o->record->text.data(), o->record->text.size()); return 1;
    case ATTRFONTASCENDER:
    case ATTRFONTDESCENDER:
    case ATTRFONTNAME:
    case ATTRFONTSIZE:
    case ATTRFONTSCALABLE:
    case ATTRFONTAA:
      if (o->record->style.font == nullptr) return ERR_UNKNOWNATTR;
      return PushFontAttribute(vm, o->record->style.font, attribute);
    default: return ERR_UNKNOWNATTR;
  }
}

}  // namespace qz
