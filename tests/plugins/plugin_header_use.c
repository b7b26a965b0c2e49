/* A display-adapter plug-in as a third party would write it against the
 * public header alone: compiled as C99 and as C++ with nothing but the
 * header's own folder on the include path. The layout checks fail the
 * compile when a C plug-in would see the table differently from the host. */
#include "quazelite_plugin.h"

#include <stddef.h>

#define QZ_CHECK(name, cond) typedef char name[(cond) ? 1 : -1]

QZ_CHECK(ops_are_44_slots, sizeof(QzDisplayAdapterOps) == QZ_DISPLAYADAPTER_OPCOUNT * sizeof(void*));
QZ_CHECK(tag_is_two_words, sizeof(QzAdapterTag) == 8 + sizeof(uintptr_t));
QZ_CHECK(open_is_slot_7, offsetof(QzDisplayAdapterOps, OpenDisplay) == 6 * sizeof(void*));
QZ_CHECK(bitmap_attr_is_last,
         offsetof(QzDisplayAdapterOps, GetBitMapAttr) == (QZ_DISPLAYADAPTER_OPCOUNT - 1) * sizeof(void*));

static int g_windows;

static void* MyOpenDisplay(const char* title, int32_t x, int32_t y, int32_t width, int32_t height,
                           uint32_t style, const QzAdapterTag* tags) {
  (void)title, (void)x, (void)y, (void)width, (void)height, (void)style, (void)tags;
  return &g_windows;
}

static int MyCloseDisplay(void* handle) { return handle == &g_windows ? 0 : 1; }

int InstallMyAdapter(QzPluginRecord* self, QzSetDisplayAdapterFunc install);

int InstallMyAdapter(QzPluginRecord* self, QzSetDisplayAdapterFunc install) {
  QzAdapterTag tags[3];
  self->capabilities |= QZ_PLUGINCAPS_DISPLAYADAPTER;
  self->callKind = QZ_ADAPTERCALL_NATIVE;
  self->displayAdapter.ops.OpenDisplay = MyOpenDisplay;
  self->displayAdapter.ops.CloseDisplay = MyCloseDisplay;
  tags[0].tag = QZ_ADAPTERTAG_PIXELFORMAT;
  tags[0].value = QZ_ADAPTER_DEFAULT_PIXELFORMAT;
  tags[1].tag = QZ_ADAPTERTAG_DRAWCAPS;
  tags[1].value = QZ_ADAPTERCAP_BLIT | QZ_ADAPTERCAP_FILL;
  tags[2].tag = QZ_ADAPTERTAG_END;
  tags[2].value = 0;
  return install(self, QZ_ADAPTER_SLEEP | QZ_ADAPTER_VWAIT, tags);
}

/* An image plug-in's entry point and capability function, as a C plug-in
 * declares them: the host's typed word takes the exported function without
 * a cast. */
static void* MyLoadImage(const char* file, QzImageRequest* request) {
  (void)file;
  request->width = request->wantWidth > 0 ? request->wantWidth : 16;
  request->height = request->wantHeight > 0 ? request->wantHeight : 16;
  request->vector = 1;
  return &g_windows;
}

int InitMyImagePlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path);

int InitMyImagePlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  (void)path;
  if (host->version < QZ_PLUGIN_API_VERSION) return 0;
  info->capabilities = QZ_PLUGINCAPS_IMAGE | QZ_PLUGINCAPS_EXTENSIONS;
  info->requiredVersion = QZ_PLUGIN_API_VERSION;
  info->requiredRevision = 0;
  info->moduleName = "myimage";
  {
    QzLoadImageFunc bound = MyLoadImage;
    (void)bound;
  }
  return info->displayAdapter.OpenDisplay == 0 && info->fileAdapter.FOpen == 0;
}
