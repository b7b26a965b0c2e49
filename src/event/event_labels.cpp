// Label events of old applets: button areas and keys that make the
// dispatcher jump to a label named by their id, and the window labels a
// script switches on and off.
#include <cstring>
#include <iterator>
#include <strings.h>

#include "base/error_codes.h"
#include "base/memory.h"
#include "event/event.h"
#include "event/event_loop.h"

namespace qz {

namespace {

// Codes of the label records: areas (1 over, 2 click, 5 right click), keys
// (3), window labels (6..14; 10 closes the window, 11..14 fire for every
// button or key).
constexpr uint32_t kAreaCodes[] = {1, 2, 5};
constexpr uint32_t kKeyCode = 3;
constexpr uint32_t kCloseWindowCode = 10;

LegacyEventRecord* AddLegacy(uint32_t code, int id) {
  auto* rec = static_cast<LegacyEventRecord*>(MemAlloc(sizeof(LegacyEventRecord), 1));
  if (!rec) return nullptr;
  rec->code = code;
  rec->id = id;
  rec->enabled = 1;
  LegacyEventRecord** tail = &g_events.legacy;
  while (*tail) tail = &(*tail)->next;
  *tail = rec;
  return rec;
}

void FreeLegacy(LegacyEventRecord* rec) {
  if (rec->code == kCloseWindowCode) {
    if (DisplayInput* d = CurrentDisplayInput()) d->closeLabel = 0;
  }
  MemFree(rec->key);
  MemFree(rec);
}

void RemoveLegacy(uint32_t code, int id) {
  for (LegacyEventRecord** link = &g_events.legacy; *link;) {
    LegacyEventRecord* rec = *link;
    if (rec->code == code && rec->id == id) {
      *link = rec->next;
      FreeLegacy(rec);
    } else {
      link = &rec->next;
    }
  }
}

void RemoveLegacyRecord(LegacyEventRecord* rec) {
  for (LegacyEventRecord** link = &g_events.legacy; *link; link = &(*link)->next) {
    if (*link == rec) {
      *link = rec->next;
      FreeLegacy(rec);
      return;
    }
  }
}

bool IsAreaCode(uint32_t code) { return code == 1 || code == 2 || code == 5; }

MemPtr<char[]> CopyText(const char* text) {
  size_t n = strlen(text);
  MemPtr<char[]> copy = MemAllocPtr<char[]>(n + 1, 0);
  if (copy) memcpy(copy.get(), text, n + 1);
  return copy;
}

void SetWindowLabelFlag(uint32_t code, bool on) {
  if (code == kCloseWindowCode) {
    if (DisplayInput* d = CurrentDisplayInput()) d->closeLabel = on ? 1 : 0;
  } else if (code >= 11 && code <= 14) {
    g_events.legacyAll[code - 11] = on;
  }
}

}  // namespace

int CreateLabelButton(const LabelButton& button) {
  // Its "over" label follows the pointer also while it moves outside the
  // window.
  {
    if (int err = WatchPointer()) return err;
  }
  LegacyEventRecord* made[std::size(kAreaCodes)] = {};
  for (size_t i = 0; i < std::size(kAreaCodes); ++i) {
    LegacyEventRecord* rec = AddLegacy(kAreaCodes[i], button.id);
    if (!rec) {
      // No part of a button that could not be made stays behind (an older
      // button of the same id does).
      for (size_t j = 0; j < i; ++j) RemoveLegacyRecord(made[j]);
      return ERR_MEM;
    }
    made[i] = rec;
    rec->x1 = button.x1;
    rec->y1 = button.y1;
    rec->x2 = button.x2;
    rec->y2 = button.y2;
  }
  return 0;
}

void ModifyLabelButton(const LabelButton& button) {
  for (LegacyEventRecord* rec = g_events.legacy; rec; rec = rec->next) {
    if (rec->id == button.id && IsAreaCode(rec->code)) {
      rec->x1 = button.x1;
      rec->y1 = button.y1;
      rec->x2 = button.x2;
      rec->y2 = button.y2;
    }
  }
}

void RemoveLabelButton(int id) {
  for (uint32_t code : kAreaCodes) RemoveLegacy(code, id);
}

int CreateLabelKey(const LabelKey& key) {
  MemPtr<char[]> copy = CopyText(key.key);
  if (!copy) return ERR_MEM;
  LegacyEventRecord* rec = AddLegacy(kKeyCode, key.id);
  if (!rec) return ERR_MEM;
  rec->key = copy.release();
  return 0;
}

int ModifyLabelKey(const LabelKey& key) {
  for (LegacyEventRecord* rec = g_events.legacy; rec; rec = rec->next) {
    if (rec->code != kKeyCode || rec->id != key.id) continue;
    MemPtr<char[]> copy = CopyText(key.key);
    if (!copy) return ERR_MEM;
    MemFree(rec->key);
    rec->key = copy.release();
  }
  return 0;
}

void RemoveLabelKey(int id) { RemoveLegacy(kKeyCode, id); }

int SwitchLabelEvent(const LabelSwitch& change) {
  static const char* const kLabels[] = {
      "MOVEWINDOW",  "SIZEWINDOW",       "INACTIVEWINDOW",        "ACTIVEWINDOW",
      "CLOSEWINDOW", "ONBUTTONCLICKALL", "ONBUTTONRIGHTCLICKALL", "ONBUTTONOVERALL",
      "ONKEYDOWNALL"};
  if (change.name) {
    // A window label by name adds a record of its code.
    for (uint32_t code = 6; code <= 14; ++code) {
      if (strcasecmp(change.name, kLabels[code - 6]) != 0) continue;
      SetWindowLabelFlag(code, change.on);
      if (change.on && !AddLegacy(code, 0)) return ERR_MEM;
      return 0;
    }
    return ERR_WRONGUSAGE;
  }
  if (change.code >= 10 && change.code <= 14) SetWindowLabelFlag(change.code, change.on);
  for (LegacyEventRecord* rec = g_events.legacy; rec; rec = rec->next) {
    if (rec->code == change.code && rec->id == change.id) rec->enabled = change.on ? 1 : 0;
  }
  return 0;
}

void ClearLabelEvents() {
  while (LegacyEventRecord* rec = g_events.legacy) {
    g_events.legacy = rec->next;
    FreeLegacy(rec);
  }
}

}  // namespace qz
