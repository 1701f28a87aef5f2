-- Run by ardour7-lua from ardour-render; see there for the whole job.
--   ardour-render.lua SESSION_DIR INPUT RATE FRAMES CHANNELS FORMAT PLUGIN_DIR ID
--                     OUTPUT_DIR PRESET_ID [NAME=VALUE ...]
-- SESSION_DIR must not exist yet; INPUT, a WAV file, is moved into the
-- session. ID may be empty where PLUGIN_DIR holds a single plug-in.

local session_dir, input, rate, frames, channels, format, plugin_dir, id, output_dir, preset_id =
  arg[1], arg[2], math.tointeger(tonumber(arg[3])), math.tointeger(tonumber(arg[4])),
  math.tointeger(tonumber(arg[5])), arg[6], arg[7], arg[8], arg[9], arg[10]
-- The session folder's last name, as Ardour names the audio folder after it.
local session_name = session_dir:match("([^/]+)$")
local track_name = "render"

local function fail(message)
  error(message, 0)
end

local plugin_types = {
  lv2 = ARDOUR.PluginType.LV2,
  vst2 = ARDOUR.PluginType.LXVST,
  vst3 = ARDOUR.PluginType.VST3,
}
local plugin_type = plugin_types[format] or fail("unknown plug-in format " .. tostring(format))

