#pragma once
// The organ's panel for the VST 3 plug-in: the same panel as the other builds', behind the
// plug-in view the host embeds in its window (IPlugView).
#include <memory>

#include "vst3/organ_vst3.h"

namespace organ_vst3 {

// The panel of `owner`, headless until the host attaches a view (the plug-in's panel_maker).
std::unique_ptr<panel_port> make_panel(plugin* owner);

// How often the panel draws what changed (the MIDI lamp, values set by controllers), ms.
constexpr int kPanelIdleMs = 30;

}  // namespace organ_vst3
