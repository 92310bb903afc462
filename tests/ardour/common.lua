-- Shared by the phase scripts that run.sh hands to ardour7-lua: the engine, the session layout,
-- the test signal, rendering, the PASS/FAIL report and the two base64 flavours that the
-- saved plug-in state is wrapped in.

local M = {}

M.SAMPLE_RATE = 48000
M.BLOCK_SIZE = 1024
M.SESSION_NAME = "halvard"
M.TRACK_NAME = "Compressed"

-- One second of signal; everything from half a second on counts as settled. The slowest attack
-- any case uses is 30 ms, whose envelope error is then below 60 dB * e^(-500/30), about 4e-6 dB.
M.NUM_SAMPLES = 48000
M.SETTLED_FROM = 24000

-- A square wave with the right channel in opposite polarity: every frame peaks at exactly full
-- scale, so the detector sees a steady 0 dB, and a swapped or inverted channel shows up.
M.SQUARE_HALF_PERIOD = 240

-- Output levels are compared in linear amplitude. The engine works in single precision (about
-- 1e-6 here) and has settled to well under that, while the smallest fault worth catching, a knee
-- or make-up slip of 0.01 dB, moves a 0.3 amplitude by 3.6e-4.
M.LEVEL_TOLERANCE = 1e-4

M.PLUGIN_NAME = "Halvard"
M.LV2_URI = "urn:kestrune:halvard"

-- The parameters in host order.
M.PARAMETERS = {
	{ id = "threshold", name = "Threshold" },
	{ id = "ratio", name = "Ratio" },
	{ id = "attack_time", name = "Attack" },
	{ id = "release_time", name = "Release" },
	{ id = "knee", name = "Knee" },
	{ id = "output_gain", name = "Output Gain" },
	{ id = "auto_gain", name = "Auto Gain" },
}

-- What each format's wrapper adds beside the parameters, the one of those that bypasses the
-- plug-in, and its value while bypassed: the VST3 wrapper adds a bypass parameter, the LV2
-- wrapper an "enabled" and a "free wheeling" port. Ardour lists LV2 controls by its internal
-- ids, so only the VST3 list has an order worth checking.
M.WRAPPER_CONTROLS = { vst3 = { "Bypass" }, lv2 = { "Enabled", "Free Wheeling" } }
M.BYPASS_CONTROL = { vst3 = "Bypass", lv2 = "Enabled" }
M.BYPASSED_VALUE = { vst3 = 1, lv2 = 0 }
M.CONTROLS_IN_HOST_ORDER = { vst3 = true, lv2 = false }


-- The settings saved with the session: a fraction of each control's host range (see
-- set_fraction), chosen to land on the parameter's step, and the real value that the plug-in
-- must then hold.
M.NON_DEFAULT = {
	{ id = "threshold", fraction = 0.5, value = -30.0 },
	{ id = "ratio", fraction = 3 / 19, value = 4.0 },
	{ id = "attack_time", fraction = 0.2993, value = 30.0 },
	{ id = "release_time", fraction = 0.29293, value = 300.0 },
	{ id = "knee", fraction = 0.5, value = 10.0 },
	{ id = "output_gain", fraction = 15 / 36, value = 3.0 },
	{ id = "auto_gain", fraction = 1, value = 1.0 },
}

M.passed = 0
M.failed = 0

function M.report (name, ok, detail)
	if ok then
		M.passed = M.passed + 1
		print ("PASS " .. name)
	else
		M.failed = M.failed + 1
		print ("FAIL " .. name .. (detail and (": " .. detail) or ""))
	end
	io.stdout:flush ()
end

-- run.sh reads these lines to tell a phase that finished, or stopped because its later cases
-- cannot run, from one that Ardour took down.
function M.finish (phase)
	print (string.format ("PHASE %s done: %d passed, %d failed", phase, M.passed, M.failed))
	io.stdout:flush ()
end

function M.stop (phase)
	print (string.format ("PHASE %s stopped: %d passed, %d failed", phase, M.passed, M.failed))
	io.stdout:flush ()
end

function M.start_engine ()
	-- The dummy backend is hidden by default outside debug builds.
	ARDOUR.config ():set_hide_dummy_backend (false)
	local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
	assert (backend, "no dummy backend")
	backend:set_device_name ("Silence")
	backend:set_sample_rate (M.SAMPLE_RATE)
	backend:set_buffer_size (M.BLOCK_SIZE)
	assert (AudioEngine:start (false) == 0, "the audio engine did not start")