local settings = {}
for i = 11, #arg do
  local name, value = arg[i]:match("^(.+)=([^=]+)$")
  local number = tonumber(value)
  if not number then fail("a parameter is NAME=NUMBER, not '" .. arg[i] .. "'") end
  settings[#settings + 1] = { name = name, value = number }
end

-- The plug-in under test: of the wanted format, from the private folder
-- (LV2 reports no path; its search path holds nothing else), and the one
-- asked for, by URI, unique id or name.
local function find_plugin()
  local found, seen = {}, {}
  for info in ARDOUR.LuaAPI.list_plugins():iter() do
    local in_folder = format == "lv2" or info.path:sub(1, #plugin_dir + 1) == plugin_dir .. "/"
    if info.type == plugin_type and in_folder then
      seen[#seen + 1] = string.format("'%s' (%s)", info.name, info.unique_id)
      if id == "" or info.unique_id == id or info.name == id then found[#found + 1] = info end
    end
  end
  if #found ~= 1 then
    fail(string.format("%d plug-ins match '%s'; Ardour found: %s", #found, id,
      #seen > 0 and table.concat(seen, ", ") or "none"))
  end
  return found[1]
end

-- Input controls by the name the host shows, with the index that the
-- LuaAPI parameter calls take.
local function controls(insert)
  local plugin = insert:plugin(0)
  local result = {}
  for which = 0, plugin:parameter_count() - 1 do
    local port, refs = plugin:nth_parameter(which, true)
    if refs[2] and plugin:parameter_is_input(port) then
      result[plugin:parameter_label(port)] = which
    end
  end
  return result
end

local function set_parameters(insert)
  local by_name = controls(insert)
  for _, setting in ipairs(settings) do
    local which = by_name[setting.name]
    if not which then
      local names = {}
      for name in pairs(by_name) do names[#names + 1] = "'" .. name .. "'" end
      fail("the plug-in has no parameter '" .. setting.name .. "'; it has " .. table.concat(names, ", "))
    end
    if not ARDOUR.LuaAPI.set_plugin_insert_param(insert, which, setting.value) then
      fail(string.format("cannot set %s to %s (out of range?)", setting.name, setting.value))
    end
  end
end

-- Every setting must hold, as the reloaded session gives it to the plug-in.
local function check_parameters(insert)
  local by_name = controls(insert)
  for _, setting in ipairs(settings) do
    local value = ARDOUR.LuaAPI.get_plugin_insert_param(insert, by_name[setting.name], true)
    -- Ardour holds values as float.
    if value ~= string.unpack("f", string.pack("f", setting.value)) then
      fail(string.format("%s is %s after reloading the session, not %s", setting.name, value, setting.value))
    end
    print(string.format("ardour-render: %s = %s", setting.name, value))
  end
end

-- Step 1: a session with one stereo track, the plug-in first in its chain,
-- no panning anywhere and no region fades.
if not AudioEngine:set_backend("None (Dummy)", "", "") then fail("Ardour has no Dummy backend") end
if not create_session(session_dir, session_name, rate) then fail("cannot create a session in " .. session_dir) end
Session:cfg():set_use_region_fades(false)
local tracks = Session:new_audio_track(2, 2, nil, 1, track_name,
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
if tracks:size() ~= 1 then fail("cannot add a track") end
local track = tracks:front()
local info = find_plugin()
local processor = ARDOUR.LuaAPI.new_plugin(Session, info.unique_id, plugin_type, "")
if processor:isnil() then fail("Ardour cannot instantiate " .. info.name) end
if track:add_processor_by_index(processor, 0, nil, true) ~= 0 then
  fail("cannot insert " .. info.name .. " on a stereo track")
end
set_parameters(processor:to_insert())
-- Some formats (VST3) hand parameter changes to the plug-in only while it
-- processes; let them arrive before the plug-in's state is saved.
if not ARDOUR.LuaAPI.wait_for_process_callback(4, 5000) then fail("the audio engine does not run") end
track:panner_shell():set_bypassed(true)
Session:master_out():panner_shell():set_bypassed(true)
Session:save_state("", false, false, false, false, false)
close_session()

-- Step 2: the input as the track's one region, written into the session
-- file the way Ardour writes a recorded take (luasession cannot import):
-- two sources, channels 0 and 1 of input.wav (0 twice for a mono file), one
-- whole-file region and its copy on the track's playlist, unfaded, at unity
-- gain, and the session range over exactly the input.
local audio_file = session_dir .. "/interchange/" .. session_name .. "/audiofiles/input.wav"
local moved, why = os.rename(input, audio_file)
if not moved then fail("cannot move the input into the session: " .. why) end
local session_file = session_dir .. "/" .. session_name .. ".ardour"
local file = io.open(session_file, "r") or fail("cannot read " .. session_file)
local xml = file:read("a")
file:close()

local function replace_once(pattern, replacement)
  local count
  xml, count = xml:gsub(pattern, replacement, 1)
  if count ~= 1 then fail("unexpected session file: no match for " .. pattern) end
end

local superclock_rate = math.tointeger(tonumber(xml:match(' superclocks%-per%-second="(%d+)"')))
  or fail("the session file gives no superclock rate")
if (frames * superclock_rate) % rate ~= 0 then fail("cannot place " .. frames .. " frames at " .. rate .. " Hz exactly") end
local length = frames * superclock_rate // rate

local next_id = math.tointeger(tonumber(xml:match(' id%-counter="(%d+)"'))) or fail("the session file gives no id counter")
local function new_id()
  next_id = next_id + 1
  return next_id - 1
end
local left_source, right_source, whole_region, track_region, range = new_id(), new_id(), new_id(), new_id(), new_id()
replace_once(' id%-counter="%d+"', ' id-counter="' .. next_id .. '"')

local function source(source_id, channel)
  return string.format('    <Source name="input.wav" type="audio" flags="" id="%d" captured-for=""'
    .. ' channel="%d" origin="" gain="1"/>\n', source_id, channel)
end
local function region(region_id, name, whole_file)
  return string.format('<Region name="%s" muted="0" opaque="1" locked="0" video-locked="0" automatic="%d"'
    .. ' whole-file="%d" import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0"'
    .. ' hidden="0" position-locked="0" valid-transients="0" start="a0" length="a%d@a0" sync-position="a0"'
    .. ' ancestral-start="a0" ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" tags=""'
    .. ' contents="0" envelope-active="0" default-fade-in="0" default-fade-out="0" fade-in-active="0"'
    .. ' fade-out-active="0" scale-amplitude="1" id="%d" type="audio" first-edit="nothing"'
    .. ' source-0="%d" source-1="%d" master-source-0="%d" master-source-1="%d" channels="2"/>',
    name, whole_file, whole_file, length, region_id,
    left_source, right_source, left_source, right_source)
end

replace_once("<Sources/>", function()
  return "<Sources>\n" .. source(left_source, 0) .. source(right_source, channels > 1 and 1 or 0) .. "  </Sources>"
end)
replace_once("<Regions/>", function()
  return "<Regions>\n    " .. region(whole_region, "input", 1) .. "\n  </Regions>"
end)
replace_once("<Locations/>", function()
  return string.format('<Locations>\n    <Location id="%d" name="session" start="a0" end="a%d"'
    .. ' flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>\n  </Locations>', range, length)
end)
replace_once('(<Playlist [^>]* name="' .. track_name .. '"[^>]*)/>', function(head)
  return head .. ">\n      " .. region(track_region, "input.1", 0) .. "\n    </Playlist>"
end)

file = io.open(session_file, "w") or fail("cannot write " .. session_file)
file:write(xml)
file:close()

-- Step 3: reload, make sure the plug-in itself came back (a plug-in Ardour
-- cannot load would become a silent pass-through), and export.
if not load_session(session_dir, session_name) then fail("Ardour cannot load the session it wrote") end
track = Session:route_by_name(track_name)
if track:isnil() then fail("the track is missing after reloading") end
processor = track:nth_plugin(0)
if processor:isnil() then fail(info.name .. " did not load again with the session") end
check_parameters(processor:to_insert())
if Session:current_end_sample() - Session:current_start_sample() ~= frames then
  fail("the session range does not cover the input")
end

local export = Session:simple_export()
if not export:set_preset(preset_id) then fail("Ardour does not know the export preset " .. preset_id) end
export:set_folder(output_dir)
export:set_range(0, frames)
local exported = export:run_export()
-- Ardour 7.3 hangs tearing a session down after an export started from Lua
-- (its process threads never join). The export file is complete and closed
-- once run_export returns, so leave without closing the session.
if not exported then io.stderr:write("the export failed\n") end
os.exit(exported and 0 or 1)
