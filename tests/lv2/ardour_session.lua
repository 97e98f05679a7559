-- Ardour's own session code, headless on its dummy backend: the plug-in as
-- Ardour lists it, a preset (LV2) and a value set on a track, the session
-- saved, closed and opened again; then the material on that track, the
-- controls set, and the session saved for ardour_export.lua. Prints what it
-- found, one fact a line, for hosts.sh to check.
--
-- Environment: SESSION (a folder to create), MATERIAL (a stereo float WAV),
-- CONTROLS (values of Ardour's first parameters, in its order: the LV2
-- ports', or the VST3 parameters' that hosts may automate);
-- FORMAT (LV2, the default, or VST3) and PLUGIN (the stereo plug-in's URI,
-- the default, or its VST3 name); AUTOMATE, optional: a parameter's label
-- and points FRAME=VALUE of its automation, played (Ardour's "Play").
local folder = os.getenv("SESSION")
local material = os.getenv("MATERIAL")
local format = os.getenv("FORMAT") or "LV2"
local name = os.getenv("PLUGIN") or "urn:quillox:reverb-stereo"

-- The material's rate and length from its RIFF chunks.
local function wav_shape(path)
  local f = assert(io.open(path, "rb"), "cannot read " .. path)
  local data = f:read("a")
  f:close()
  assert(data:sub(1, 4) == "RIFF" and data:sub(9, 12) == "WAVE", path .. " is no WAV file")
  local at, format, channels, rate, bits = 13
  while at + 8 <= #data do
    local id, size = data:sub(at, at + 3), string.unpack("<I4", data, at + 4)
    if id == "fmt " then
      format, channels, rate = string.unpack("<I2I2I4", data, at + 8)
      bits = string.unpack("<I2", data, at + 22)
    end
    if id == "data" then
      assert(format == 3 and channels == 2 and bits == 32, path .. " is not stereo float")
      return rate, size // (channels * 4), data
    end
    at = at + 8 + size + size % 2
  end
  error(path .. " has no data")
end
local rate, frames, bytes = wav_shape(material)

-- The automation control of the plug-in parameter labelled `label`.
local function automation_control(processor, label)
  local plugin = processor:to_insert():plugin(0)
  for i = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_label(i) == label then
      local control = processor:to_automatable():automation_control(
          Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, i), false)
      assert(not control:isnil(), "Ardour cannot automate " .. label)
      return control
    end
  end
  error("no parameter " .. label)
end

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
local s = create_session(folder, "quillox", rate)
assert(s, "cannot create a session in " .. folder)
assert(s:nominal_sample_rate() == rate, "the session does not run at " .. rate .. " Hz")

-- Ours by URI (LV2) or by name (LADSPA and VST3, listed by unique ID).
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.unique_id:find("^urn:quillox:") or p.name:find("^Quillox Reverb ") then
    print("listed", p.unique_id, p.category, p.name)
  end
end

