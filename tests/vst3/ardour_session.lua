-- The VST 3 bundle's part of the Ardour session (tests/support/ardour/session.lua): the host
-- finds it by its name, and controller 123 reaches it through a hidden proxy parameter while
-- controller 7 moves Volume by Ardour's own translation through the plug-in's MIDI mapping.
return {
  uri = "Mallowgrove",
  type = ARDOUR.PluginType.VST3,
  label = "VST 3",
  controls = function(plugin) return plugin:parameter_count() end,
  render = function(h)
    -- Controller 7 is Volume's: Ardour turns it into a change of Volume.
    h.send(0xB0, 7, 0)
    h.wait_until(function() return h.param(6) == 0 end, 5000)
    h.check(h.param(6) == 0, "controller 7 set Volume through the mapping")
    h.send(0xB0, 7, 64)
    h.wait_until(function() return math.abs(h.param(6) - 64 / 127) < 1e-6 end, 5000)
    h.check(math.abs(h.param(6) - 64 / 127) < 1e-6, "controller 7 at 64 is Volume 64/127")
  end,
  reload = function(h)
    h.check(math.abs(h.param(6) - 64 / 127) < 1e-6, "Volume restored as the controller left it")
    h.chord_sounds("the reloaded organ sounds")
  end,
}
