-- Ardour's own export of the session ardour_session.lua saved: its master
-- bus over the session's range, on the dummy backend in blocks of BLOCK
-- frames. A process of its own: an export in a process that has closed one
-- session and opened another now and then corrupts Ardour 7.3's heap.
--
-- Environment: SESSION (the session's folder), BLOCK, EXPORT (the WAV file
-- to write).
local folder = os.getenv("SESSION")
local block = tonumber(os.getenv("BLOCK"))
local export = os.getenv("EXPORT")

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
local s = load_session(folder, "quillox")
assert(s, "cannot open the session in " .. folder)
assert(s:get_block_size() == block, "Ardour runs blocks of " .. s:get_block_size())
do
  local exporter = s:simple_export()
  assert(exporter:set_preset("5d1c0f4e-7a38-4a52-9a51-3f0b2f9b7c11"), "Ardour did not read the float export preset")
  exporter:set_folder(export:match("^(.*)/"))
  exporter:set_name(export:match("([^/]+)%.wav$"))
  assert(exporter:check_outputs(), "nothing to export")
  assert(exporter:run_export(), "the export failed")
end
-- Said before the exporter is collected, for hosts.sh (see there).
print("exported")
io.stdout:flush()
collectgarbage()
close_session()
quit()
