/*
 * Links a new editor to its effect through setEditor, unless the effect is null.
 */
#include "vst/kit/aeffeditor.h"

#include "vst/kit/audioeffect.h"

AEffEditor::AEffEditor(AudioEffect* effect) : effect(effect) {
    if (effect) effect->setEditor(this);
}
