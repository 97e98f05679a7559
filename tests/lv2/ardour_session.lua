-- Ardour's own session code, headless on its dummy backend: the plug-in as
-- Ardour lists it, a preset and a value set on a track, the session saved,
-- closed and opened again. Prints what it found, one fact a line, for
-- hosts.sh to check.
local folder = os.getenv("SESSION")
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
local s = create_session(folder, "quillox", 48000)
assert(s, "cannot create a session in " .. folder)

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

s = load_session(folder, "quillox")
assert(s, "cannot open the saved session")
local reopened = s:route_by_name("verb"):nth_plugin(0)
for i = 0, 5 do print("reopened", i, (ARDOUR.LuaAPI.get_processor_param(reopened, i, true))) end
close_session()
quit()