-- Each session's tracks and plug-ins are let go of and collected before it
-- closes: a track Lua still holds after its session is gone is destroyed at
-- exit in freed memory, and the tool crashes now and then.
do
  local track = s:new_audio_track(2, 2, nil, 1, "verb", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
  -- Its automation in audio time, its points on frames, not on beats.
  local insert = ARDOUR.LuaAPI.new_plugin_with_time_domain(s, name, ARDOUR.PluginType[format], Temporal.TimeDomain.AudioTime, "")
  assert(not insert:isnil(), "Ardour cannot make the plug-in")
  assert(track:add_processor_by_index(insert, 0, nil, true))
  local plugin = insert:to_insert():plugin(0)
  for i = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then
      local _, d = plugin:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
      print("port", plugin:parameter_label(i), d[2].lower, d[2].upper, d[2].normal, d[2].print_fmt)
    end
  end
  if format == "LV2" then
    local hall = plugin:preset_by_label("Hall")
    assert(hall and plugin:load_preset(hall), "no preset Hall")
  end
  ARDOUR.LuaAPI.set_processor_param(insert, 0, -24.0)  -- amount, after the preset
  if format == "VST3" then
    -- A VST3 processor takes a change in its next cycle, and its state is
    -- what it has taken: the session runs some cycles before it is saved.
    ARDOUR.LuaAPI.usleep(500000)
  end
  s:save_state("", false, false, false, false, false)
end
collectgarbage()
close_session()

-- Lua has no importer: the material goes into the session's audio folder
-- and the saved session gains its two channels as sources, one region
-- over all of them, as Ardour writes them for an imported file, and the
-- material's length as the session's range.
local audiofiles = folder .. "/interchange/" .. folder:match("([^/]+)/*$") .. "/audiofiles/"
local copy = assert(io.open(audiofiles .. "material.wav", "wb"), "no folder " .. audiofiles)
assert(copy:write(bytes) and copy:close())
-- Positions in Ardour's audio time: superclock ticks, "a" before them. The
-- new objects' IDs lie far above the ones Ardour has handed out.
local length = string.format("a%d", frames * (Temporal.superclock_ticks_per_second() // rate))
local sources, region = "<Sources>", '<Regions><Region name="material" whole-file="1" import="1" start="a0" length="'
    .. length .. '@a0" envelope-active="0" scale-amplitude="1" id="900000003" type="audio" channels="2"'
for c = 0, 1 do
  sources = sources .. string.format('<Source name="material.wav" type="audio" flags="" id="%d" channel="%d" origin=""/>', 900000001 + c, c)
  region = region .. string.format(' source-%d="%d" master-source-%d="%d"', c, 900000001 + c, c, 900000001 + c)
end
local state = folder .. "/quillox.ardour"
local file = assert(io.open(state))
local xml = file:read("a")
file:close()
local found_sources, found_regions
xml, found_sources = xml:gsub("<Sources/>", sources .. "</Sources>", 1)
xml, found_regions = xml:gsub("<Regions/>", region .. "/></Regions>", 1)
local found_range
xml, found_range = xml:gsub("<Locations/>", '<Locations><Location id="900000004" name="session" start="a0" end="'
    .. length .. '" flags="IsSessionRange"/></Locations>', 1)
assert(found_sources == 1 and found_regions == 1 and found_range == 1, "the saved session has sources, regions or a range already")
file = assert(io.open(state, "w"))
assert(file:write(xml) and file:close())

s = load_session(folder, "quillox")
assert(s, "cannot open the saved session")
do
  local route = s:route_by_name("verb")
  local reopened = route:nth_plugin(0)
  for i = 0, 5 do print("reopened", i, (ARDOUR.LuaAPI.get_processor_param(reopened, i, true))) end

  -- The region at the session's start, without the fades Ardour gives a
  -- region by default, and the controls in port order.
  local whole = ARDOUR.RegionFactory.region_by_id(PBD.ID("900000003"))
  assert(not whole:isnil(), "Ardour did not read the material's region")
  local placed = ARDOUR.RegionFactory.clone_region(whole, false, false):to_audioregion()
  placed:set_fade_in_active(false)
  placed:set_fade_out_active(false)
  assert(placed:length():samples() == frames, "the region is not the material's length")
  route:to_track():playlist():add_region(placed, Temporal.timepos_t(0), 1, false)
  local i = 0
  for value in os.getenv("CONTROLS"):gmatch("%S+") do
    ARDOUR.LuaAPI.set_processor_param(reopened, i, tonumber(value))
    i = i + 1
  end
  if format == "VST3" then ARDOUR.LuaAPI.usleep(500000) end  -- cycles for the processor to take them

  local automate = os.getenv("AUTOMATE")
  if automate then
    local label, points = automate:match("^(%S+)%s+(.*)$")
    local control = automation_control(reopened, label)
    local list = control:alist()
    for frame, value in points:gmatch("(%d+)=(%S+)") do
      -- No guard points, no initial point: the list holds these alone.
      list:add(Temporal.timepos_t(tonumber(frame)), tonumber(value), false, false)
    end
    control:set_automation_state(ARDOUR.AutoState.Play)
    print("automated", label, list:size())
    -- Where Ardour 7 hands a VST3 plug-in its played automation (its
    -- PluginInsert): it never cuts a VST3 plug-in's cycle, but queues
    -- parameter points in it, each a value of the list at a frame: the
    -- value at the cycle's start (offset 0), the value at each point of
    -- the list within the cycle (at its offset), and the value at the
    -- cycle's end (offset BLOCK, the next cycle's start). Each value is the
    -- list's, interpolated as Ardour interpolates it (linearly here).
    local block = tonumber(os.getenv("BLOCK"))
    local at = {}
    for start = 0, frames - 1, block do at[#at + 1] = start end
    for event in list:events():iter() do
      local frame = event.when:samples()
      if frame > 0 and frame < frames and frame % block ~= 0 then at[#at + 1] = frame end
    end
    table.sort(at)
    for _, frame in ipairs(at) do
      print("change", frame, string.format("%.17g", list:eval(Temporal.timepos_t(frame))))
    end
  end

  assert(s:save_state("", false, false, false, false, false) == 0, "cannot save the session")
end
collectgarbage()
close_session()
quit()
