// The host function tables handed to every plug-in's InitPlugin: the base
// table with the API version pair and the sixteen tables T0-T15. The tables
// are constant and live as long as the program.
#pragma once

#include "quazelite_plugin.h"

#include <cstddef>

namespace qz {

const QzHostBaseTable* HostBaseTable();
// Where T9 takes the built-in TrueType faces from (the text library's
// BuiltinFaceBytes); set before the first plug-in loads.
void SetBuiltinFaceSource(const unsigned char* (*faces)(int index, std::size_t* size));

// T8, the script engine (host_engine_table.cpp).
extern const QzEngineTable kEngineTable;

// T3, bitmaps, brushes, displays and drawing (host_drawing_table.cpp).
const QzPluginFunc* HostDrawingTable();

// T4, T5, T6, T7 and T11 (host_service_tables.cpp).
const QzSoundTable* HostSoundTable();
const QzRequesterTable* HostRequesterTable();
const QzFontListTable* HostFontListTable();
const QzPluginFunc* HostFreeTypeTable();
const QzPluginFunc* HostJpegTable();
// What T6 and T7 take from the text library, which the player's start-up
// hands over: every installed font (name, family, path, bitmap flag) to
// `visit`, and the text library's FreeType library, started on first use
// (null when it cannot start).
using FontVisitor = void (*)(void* context, const char* name, const char* family, const char* path,
                             int bitmap);
struct HostFontServices {
  void (*listFonts)(FontVisitor visit, void* context);
  void* (*freeTypeLibrary)();
};
void SetHostFontServices(const HostFontServices& services);
// Drops the requester and audio adapters a plug-in installed; called as it
// unloads (the sound engine is closed by then).
void ForgetPluginServices(const QzPluginInfo* info);
// Drops the timer adapter a plug-in installed (host_tables.cpp).
void ForgetTimerPlugin(const QzPluginInfo* info);

// The program's global text list (T2 slot 33): copies of texts that
// plug-ins hand over to live until shutdown, in the order added; freed
// when the plug-ins unload.
struct GlobalText {
  GlobalText* next;
  char text[1];
};
const GlobalText* GlobalTexts();
void FreeGlobalTexts();

// The host words of the attribute query (the error handler's suppression
// among them) back to 0; called as the plug-ins unload.
void ResetHostWords();

}  // namespace qz
