-- Phase 3: what the saved session holds, and what comes back when Ardour opens it again in a
-- fresh process. Ardour has no way to give the plug-in a preset name, so one is written into the
-- saved plug-in state first; the reopened plug-in must report it back at the next save.
-- Usage: ardour7-lua reload.lua SCRIPT_DIR SESSION_DIR FORMAT WORK_DIR

package.path = arg[1] .. "/?.lua;" .. package.path
local C = require ("common")
local session_dir, format, work_dir = arg[2], arg[3], arg[4]

-- As long as "Default", so the edit leaves every length field in the state's framing valid.
local PRESET_NAME = "Vox Bus"
local INITIAL_PRESET_NAME = "Default"
local VALUE_TOLERANCE = 1e-4
-- A fraction of a control's host range: far below the smallest step of any parameter (1/990).
local CONTROL_TOLERANCE = 1e-5

local blob, write_blob = C.saved_state (session_dir, format)

C.report ("saved state names the initial preset", C.state_preset_name (blob) == INITIAL_PRESET_NAME,
	"currentPreset is " .. tostring (C.state_preset_name (blob)))

local function check_settings (case_name, state)
	local saved = C.state_parameters (state)
	local wrong = {}
	for _, setting in ipairs (C.NON_DEFAULT) do
		local value = saved[setting.id]
		if not (value and math.abs (value - setting.value) <= VALUE_TOLERANCE) then
			wrong[#wrong + 1] = string.format ("%s is %s, expected %g", setting.id, tostring (value), setting.value)
		end
	end
	C.report (case_name, #wrong == 0, table.concat (wrong, "; "))
end

check_settings ("saved state holds the settings in real units", blob)

local named = blob:gsub ('currentPreset="' .. INITIAL_PRESET_NAME .. '"', 'currentPreset="' .. PRESET_NAME .. '"', 1)
write_blob (named)

local session, track = C.load_session_with_track (session_dir)
local proc = C.find_insert (track)
C.report ("plug-in is back on the track", proc ~= nil)
if not proc then
	C.stop ("reload")
	return
end

-- Like the reference, this is the instance's first audio.
do
	local reference = C.read_samples (work_dir .. "/reference.f32")
	local rendered = C.render (track, "reloaded")
	local mismatch
	for channel = 1, 2 do
		for i = 1, C.NUM_SAMPLES do
			if not mismatch and rendered[channel][i] ~= reference[channel][i] then
				mismatch = string.format ("channel %d frame %d is %.9g, before the save %.9g",
					channel - 1, i - 1, rendered[channel][i] or 0 / 0, reference[channel][i])
			end
		end
	end
	C.report ("output is the same sample for sample as before the save", mismatch == nil, mismatch)
end

-- The plug-in snaps a value to its parameter's step, so a control that was set between two steps
-- comes back as that step's own value: close to what was set, not equal to it. Ardour reads the
-- values back from its own controls: the VST3 parameters and the LV2 control ports.
do
	local wrong = {}
	local count = 0
	for name, value in C.read_file (work_dir .. "/values.txt"):gmatch ("([^\n=]+)=([^\n]+)") do
		local control = C.control_named (proc, name)
		local allowed = CONTROL_TOLERANCE * (control:upper () - control:lower ())
		if not (math.abs (control:get_value () - tonumber (value)) <= allowed) then
			wrong[#wrong + 1] = string.format ("%s is %.9g, was %s", name, control:get_value (), value)
		end
		count = count + 1
	end
	C.report ("control values are restored", count == #C.controls (proc) and #wrong == 0, table.concat (wrong, "; "))
end

session:save_state ("", false, false, false, false, false)
local resaved = C.saved_state (session_dir, format)
check_settings ("re-saved state holds the same settings", resaved)
C.report ("preset name in the state survives the reload", C.state_preset_name (resaved) == PRESET_NAME,
	"currentPreset is " .. tostring (C.state_preset_name (resaved)))

C.finish ("reload")
