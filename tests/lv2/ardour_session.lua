-- Ardour's own session code, headless on its dummy backend: the plug-in as
-- Ardour lists it, a preset and a value set on a track, the session saved,
-- closed and opened again; then the material on that track, the controls
-- set, and the session exported in Ardour's cycles of BLOCK frames. Prints
-- what it found, one fact a line, for hosts.sh to check.
--
-- Environment: SESSION (a folder to create), MATERIAL (a stereo float WAV),
-- CONTROLS (the six control values in port order), BLOCK, EXPORT (the file
-- to write).
local folder = os.getenv("SESSION")
local material = os.getenv("MATERIAL")
local block = tonumber(os.getenv("BLOCK"))
local export = os.getenv("EXPORT")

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

-- An export preset of ours for the float WAV format Ardour ships (no
-- dither, no normalizing), in Ardour's user folder, naming the file
-- after the export's name.
local presets = ARDOUR.user_config_directory(-1) .. "/export"
assert(os.execute("mkdir -p '" .. presets .. "'"), "cannot make " .. presets)
local preset = assert(io.open(presets .. "/quillox-float.preset", "w"))
assert(preset:write([[<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="5d1c0f4e-7a38-4a52-9a51-3f0b2f9b7c11" name="Float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename><Folder relative="1" path="export"/><Field name="timespan" enabled="1"/></ExportFilename>
</ExportPreset>
]]) and preset:close())

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
assert(AudioEngine:set_buffer_size(block) == 0, "the dummy backend refuses blocks of " .. block)
local s = create_session(folder, "quillox", rate)
assert(s, "cannot create a session in " .. folder)
assert(s:nominal_sample_rate() == rate, "the session does not run at " .. rate .. " Hz")

for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.unique_id:find("^urn:quillox:") then print("listed", p.unique_id, p.category, p.name) end
end

local track = s:new_audio_track(2, 2, nil, 1, "verb", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local insert = ARDOUR.LuaAPI.new_plugin(s, "urn:quillox:reverb-stereo", ARDOUR.PluginType.LV2, "")
assert(not insert:isnil(), "Ardour cannot make the plug-in")
assert(track:add_processor_by_index(insert, 0, nil, true))
local plugin = insert:to_insert():plugin(0)
for i = 0, plugin:parameter_count() - 1 do
  if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then
    local _, d = plugin:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
    print("port", plugin:parameter_label(i), d[2].lower, d[2].upper, d[2].normal, d[2].print_fmt)
  end
end
local hall = plugin:preset_by_label("Hall")
assert(hall and plugin:load_preset(hall), "no preset Hall")
ARDOUR.LuaAPI.set_processor_param(insert, 0, -24.0)  -- amount, after the preset
s:save_state("", false, false, false, false, false)
close_session()

-- Lua has no importer: the material goes into the session's audio folder
-- and the saved session gains its two channels as sources and one region
-- over all of them, as Ardour writes them for an imported file.
local audiofiles = folder .. "/interchange/" .. folder:match("([^/]+)/*$") .. "/audiofiles/"
local copy = assert(io.open(audiofiles .. "material.wav", "wb"), "no folder " .. audiofiles)
assert(copy:write(bytes) and copy:close())
local length = string.format("a%d@a0", frames * (Temporal.superclock_ticks_per_second() // rate))
local sources, region = "<Sources>", '<Regions><Region name="material" whole-file="1" import="1" start="a0" length="'
    .. length .. '" envelope-active="0" scale-amplitude="1" id="900000003" type="audio" channels="2"'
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
assert(found_sources == 1 and found_regions == 1, "the saved session has sources or regions already")
file = assert(io.open(state, "w"))
assert(file:write(xml) and file:close())

s = load_session(folder, "quillox")
assert(s, "cannot open the saved session")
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

-- Ardour's own export of the master bus.
assert(s:get_block_size() == block, "Ardour runs blocks of " .. s:get_block_size())
local exporter = s:simple_export()
assert(exporter:set_preset("5d1c0f4e-7a38-4a52-9a51-3f0b2f9b7c11"), "Ardour did not read the float export preset")
exporter:set_folder(export:match("^(.*)/"))
exporter:set_name(export:match("([^/]+)%.wav$"))
exporter:set_range(0, frames)
assert(exporter:check_outputs(), "nothing to export")
assert(exporter:run_export(), "the export failed")
print("exported", frames, "frames in blocks of", s:get_block_size())
close_session()
quit()
