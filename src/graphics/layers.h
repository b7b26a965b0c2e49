// The layers library as other libraries see it: the layer stack of a
// background picture, the compositor that draws it and the asynchronous
// draw objects that step jobs drawing into layers, and the placement of
// objects on the display (special positions) that layers share, and the
// layer commands that control the videos of VIDEO layers, and the hooks
// through which a layer type's library answers GetAttribute of its layers.
#pragma once

#include "graphics/core/async_draw.h"
#include "graphics/layers/compositor.h"
#include "graphics/layers/layer.h"
#include "graphics/layers/layer_attributes.h"
#include "graphics/layers_library.h"
#include "graphics/core/geometry.h"
#include "graphics/layers/video_layer_control.h"
