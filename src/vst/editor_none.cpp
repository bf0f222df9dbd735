// Builds without a window: the plug-in runs headless and declares no editor.
#include "vst/panel_host.h"

AEffEditor* create_organ_editor(panel_host* host, AudioEffect* effect, control* p_control) {
    return nullptr;
}
