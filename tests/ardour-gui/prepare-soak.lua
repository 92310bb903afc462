-- Prepares the soak run's session: eight stereo tracks, four with the VST3 and four with the LV2
-- build, each with a region of LOOP_FRAMES frames (bounced from silence, so that the caller can
-- write its own material into the region's files afterwards), and on the
-- tracks listed in AUTOMATED a Threshold and a Ratio lane in Play mode that hold each value of
-- PLATEAUS for a quarter of the loop. Prints one "SOURCE track channel path" line per file.
-- Usage: ardour7-lua prepare-soak.lua COMMON_DIR SESSION_DIR LOOP_FRAMES AUTOMATED PLATEAUS
--   AUTOMATED: track numbers, as "1,5"; PLATEAUS: "name=f1/f2/f3/f4;..." fractions of each range.

package.path = arg[1] .. "/?.lua;" .. package.path
local C = require ("common")
local session_dir, loop_frames = arg[2], tonumber (arg[3])

local automated = {}
for n in arg[4]:gmatch ("%d+") do
	automated[tonumber (n)] = true
end
local plateaus = {}
for name, list in arg[5]:gmatch ("([^=;]+)=([^;]+)") do
	local fractions = {}
	for f in list:gmatch ("[^/]+") do
		fractions[#fractions + 1] = tonumber (f)
	end
	plateaus[name] = fractions
end

local FORMATS = { "vst3", "vst3", "vst3", "vst3", "lv2", "lv2", "lv2", "lv2" }

C.start_engine ()
local session = create_session (session_dir, C.SESSION_NAME, C.SAMPLE_RATE)
assert (session, "could not create the session")

-- Each value held from the start of its part of the loop to the start of the next (a lane of
-- steps), so that the lane reads the same value anywhere inside a part.
local function add_plateaus (proc, name, fractions)
	local control = C.control_named (proc, name)
	local al, cl, pd = ARDOUR.LuaAPI.plugin_automation (proc, C.control_input_number (proc, name))
	assert (not al:isnil (), "no automation list for " .. name)
	cl:set_interpolation (Evoral.InterpolationStyle.Discrete)
	local span = loop_frames // #fractions
	for i, fraction in ipairs (fractions) do
		cl:add (Temporal.timepos_t ((i - 1) * span), pd.lower + fraction * (pd.upper - pd.lower), false, false)
	end
	control:set_automation_state (ARDOUR.AutoState.Play)
end

for n, format in ipairs (FORMATS) do
	local track = session:new_audio_track (2, 2, nil, 1, "Soak " .. n, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	assert (track:n_inputs ():n_audio () == 2, "track " .. n .. " is not stereo")

	local region = track:bounce_range (0, loop_frames, ARDOUR.InterThreadInfo (), ARDOUR.LuaAPI.nil_proc (), false, "material-" .. n)
	assert (not region:isnil (), "bouncing the empty range failed")
	-- Fades would make a gap at the loop point.
	region:to_audioregion ():set_fade_in_active (false)
	region:to_audioregion ():set_fade_out_active (false)
	track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false)
	for channel = 0, 1 do
		print (string.format ("SOURCE %d %d %s", n, channel, region:source (channel):to_filesource ():path ()))
	end

	local info = assert (C.find_plugin_info (format), "Ardour does not list the " .. format .. " plug-in")
	local proc = ARDOUR.LuaAPI.new_plugin (session, format == "vst3" and info.name or info.unique_id, C.plugin_type (format), "")
	assert (not proc:isnil (), "the " .. format .. " plug-in did not instantiate")
	assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "the plug-in could not be added to track " .. n)

	if automated[n] then
		for name, fractions in pairs (plateaus) do
			add_plateaus (proc, name, fractions)
		end
	end
end

session:save_state ("", false, false, false, false, false)
close_session ()
print ("PREPARED")
