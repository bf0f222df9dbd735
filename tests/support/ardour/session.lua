-- A session on Ardour's Lua tool (ardour7-lua) with the organ on a MIDI track, run on Ardour's
-- dummy backend (no sound card, no JACK), the panel not shown: the plug-in as a host without
-- panels sees it. Two phases, each its own process:
--   render: creates the session and the track, checks the defaults and that a chord sounds,
--           runs the format's own render checks and saves the session;
--   reload: opens the saved session and runs the format's reload checks.
--   ardour7-lua session.lua PHASE SESSION_DIR FORMAT_LUA
-- FORMAT_LUA returns the format's part: { uri, type (an ARDOUR.PluginType), label, controls
-- (the count of input controls the host shows, from the plug-in), render(h), reload(h) },
-- where h holds the helpers below. Every check prints "PASS: ..." or "FAIL: ..."; the
-- wrapper decides on the lines.
local phase, dir, format_file, name = arg[1], arg[2], arg[3], "session"
local format = dofile(format_file)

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
  local info = ARDOUR.LuaAPI.new_plugin_info(format.uri, format.type)
  check(not info:isnil(), "Ardour lists Mallowgrove among its " .. format.label .. " plug-ins")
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
local controls = format.controls(insert:plugin(0))
check(controls == 10, string.format("the host shows the ten parameters (%d)", controls))

local h = { check = check, proc = proc }
function h.param(i) return ARDOUR.LuaAPI.get_processor_param(proc, i, true) end
function h.set_param(i, v) ARDOUR.LuaAPI.set_processor_param(proc, i, v) end
function h.send(b1, b2, b3)
  local parser = ARDOUR.RawMidiParser()
  for _, b in ipairs({b1, b2, b3}) do
    if parser:process_byte(b) then
      insert:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(),
        parser:midi_buffer())
    end
  end
end
function h.level() return ARDOUR.LuaAPI.get_processor_param(meter, 1, true) end
function h.wait(ms) ARDOUR.LuaAPI.usleep(ms * 1000) end
-- Waits until `cond` holds, for at most `ms` (a loaded machine runs the backend's cycles late).
function h.wait_until(cond, ms)
  for _ = 1, ms / 50 do
    if cond() then return true end
    h.wait(50)
  end
  return cond()
end
function h.chord_on()
  for _, n in ipairs({48, 60, 64, 67}) do h.send(0x90, n, 100) end
end
function h.chord_sounds(what)
  h.chord_on()
  h.wait_until(function() return h.level() > -30 end, 5000)
  h.wait(200)
  local l = h.level()
  check(l > -30 and l < 0, what .. string.format(" (peak %.1f dBFS)", l))
end
-- Controller 123 reaches the organ as the message: every key is released.
function h.all_notes_off()
  h.send(0xB0, 123, 0)
  h.wait_until(function() return h.level() < -90 end, 10000)
  local l = h.level()
  check(l < -90, string.format("controller 123 released the keys (peak %.1f dBFS)", l))
end

if phase == "render" then
  check(math.abs(h.param(7) - 0.1) < 1e-6 and h.param(6) == 0.5,
    "defaults: Contour 0.1, Volume 0.5")
  h.wait(500)
  check(h.level() < -90, string.format("silent before any note (peak %.1f dBFS)", h.level()))
  h.chord_sounds("a chord sounds through the plug-in")
  h.all_notes_off()
  format.render(h)
  -- Contour and Bright set as the host: the reload finds them.
  h.set_param(7, 0.75)
  h.set_param(1, 0)
  h.wait(300)
  Session:save_state("", false, false, false, false, false)
  check(true, "saved")
else
  check(math.abs(h.param(7) - 0.75) < 1e-6, string.format("Contour restored (%g)", h.param(7)))
  check(h.param(1) == 0, "Bright restored off")
  format.reload(h)
end

close_session()
if failed then os.exit(1) end
print("DONE: " .. phase)