end

-- Starts the engine and makes a new session in session_dir with one stereo track; returns both.
function M.create_session_with_track (session_dir)
	M.start_engine ()
	local session = create_session (session_dir, M.SESSION_NAME, M.SAMPLE_RATE)
	assert (session, "could not create the session")

	local track = session:new_audio_track (2, 2, nil, 1, M.TRACK_NAME, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	assert (track:n_inputs ():n_audio () == 2 and track:n_outputs ():n_audio () == 2, "the track is not stereo")
	return session, track
end

-- Starts the engine and loads the session in session_dir; returns it and its test track.
function M.load_session_with_track (session_dir)
	M.start_engine ()
	local session = load_session (session_dir, M.SESSION_NAME)
	assert (session, "could not load the session")
	return session, M.find_track (session)
end

function M.find_track (session)
	for route in session:get_tracks ():iter () do
		if route:name () == M.TRACK_NAME then
			return route:to_track ()
		end
	end
	error ("no track named " .. M.TRACK_NAME)
end

function M.plugin_type (format)
	return format == "vst3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
end

-- The plug-in as Ardour's plug-in manager lists it, or nil.
function M.find_plugin_info (format)
	local wanted = M.plugin_type (format)
	for info in ARDOUR.LuaAPI.list_plugins ():iter () do
		if info.type == wanted then
			if (format == "vst3" and info.name == M.PLUGIN_NAME) or (format == "lv2" and info.unique_id == M.LV2_URI) then
				return info
			end
		end
	end
	return nil
end

function M.find_insert (track)
	local i = 0
	while true do
		local proc = track:nth_plugin (i)
		if proc:isnil () then
			return nil
		end
		if proc:to_insert ():plugin (0):name () == M.PLUGIN_NAME then
			return proc
		end
		i = i + 1
	end
end

-- Ardour shows a VST3 parameter and an LV2 control port under its display name.
function M.parameter_control_name (format, id)
	for _, parameter in ipairs (M.PARAMETERS) do
		if parameter.id == id then
			return parameter.name
		end
	end
	error ("no parameter " .. id)
end

-- The control input a parameter is to ARDOUR.LuaAPI.set_processor_param, which counts the
-- plug-in's controls as Ardour numbers them; nil when Ardour has no such control.
function M.control_input_number (proc, name)
	local plugin = proc:to_insert ():plugin (0)
	for n = 0, plugin:parameter_count () - 1 do
		local id, refs = plugin:nth_parameter (n, false)
		if refs[2] and plugin:parameter_is_input (id) and plugin:parameter_label (id) == name then
			return n
		end
	end
	return nil
end

-- Every control the user can automate on the insert, in Ardour's order: the parameters and what
-- the wrapper adds. Each entry carries the control so that cases can read and set it.
function M.controls (proc)
	local automatable = proc:to_automatable ()
	local plugin = proc:to_insert ():plugin (0)
	local list = {}
	for param in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (param, false)
		if not control:isnil () then
			local name
			if param:type () == ARDOUR.AutomationType.PluginAutomation then
				name = plugin:parameter_label (param:id ())
			else
				name = control:name ():gsub ("^property%-", "")
			end
			list[#list + 1] = { name = name, control = control }
		end
	end
	return list
end

function M.control_named (proc, name)
	for _, entry in ipairs (M.controls (proc)) do
		if entry.name == name then
			return entry.control
		end
	end
	error ("no control named " .. name)
end

-- Sets a parameter to a fraction of its control's host range and returns the control's value.
-- VST3 hosts see normalised values and LV2 hosts real ones; a fraction means the same setting in
-- both.
function M.set_fraction (proc, format, id, fraction)
	local control = M.control_named (proc, M.parameter_control_name (format, id))
	local value = control:lower () + fraction * (control:upper () - control:lower ())
	control:set_value (value, PBD.GroupControlDisposition.NoGroup)
	return control:get_value ()
end

function M.test_signal (frame, channel)
	local positive = (frame // M.SQUARE_HALF_PERIOD) % 2 == 0
	local left = positive and 1.0 or -1.0
	return channel == 0 and left or -left
end

local function read_channel (readable, channel, count)
	local buffer = ARDOUR.DSP.DspShm (8192)
	local samples = {}
	local position = 0
	while position < count do
		local got = readable:read (buffer:to_float (0), position, math.min (8192, count - position), channel)
		if got <= 0 then
			break
		end
		local data = buffer:to_float (0):array ()
		for i = 1, got do
			samples[position + i] = data[i]
		end
		position = position + got
	end
	return samples
end

-- Reads a region's two channels as Lua arrays (index 1 is frame 0).
function M.read_region (region)
	local readable = region:to_audioregion ():to_readable ()
	local count = readable:readable_length ()
	return { read_channel (readable, 0, count), read_channel (readable, 1, count) }
end

-- Renders the test range through the track's processors up to its output, as the editor's
-- "bounce with processing" does.
function M.render (track, name)
	local region = track:bounce_range (0, M.NUM_SAMPLES, ARDOUR.InterThreadInfo (), track:main_outs (), false, name)
	assert (not region:isnil (), "bounce failed")
	return M.read_region (region)
end

-- The first frame at or after `from` where an output channel is not `gain` times the test
-- signal, as "channel, frame, got, expected"; nil when every frame matches.
function M.first_mismatch (channels, gain, tolerance, from)
	for channel = 0, 1 do
		local samples = channels[channel + 1]
		if #samples < M.NUM_SAMPLES then
			return string.format ("channel %d has %d frames, expected %d", channel, #samples, M.NUM_SAMPLES)
		end
		for frame = from, M.NUM_SAMPLES - 1 do
			local expected = gain * M.test_signal (frame, channel)
			local got = samples[frame + 1]
			if not (math.abs (got - expected) <= tolerance) then
				return string.format ("channel %d frame %d is %.7f, expected %.7f", channel, frame, got, expected)
			end
		end
	end
	return nil
end

function M.db_to_gain (db)
	return 10.0 ^ (db / 20.0)
end

-- Raw little-endian floats, for keeping a render across processes bit for bit.
function M.write_samples (path, channels)
	local file = assert (io.open (path, "wb"))
	for channel = 1, 2 do
		local parts = {}
		for i = 1, M.NUM_SAMPLES do
			parts[i] = string.pack ("<f", channels[channel][i])
		end
		file:write (table.concat (parts))
	end
	file:close ()
end

function M.read_samples (path)
	local file = assert (io.open (path, "rb"))
	local bytes = file:read ("a")
	file:close ()
	local channels = { {}, {} }
	for channel = 1, 2 do
		local base = (channel - 1) * M.NUM_SAMPLES * 4
		for i = 1, M.NUM_SAMPLES do
			channels[channel][i] = string.unpack ("<f", bytes, base + (i - 1) * 4 + 1)
		end
	end
	return channels
end

function M.read_file (path)
	local file = io.open (path, "rb")
	if not file then
		return nil
	end
	local text = file:read ("a")
	file:close ()
	return text
end

function M.write_file (path, text)
	local file = assert (io.open (path, "wb"))
	file:write (text)
	file:close ()
end

-- Standard base64, as Ardour wraps a VST3 plug-in's state in the session file.
local STANDARD_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

-- Each digit's value, by the digit's byte.
local function digit_values (alphabet)
	local values = {}
	for i = 1, #alphabet do
		values[alphabet:byte (i)] = i - 1
	end
	return values
end

function M.base64_decode (text)
	local lookup = digit_values (STANDARD_ALPHABET)
	local bytes, bits, count = {}, 0, 0
	for i = 1, #text do
		local value = lookup[text:byte (i)]
		if value then
			bits = (bits << 6) | value
			count = count + 6
			if count >= 8 then
				count = count - 8
				bytes[#bytes + 1] = string.char ((bits >> count) & 0xff)
			end
		end
	end
	return table.concat (bytes)
end

function M.base64_encode (data)
	local out = {}
	for i = 1, #data, 3 do
		local a, b, c = data:byte (i, i + 2)
		local n = (a << 16) | ((b or 0) << 8) | (c or 0)
		for k = 0, 3 do
			if k <= 1 or (k == 2 and b) or (k == 3 and c) then
				local index = (n >> (18 - 6 * k)) & 63
				out[#out + 1] = STANDARD_ALPHABET:sub (index + 1, index + 1)
			else
				out[#out + 1] = "="
			end
		end
	end
	return table.concat (out)
end

-- The framework's own base64, which its LV2 wrapper stores the state in: the byte count, a dot,
-- then the bytes as one little-endian bit stream cut into 6-bit digits, least significant first.
local JUCE_ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"

function M.juce_base64_decode (text)
	local size, digits = text:match ("^(%d+)%.(.*)$")
	assert (size, "not a framework base64 string")
	size = tonumber (size)
	local lookup = digit_values (JUCE_ALPHABET)
	local bytes, bits, count = {}, 0, 0
	for i = 1, #digits do
		local value = lookup[digits:byte (i)]
		if value then
			bits = bits | (value << count)
			count = count + 6
			while count >= 8 and #bytes < size do
				bytes[#bytes + 1] = string.char (bits & 0xff)
				bits = bits >> 8
				count = count - 8
			end
		end
	end
	while #bytes < size do
		bytes[#bytes + 1] = string.char (bits & 0xff)
		bits = bits >> 8
	end
	return table.concat (bytes)
end

function M.juce_base64_encode (data)
	local out = {}
	local bits, count = 0, 0
	for i = 1, #data do
		bits = bits | (data:byte (i) << count)
		count = count + 8
		while count >= 6 do
			local index = bits & 63
			out[#out + 1] = JUCE_ALPHABET:sub (index + 1, index + 1)
			bits = bits >> 6
			count = count - 6
		end
	end
	if count > 0 then
		local index = bits & 63
		out[#out + 1] = JUCE_ALPHABET:sub (index + 1, index + 1)
	end
	return tostring (#data) .. "." .. table.concat (out)
end

-- Ardour saves an LV2 state under plugins/<insert id>/state<N>/ and names the current N in the
-- session file. It writes a new one only when the plug-in's state differs from the last one, so
-- the file named there always holds what the plug-in reports now.
function M.lv2_state_file (session_dir)
	local text = assert (M.read_file (session_dir .. "/" .. M.SESSION_NAME .. ".ardour"), "no session file")
	local at, _, insert_id = text:find ('<Processor id="(%d+)" name="' .. M.PLUGIN_NAME .. '"')
	assert (at, "no " .. M.PLUGIN_NAME .. " insert in the session file")
	local state_dir = assert (text:match ('state%-dir="([^"]+)"', at), "the insert names no state folder")
	return session_dir .. "/plugins/" .. insert_id .. "/" .. state_dir .. "/state.ttl"
end

-- The plug-in's state blob as the saved session holds it, with a function that writes a
-- changed blob back in its place. Ardour keeps a VST3 state inside the session file, in standard
-- base64; an LV2 state goes to a state.ttl under plugins/, where the framework's wrapper stores
-- it as a string in its own base64.
function M.saved_state (session_dir, format)
	if format == "vst3" then
		local path = session_dir .. "/" .. M.SESSION_NAME .. ".ardour"
		local text = assert (M.read_file (path), "no session file")
		local first, last, encoded = text:find ("<chunk>([^<]*)</chunk>")
		assert (first and not text:find ("<chunk>", last, true), "expected one plug-in state chunk in the session file")
		return M.base64_decode (encoded), function (blob)
			M.write_file (path, text:sub (1, first - 1) .. "<chunk>" .. M.base64_encode (blob) .. "</chunk>" .. text:sub (last + 1))
		end
	end
	local path = M.lv2_state_file (session_dir)
	local text = assert (M.read_file (path), "no LV2 state file")
	local key = "<" .. M.LV2_URI .. ":StateString>"
	local key_at = assert (text:find (key, 1, true), "no StateString in " .. path)
	local first, last, encoded = text:find ('"([^"]*)"', key_at)
	return M.juce_base64_decode (encoded), function (blob)
		M.write_file (path, text:sub (1, first - 1) .. '"' .. M.juce_base64_encode (blob) .. '"' .. text:sub (last + 1))
	end
end

-- The parameter values inside a state blob, by parameter ID.
function M.state_parameters (blob)
	local values = {}
	for id, value in blob:gmatch ('<PARAM id="([^"]+)" value="([^"]+)"') do
		values[id] = tonumber (value)
	end
	return values
end

function M.state_preset_name (blob)
	return blob:match ('currentPreset="([^"]*)"')
end

return M
