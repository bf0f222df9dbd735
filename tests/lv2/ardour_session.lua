-- A session on Ardour's Lua tool (ardour7-lua) with the organ's LV2 bundle on a MIDI track,
-- run on Ardour's dummy backend (no sound card, no JACK), the panel not shown: the plug-in as
-- a host without panels sees it. Two phases, each its own process:
--   render: plays a chord into the plug-in, releases the keys with controller 123, turns the
--           sound down with controller 7 (the organ's own mapping: the host's Volume control
--           does not follow), sets Contour and Bright as the host and saves the session;
--   reload: opens the saved session and finds those values restored, and the organ sounding
--           at the host's Volume again.
-- Every check prints "PASS: ..." or "FAIL: ..."; the wrapper decides on the lines.
local phase, dir, name = arg[1], arg[2], "session"

local failed = false
local function check(ok, what)
  print((ok and "PASS: " or "FAIL: ") .. what)
  if not ok then failed = true end
end

ARDOUR.config():set_hide_dummy_backend(false)
AudioEngine:set_backend("None (Dummy)", "", "")
check(AudioEngine:start(false) == 0, "the dummy backend runs")

local session
if phase == "render" then
  session = create_session(dir, name, 48000)
else
  session = load_session(dir, name)
end
check(session ~= nil, phase .. ": the session is open")
if not session then os.exit(1) end

-- The level after the organ is read from Ardour's own "Voice/Level Activate" processor: its
-- output control holds the peak (dBFS) of the latest cycle while the transport stands still.
local meter_name = "Voice/Level Activate"

local function plugin_named(track, wanted)
  for i = 0, 8 do
    local p = track:nth_plugin(i)
    if p:isnil() then break end
    if p:display_name() == wanted then return p end
  end
  return nil
end

local track
if phase == "render" then
  local info = ARDOUR.LuaAPI.new_plugin_info("urn:mallowgrove:organ", ARDOUR.PluginType.LV2)
  check(not info:isnil(), "Ardour lists Mallowgrove among its LV2 plug-ins")
  if info:isnil() then os.exit(1) end
  track = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "Organ",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front()
  local level_proc = ARDOUR.LuaAPI.new_luaproc(Session, meter_name)
  check(not level_proc:isnil(), "the level processor exists")
  track:add_processor_by_index(level_proc, -1, nil, true)
else
  track = Session:route_by_name("Organ")
end
check(track and not track:isnil(), "the organ's track exists")
if not track or track:isnil() then os.exit(1) end
local proc = plugin_named(track, "Mallowgrove")
local meter = plugin_named(track, meter_name)
check(proc ~= nil and meter ~= nil, "the track holds the organ and the level processor")
if not proc or not meter then os.exit(1) end
-- At 0 dBFS the processor's threshold is never reached: it must not start the transport.
ARDOUR.LuaAPI.set_processor_param(meter, 0, 0)
local insert = proc:to_insert()
-- The panel's two atom ports are no parameters: the host shows the ten controls alone.
local plugin = insert:plugin(0)
local controls = 0
for i = 0, plugin:parameter_count() - 1 do
  if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then
    controls = controls + 1
  end
end
check(controls == 10, string.format("the host shows the ten parameters (%d)", controls))

local function param(i) return ARDOUR.LuaAPI.get_processor_param(proc, i, true) end
local function send(b1, b2, b3)
  local parser = ARDOUR.RawMidiParser()
  for _, b in ipairs({b1, b2, b3}) do
    if parser:process_byte(b) then
      insert:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(),
        parser:midi_buffer())
    end
  end
end
local function level() return ARDOUR.LuaAPI.get_processor_param(meter, 1, true) end
local function wait(ms) ARDOUR.LuaAPI.usleep(ms * 1000) end
-- Waits until `cond` holds, for at most `ms` (a loaded machine runs the backend's cycles late).
local function wait_until(cond, ms)
  for _ = 1, ms / 50 do
    if cond() then return true end
    wait(50)
  end
  return cond()
end

local function chord_sounds(what)
  for _, n in ipairs({48, 60, 64, 67}) do send(0x90, n, 100) end
  wait_until(function() return level() > -30 end, 5000)
  wait(200)
  local l = level()
  check(l > -30 and l < 0, what .. string.format(" (peak %.1f dBFS)", l))
end

if phase == "render" then
  check(math.abs(param(7) - 0.1) < 1e-6 and param(6) == 0.5, "defaults: Contour 0.1, Volume 0.5")
  wait(500)
  check(level() < -90, string.format("silent before any note (peak %.1f dBFS)", level()))
  chord_sounds("a chord sounds through the plug-in")
  send(0xB0, 123, 0)
  wait_until(function() return level() < -90 end, 10000)
  local l = level()
  check(l < -90, string.format("controller 123 released the keys (peak %.1f dBFS)", l))
  -- Controller 7 is Volume's in the organ's own mapping: the sound goes, the port stays.
  for _, n in ipairs({48, 60, 64, 67}) do send(0x90, n, 100) end
  wait_until(function() return level() > -30 end, 5000)
  send(0xB0, 7, 0)
  wait_until(function() return level() < -90 end, 5000)
  l = level()
  check(l < -90, string.format("controller 7 at 0 silenced the organ (peak %.1f dBFS)", l))
  check(param(6) == 0.5, "the host's Volume control keeps its own value")
  send(0xB0, 123, 0)
  ARDOUR.LuaAPI.set_processor_param(proc, 7, 0.75)
  ARDOUR.LuaAPI.set_processor_param(proc, 1, 0)
  wait(300)
  Session:save_state("", false, false, false, false, false)
  check(true, "saved")
else
  check(math.abs(param(7) - 0.75) < 1e-6, string.format("Contour restored (%g)", param(7)))
  check(param(1) == 0, "Bright restored off")
  check(param(6) == 0.5, "Volume restored as the host's control held it")
  chord_sounds("the reloaded organ sounds at the host's Volume")
end

close_session()
if failed then os.exit(1) end
print("DONE: " .. phase)
