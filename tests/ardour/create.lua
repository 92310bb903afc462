-- Phase 1: a new session with one stereo track whose only region holds the test signal.
-- The headless interpreter cannot import audio, so this bounces an empty range to get a region
-- with two fresh mono sources, closes the session, and writes the signal into those files.
-- Usage: ardour7-lua create.lua SCRIPT_DIR SESSION_DIR

package.path = arg[1] .. "/?.lua;" .. package.path
local C = require ("common")
local session_dir = arg[2]

local session, track = C.create_session_with_track (session_dir)

local region = track:bounce_range (0, C.NUM_SAMPLES, ARDOUR.InterThreadInfo (), ARDOUR.LuaAPI.nil_proc (), false, "signal")
assert (not region:isnil (), "bouncing the empty range failed")

-- Fades would shape the first and last frames; the cases compare every frame.
local audio_region = region:to_audioregion ()
audio_region:set_fade_in_active (false)
audio_region:set_fade_out_active (false)
track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false)

local paths = {}
for channel = 0, 1 do
	paths[channel] = region:source (channel):to_filesource ():path ()
end

session:save_state ("", false, false, false, false, false)
close_session ()

-- Only the sample data is replaced: the header stays the one Ardour wrote, so the file still
-- matches what the session expects of it.
local FLOAT_BYTES = 4
for channel = 0, 1 do
	local file = assert (io.open (paths[channel], "r+b"))
	local size = file:seek ("end")
	local data_start = size - C.NUM_SAMPLES * FLOAT_BYTES
	file:seek ("set", data_start - 8)
	local chunk_id = file:read (4)
	assert (chunk_id == "data", "unexpected layout in " .. paths[channel])
	local parts = {}
	for frame = 0, C.NUM_SAMPLES - 1 do
		parts[frame + 1] = string.pack ("<f", C.test_signal (frame, channel))
	end
	file:seek ("set", data_start)
	file:write (table.concat (parts))
	file:close ()
end

C.finish ("create")
