-- The LV2 bundle's part of the Ardour session (tests/support/ardour/session.lua): the host
-- finds it by its URI, and Volume is the organ's own controller 7 (the host's Volume control
-- does not follow), so the reloaded organ sounds at the host's Volume again.
return {
  uri = "urn:mallowgrove:organ",
  type = ARDOUR.PluginType.LV2,
  label = "LV2",
  -- The panel's two atom ports are no parameters: the host shows the ten controls alone.
  controls = function(plugin)
    local n = 0
    for i = 0, plugin:parameter_count() - 1 do
      if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then n = n + 1 end
    end
    return n
  end,
  render = function(h)
    -- Controller 7 is Volume's in the organ's own mapping: the sound goes, the port stays.
    h.chord_on()
    h.wait_until(function() return h.level() > -30 end, 5000)
    h.send(0xB0, 7, 0)
    h.wait_until(function() return h.level() < -90 end, 5000)
    local l = h.level()
    h.check(l < -90, string.format("controller 7 at 0 silenced the organ (peak %.1f dBFS)", l))
    h.check(h.param(6) == 0.5, "the host's Volume control keeps its own value")
    h.send(0xB0, 123, 0)
  end,
  reload = function(h)
    h.check(h.param(6) == 0.5, "Volume restored as the host's control held it")
    h.chord_sounds("the reloaded organ sounds at the host's Volume")
  end,
}
