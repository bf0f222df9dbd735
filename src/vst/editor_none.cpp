// Builds without a window: the plug-in runs headless and declares no editor.
#include "vst/organ.h"

AEffEditor* create_organ_editor(Organ* plugin, control* p_control) {
    return nullptr;
}
