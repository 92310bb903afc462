-- Phase 2: put the plug-in on the track, check what Ardour sees of it, render the test signal
-- through it at several settings, then leave it at non-default settings and save the session.
-- The last render and the control values go to WORK_DIR for the reload phase to compare with.
-- Usage: ardour7-lua render.lua SCRIPT_DIR SESSION_DIR FORMAT WORK_DIR

package.path = arg[1] .. "/?.lua;" .. package.path
local C = require ("common")
local session_dir, format, work_dir = arg[2], arg[3], arg[4]

-- Settled output level of the full-scale signal. Defaults (threshold -20, ratio 2, knee 6):
-- 20 dB over, above the knee, 10 dB of reduction. Threshold 0: no overshoot, in the middle of
-- the knee, (0 + 3)^2 * (1 - 1/2) / 12 = 0.375 dB. Non-default: 30 dB over, 22.5 dB of reduction,
-- (1 - 1/4) * 30 / 2 = 11.25 dB of make-up and 3 dB of output gain.
local LEVEL_CASES = {
	{ name = "non-default settings reach the engine", settings = C.NON_DEFAULT, level_db = -8.25 },
	{ name = "default settings give 10 dB of reduction", settings = {}, level_db = -10.0 },
	{ name = "threshold 0 dB sits inside the knee", settings = { { id = "threshold", fraction = 1 } }, level_db = -0.375 },
}

local session, track = C.load_session_with_track (session_dir)

local info = C.find_plugin_info (format)
C.report ("plug-in is found by Ardour's plug-in manager", info ~= nil)
if not info then
	C.stop ("render")
	return
end

local proc = ARDOUR.LuaAPI.new_plugin (session, format == "vst3" and info.name or info.unique_id, C.plugin_type (format), "")
local added = not proc:isnil () and track:add_processor_by_index (proc, 0, nil, true) == 0
C.report ("plug-in is instantiated on the track", added)
if not added then
	C.stop ("render")
	return
end

local insert = proc:to_insert ()
local function streams (count) return count:n_audio () .. " audio, " .. count:n_midi () .. " midi" end
local io_detail = string.format ("in %s, out %s, natural in %s, natural out %s, instances %d",
	streams (proc:input_streams ()), streams (proc:output_streams ()),
	streams (insert:natural_input_streams ()), streams (insert:natural_output_streams ()), insert:get_count ())
C.report ("one instance runs with 2 in / 2 out",
	io_detail == "in 2 audio, 0 midi, out 2 audio, 0 midi, natural in 2 audio, 0 midi, natural out 2 audio, 0 midi, instances 1",
	io_detail)
C.report ("latency is 0", proc:signal_latency () == 0, "latency " .. tostring (proc:signal_latency ()))

do
	local names, expected = {}, {}
	for _, entry in ipairs (C.controls (proc)) do
		names[#names + 1] = entry.name
	end
	for _, parameter in ipairs (C.PARAMETERS) do
		expected[#expected + 1] = C.parameter_control_name (format, parameter.id)
	end
	for _, name in ipairs (C.WRAPPER_CONTROLS[format]) do
		expected[#expected + 1] = name
	end
	if not C.CONTROLS_IN_HOST_ORDER[format] then
		table.sort (names)
		table.sort (expected)
	end
	C.report ("controls are the 7 parameters and the wrapper's bypass", table.concat (names, ", ") == table.concat (expected, ", "),
		"got " .. table.concat (names, ", "))
end

local function reset_controls ()
	for _, entry in ipairs (C.controls (proc)) do
		entry.control:set_value (entry.control:normal (), PBD.GroupControlDisposition.NoGroup)
	end
end

-- The first render is the instance's first audio: its envelope starts from rest, as it will in
-- the reloaded session, where that render is the reference to reproduce. (The LV2 wrapper never
-- resets the envelope between renders; until the signal starts it only sees silence.)
local reference
for _, case in ipairs (LEVEL_CASES) do
	reset_controls ()
	for _, setting in ipairs (case.settings) do
		C.set_fraction (proc, format, setting.id, setting.fraction)
	end
	local rendered = C.render (track, "level")
	reference = reference or rendered
	local mismatch = C.first_mismatch (rendered, C.db_to_gain (case.level_db), C.LEVEL_TOLERANCE, C.SETTLED_FROM)
	C.report (case.name, mismatch == nil, mismatch)
end

-- What a script does: set a parameter through Ardour's own control-input numbering, to the top
-- of its host range (0 dB: real values for LV2, normalised ones for VST3).
do
	reset_controls ()
	local name = C.parameter_control_name (format, "threshold")
	local number = C.control_input_number (proc, name)
	local set = number ~= nil and ARDOUR.LuaAPI.set_processor_param (proc, number, C.control_named (proc, name):upper ())
	local mismatch = set and C.first_mismatch (C.render (track, "scripted"), C.db_to_gain (-0.375), C.LEVEL_TOLERANCE, C.SETTLED_FROM)
	C.report ("a script sets threshold 0 dB through set_processor_param", set and mismatch == nil,
		set and mismatch or ("no control input for Threshold: " .. tostring (number)))
end

-- Bypass the way the mixer strip's button does. Ardour hands it to the wrapper's own bypass
-- control and keeps the plug-in running, so the pass-through below is the plug-in's.
do
	reset_controls ()
	insert:enable (false)
	local bypass = C.control_named (proc, C.BYPASS_CONTROL[format])
	local mismatch = C.first_mismatch (C.render (track, "bypassed"), 1.0, 0.0, 0)
	C.report ("bypass goes through the plug-in's own bypass control",
		bypass:get_value () == C.BYPASSED_VALUE[format] and proc:active (),
		string.format ("%s = %s, processor active %s", C.BYPASS_CONTROL[format], tostring (bypass:get_value ()), tostring (proc:active ())))
	C.report ("bypass passes the audio unchanged", mismatch == nil, mismatch)
	insert:enable (true)
end

-- Back to the non-default settings for the save. An LV2 plug-in takes a port's change with its
-- next run, so one more render makes sure that the saved state has them.
reset_controls ()
for _, setting in ipairs (C.NON_DEFAULT) do
	C.set_fraction (proc, format, setting.id, setting.fraction)
end
C.render (track, "settings")
local values = {}
for _, entry in ipairs (C.controls (proc)) do
	values[#values + 1] = string.format ("%s=%.9g", entry.name, entry.control:get_value ())
end
C.write_samples (work_dir .. "/reference.f32", reference)
C.write_file (work_dir .. "/values.txt", table.concat (values, "\n") .. "\n")

session:save_state ("", false, false, false, false, false)
C.finish ("render")
