// What the text library's own files share beyond its public header.
#pragma once

#include "text/text.h"

namespace qz {

struct VmState;

bool DefaultFontExists();
// The font objects, every cached font, the default font, the engines and
// the font search's lists.
void FreeFontsAndEngines();
// The text state back to its start-up values (the library's open).
void ResetTextState();
// GetAttribute's ATTRFONTASCENDER..ATTRFONTAA of a font: 1 value pushed,
// or ERR_UNKNOWNATTR for another attribute.
int PushFontAttribute(VmState* vm, const Font* font, int attribute);
// GetAttribute's row for text objects (text_attributes.cpp).
int TextObjectAttribute(VmState* vm, ObjectID id, int attribute, int argCount);

}  // namespace qz
