-- Prepares the session that the GUI checks open: one stereo track with the plug-in on it and its
-- threshold in Touch automation mode, so that a drag on the page while the transport rolls writes
-- automation as a musician's would.
-- Usage: ardour7-lua prepare.lua COMMON_DIR SESSION_DIR [vst3|lv2]

package.path = arg[1] .. "/?.lua;" .. package.path
local C = require ("common")
local session_dir = arg[2]
local format = arg[3] or "vst3"

local session, track = C.create_session_with_track (session_dir)

local info = assert (C.find_plugin_info (format), "Ardour does not list the plug-in")
local proc = ARDOUR.LuaAPI.new_plugin (session, format == "vst3" and info.name or info.unique_id, C.plugin_type (format), "")
assert (not proc:isnil (), "the plug-in did not instantiate")
assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "the plug-in could not be added to the track")

local threshold = C.control_named (proc, C.parameter_control_name (format, "threshold"))
threshold:set_automation_state (ARDOUR.AutoState.Touch)

session:save_state ("", false, false, false, false, false)
close_session ()
print ("PREPARED")
